import { act, cleanup, screen } from '@testing-library/preact';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeService, renderChat } from './testSupport';
import { WELCOME_TEXT } from './chatState';

vi.mock('../foundation/notices', () => ({ showNotice: () => undefined, NoticeArea: () => null }));
vi.mock('../foundation/visitorId', () => ({ getVisitorId: async () => undefined }));

// No service answers here: the list never loads, so the welcome is typed undisturbed.
const { server } = fakeService();
beforeAll(() => server.listen({ onUnhandledRequest: 'bypass' }));
afterAll(() => server.close());
beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  vi.stubGlobal('fetch', () => new Promise(() => undefined));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const welcome = () => screen.queryAllByTestId('message').map((m) => m.textContent ?? '');

describe('the welcome typing', () => {
  it('types one code point per millisecond into a single message', async () => {
    renderChat('/chat/new');
    await act(async () => undefined);
    const characters = Array.from(WELCOME_TEXT);
    expect(welcome()).toHaveLength(1);
    expect(welcome()[0]).toContain(characters[0]);
    await act(() => {
      vi.advanceTimersByTime(9);
    });
    expect(screen.getByTestId('message').querySelector('.markdown-view')!.textContent).toBe(
      characters.slice(0, 10).join(''),
    );
    await act(() => {
      vi.advanceTimersByTime(characters.length);
    });
    expect(screen.getAllByTestId('message')).toHaveLength(1);
    expect(screen.getByTestId('message').querySelector('.markdown-view')!.textContent).toBe(WELCOME_TEXT);
  });
});
