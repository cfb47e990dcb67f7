import { act, cleanup, fireEvent, screen, within } from '@testing-library/preact';
import { http, HttpResponse } from 'msw';
import { options } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeEventSource } from '../testing/FakeEventSource';
import { fakeService } from '../testing/fakeService';
import { advance, bubbles, input, renderChat, rows, type, until } from './testSupport';
import { WELCOME_TEXT } from './chatState';
import { THINKING_TEXT } from './Composer';
import { REPLY_BROKEN_NOTICE } from '../foundation/replyStream';

const notices = vi.hoisted(() => [] as string[]);
vi.mock('../foundation/notices', () => ({
  showNotice: (text: string) => notices.push(text),
  NoticeArea: () => null,
}));
const visitor = vi.hoisted(() => ({ id: undefined as string | undefined }));
vi.mock('../foundation/visitorId', () => ({ getVisitorId: async () => visitor.id }));

const { data, server, callsTo } = fakeService();

beforeEach(() => {
  // Fake clocks: the welcome typing and every wait below run on test time, never on how busy
  // the machine is.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  notices.length = 0;
  visitor.id = undefined;
  Object.assign(data, { conversations: [], messages: {}, answers: {}, calls: [] });
  data.balance = {
    left_times: 10,
    expire_time: 0,
    left_time: 0,
    gpt4_expire_time: 0,
    gpt4_left_time: 0,
    gpt4_left_tokens: 0,
  };
});

const messageNamed = (text: string) =>
  screen.getAllByTestId('message').find((m) => m.querySelector('.markdown-view')!.textContent === text)!;
const activeRow = () => document.querySelector('[aria-current="true"]')?.textContent;

/** Asks `text` and waits for its reply stream to open. */
async function ask(text: string) {
  const before = FakeEventSource.opened.length;
  type(text);
  fireEvent.keyDown(input(), { key: 'Enter', code: 'Enter' });
  await until(() => expect(FakeEventSource.opened.length).toBeGreaterThan(before));
}
const event = (fields: Record<string, unknown>) =>
  act(() =>
    FakeEventSource.last.emit({
      message_id: 9,
      conversation_id: 15,
      created_at: 100,
      model: 'gpt-3.5-turbo',
      accid: 'a',
      ...fields,
    }),
  );

async function screenWithConversation() {
  data.conversations = [
    { conversation_id: 15, title: 'First' },
    { conversation_id: 16, title: 'Second' },
  ];
  data.messages['15'] = [
    { message_id: 1, conversation_id: 15, from: 1, content: 'Q1', model: 'gpt-3.5-turbo', created_at: 1, accid: 'x' },
    {
      message_id: 2,
      conversation_id: 15,
      from: 2,
      content: 'A1',
      model: 'gpt-3.5-turbo',
      created_at: 2,
      accid: 'acc-2',
    },
  ];
  const view = renderChat('/chat');
  await until(() => expect(bubbles()).toEqual(['Q1', 'A1']));
  return view;
}

