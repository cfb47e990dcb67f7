// The creation section mounted for its component tests; the fake service is
// page/testing/fakeService.ts.
import { configure } from '@testing-library/preact';
import { Route } from 'wouter-preact';
import { renderInSession } from '../testing/session';
import { CreationScreen } from './CreationScreen';
import { creationPaths } from './paths';

// The section mounts with several service calls; on a busy machine a second is not always enough.
configure({ asyncUtilTimeout: 5000 });

/** Mounts the creation section at `path`, by default in a session that already holds a token. */
export function renderCreation(path: string, { signedIn = true }: { signedIn?: boolean } = {}) {
  return renderInSession(
    // Only on the section's addresses, so navigating away leaves the section.
    <Route path={creationPaths}>
      <CreationScreen />
    </Route>,
    { path, signedIn },
  );
}
