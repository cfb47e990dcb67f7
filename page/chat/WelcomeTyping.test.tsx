import { act, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { renderChat } from './testSupport';
import { WELCOME_TEXT } from './chatState';

vi.mock('../foundation/notices', () => ({ showNotice: () => undefined, NoticeArea: () => null }));
vi.mock('../foundation/visitorId', () => ({ getVisitorId: async () => undefined }));

// No service answers here: the list never loads, so the welcome is typed undisturbed.
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  vi.stubGlobal('fetch', () => new Promise(() => undefined));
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
