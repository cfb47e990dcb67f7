import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useFloatingPlacement } from './floatingPlacement';
import { WarningIcon } from './icons';
import { leavesRoot, useOutsidePress } from './useOutsidePress';

export interface ConfirmPopoverProps {
  title?: string;
  /** The question; `content` is accepted as another name for it. */
  question?: ComponentChildren;
  content?: ComponentChildren;
  confirmLabel?: string;
  cancelLabel?: string;
  /** While on, a click on the trigger does not open the popover. */
  disabled?: boolean;
  onConfirm: () => void;
  /** Classes of the wrapper around the trigger (e.g. "block w-full" for a divider). */
  class?: string;
  /** The trigger element. */
  children: ComponentChildren;
}

const placement = { side: 'top', align: 'center', gap: 8, margin: 8 } as const;

/** Asks before a destructive step, in a small popover above its trigger. */
export function ConfirmPopover({
  title = '操作提醒',
  question,
  content,
  confirmLabel = '确认',
  cancelLabel = '算了',
  disabled = false,
  onConfirm,
  class: className = 'inline-block',
  children,
}: ConfirmPopoverProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLSpanElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  // Fixed to the viewport, so that no scrolling pane cuts it and no half-opaque row shows through
  // it; above its trigger, or below when the visible list has no room above.
  useFloatingPlacement(root, popover, open, placement);

  // A press anywhere outside closes it; this also closes it when another popover opens.
  useOutsidePress(root, open, () => setOpen(false));

  // Opened, it takes the focus to its safe answer, so the keyboard answers it next.
  const cancel = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => {
    if (open) cancel.current?.focus();
  }, [open]);

  // Closing from inside gives the focus back to the trigger rather than to the page.
  const close = () => {
    setOpen(false);
    if (popover.current?.contains(document.activeElement)) {
      root.current?.querySelector<HTMLElement>('button, [href], [tabindex]')?.focus();
    }
  };

  const onTriggerClick = () => {
    if (open) setOpen(false);
    else if (!disabled) setOpen(true);
  };

  return (
    <span
      ref={root}
      class={`relative ${className}`}
      onKeyDown={(event) => {
        if (event.key !== 'Escape' || !open) return;
        event.stopPropagation(); // a menu or dialog around it stays open
        close();
      }}
      onFocusOut={(event) => {
        if (leavesRoot(root, event)) setOpen(false);
      }}
    >
      <span class="contents" onClick={onTriggerClick}>
        {children}
      </span>
      {open && (
        <div
          ref={popover}
          role="alertdialog"
          aria-label={title}
          class="group fixed z-[100] w-64 max-w-[calc(100vw-1rem)] rounded-box border border-base-300 bg-base-100 p-3 text-left text-sm font-normal text-base-content opacity-100 shadow-lg"
        >
          <div class="flex gap-2">
            <WarningIcon class="h-5 w-5 shrink-0 text-warning" />
            <div class="min-w-0">
              <p class="font-bold">{title}</p>
              <p class="mt-1">{question ?? content}</p>
            </div>
          </div>
          <div class="mt-3 flex justify-end gap-2">
            <button ref={cancel} type="button" class="btn btn-xs" onClick={close}>
              {cancelLabel}
            </button>
            <button
              type="button"
              class="btn btn-xs btn-error"
              onClick={() => {
                close();
                onConfirm();
              }}
            >
              {confirmLabel}
            </button>
          </div>
          {/* the pointer towards the trigger, on the side the popover took */}
          <span
            style={{ left: 'clamp(1rem, var(--anchor-x, 50%), calc(100% - 1rem))' }}
            class="absolute top-full -mt-px h-0 w-0 -translate-x-1/2 border-x-8 border-t-8 border-x-transparent border-t-base-300
              group-data-[side=bottom]:top-auto group-data-[side=bottom]:bottom-full group-data-[side=bottom]:-mb-px
              group-data-[side=bottom]:mt-0 group-data-[side=bottom]:border-t-0 group-data-[side=bottom]:border-b-8
              group-data-[side=bottom]:border-b-base-300"
          />
        </div>
      )}
    </span>
  );
}
