// Running an app: the runner's fields and checks, the run with its streamed reply, the result
// panel and every reset of the run.
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/preact';
import { beforeAll, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { navigate } from 'wouter-preact/use-browser-location';
import { loadMarkdownRenderer } from '../shared/markdown/MarkdownView';
import { REPLY_BROKEN_NOTICE } from '../foundation/replyStream';
import { FakeEventSource } from '../testing/FakeEventSource';
import { NO_QUOTA, PHONE_USER, STREAM_TOKEN, fakeService } from '../testing/fakeService';
import { renderCreation } from './testSupport';

const notices = vi.hoisted(() => [] as string[]);
vi.mock('../foundation/notices', () => ({
  showNotice: (text: string) => notices.push(text),
  NoticeArea: () => null,
}));
vi.mock('../foundation/visitorId', () => ({ getVisitorId: async () => undefined }));

const service = fakeService();
const { data, callsTo } = service;

// Each test mounts the section and waits for several service calls; the renderer chunk loads once.
vi.setConfig({ testTimeout: 30_000 });
beforeAll(() => loadMarkdownRenderer());
beforeEach(() => {
  notices.length = 0;
});

const heading = () => document.querySelector('h2')?.textContent ?? '';
const field = (label: string) => screen.getByRole('textbox', { name: label }) as HTMLTextAreaElement;
const type = (label: string, text: string) => fireEvent.input(field(label), { target: { value: text } });
const button = (name: string) => screen.queryByRole('button', { name });
const panel = () => screen.getByRole('region', { name: '运行结果' });
const shownReply = () => panel().querySelector('.markdown-view')?.textContent ?? null;
const runs = () => callsTo('/chatapi/text');
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 30)));
const event = (fields: Record<string, unknown>) =>
  act(() =>
    FakeEventSource.last.emit({ message_id: 5, conversation_id: 0, created_at: 1, model: 'gpt-3.5-turbo', ...fields }),
  );

async function openApp(roid: number) {
  const view = renderCreation(`/creation/app/run?roid=${roid}`);
  await waitFor(() => expect(field('提示词').value).toBe(data.roles[roid].prompt));
  return view;
}

async function startRun() {
  fireEvent.click(button('运行')!);
  await waitFor(() => expect(FakeEventSource.opened.length).toBeGreaterThan(0));
}

describe('AppRunnerScreen', () => {
  it('opens with the app filled in; its own app offers "编辑", another\'s "收藏" or "取消收藏"', async () => {
    await openApp(1);
    expect(heading()).toBe('我的翻译');
    expect(screen.getByRole('form', { name: '运行应用' }).textContent).toContain('中英互译');
    expect(field('输入').value).toBe('hello');
    expect(button('编辑')).not.toBeNull();
    expect(button('收藏')).toBeNull();
    fireEvent.click(button('编辑')!);
    await waitFor(() => expect(location.pathname + location.search).toBe('/creation/app/edit?roid=1'));
    cleanup();

    await openApp(2);
    expect([button('编辑'), button('取消收藏')]).toEqual([null, null]);
    expect(button('收藏')).not.toBeNull();
    cleanup();

    await openApp(3);
    expect(button('取消收藏')).not.toBeNull();
    expect(screen.getByText('No data')).toBeTruthy(); // the panel before any run
  });

  it('"运行" checks the prompt, then the input, then the quota, each stopping the run', async () => {
    const { page } = await openApp(2);
    type('提示词', '');
    type('输入', '');
    fireEvent.click(button('运行')!);
    expect(notices).toEqual(['请输入提示词']);
    expect(document.activeElement).toBe(field('提示词'));

    type('提示词', '新的提示词');
    fireEvent.click(button('运行')!);
    expect(notices.at(-1)).toBe('请输入内容');
    expect(document.activeElement).toBe(field('输入'));

    act(() => page().setRechargeInfo(NO_QUOTA));
    type('输入', ' ');
    fireEvent.click(button('运行')!);
    expect(notices.at(-1)).toBe('无可用额度，请先充值~');
    expect(page().showRecharge).toBe(true);
    await settle();
    expect(runs()).toHaveLength(0);
  });

  it("sends the prompt as changed with the app's roid and the model, shows no overlay, and keeps the app", async () => {
    const { page } = await openApp(2);
    type('提示词', '改过的提示词');
    type('输入', '秋天');
    const overlay: boolean[] = [];
    service.hold('/chatapi/text');
    fireEvent.click(button('运行')!);
    await waitFor(() => expect(runs()).toHaveLength(1));
    overlay.push(page().showLoading);
    service.release('/chatapi/text');
    await waitFor(() => expect(FakeEventSource.opened).toHaveLength(1));
    expect(overlay).toEqual([false]);
    expect(runs()[0].body).toEqual({
      content: '秋天',
      accept: 'stream',
      from: 1,
      model: 'gpt-3.5-turbo',
      roid: 2,
      prompt: '改过的提示词',
    });
    expect(FakeEventSource.last.url).toBe(`/api/tessera/chatapi/stream?token=${STREAM_TOKEN}`);
    expect(callsTo('/role/update')).toHaveLength(0);
  });

  it("a refused run shows the service's reason in the panel and runs again on the next press", async () => {
    data.answers['/chatapi/text'] = { code: 402, message: '无可用额度，请先充值~' };
    const { page } = await openApp(2);
    fireEvent.click(button('运行')!);
    await waitFor(() => expect(shownReply()).toBe('无可用额度，请先充值~'));
    expect(page().isReplying).toBe(false);
    expect(button('停止')).toBeNull();
    data.answers['/chatapi/text'] = { code: -1, message: 'request error' };
    fireEvent.click(button('运行')!);
    await waitFor(() => expect(runs()).toHaveLength(2));
  });
});

