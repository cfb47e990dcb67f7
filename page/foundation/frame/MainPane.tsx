import type { ComponentChildren } from 'preact';
import { useOverlays, usePageActions } from '../pageState';
import { isNarrowViewport, useNarrowViewport } from '../viewport';

export interface MainPaneProps {
  header?: ComponentChildren;
  body: ComponentChildren;
  footer?: ComponentChildren;
}

/**
 * The right pane of a screen. On narrow viewports the footer sits just above
 * the bottom bar and a tap anywhere here closes the laid-over side panel.
 */
export function MainPane({ header, body, footer }: MainPaneProps) {
  const { showAside } = useOverlays();
  const { setShowAside } = usePageActions();
  const narrow = useNarrowViewport();
  return (
    <main
      class="relative flex h-full min-w-0 flex-1 flex-col"
      onClick={() => {
        if (showAside && isNarrowViewport()) setShowAside(false);
      }}
    >
      {!narrow && header !== undefined && (
        <div class="sticky top-0 z-10 border-b border-base-300 bg-base-100">{header}</div>
      )}
      <div
        class={`scrollbar-primary min-h-0 flex-1 overflow-y-auto ${
          narrow ? (footer !== undefined ? 'pb-32' : 'pb-16') : ''
        }`}
      >
        {body}
      </div>
      {footer !== undefined && (
        <div class="fixed inset-x-0 bottom-16 z-10 bg-base-100 md:sticky md:bottom-0">{footer}</div>
      )}
    </main>
  );
}
