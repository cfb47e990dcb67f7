import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

export interface ModalDialogProps {
  open: boolean;
  title: string;
  onClose: () => void;
  /** A wider box from 640 px, for tables. */
  wide?: boolean;
  children?: ComponentChildren;
}

const focusable = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

/** The controls inside `box` the Tab key can reach, in order. */
function tabStops(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(focusable)].filter(
    (element) => !element.matches(':disabled') && element.getClientRects().length > 0,
  );
}

/**
 * The frame of the four dialogs: a bottom sheet below 640 px, a centred box from 640 px.
 * "✕" and Escape close it; a click on the backdrop does not. Its body stays mounted while
 * hidden so the dialog keeps its contents. While open it holds the keyboard: the focus moves in
 * (unless the body already placed it), Tab cycles inside, and on closing the focus goes back to
 * what opened it.
 */
export function ModalDialog({ open, title, onClose, wide = false, children }: ModalDialogProps) {
  const box = useRef<HTMLDivElement>(null);
  // Noted while rendering the opening, before any effect of the body moves the focus.
  const opener = useRef<Element | null>(null);
  const wasOpen = useRef(false);
  if (open && !wasOpen.current) opener.current = document.activeElement;
  wasOpen.current = open;

  useEffect(() => {
    const element = box.current;
    if (!element) return;
    if (open) {
      if (!element.contains(document.activeElement)) (tabStops(element)[0] ?? element).focus();
      return;
    }
    const back = opener.current as HTMLElement | null;
    opener.current = null;
    const focusInside = element.contains(document.activeElement) || document.activeElement === document.body;
    if (back?.isConnected && focusInside) back.focus();
  }, [open]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (!open || !box.current) return;
    if (event.key === 'Escape') {
      event.stopPropagation(); // a dialog below this one stays open
      onClose();
      return;
    }
    if (event.key !== 'Tab') return;
    const stops = tabStops(box.current);
    if (stops.length === 0) return;
    const first = stops[0];
    const last = stops[stops.length - 1];
    const at = document.activeElement;
    const inside = box.current.contains(at);
    if (event.shiftKey && (at === first || !inside)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (at === last || !inside)) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <div
      class={`modal modal-bottom sm:modal-middle ${open ? 'modal-open' : ''}`}
      role="dialog"
      aria-modal={open}
      aria-hidden={!open}
      aria-label={title}
      // Focusable while open, so a click on the backdrop keeps the keys in the dialog.
      tabIndex={open ? -1 : undefined}
      onKeyDown={onKeyDown}
    >
      <div ref={box} class={`modal-box ${wide ? 'sm:max-w-3xl' : ''}`} tabIndex={-1}>
        <button
          type="button"
          class="btn btn-sm btn-circle btn-ghost absolute right-2 top-2"
          aria-label="关闭"
          onClick={onClose}
        >
          ✕
        </button>
        <h3 class="text-lg font-bold">{title}</h3>
        <div class="mt-3">{children}</div>
      </div>
    </div>
  );
}

/** The dialogs' content region under the tab strip: 20rem high, scrolling. */
export function DialogContent({ children }: { children?: ComponentChildren }) {
  return <div class="scrollbar-primary mt-3 h-80 overflow-y-auto">{children}</div>;
}
