import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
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
  const [shift, setShift] = useState(0);

  // Centred over the trigger, but kept inside the viewport (triggers sit near the edges too).
  useLayoutEffect(() => {
    if (!open || !popover.current) return;
    const box = popover.current.getBoundingClientRect();
    const margin = 8;
    const left = box.left - shift;
    const right = box.right - shift;
    let next = 0;
    if (left < margin) next = margin - left;
    else if (right > window.innerWidth - margin) next = window.innerWidth - margin - right;
    if (next !== shift) setShift(next);
  }, [open]);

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
          style={shift ? { marginLeft: `${shift}px` } : undefined}
          role="alertdialog"
          aria-label={title}
          class="absolute bottom-full left-1/2 z-50 mb-2 w-64 -translate-x-1/2 rounded-box border border-base-300 bg-base-100 p-3 text-left text-sm text-base-content shadow-lg"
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
          {/* the pointer towards the trigger */}
          <span
            style={shift ? { marginLeft: `${-shift}px` } : undefined}
            class="absolute left-1/2 top-full -mt-px h-0 w-0 -translate-x-1/2 border-x-8 border-t-8 border-x-transparent border-t-base-300"
          />
        </div>
      )}
    </span>
  );
}
