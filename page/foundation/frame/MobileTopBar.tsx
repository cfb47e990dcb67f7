import type { ComponentChildren } from 'preact';
import { MenuIcon } from '../icons';
import { usePageActions, useReply } from '../pageState';

export interface MobileTopBarProps {
  /** The section's label, shown as a one-entry breadcrumb. */
  label: string;
  /** The model switch, supplied by the chat feature. */
  modelSwitch?: ComponentChildren;
}

/** The narrow-viewport top bar; hidden from 768 px up. */
export function MobileTopBar({ label, modelSwitch }: MobileTopBarProps) {
  const { isReplying } = useReply();
  const { toggleAside } = usePageActions();
  return (
    <>
      <header class="fixed inset-x-0 top-0 z-30 flex h-12 items-center gap-2 border-b border-base-300 bg-base-100 px-3 md:hidden">
        <button
          type="button"
          class="btn btn-ghost btn-sm btn-square"
          aria-label="菜单"
          onClick={(event) => {
            event.stopPropagation(); // not a tap beside the side panel
            if (!isReplying) toggleAside();
          }}
        >
          <MenuIcon class="h-5 w-5" />
        </button>
        <div class="breadcrumbs text-sm">
          <ul>
            <li>{label}</li>
          </ul>
        </div>
        <div class="flex-1" />
        {modelSwitch}
      </header>
      {/* keeps the content below the fixed bar */}
      <div class="h-12 md:hidden" />
    </>
  );
}
