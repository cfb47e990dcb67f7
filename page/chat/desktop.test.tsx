// The chat screen and the desktop shell: a reply's end told to the shell for its notification,
// and the requests of the desktop (a new conversation with a text, a notification's
// conversation) carried out, through a fake of the script bridge.
import { act, fireEvent, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeEventSource } from '../testing/FakeEventSource';
import { renderInSession } from '../testing/session';
import { fakeService } from '../testing/fakeService';
import { DesktopRequests } from '../foundation/frame/DesktopRequests';
import { DESKTOP_REQUEST_EVENT, setReplyNoticeWanted, type DesktopRequest } from '../foundation/desktopShell';
import { REPLY_BROKEN_NOTICE } from '../foundation/replyStream';
import { ChatScreen } from './ChatScreen';
import { REPLY_ENDED_ANNOUNCEMENT } from './Composer';
import { advance, bubbles, input, until } from './testSupport';

vi.mock('../foundation/notices', () => ({ showNotice: () => undefined, NoticeArea: () => null }));
vi.mock('../foundation/visitorId', () => ({ getVisitorId: async () => undefined }));

const { data } = fakeService();

// The shell's side of the bridge: the calls it received and the requests waiting for the page.
const shell = {
  calls: [] as Array<{ command: string; args: Record<string, unknown> }>,
  waiting: [] as DesktopRequest[],
};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  shell.calls = [];
  shell.waiting = [];
  Object.assign(globalThis, {
    __SHELL__: {},
    __SHELL_INVOKE__: async (command: string, args: Record<string, unknown>) => {
      shell.calls.push({ command, args });
      if (command === 'takeDesktopRequests') return shell.waiting.splice(0);
      return true;
    },
  });
  data.conversations = [
    { conversation_id: 15, title: 'First' },
    { conversation_id: 16, title: 'Second' },
  ];
  data.messages['15'] = [
    { message_id: 1, conversation_id: 15, from: 1, content: 'Q1', model: 'gpt-3.5-turbo', created_at: 1 },
    { message_id: 2, conversation_id: 15, from: 2, content: 'A1', model: 'gpt-3.5-turbo', created_at: 2 },
  ];
  data.messages['16'] = [
    { message_id: 3, conversation_id: 16, from: 1, content: 'Q2', model: 'gpt-3.5-turbo', created_at: 1 },
  ];
});
afterEach(() => {
  delete (globalThis as Record<string, unknown>).__SHELL__;
  delete (globalThis as Record<string, unknown>).__SHELL_INVOKE__;
});

function renderWithDesktop(path: string) {
  const { page } = renderInSession(
    <>
      <DesktopRequests />
      <ChatScreen />
    </>,
    { path },
  );
  return page;
}

const notices = () => shell.calls.filter((call) => call.command === 'notifyReplyEnded').map((call) => call.args);

async function ask(text: string) {
  fireEvent.input(input(), { target: { value: text } });
  fireEvent.keyDown(input(), { key: 'Enter', code: 'Enter' });
  await until(() => expect(FakeEventSource.opened.length).toBeGreaterThan(0));
}
const reply = (content: string) =>
  act(() => FakeEventSource.last.emit({ message_id: 9, conversation_id: 15, created_at: 100, content }));