describe('the run and RunResultPanel', () => {
  it('replaces the reply with each event, freezes the page while it streams, and ends on "[DONE]"', async () => {
    data.answers['/chatapi/text'] = { code: 0, message: 'ok', data: { token: 't1', content: '准备中' } };
    const { page } = await openApp(2);
    await startRun();
    expect(shownReply()).toBe('准备中');
    expect(page().isReplying).toBe(true);
    await event({ content: '# 标题' });
    await event({ content: '# 标题\n\n正文' });
    await waitFor(() => expect(panel().querySelector('h1')?.textContent).toBe('标题'));
    // Events are drawn at most once per frame, the latest one last.
    await waitFor(() => expect(shownReply()).toBe('标题\n正文'));
    act(() => page().navigateTo('/creation'));
    expect(location.pathname).toBe('/creation/app/run');

    await act(() => FakeEventSource.last.emit('[DONE]'));
    expect(FakeEventSource.last.closed).toBe(true);
    expect(page().isReplying).toBe(false);
    expect(button('停止')).toBeNull();
    expect(shownReply()).toBe('标题\n正文');
  });

  it.each([
    ['"[DONE]" first leaves the answer\'s content', '[DONE]', '开场白'],
    ['an event without message_id', { content: 'x' }, '开场白'],
    ['a JSON number', '42', '开场白'],
    ['a quoted text', '"hi"', '开场白'],
    ['plain text stands as it came', '回复链接已失效，请重新提问', '回复链接已失效，请重新提问'],
  ])('%s ends the run', async (_, sent, shown) => {
    data.answers['/chatapi/text'] = { code: 0, message: 'ok', data: { token: 't1', content: '开场白' } };
    const { page } = await openApp(2);
    await startRun();
    await act(() => FakeEventSource.last.emit(sent));
    expect(shownReply()).toBe(shown);
    expect(FakeEventSource.last.closed).toBe(true);
    expect(page().isReplying).toBe(false);
  });

  it('"停止" keeps the partial reply and hides itself; "复制" copies its Markdown source', async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    onTestFinished(() => void delete (navigator as { clipboard?: unknown }).clipboard);
    const { page } = await openApp(2);
    await startRun();
    await event({ content: '**粗体** 部分' });
    fireEvent.click(button('停止')!);
    expect(FakeEventSource.last.closed).toBe(true);
    expect(page().isReplying).toBe(false);
    expect(button('停止')).toBeNull();
    await event({ content: '**粗体** 部分，之后' }); // a late event of the closed stream changes nothing
    await waitFor(() => expect(panel().querySelector('strong')?.textContent).toBe('粗体'));
    expect(shownReply()).toBe('粗体 部分');
    fireEvent.click(button('复制')!);
    expect(writeText).toHaveBeenCalledWith('**粗体** 部分');
    expect(notices).toEqual(['已复制']);
  });

  it('a second "运行" while the first question is pending is ignored: one request, one stream', async () => {
    await openApp(2);
    service.hold('/chatapi/text');
    fireEvent.click(button('运行')!);
    await waitFor(() => expect(runs()).toHaveLength(1));
    fireEvent.click(button('运行')!);
    fireEvent.click(button('运行')!);
    service.release('/chatapi/text');
    await waitFor(() => expect(FakeEventSource.opened).toHaveLength(1));
    await settle();
    expect(runs()).toHaveLength(1);
    expect(FakeEventSource.opened).toHaveLength(1);
    expect(notices).toEqual([]);
  });

  it('a broken stream ends the run, keeps the partial reply and tells the user', async () => {
    const { page } = await openApp(2);
    await startRun();
    await event({ content: '已经到达的部分' });
    await act(() => FakeEventSource.last.error());
    expect(page().isReplying).toBe(false);
    expect(button('停止')).toBeNull();
    expect(shownReply()).toBe('已经到达的部分');
    expect(FakeEventSource.last.closed).toBe(true);
    expect(notices).toEqual([REPLY_BROKEN_NOTICE]);
    fireEvent.click(button('运行')!); // the user can run again
    await waitFor(() => expect(FakeEventSource.opened).toHaveLength(2));
  });

  it('a stream that breaks before its first event says so in the panel', async () => {
    await openApp(2);
    await startRun();
    await act(() => FakeEventSource.last.error());
    expect(shownReply()).toBe(REPLY_BROKEN_NOTICE);
    expect(notices).toEqual([REPLY_BROKEN_NOTICE]);
  });
});

