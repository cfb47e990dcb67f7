import { act, fireEvent, screen, within } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ANONYMOUS_USER, BALANCE } from '../testing/fakeService';
import { renderChat } from './testSupport';
import { WELCOME_TEXT } from './chatState';

vi.mock('../foundation/notices', () => ({ showNotice: () => undefined, NoticeArea: () => null }));
vi.mock('../foundation/visitorId', () => ({ getVisitorId: async () => undefined }));

/** The service behind `fetch`: answers by path; a path set to `hold` answers only when released. */
const service = vi.hoisted(() => ({
  answers: {} as Record<string, unknown>,
  held: new Map<string, () => void>(),
}));
const hold = Symbol('hold');

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  service.answers = {
    '/user/info': { code: 0, message: 'ok', data: ANONYMOUS_USER },
    '/recharge/info': { code: 0, message: 'ok', data: BALANCE },
    '/conversations': hold,
  };
  service.held.clear();
  vi.stubGlobal('fetch', async (url: string) => {
    const path = new URL(url, location.href).pathname.replace('/api/tessera', '');
    let answer = service.answers[path];
    if (answer === hold) {
      await new Promise<void>((release) => service.held.set(path, release));
      answer = service.answers[path];
    }
    return new Response(JSON.stringify(answer ?? { code: 0, message: 'ok', data: null }), {
      headers: { 'Content-Type': 'application/json' },
    });
  });
});

const bubbles = () =>
  screen.queryAllByTestId('message').map((m) => m.querySelector('.markdown-view')!.textContent ?? '');
// Lets every pending answer arrive and be applied.
const settle = async () => {
  for (let i = 0; i < 10; i++) await act(async () => undefined);
};
const advance = (ms: number) =>
  act(() => {
    vi.advanceTimersByTime(ms);
  });

describe('the welcome typing', () => {
  it('types one code point per millisecond into a single message', async () => {
    renderChat('/chat/new');
    await settle();
    const characters = Array.from(WELCOME_TEXT);
    expect(bubbles()).toEqual([characters[0]]);
    await advance(9);
    expect(bubbles()).toEqual([characters.slice(0, 10).join('')]);
    await advance(characters.length);
    expect(bubbles()).toEqual([WELCOME_TEXT]);
  });

  it('is finished at once, never cut, when a conversation opens while it types; the messages replace it', async () => {
    service.answers['/messages'] = hold;
    renderChat('/chat/15');
    await settle();
    // A slow message load: the welcome shows whole meanwhile and nothing writes over it.
    expect(bubbles()).toEqual([WELCOME_TEXT]);
    await advance(1000);
    expect(bubbles()).toEqual([WELCOME_TEXT]);
    service.answers['/messages'] = {
      code: 0,
      message: 'ok',
      data: [{ message_id: 3, conversation_id: 15, from: 2, content: 'loaded' }],
    };
    await act(async () => service.held.get('/messages')!());
    await settle();
    expect(bubbles()).toEqual(['loaded']);
  });

  it('stands whole above a question asked while it types', async () => {
    renderChat('/chat/new');
    await settle();
    await advance(5);
    const input = screen.getByRole('textbox', { name: '问题' });
    fireEvent.input(input, { target: { value: '问题' } });
    fireEvent.keyDown(input, { key: 'Enter', code: 'Enter' });
    await settle();
    expect(bubbles().slice(0, 2)).toEqual([WELCOME_TEXT, '问题']);
    await advance(100);
    expect(bubbles().slice(0, 2)).toEqual([WELCOME_TEXT, '问题']);
  });
});

describe('an address naming no conversation', () => {
  it.each([
    ['/chat/999999', { code: 404, message: '会话不存在' }],
    ['/chat/abc', { code: 400, message: '请求参数有误：conversation_id 应为整数' }],
  ])('%s removes the welcome, says "会话不存在" and offers a new conversation', async (path, answer) => {
    service.answers['/messages'] = answer;
    renderChat(path);
    await settle();
    await advance(1000);
    expect(bubbles()).toEqual([]);
    const missing = screen.getByTestId('conversation-missing');
    expect(missing.textContent).toContain('会话不存在');

    fireEvent.click(within(missing).getByRole('button', { name: '新建会话' }));
    await settle();
    expect(location.pathname).toBe('/chat/new');
    await advance(1000);
    expect(bubbles()).toEqual([WELCOME_TEXT]);
    expect(screen.queryByTestId('conversation-missing')).toBeNull();
  });

  it('keeps a conversation opened meanwhile when the refusal for the earlier address arrives late', async () => {
    service.answers['/messages'] = hold;
    renderChat('/chat/999999');
    await settle();
    const refuse = service.held.get('/messages')!;
    service.answers['/messages'] = {
      code: 0,
      message: 'ok',
      data: [{ message_id: 3, conversation_id: 15, from: 2, content: 'loaded' }],
    };
    await act(async () => history.pushState(null, '', '/chat/15'));
    await settle();
    expect(bubbles()).toEqual(['loaded']);
    service.answers['/messages'] = { code: 404, message: '会话不存在' };
    await act(async () => refuse());
    await settle();
    expect(bubbles()).toEqual(['loaded']);
    expect(screen.queryByTestId('conversation-missing')).toBeNull();
  });
});