describe('conversations', () => {
  it('a question asked while the empty list is still loading stays when the list arrives', async () => {
    let answerList!: () => void;
    const listArrived = new Promise<void>((resolve) => (answerList = resolve));
    server.use(
      http.get('*/api/tessera/conversations', async () => {
        await listArrived;
        return HttpResponse.json({ code: 0, message: 'ok', data: [] });
      }),
    );
    try {
      renderChat('/chat');
      await until(() => expect(bubbles()).toEqual([WELCOME_TEXT]));
      await ask('问一个问题');
      await act(async () => answerList());
      await advance(50);
      expect(bubbles()).toEqual([WELCOME_TEXT, '问一个问题', THINKING_TEXT]);
    } finally {
      answerList();
      server.resetHandlers();
    }
  });

  it('types the welcome in for a user without conversations and shows the empty list', async () => {
    renderChat('/chat');
    await until(() => expect(bubbles()).toEqual([WELCOME_TEXT]));
    expect(screen.getByText('No data')).toBeTruthy();
    expect(callsTo('/conversations')).toHaveLength(1);
  });

  it('opens the first conversation at "/chat" without changing the address', async () => {
    await screenWithConversation();
    expect(activeRow()).toBe('First');
    expect(location.pathname).toBe('/chat');
    expect(callsTo('/messages')[0].query.toString()).toBe('conversation_id=15');
  });

  it('highlights the row whose number id matches the address text and never types into loaded messages', async () => {
    data.conversations = [
      { conversation_id: 14, title: 'Other' },
      { conversation_id: 15, title: 'Fifteen' },
    ];
    data.messages['15'] = [{ message_id: 3, conversation_id: 15, from: 2, content: 'loaded', model: 'gpt-4' }];
    const { page } = renderChat('/chat/15');
    await until(() => expect(activeRow()).toBe('Fifteen'));
    await until(() => expect(bubbles()).toEqual(['loaded']));
    // Give a still-running welcome every chance to write.
    await advance(100);
    expect(bubbles()).toEqual(['loaded']);
    expect(page().model).toBe('gpt-4'); // the selection follows the last message, without the gate
  });

  it('opens a row by navigating to its address; a click on the open row reloads it', async () => {
    await screenWithConversation();
    fireEvent.click(rows()[1]);
    await until(() => expect(location.pathname).toBe('/chat/16'));
    await until(() => expect(activeRow()).toBe('Second'));
    const loads = callsTo('/messages').length;
    fireEvent.click(rows()[1]);
    await until(() => expect(callsTo('/messages').length).toBe(loads + 1));
  });

  it('"新建会话" navigates to "/chat/new" once, then says it already is a new conversation', async () => {
    await screenWithConversation();
    fireEvent.click(screen.getAllByText('新建会话')[0]);
    await until(() => expect(location.pathname).toBe('/chat/new'));
    await until(() => expect(bubbles()).toEqual([WELCOME_TEXT]));
    fireEvent.click(screen.getAllByText('新建会话')[0]);
    expect(notices).toEqual(['已经是新会话~']);
  });

  async function deleteRow(index: number) {
    fireEvent.click(within(rows()[index]).getByRole('button', { name: '更多' }));
    fireEvent.click(screen.getByText('删除会话'));
    fireEvent.click(screen.getByRole('button', { name: '确认' }));
  }

  it('deletes the open conversation: its row and messages go at once, the next one opens', async () => {
    await screenWithConversation();
    data.messages['16'] = [{ message_id: 5, conversation_id: 16, from: 2, content: 'A16', model: 'gpt-3.5-turbo' }];
    data.conversations = [{ conversation_id: 16, title: 'Second' }];
    await deleteRow(0);
    await until(() => expect(notices).toEqual(['删除成功']));
    expect(callsTo('/conversation/delete')[0].body).toEqual({ conversation_id: 15 });
    await until(() => expect(location.pathname).toBe('/chat/16'));
    await until(() => expect(bubbles()).toEqual(['A16']));
    expect(rows().map((r) => r.textContent)).toEqual(['Second']);
    expect(activeRow()).toBe('Second');
  });

  it('deletes the only conversation while open: the welcome at "/chat/new"', async () => {
    data.conversations = [{ conversation_id: 15, title: 'Only' }];
    data.messages['15'] = [{ message_id: 2, conversation_id: 15, from: 2, content: 'A1', model: 'gpt-3.5-turbo' }];
    renderChat('/chat/15');
    await until(() => expect(bubbles()).toEqual(['A1']));
    await until(() => expect(rows()).toHaveLength(1));
    data.conversations = [];
    await deleteRow(0);
    await until(() => expect(location.pathname).toBe('/chat/new'));
    await until(() => expect(bubbles()).toEqual([WELCOME_TEXT]));
    expect(screen.getByText('No data')).toBeTruthy();
  });

  it('deletes another conversation than the open one: the open messages stay', async () => {
    await screenWithConversation();
    data.conversations = [{ conversation_id: 15, title: 'First' }];
    await deleteRow(1);
    await until(() => expect(notices).toEqual(['删除成功']));
    await until(() => expect(rows().map((r) => r.textContent)).toEqual(['First']));
    expect(bubbles()).toEqual(['Q1', 'A1']);
    expect(location.pathname).toBe('/chat');
  });

  it('reports a failed delete and changes nothing', async () => {
    await screenWithConversation();
    data.answers['/conversation/delete'] = { code: 500, message: 'no' };
    await deleteRow(0);
    await until(() => expect(notices).toEqual(['删除会话失败']));
    expect(callsTo('/conversations')).toHaveLength(1);
  });

  it('clears while a conversation is open: notice, "/chat/new" and the welcome', async () => {
    await screenWithConversation();
    fireEvent.click(screen.getByText('清空会话'));
    expect(screen.getByText('你确定要清空会话吗？')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '确认' }));
    await until(() => expect(location.pathname).toBe('/chat/new'));
    expect(notices).toEqual(['会话已清空']);
    expect(callsTo('/conversation/clear')[0].body).toEqual({});
    await until(() => expect(bubbles()).toEqual([WELCOME_TEXT]));
    expect(screen.getByText('No data')).toBeTruthy();
  });

  it('clears from the welcome: "会话已清空" then "已经是新会话~"; a failed clear keeps the list', async () => {
    renderChat('/chat');
    await until(() => expect(bubbles()).toEqual([WELCOME_TEXT]));
    fireEvent.click(screen.getByText('清空会话'));
    fireEvent.click(screen.getByRole('button', { name: '确认' }));
    await until(() => expect(notices).toEqual(['会话已清空', '已经是新会话~']));
    cleanup();
    notices.length = 0;
    await screenWithConversation();
    data.answers['/conversation/clear'] = { code: 1, message: 'x' };
    fireEvent.click(screen.getByText('清空会话'));
    fireEvent.click(screen.getByRole('button', { name: '确认' }));
    await until(() => expect(notices).toEqual(['清空会话失败']));
    expect(rows()).toHaveLength(2);
  });
});