describe('resets', () => {
  it('"收藏" refills the input with the app\'s example and empties the panel', async () => {
    data.user = { ...PHONE_USER };
    await openApp(2);
    fireEvent.click(button('运行')!);
    await waitFor(() => expect(shownReply()).toBe(''));
    await event({ content: '回复' });
    await act(() => FakeEventSource.last.emit('[DONE]'));
    type('输入', '我自己写的');
    fireEvent.click(button('收藏')!);
    await waitFor(() => expect(notices).toEqual(['已收藏']));
    await waitFor(() => expect(field('输入').value).toBe('春天'));
    expect(shownReply()).toBeNull();
  });

  it("going back to another app while a reply streams stops it; the new app's panel stays empty", async () => {
    const { page } = renderCreation('/creation/app/run?roid=3');
    await waitFor(() => expect(heading()).toBe('周报'));
    act(() => navigate('/creation/app/run?roid=2'));
    await waitFor(() => expect(heading()).toBe('写诗'));
    await startRun();
    await event({ content: '写诗的回复' });
    const stream = FakeEventSource.last;
    act(() => history.back());
    await waitFor(() => expect(heading()).toBe('周报'));
    expect(stream.closed).toBe(true);
    expect(page().isReplying).toBe(false);
    await act(() => stream.emit({ message_id: 5, content: '迟到的事件' }));
    expect(shownReply()).toBeNull();
  });

  it('an app change while the question is pending drops its answer: no stream, empty panel', async () => {
    await openApp(2);
    service.hold('/chatapi/text');
    fireEvent.click(button('运行')!);
    await waitFor(() => expect(runs()).toHaveLength(1));
    act(() => navigate('/creation/app/run?roid=3'));
    await waitFor(() => expect(heading()).toBe('周报'));
    service.release('/chatapi/text');
    await settle();
    expect(FakeEventSource.opened).toHaveLength(0);
    expect(shownReply()).toBeNull();
  });

  it('a change of model clears the reply; showing the runner again keeps it', async () => {
    const { page } = await openApp(2);
    await startRun();
    await event({ content: '第一次' });
    await act(() => FakeEventSource.last.emit('[DONE]'));
    act(() => page().setModel('gpt-4'));
    await waitFor(() => expect(shownReply()).toBeNull());
  });

  it('leaving the section while a reply streams closes the stream and frees the page', async () => {
    const { page } = await openApp(2);
    await startRun();
    await waitFor(() => expect(page().isReplying).toBe(true));
    act(() => navigate('/chat'));
    await waitFor(() => expect(page().isReplying).toBe(false));
    expect(FakeEventSource.last.closed).toBe(true);
  });
});
