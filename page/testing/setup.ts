// The one setup of the page's unit tests (Vitest setupFiles): the MSW server, a quiet
// matchMedia, empty storage and a fake EventSource before each test; unmounting, real
// timers and the MSW handlers' reset after it. Test files add only what is their own.
import { cleanup } from '@testing-library/preact';
import { afterAll, afterEach, beforeAll, beforeEach, vi } from 'vitest';
import { loadNotices } from '../foundation/notices';
import { FakeEventSource } from './FakeEventSource';
import { fakeMatchMedia } from './matchMedia';
import { server } from './server';

beforeAll(() => server.listen({ onUnhandledRequest: 'error' }));
// The page fetches the notice library after its first render; tests have it from the start,
// so a notice shows in the same step that asks for it.
beforeAll(() => loadNotices());
afterAll(() => server.close());

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  // Set as plain properties, not with vi.stubGlobal, so a test's own vi.unstubAllGlobals()
  // leaves them in place.
  Object.assign(window, { matchMedia: fakeMatchMedia() });
  FakeEventSource.opened = [];
  Object.assign(globalThis, { EventSource: FakeEventSource });
});

afterEach(() => {
  cleanup();
  server.resetHandlers();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});