describe('asking', () => {
  it('posts the question after the last message, streams the reply in and ends on [DONE]', async () => {
    const { page } = await screenWithConversation();
    await ask('Why?');
    expect(callsTo('/chatapi/text')[0].body).toEqual({
      content: 'Why?',
      accept: 'stream',
      from: 1,
      model: 'gpt-3.5-turbo',
      conversation_id: 15,
      message_id: 2,
      accid: 'acc-2',
    });
    expect(FakeEventSource.last.url).toBe('/api/tessera/chatapi/stream?token=stream-token');
    expect(bubbles()).toEqual(['Q1', 'A1', 'Why?', THINKING_TEXT]);
    expect(page().isReplying).toBe(true);
    expect(input().disabled).toBe(true);
    await event({ content: 'Be' });
    await event({ content: 'Because' });
    // Events are drawn at most once per frame, the latest one last.
    await until(() => expect(bubbles()).toEqual(['Q1', 'A1', 'Why?', 'Because']));
    expect(rows()).toHaveLength(2); // the event names the open conversation by number: no new row
    await act(() => FakeEventSource.last.emit('[DONE]'));
    expect(FakeEventSource.last.closed).toBe(true);
    expect(page().isReplying).toBe(false);
    expect(input().value).toBe('');
    expect(input().disabled).toBe(false);
    expect(callsTo('/messages')).toHaveLength(1); // nothing is reloaded afterwards
  });

  it.each([
    ['[DONE]', '[DONE]', 'partial'],
    ['empty data', '', 'partial'],
    ['no message_id', { content: 'more' }, 'partial'],
    ['message_id 0', { message_id: 0, content: 'more' }, 'partial'],
    ['text that is not JSON', '回复链接已失效，请重新提问', '回复链接已失效，请重新提问'],
  ])('%s ends the reply', async (_name, ending, lastShown) => {
    await screenWithConversation();
    await ask('Q');
    await event({ content: 'partial' });
    await act(() =>
      FakeEventSource.last.emit(typeof ending === 'string' ? ending : { conversation_id: 15, ...ending }),
    );
    expect(bubbles().at(-1)).toBe(lastShown);
    expect(FakeEventSource.last.closed).toBe(true);
    expect(input().value).toBe('');
  });

  it.each([
    ['after part of the reply', true, 'partial'],
    ['before the first event', false, REPLY_BROKEN_NOTICE],
  ])(
    'a stream that breaks %s ends the reply, keeps what came, says so and never reconnects',
    async (_name, partial, lastShown) => {
      const { page } = await screenWithConversation();
      await ask('Q');
      if (partial) await event({ content: 'partial' });
      const source = FakeEventSource.last;
      await act(() => source.error());
      expect(source.closed).toBe(true);
      expect(notices).toEqual([REPLY_BROKEN_NOTICE]);
      expect(bubbles()).toEqual(['Q1', 'A1', 'Q', lastShown]);
      expect(page().isReplying).toBe(false);
      expect(screen.queryByText('停止')).toBeNull();
      expect(input().value).toBe('');
      expect(input().disabled).toBe(false);
      // Whatever the dead connection still delivers changes nothing, and no second stream opens.
      await act(() => source.error());
      await act(() => source.emit('回复链接已失效，请重新提问'));
      expect(bubbles().at(-1)).toBe(lastShown);
      expect(notices).toHaveLength(1);
      expect(FakeEventSource.opened).toEqual([source]);
      // The next question streams normally.
      await ask('Again');
      await until(() => expect(FakeEventSource.opened).toHaveLength(2));
      await event({ content: 'fine' });
      await act(() => FakeEventSource.last.emit('[DONE]'));
      expect(bubbles().slice(-2)).toEqual(['Again', 'fine']);
    },
  );

  it('a stream with ids rides out a broken connection: the text stays, the next event carries on, marks come through', async () => {
    const { page } = await screenWithConversation();
    await ask('Q');
    const source = FakeEventSource.last;
    const reply = (content: string, id: string, more: Record<string, unknown> = {}) =>
      act(() => source.emit({ message_id: 9, conversation_id: 15, created_at: 100, content, ...more }, { id }));
    await reply('第一段', '1');
    await act(() => source.error());
    await advance(20_000);
    expect(bubbles()).toEqual(['Q1', 'A1', 'Q', '第一段']);
    expect(page().isReplying).toBe(true);
    expect(screen.getByText('停止')).toBeTruthy();
    expect(notices).toEqual([]);
    // The resumed stream's first event holds the whole reply so far: it replaces, never repeats.
    await reply('第一段第二段', '2');
    await until(() => expect(bubbles()).toEqual(['Q1', 'A1', 'Q', '第一段第二段']));
    await act(() => source.error());
    await reply('第一段第二段，被接手后写完', '3', { interrupted: 1 });
    await act(() => source.emit('[DONE]'));
    await until(() => expect(within(messageNamed('第一段第二段，被接手后写完')).getByText('回复未完成')).toBeTruthy());
    expect(page().isReplying).toBe(false);
    expect(notices).toEqual([]);
    expect(FakeEventSource.opened).toEqual([source]);
  });

  it('a stream with ids that stays silent 30 s after a break ends the reply with its text and says so', async () => {
    const { page } = await screenWithConversation();
    await ask('Q');
    const source = FakeEventSource.last;
    await act(() => source.emit({ message_id: 9, conversation_id: 15, content: 'partial' }, { id: '1' }));
    await act(() => source.error());
    await advance(29_000);
    expect(page().isReplying).toBe(true);
    await advance(1_000);
    expect(notices).toEqual([REPLY_BROKEN_NOTICE]);
    expect(source.closed).toBe(true);
    expect(page().isReplying).toBe(false);
    expect(input().disabled).toBe(false);
    await until(() => expect(within(messageNamed('partial')).getByText('回复未完成')).toBeTruthy());
    expect(bubbles()).toEqual(['Q1', 'A1', 'Q', 'partial']);
  });

  it('a question asked while the service was down to sign in is asked with a session once it is back', async () => {
    let down = true;
    server.use(http.all('*/api/tessera/*', () => (down ? HttpResponse.error() : undefined)));
    data.answers['/user/login'] = { code: 0, message: 'ok', data: { token: 'anon-token', expires_at: 4_000_000_000 } };
    visitor.id = 'visitor-1';
    const { page } = renderChat('/chat/new', { signedIn: false });
    await until(() => expect(page().serviceUnreachable).toBe(true));
    expect(page().token).toBe('');
    type('While down');
    fireEvent.keyDown(input(), { key: 'Enter', code: 'Enter' });
    await until(() => expect(bubbles().slice(-2)).toEqual(['While down', '无法连接服务，请稍后重试']));

    down = false;
    await ask('Back again');
    expect(callsTo('/user/login').length).toBeGreaterThan(0);
    expect(bubbles().slice(-2)).toEqual(['Back again', THINKING_TEXT]);
    await event({ content: 'answered' });
    expect(bubbles()).not.toContain('请先登录');
    expect(page().token).toBe('anon-token');
    expect(page().serviceUnreachable).toBe(false);
  });

  it('a break after "停止" or the end is not reported', async () => {
    await screenWithConversation();
    await ask('Q');
    await event({ content: 'partial' });
    fireEvent.click(screen.getByText('停止'));
    await act(() => FakeEventSource.last.error());
    await ask('Q2');
    await until(() => expect(FakeEventSource.opened).toHaveLength(2));
    await act(() => FakeEventSource.last.emit('[DONE]'));
    await act(() => FakeEventSource.last.error());
    expect(notices).toEqual([]);
  });

  it('a first reply in a new conversation puts it at the top, highlighted, and the address names it', async () => {
    renderChat('/chat/new');
    await until(() => expect(bubbles()).toEqual([WELCOME_TEXT]));
    await ask('Hello there');
    expect(callsTo('/chatapi/text')[0].body).toEqual({
      content: 'Hello there',
      accept: 'stream',
      from: 1,
      model: 'gpt-3.5-turbo',
    });
    await event({ conversation_id: 77, content: 'Hi' });
    expect(rows().map((r) => r.textContent)).toEqual(['Hello there']);
    expect(activeRow()).toBe('Hello there');
    expect(location.pathname).toBe('/chat/77');
    await event({ conversation_id: 77, content: 'Hi!' });
    expect(rows()).toHaveLength(1);
    await act(() => FakeEventSource.last.emit('[DONE]'));
    expect(bubbles()).toEqual([WELCOME_TEXT, 'Hello there', 'Hi!']);
    expect(callsTo('/messages')).toHaveLength(0); // no load while the reply streams, none after it
  });

  it('a question the service stored names its conversation at once: listed, at the address, continued', async () => {
    renderChat('/chat');
    await until(() => expect(bubbles()).toEqual([WELCOME_TEXT]));
    data.answers['/chatapi/text'] = {
      code: 0,
      message: 'ok',
      data: { token: 'stream-token', question_id: 41, conversation_id: 77 },
    };
    await ask('Hello there');
    expect(rows().map((r) => r.textContent)).toEqual(['Hello there']);
    expect(location.pathname).toBe('/chat/77');
    // Stopped before any reply came: the next question still continues conversation 77.
    fireEvent.click(screen.getByText('停止'));
    await ask('And again');
    expect(callsTo('/chatapi/text')[1].body).toMatchObject({ conversation_id: 77, message_id: 41 });
    expect(rows()).toHaveLength(1);
    expect(callsTo('/messages')).toHaveLength(0);
  });

  it('a question refused while the service was down, asked again, goes to the open conversation', async () => {
    await screenWithConversation();
    data.answers['/chatapi/text'] = { code: -1, message: 'request error' };
    type('Q');
    fireEvent.keyDown(input(), { code: 'Enter' });
    await until(() => expect(bubbles().at(-1)).toBe('无法连接服务，请稍后重试'));
    delete data.answers['/chatapi/text'];
    await ask('Q');
    expect(callsTo('/chatapi/text')[1].body).toMatchObject({ conversation_id: 15, message_id: 2, accid: 'acc-2' });
    await event({ content: 'answered' });
    expect(rows()).toHaveLength(2);
    expect(location.pathname).toBe('/chat');
  });

  it('a question in a conversation whose messages could not be loaded goes to that conversation', async () => {
    data.conversations = [{ conversation_id: 15, title: 'First' }];
    data.answers['/messages'] = { code: 500, message: 'down' };
    renderChat('/chat/15');
    await until(() => expect(callsTo('/messages')).toHaveLength(1));
    await advance(100);
    await ask('Q');
    expect(callsTo('/chatapi/text')[0].body).toMatchObject({ conversation_id: '15' });
  });

  it('"停止" before the first event leaves the thinking indicator and empties the input', async () => {
    const { page } = await screenWithConversation();
    await ask('Stop me');
    fireEvent.click(screen.getByText('停止'));
    expect(FakeEventSource.last.closed).toBe(true);
    expect(bubbles().at(-1)).toBe(THINKING_TEXT);
    expect(input().value).toBe('');
    expect(page().isReplying).toBe(false);
    expect(screen.queryByText('停止')).toBeNull();
  });

  it('refuses an empty input, spaces and line breaks alone and a used-up balance; sends text as typed', async () => {
    const { page } = await screenWithConversation();
    fireEvent.keyDown(input(), { code: 'Enter' });
    expect(notices).toEqual(['请输入你的问题']);
    for (const blank of ['   ', '\n\n', ' \t\n\u3000 ']) {
      type(blank);
      fireEvent.keyDown(input(), { code: 'Enter' });
      await advance(20);
      expect(input().value).toBe(blank);
    }
    expect(notices).toEqual(Array(4).fill('请输入你的问题'));
    expect(callsTo('/chatapi/text')).toHaveLength(0);
    expect(bubbles()).toEqual(['Q1', 'A1']);
    await ask('  padded\n');
    expect(callsTo('/chatapi/text')[0].body!.content).toBe('  padded\n');
    cleanup();
    notices.length = 0;
    data.balance = {
      left_times: 0,
      expire_time: 0,
      left_time: 0,
      gpt4_expire_time: 0,
      gpt4_left_time: 0,
      gpt4_left_tokens: 0,
    };
    const again = await screenWithConversation();
    await until(() => expect(again.page().rechargeInfo.left_times).toBe(0));
    type('Q');
    fireEvent.keyDown(input(), { code: 'Enter' });
    expect(notices).toEqual(['无可用额度，请先充值~']);
    expect(again.page().showRecharge).toBe(true);
    expect(bubbles()).toEqual(['Q1', 'A1']);
    void page;
  });

  it("shows a refused question's reason as a notice message and keeps the question in the input", async () => {
    await screenWithConversation();
    data.answers['/chatapi/text'] = { code: 402, message: '无可用额度，请先充值~' };
    type('Q');
    fireEvent.keyDown(input(), { code: 'Enter' });
    await until(() => expect(bubbles()).toEqual(['Q1', 'A1', 'Q', '无可用额度，请先充值~']));
    expect(input().value).toBe('Q');
    expect(input().disabled).toBe(false);
    expect(FakeEventSource.opened).toHaveLength(0);
  });

  it('sends gpt-4 questions to "/chatweb/text" and still opens the stream at "/chatapi/stream"', async () => {
    data.messages['15'] = [];
    data.conversations = [{ conversation_id: 15, title: 'First' }];
    data.messages['15'] = [{ message_id: 2, conversation_id: 15, from: 2, content: 'A', model: 'gpt-4' }];
    renderChat('/chat');
    await until(() => expect(bubbles()).toEqual(['A']));
    await ask('Q4');
    expect(callsTo('/chatweb/text')[0].body!.model).toBe('gpt-4');
    expect(FakeEventSource.last.url).toBe('/api/tessera/chatapi/stream?token=stream-token');
  });

  it.each([
    ['Shift+Enter', { code: 'Enter', shiftKey: true }],
    ["the keypad's Enter", { code: 'NumpadEnter' }],
    ['Enter while an input method composes', { code: 'Enter', keyCode: 229 }],
  ])('%s does not send', async (_name, key) => {
    await screenWithConversation();
    type('line');
    fireEvent.keyDown(input(), key);
    await advance(20);
    expect(callsTo('/chatapi/text')).toHaveLength(0);
    expect(notices).toEqual([]);
  });

  it('a click on the send icon sends', async () => {
    await screenWithConversation();
    type('clicked');
    fireEvent.click(screen.getByRole('button', { name: '发送' }));
    await until(() => expect(callsTo('/chatapi/text')).toHaveLength(1));
  });

  it('a reply event naming another model moves the selection; a plain-text event moves it back', async () => {
    const { page } = await screenWithConversation();
    await ask('Q');
    await event({ model: 'gpt-4', content: 'x' });
    expect(page().model).toBe('gpt-4');
    await act(() => FakeEventSource.last.emit('plain text'));
    expect(page().model).toBe('gpt-3.5-turbo');
  });

  it('holds every conversation action still while a reply streams', async () => {
    await screenWithConversation();
    await ask('Q');
    fireEvent.click(rows()[1]);
    for (const button of screen.getAllByRole('button', { name: '新建会话' })) fireEvent.click(button);
    fireEvent.click(screen.getByText('清空会话'));
    fireEvent.click(within(rows()[0]).getByRole('button', { name: '更多' }));
    fireEvent.click(screen.getByText('删除会话'));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(location.pathname).toBe('/chat');
    expect(notices).toEqual([]);
  });
});

