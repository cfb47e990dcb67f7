import type { ComponentChildren } from 'preact';

export interface ModalDialogProps {
  open: boolean;
  title: string;
  onClose: () => void;
  children?: ComponentChildren;
}

/**
 * The frame of the four dialogs: a bottom sheet below 640 px, a centred box
 * from 640 px. Only "✕" closes it (no backdrop click, no Escape), and its body
 * stays mounted while hidden so the dialog keeps its contents.
 */
export function ModalDialog({ open, title, onClose, children }: ModalDialogProps) {
  return (
    <div
      class={`modal modal-bottom sm:modal-middle ${open ? 'modal-open' : ''}`}
      role="dialog"
      aria-modal={open}
      aria-hidden={!open}
      aria-label={title}
    >
      <div class="modal-box">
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
