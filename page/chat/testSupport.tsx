// The chat screen mounted for its component tests, and the ways the tests read and drive it on
// the fake clock; the fake service is page/testing/fakeService.ts.
import { act, fireEvent, screen, within } from '@testing-library/preact';
import { vi } from 'vitest';
import { renderInSession } from '../testing/session';
import { ChatScreen } from './ChatScreen';

/** Mounts the chat screen at `path` in a session that already holds a token (unless `signedIn` is false). */
export function renderChat(path = '/chat', { signedIn = true }: { signedIn?: boolean } = {}) {
  return renderInSession(<ChatScreen />, { path, signedIn });
}

/** Moves the fake clock on, letting answers and renders due meanwhile happen. */
export const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

/** Moves the fake clock on in small steps until `check` holds (or fails after 5 s of test time). */
export async function until(check: () => void, limitMs = 5000) {
  for (let waited = 0; ; waited += 10) {
    try {
      check();
      return;
    } catch (error) {
      if (waited >= limitMs) throw error;
    }
    await advance(10);
  }
}

/** The composer's question box. */
export const input = () => screen.getByRole('textbox', { name: '问题' }) as HTMLTextAreaElement;
/** Types `text` into the question box, as one input event. */
export const type = (text: string) => fireEvent.input(input(), { target: { value: text } });
/** The shown text of every message bubble. */
export const bubbles = () =>
  screen.queryAllByTestId('message').map((m) => m.querySelector('.markdown-view')!.textContent);
/** The rows of the conversation list. */
export const rows = () => within(screen.getByRole('list', { name: '会话列表' })).getAllByRole('listitem');