describe('messages', () => {
  const confirmAction = (message: HTMLElement, name: string) => {
    fireEvent.click(within(message).getByRole('button', { name }));
    fireEvent.click(within(message).getByRole('button', { name: '确认' }));
  };

  it('deletes a message and reloads with last_id 0; a failed delete says "删除失败"', async () => {
    await screenWithConversation();
    confirmAction(messageNamed('A1'), '删除');
    await until(() => expect(notices).toEqual(['删除成功']));
    expect(callsTo('/message/delete')[0].body).toEqual({ message_id: 2 });
    await until(() => expect(callsTo('/messages').at(-1)!.query.toString()).toBe('conversation_id=15&last_id=0'));
    notices.length = 0;
    data.answers['/message/delete'] = { code: 1, message: 'x' };
    confirmAction(messageNamed('Q1'), '删除');
    await until(() => expect(notices).toEqual(['删除失败']));
  });

  it('offers delete only on messages the service holds; a question just asked is deleted at once', async () => {
    renderChat('/chat/new');
    await until(() => expect(bubbles()).toEqual([WELCOME_TEXT]));
    const actions = (text: string) =>
      within(messageNamed(text))
        .getAllByRole('button')
        .map((b) => b.getAttribute('aria-label'));
    const offered = (text: string) => actions(text).filter((name) => ['删除', '开启新的对话上下文'].includes(name!));
    expect(offered(WELCOME_TEXT)).toEqual([]);
    // A service that does not name the stored question: no delete until the list is loaded again.
    await ask('unnamed');
    await event({ conversation_id: 77, content: 'reply' });
    await act(() => FakeEventSource.last.emit('[DONE]'));
    expect(offered('unnamed')).toEqual([]);
    expect(actions('unnamed')).toContain('编辑');
    expect(offered('reply')).toEqual(['删除', '开启新的对话上下文']);
    // One that does: the question can be deleted right away.
    data.answers['/chatapi/text'] = {
      code: 0,
      message: 'ok',
      data: { token: 'stream-token', question_id: 43, conversation_id: 77 },
    };
    await ask('named');
    expect(offered('named')).toEqual(['删除']);
    await act(() => FakeEventSource.last.emit('[DONE]'));
    confirmAction(messageNamed('named'), '删除');
    await until(() => expect(notices).toEqual(['删除成功']));
    expect(callsTo('/message/delete')[0].body).toEqual({ message_id: 43 });
  });

  it('sets a context start, shows the divider after the reload and removes it from the divider', async () => {
    await screenWithConversation();
    data.messages['15'] = data.messages['15'].map((m) => (m.message_id === 2 ? { ...m, is_cut: 1 } : m));
    confirmAction(messageNamed('A1'), '开启新的对话上下文');
    await until(() => expect(screen.getByText('新的对话上下文')).toBeTruthy());
    expect(callsTo('/message/set-cut-status')[0].body).toEqual({ message_id: 2, is_cut: 1 });
    expect(notices).toEqual(['设置成功']);
    data.messages['15'] = data.messages['15'].map((m) => ({ ...m, is_cut: 0 }));
    fireEvent.click(screen.getByTestId('context-start'));
    expect(screen.getByText('确定移除此处的对话上下文起点？')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '确认' }));
    await until(() => expect(screen.queryByText('新的对话上下文')).toBeNull());
    expect(callsTo('/message/set-cut-status')[1].body).toEqual({ message_id: 2, is_cut: 0 });
  });

  it('a thinking indicator left by "停止" offers no delete or scissors; a failed cut says "设置失败"', async () => {
    await screenWithConversation();
    await ask('Q');
    fireEvent.click(screen.getByText('停止'));
    expect(within(messageNamed(THINKING_TEXT)).queryByRole('button', { name: '开启新的对话上下文' })).toBeNull();
    expect(within(messageNamed(THINKING_TEXT)).queryByRole('button', { name: '删除' })).toBeNull();
    data.answers['/message/set-cut-status'] = { code: 1, message: 'x' };
    confirmAction(messageNamed('A1'), '开启新的对话上下文');
    await until(() => expect(notices).toEqual(['设置失败']));
  });

  it('marks a reply that did not reach its end "回复未完成": stopped, broken off, or said so by the service', async () => {
    await screenWithConversation();
    const unfinished = () => screen.queryAllByTestId('reply-unfinished').length;
    expect(unfinished()).toBe(0);
    await ask('Q');
    await event({ content: 'part' });
    fireEvent.click(screen.getByText('停止'));
    await until(() => expect(within(messageNamed('part')).getByText('回复未完成')).toBeTruthy());
    await ask('Q2');
    await event({ message_id: 10, content: 'broken' });
    await act(() => FakeEventSource.last.error());
    await until(() => expect(within(messageNamed('broken')).getByText('回复未完成')).toBeTruthy());
    await ask('Q3');
    await event({ message_id: 11, content: 'cut', interrupted: 1 });
    await act(() => FakeEventSource.last.emit('[DONE]'));
    await until(() => expect(within(messageNamed('cut')).getByText('回复未完成')).toBeTruthy());
    await ask('Q4');
    await event({ message_id: 12, content: 'whole', interrupted: 0 });
    await act(() => FakeEventSource.last.emit('[DONE]'));
    expect(within(messageNamed('whole')).queryByText('回复未完成')).toBeNull();
    expect(unfinished()).toBe(3);
    // A stored reply keeps its mark when the conversation is loaded again.
    data.messages['15'] = [{ message_id: 2, conversation_id: 15, from: 2, content: 'stored', interrupted: 1 }];
    fireEvent.click(rows()[0]);
    await until(() => expect(within(messageNamed('stored')).getByText('回复未完成')).toBeTruthy());
  });

  it('Escape stops a reply, unless a menu takes it first', async () => {
    const { page } = await screenWithConversation();
    await ask('Q');
    await event({ content: 'part' });
    fireEvent.click(within(rows()[1]).getByRole('button', { name: '更多' }));
    fireEvent.keyDown(screen.getByRole('menuitem', { name: '删除会话' }), { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(page().isReplying).toBe(true);
    fireEvent.keyDown(input(), { key: 'Escape' });
    expect(page().isReplying).toBe(false);
    expect(FakeEventSource.last.closed).toBe(true);
    await until(() => expect(within(messageNamed('part')).getByText('回复未完成')).toBeTruthy());
  });

  it('shows the cost of charged messages only, and the model above replies only', async () => {
    data.conversations = [{ conversation_id: 15, title: 'First' }];
    data.messages['15'] = [
      { message_id: 1, from: 1, content: 'Q', model: 'gpt-4', tokens: 0 },
      { message_id: 2, from: 2, content: 'A', model: 'gpt-4', tokens: 35 },
    ];
    renderChat('/chat');
    await until(() => expect(bubbles()).toEqual(['Q', 'A']));
    expect(within(messageNamed('Q')).queryByText(/tokens/)).toBeNull();
    expect(within(messageNamed('A')).getByText('-35 tokens')).toBeTruthy();
    expect(within(messageNamed('Q')).queryByText('gpt-4')).toBeNull();
    expect(within(messageNamed('A')).getByText('gpt-4')).toBeTruthy();
  });

  it('puts a question back into the input, replacing the text, also the same text twice', async () => {
    await screenWithConversation();
    type('draft');
    fireEvent.click(within(messageNamed('Q1')).getByRole('button', { name: '编辑' }));
    expect(input().value).toBe('Q1');
    type('changed');
    fireEvent.click(within(messageNamed('Q1')).getByRole('button', { name: '编辑' }));
    expect(input().value).toBe('Q1');
    expect(callsTo('/chatapi/text')).toHaveLength(0);
  });

  it('"复制纯文本" copies what the reader sees, without the Markdown marks', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    data.conversations = [{ conversation_id: 15, title: 'First' }];
    data.messages['15'] = [
      { message_id: 2, from: 2, content: '**bold** and `x`\n\n```js\nlet a = 1;\n```', model: 'gpt-3.5-turbo' },
    ];
    renderChat('/chat');
    await until(() => expect(bubbles()[0]).toContain('bold and x'));
    fireEvent.click(within(screen.getByTestId('message')).getByRole('button', { name: '复制纯文本' }));
    await until(() => expect(writeText).toHaveBeenCalledWith('bold and x\n\nlet a = 1;'));
    expect(notices).toEqual(['已复制']);
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
  });

  it('"重新生成" on the last reply asks its question again with its model; held while a reply streams', async () => {
    const { page } = await screenWithConversation();
    const regenerate = () => within(messageNamed('A1')).getByRole('button', { name: '重新生成' });
    expect(within(messageNamed('Q1')).queryByRole('button', { name: '重新生成' })).toBeNull();
    type('a draft');
    fireEvent.click(regenerate());
    await until(() => expect(FakeEventSource.opened.length).toBe(1));
    expect(callsTo('/chatapi/text')[0].body).toEqual({
      content: 'Q1',
      accept: 'stream',
      from: 1,
      model: 'gpt-3.5-turbo',
      conversation_id: 15,
      message_id: 2,
      accid: 'acc-2',
    });
    // Nothing is taken away: the new question and reply come at the end.
    expect(bubbles()).toEqual(['Q1', 'A1', 'Q1', THINKING_TEXT]);
    expect(page().isReplying).toBe(true);
    // Only the last reply has the action; a streaming one is held.
    expect(within(messageNamed('A1')).queryByRole('button', { name: '重新生成' })).toBeNull();
    const streaming = within(screen.getAllByTestId('message')[3]).getByRole('button', { name: '重新生成' });
    expect((streaming as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(streaming);
    await event({ message_id: 9, content: 'A2' });
    await act(() => FakeEventSource.last.emit('[DONE]'));
    await until(() => expect(bubbles()).toEqual(['Q1', 'A1', 'Q1', 'A2']));
    expect(callsTo('/chatapi/text')).toHaveLength(1);
    // What the user was typing stays.
    expect(input().value).toBe('a draft');
  });

  it('"重新生成" with no quota left says so and opens recharge, asking nothing', async () => {
    data.balance = { ...data.balance, left_times: 0 };
    const { page } = await screenWithConversation();
    await until(() => expect(page().rechargeInfo.left_times).toBe(0));
    fireEvent.click(within(messageNamed('A1')).getByRole('button', { name: '重新生成' }));
    await advance(10);
    expect(notices).toEqual(['无可用额度，请先充值~']);
    expect(page().showRecharge).toBe(true);
    expect(callsTo('/chatapi/text')).toHaveLength(0);
    expect(bubbles()).toEqual(['Q1', 'A1']);
  });

  it('copies the unrendered text, also during a reply', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    data.conversations = [{ conversation_id: 15, title: 'First' }];
    data.messages['15'] = [{ message_id: 2, from: 2, content: '**bold**', model: 'gpt-3.5-turbo' }];
    renderChat('/chat');
    await until(() => expect(bubbles()).toEqual(['bold']));
    await ask('Q');
    fireEvent.click(within(messageNamed('bold')).getByRole('button', { name: '复制' }));
    expect(writeText).toHaveBeenCalledWith('**bold**');
    expect(notices).toEqual(['已复制']);
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
  });
});

