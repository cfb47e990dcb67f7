// Renders a piece of the page inside a booted session, with a probe that hands the live
// PageState to the test.
import { render } from '@testing-library/preact';
import type { ComponentChildren } from 'preact';
import { Router } from 'wouter-preact';
import { saveToken } from '../foundation/expiringStore';
import { memoryLocation } from 'wouter-preact/memory-location';
import {
  LoadingContext,
  OverlayContext,
  PageActionsContext,
  ReplyContext,
  SessionContext,
  SessionProvider,
  useOverlays,
  usePageActions,
  useReply,
  useSession,
  useShowLoading,
  type PageState,
} from '../foundation/pageState';

/** Hands every render's whole page state (all its concerns at once) to `onState`. */
export function StateProbe({ onState }: { onState: (state: PageState) => void }) {
  onState({ ...useSession(), ...useOverlays(), ...useReply(), showLoading: useShowLoading(), ...usePageActions() });
  return null;
}

/** Hands `state` to every concern's context as it is, without a session's boot (for a lone component). */
export function FakePageState({ state, children }: { state: PageState; children?: ComponentChildren }) {
  return (
    <PageActionsContext.Provider value={state}>
      <SessionContext.Provider value={state}>
        <OverlayContext.Provider value={state}>
          <ReplyContext.Provider value={state}>
            <LoadingContext.Provider value={state.showLoading ?? false}>{children}</LoadingContext.Provider>
          </ReplyContext.Provider>
        </OverlayContext.Provider>
      </SessionContext.Provider>
    </PageActionsContext.Provider>
  );
}

/** Renders `ui` inside SessionProvider (which boots) at `path`; `state()` is the live PageState. */
export function renderWithSession(ui: ComponentChildren = null, { path = '/' }: { path?: string } = {}) {
  const location = memoryLocation({ path, record: true });
  let current: PageState | undefined;
  const result = render(
    <Router hook={location.hook}>
      <SessionProvider>
        <StateProbe onState={(state) => (current = state)} />
        {ui}
      </SessionProvider>
    </Router>,
  );
  return {
    ...result,
    location,
    state: (): PageState => {
      if (!current) throw new Error('PageState not rendered yet');
      return current;
    },
  };
}

/**
 * Renders `ui` inside SessionProvider at the real (jsdom) browser address `path`, in a session
 * that already holds a token unless `signedIn` is false; `page()` is the live PageState.
 */
export function renderInSession(
  ui: ComponentChildren,
  { path, signedIn = true }: { path: string; signedIn?: boolean },
) {
  history.replaceState(null, '', path);
  if (signedIn) saveToken({ token: 'session-token', expires_at: Math.floor(Date.now() / 1000) + 3600 });
  let current: PageState | undefined;
  const result = render(
    <Router>
      <SessionProvider>
        <StateProbe onState={(state) => (current = state)} />
        {ui}
      </SessionProvider>
    </Router>,
  );
  return { ...result, page: () => current! };
}
