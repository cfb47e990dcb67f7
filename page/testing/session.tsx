// Renders a piece of the page inside a booted session, with a probe that hands the live
// PageState to the test.
import { render } from '@testing-library/preact';
import type { ComponentChildren } from 'preact';
import { Router } from 'wouter-preact';
import { memoryLocation } from 'wouter-preact/memory-location';
import { SessionProvider, usePageState, type PageState } from '../foundation/pageState';

export function StateProbe({ onState }: { onState: (state: PageState) => void }) {
  onState(usePageState());
  return null;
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
