import type { ComponentChildren } from 'preact';
import { useContext, useEffect } from 'preact/hooks';
import { useOverlays, usePageActions } from '../pageState';
import { settings } from '../serviceClient';
import { isNarrowViewport } from '../viewport';
import { FrameSlotsContext } from './slots';

export interface SidePanelProps {
  header?: ComponentChildren;
  body: ComponentChildren;
  footer?: ComponentChildren;
}

/**
 * The left pane of a screen: laid over the content at 75% width below 768 px
 * (above the bottom bar and the top bar, so its own header is not hidden) over a dimmed backdrop,
 * a quarter of the row (at most 24rem) from 768 px; gone while `showAside` is off.
 */
export function SidePanel({ header, body, footer }: SidePanelProps) {
  const { showAside } = useOverlays();
  const { setShowAside } = usePageActions();
  const { themeSwitch } = useContext(FrameSlotsContext);
  // Laid over the content, the panel closes on Escape like the other overlays; menus and dialogs
  // inside or above it take their own Escape first (they stop it on the way up).
  useEffect(() => {
    if (!showAside) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !event.defaultPrevented && isNarrowViewport()) setShowAside(false);
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [showAside, setShowAside]);
  if (!showAside) return null;
  return (
    <>
      {/* Below 768 px the content behind the laid-over panel is dimmed; a tap there closes it. */}
      <div
        class="fixed inset-0 z-[35] bg-black/40 md:hidden"
        data-testid="side-panel-backdrop"
        aria-hidden="true"
        onClick={() => setShowAside(false)}
      />
      <aside
        class="fixed inset-y-0 left-0 z-40 flex w-3/4 flex-col border-r border-base-300 bg-base-100
          md:static md:z-auto md:h-full md:w-1/4 md:max-w-sm md:shrink-0"
      >
        <div class="border-b border-base-300 p-3">
          {/* Fits the narrowest panel (222 px at the window's minimum width); a wider face wraps
              the switch to a second line rather than cutting it off. */}
          <div class="flex flex-wrap items-center gap-1.5">
            <span class="text-2xl font-bold text-primary-on-base md:text-lg xl:text-2xl">Corvina</span>
            <span class="badge badge-sm badge-primary badge-outline dark:text-primary-on-base">
              v{settings.appVersion}
            </span>
            <div class="ml-auto">{themeSwitch}</div>
          </div>
          {header !== undefined && <div class="mt-2">{header}</div>}
        </div>
        <div class="scrollbar-primary min-h-0 flex-1 overflow-y-auto">{body}</div>
        {footer !== undefined && <div class="border-t border-base-300">{footer}</div>}
      </aside>
    </>
  );
}