describe('what a drawn message renders for', () => {
  // Counts the renders of drawn message items through Preact's public after-render hook.
  let renders = 0;
  const previous = options.diffed;
  beforeEach(() => {
    options.diffed = (vnode) => {
      if (typeof vnode.type === 'function' && vnode.type.name === 'MessageItem') renders++;
      previous?.(vnode);
    };
  });
  afterEach(() => {
    options.diffed = previous;
  });

  it('the loading overlay, a dialog, the balance, the theme and the side panel render no message again; a reply renders each once', async () => {
    const { page } = await screenWithConversation();
    await advance(100);
    const changes: [string, () => void][] = [
      ['loading overlay on', () => page().setShowLoading(true)],
      ['loading overlay off', () => page().setShowLoading(false)],
      ['recharge dialog', () => page().setShowRecharge(true)],
      ['balance', () => page().setRechargeInfo({ ...data.balance, left_times: 3 })],
      ['theme', () => page().setTheme('dark')],
      ['side panel', () => page().toggleAside()],
    ];
    for (const [name, change] of changes) {
      renders = 0;
      await act(change);
      expect(renders, name).toBe(0);
    }
    expect(page()).toMatchObject({ showLoading: false, showRecharge: true, theme: 'dark' });
    renders = 0;
    await act(() => page().setIsReplying(true));
    expect(renders).toBe(2);
  });
});
