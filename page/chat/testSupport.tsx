// The chat screen mounted for its component tests; the fake service is page/testing/fakeService.ts.
import { renderInSession } from '../testing/session';
import { ChatScreen } from './ChatScreen';

/** Mounts the chat screen at `path` in a session that already holds a token (unless `signedIn` is false). */
export function renderChat(path = '/chat', { signedIn = true }: { signedIn?: boolean } = {}) {
  return renderInSession(<ChatScreen />, { path, signedIn });
}