describe('the end of a reply', () => {
  it('tells the shell the conversation, its title and the reply, once, at the end', async () => {
    renderWithDesktop('/chat/15');
    await until(() => expect(bubbles()).toEqual(['Q1', 'A1']));
    await ask('Q3');
    await reply('第一行');
    await reply('第一行\n第二行');
    expect(notices()).toEqual([]);
    await act(() => FakeEventSource.last.emit('[DONE]'));
    await until(() => expect(notices()).toEqual([{ conversationId: '15', title: 'First', reply: '第一行\n第二行' }]));
  });

  it('is announced once through a polite live region, not each streamed piece', async () => {
    renderWithDesktop('/chat/15');
    await until(() => expect(bubbles()).toEqual(['Q1', 'A1']));
    const status = screen.getByRole('status');
    expect(status.getAttribute('aria-live')).toBe('polite');
    await ask('Q3');
    await reply('第一行');
    await reply('第一行\n第二行');
    expect(status.textContent).toBe('');
    await act(() => FakeEventSource.last.emit('[DONE]'));
    expect(status.textContent).toBe(REPLY_ENDED_ANNOUNCEMENT);
    // The next question empties it, so its end is announced again.
    await ask('Q4');
    expect(screen.getByRole('status').textContent).toBe('');
    expect(document.querySelectorAll('[aria-live]:not([role=status])').length).toBe(0);
  });

  it.each([
    ['with text', '半句', '半句'],
    ['before any text', null, REPLY_BROKEN_NOTICE],
  ])('tells it of a reply that broke off %s', async (_name, text, told) => {
    renderWithDesktop('/chat/15');
    await until(() => expect(bubbles()).toEqual(['Q1', 'A1']));
    await ask('Q3');
    if (text) await reply(text);
    await act(() => FakeEventSource.last.error({ refused: true }));
    await until(() => expect(notices()).toEqual([{ conversationId: '15', title: 'First', reply: told }]));
  });

  it('tells nothing of a reply the user stopped, nor when the switch is off', async () => {
    renderWithDesktop('/chat/15');
    await until(() => expect(bubbles()).toEqual(['Q1', 'A1']));
    await ask('Q3');
    await reply('部分');
    fireEvent.click(screen.getByText('停止'));
    await advance(50);

    setReplyNoticeWanted(false);
    await ask('Q4');
    await reply('全部');
    await act(() => FakeEventSource.last.emit('[DONE]'));
    await advance(50);
    expect(notices()).toEqual([]);
  });
});

describe('requests of the desktop', () => {
  it('a new conversation waiting from the start opens with its text in the composer', async () => {
    shell.waiting.push({ kind: 'newConversation', text: '翻译: hello' });
    const page = renderWithDesktop('/chat/15');
    await until(() => expect(location.pathname).toBe('/chat/new'));
    await until(() => expect(input().value).toBe('翻译: hello'));
    expect(document.activeElement).toBe(input());
    expect(page().isReplying).toBe(false);
  });

  it('waits for a streaming reply to end, then opens what was asked; without a text what was typed stays as its conversation’s draft', async () => {
    renderWithDesktop('/chat/15');
    await until(() => expect(bubbles()).toEqual(['Q1', 'A1']));
    await ask('Q3');
    shell.waiting.push({ kind: 'openConversation', conversationId: '16' });
    await act(() => void window.dispatchEvent(new Event(DESKTOP_REQUEST_EVENT)));
    await advance(100);
    expect(location.pathname).toBe('/chat/15');
    await act(() => FakeEventSource.last.emit('[DONE]'));
    await until(() => expect(location.pathname).toBe('/chat/16'));
    await until(() => expect(bubbles()).toEqual(['Q2']));

    fireEvent.input(input(), { target: { value: '写了一半' } });
    shell.waiting.push({ kind: 'newConversation', text: '' });
    await act(() => void window.dispatchEvent(new Event(DESKTOP_REQUEST_EVENT)));
    await until(() => expect(location.pathname).toBe('/chat/new'));
    // The new conversation has its own (empty) draft; the text stays with conversation 16.
    expect(input().value).toBe('');
    expect(Object.values({ ...localStorage })).toContain('写了一半');
  });

  it('takes nothing outside the shell', async () => {
    delete (globalThis as Record<string, unknown>).__SHELL__;
    shell.waiting.push({ kind: 'newConversation', text: 'x' });
    renderWithDesktop('/chat/15');
    await until(() => expect(bubbles()).toEqual(['Q1', 'A1']));
    expect(shell.calls).toEqual([]);
    expect(location.pathname).toBe('/chat/15');
  });
});
