// The app editor: filling the form, "创建", "保存" and "调试" with their checks in order.
import { act, fireEvent, screen, waitFor, within } from '@testing-library/preact';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { navigate } from 'wouter-preact/use-browser-location';
import { loadMarkdownRenderer } from '../shared/markdown/MarkdownView';
import { FakeEventSource } from '../testing/FakeEventSource';
import { APPS, NO_QUOTA, PHONE_USER, fakeService } from '../testing/fakeService';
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

const field = (label: string) => screen.getByRole('textbox', { name: label }) as HTMLInputElement;
const type = (label: string, text: string) => fireEvent.input(field(label), { target: { value: text } });
const radio = (label: string) => screen.getByRole('radio', { name: label }) as HTMLInputElement;
const button = (name: string) => within(screen.getByRole('main')).queryByRole('button', { name });
const shownReply = () =>
  screen.getByRole('region', { name: '运行结果' }).querySelector('.markdown-view')?.textContent ?? null;
const values = () => ['应用名称', '应用简介', '提示词', '示例输入'].map((label) => field(label).value);
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 30)));

async function openNew(user: Record<string, unknown> = PHONE_USER) {
  data.user = { ...user };
  const view = renderCreation('/creation/app/new');
  await waitFor(() => expect(callsTo('/user/info')).toHaveLength(1));
  await settle();
  return view;
}

async function openEdit(roid: number) {
  data.user = { ...PHONE_USER };
  const view = renderCreation(`/creation/app/edit?roid=${roid}`);
  await waitFor(() => expect(field('应用名称').value).toBe(data.roles[roid].name));
  return view;
}

describe('filling the form', () => {
  it('a new app starts empty and public, with the placeholders and the hint', async () => {
    await openNew();
    expect(values()).toEqual(['', '', '', '']);
    expect(radio('公开').checked).toBe(true);
    expect(field('应用名称').placeholder).toBe('翻译助手');
    expect(field('应用简介').placeholder).toBe('提供中英文互译功能');
    expect(field('示例输入').placeholder).toBe('今天天气真好啊');
    expect(field('提示词').placeholder).toMatch(/^请你充当我的翻译助手/);
    expect(screen.getByText('如果选择公开，将上架到应用市场供他人使用。')).toBeTruthy();
    expect(button('创建')).not.toBeNull();
  });

  it('editing fills the form from the app; "不公开" for 2, "公开" without a value; "/app/new" empties it', async () => {
    await openEdit(1);
    expect(values()).toEqual(['我的翻译', '中英互译', '你是翻译', 'hello']);
    expect(radio('不公开').checked).toBe(true);
    expect(button('保存')).not.toBeNull();

    data.roles[1] = { roid: 1, name: '无公开值', prompt: 'p', is_owner: true };
    act(() => navigate('/creation/app/edit?roid=0'));
    act(() => navigate('/creation/app/edit?roid=1'));
    await waitFor(() => expect(field('应用名称').value).toBe('无公开值'));
    expect(values()).toEqual(['无公开值', '', 'p', '']);
    expect(radio('公开').checked).toBe(true);

    act(() => navigate('/creation/app/new'));
    await waitFor(() => expect(values()).toEqual(['', '', '', '']));
    expect(radio('公开').checked).toBe(true);
    expect(button('创建')).not.toBeNull();
  });

  it('an app the service does not know says "应用不存在" and returns to "/creation"', async () => {
    renderCreation('/creation/app/edit?roid=77');
    await waitFor(() => expect(notices).toEqual(['应用不存在']));
    expect(location.pathname).toBe('/creation');
  });
});

describe('"创建"', () => {
  it('an anonymous user gets "请先绑定账号" and the login dialog, and may still try the app', async () => {
    const { page } = await openNew({ ...PHONE_USER, phone: '' });
    type('提示词', '你是诗人');
    type('示例输入', '月亮');
    fireEvent.click(button('创建')!);
    expect(notices).toEqual(['请先绑定账号']);
    expect(page().showBind).toBe(true);
    fireEvent.click(button('调试')!);
    await waitFor(() => expect(FakeEventSource.opened).toHaveLength(1));
    expect(callsTo('/chatapi/text')[0].body).toEqual({
      content: '月亮',
      accept: 'stream',
      model: 'gpt-3.5-turbo',
      from: 1,
      prompt: '你是诗人',
    });
    expect(callsTo('/role/create')).toHaveLength(0);
  });

  it.each([
    ['neither name nor prompt', '', '', '请填写应用名称', '应用名称'],
    ['a name but no prompt', '名字', '', '请填写提示词', '提示词'],
  ])('with %s it says what is missing and puts the cursor there', async (_, name, prompt, notice, focused) => {
    await openNew();
    type('应用名称', name);
    type('提示词', prompt);
    fireEvent.click(button('创建')!);
    expect(notices).toEqual([notice]);
    expect(document.activeElement).toBe(field(focused));
    await settle();
    expect(callsTo('/role/create')).toHaveLength(0);
  });

  it('creates the app as typed (the name trimmed), reloads "我创建的", opens it in the runner and highlights it', async () => {
    await openNew();
    type('应用名称', ' 新应用 ');
    type('应用简介', '简介');
    type('提示词', '提示');
    fireEvent.click(radio('不公开'));
    const created = {
      roid: 40,
      name: '新应用',
      intro: '简介',
      prompt: '提示',
      demo: '',
      is_public: 2,
      is_owner: true,
    };
    data.roles[40] = created;
    data.lists.private = [APPS.mine, created];
    fireEvent.keyDown(field('应用名称'), { key: 'Enter', code: 'Enter' }); // Enter in the name acts as "创建"
    await waitFor(() => expect(notices).toEqual(['创建成功']));
    expect(callsTo('/role/create')[0].body).toEqual({
      name: '新应用',
      intro: '简介',
      prompt: '提示',
      demo: '',
      is_public: 2,
    });
    await waitFor(() => expect(location.pathname + location.search).toBe('/creation/app/run?roid=40'));
    await waitFor(() => expect(document.querySelector('h2')?.textContent).toBe('新应用'));
    await waitFor(() =>
      expect(document.querySelector('[aria-label="我的应用"] [aria-current="true"] span')?.textContent).toBe('新应用'),
    );
    expect(callsTo('/roles').filter((call) => call.query.get('type') === 'private')).toHaveLength(2);
  });

  it('a refused create says the service\'s reason ("创建失败" without one) and keeps the form', async () => {
    data.answers['/role/create'] = { code: 400, message: '请求参数有误' };
    const { page } = await openNew();
    type('应用名称', '名字');
    type('提示词', '提示');
    fireEvent.click(button('创建')!);
    await waitFor(() => expect(notices).toEqual(['请求参数有误']));
    expect(values()).toEqual(['名字', '', '提示', '']);
    data.answers['/role/create'] = { code: 500 };
    fireEvent.click(button('创建')!);
    await waitFor(() => expect(notices).toEqual(['请求参数有误', '创建失败']));
    expect(location.pathname).toBe('/creation/app/new');
    expect(page().showLoading).toBe(false);
  });
});

describe('names and lengths', () => {
  const note = (field: string) => screen.queryByTestId(`${field}-note`);

  it('a name of spaces is no name: refused by the field, which says so until it changes; nothing is sent', async () => {
    await openNew();
    type('应用名称', '   ');
    type('提示词', '提示');
    fireEvent.click(button('创建')!);
    expect(notices).toEqual(['请填写应用名称']);
    expect(note('name')?.textContent).toBe('请填写应用名称');
    expect(field('应用名称').getAttribute('aria-invalid')).toBe('true');
    expect(field('应用名称').getAttribute('aria-describedby')).toBe('name-note');
    expect(document.activeElement).toBe(field('应用名称'));
    await settle();
    expect(callsTo('/role/create')).toHaveLength(0);
    type('应用名称', '  名字');
    expect(note('name')).toBeNull();
    expect(field('应用名称').getAttribute('aria-invalid')).toBeNull();
  });

  it.each([
    ['应用名称', 'name', 256, '名'],
    ['应用简介', 'intro', 16384, '简'],
    ['提示词', 'prompt', 16384, '提'],
    ['示例输入', 'demo', 16384, '例'],
  ])(
    '%s (%s) counts its UTF-8 bytes from 90%% of the service limit of %i and refuses more before sending',
    async (label, name, limit, character) => {
      await openNew();
      type('应用名称', '名字');
      type('提示词', '提示');
      // A CJK character is three bytes.
      const near = character.repeat(Math.ceil((limit * 0.9) / 3));
      type(label, near);
      expect(note(name)?.textContent).toBe(`${near.length * 3} / ${limit} 字节`);
      type(label, character.repeat(Math.floor(limit / 3)) + 'ab');
      expect(note(name)?.textContent).toBe(`${Math.floor(limit / 3) * 3 + 2} / ${limit} 字节`);
      fireEvent.click(button('创建')!);
      expect(notices).toEqual([`${label}过长，请删减到 ${limit} 字节以内`]);
      expect(note(name)?.textContent).toBe(`${label}过长，请删减到 ${limit} 字节以内`);
      expect(document.activeElement).toBe(field(label));
      await settle();
      expect(callsTo('/role/create')).toHaveLength(0);
    },
  );

  it('a renamed app is shown under its new name in "我创建的" after saving', async () => {
    await openEdit(1);
    type('应用名称', ' 新名字 ');
    data.roles[1] = { ...data.roles[1], name: '新名字' };
    data.lists.private = [data.roles[1]];
    const listLoads = callsTo('/roles').filter((call) => call.query.get('type') === 'private').length;
    fireEvent.click(button('保存')!);
    await waitFor(() => expect(notices).toEqual(['编辑成功']));
    expect(callsTo('/role/update')[0].body).toMatchObject({ roid: 1, name: '新名字' });
    await waitFor(() =>
      expect(document.querySelector('[aria-label="我的应用"] [aria-current="true"] span')?.textContent).toBe('新名字'),
    );
    expect(callsTo('/roles').filter((call) => call.query.get('type') === 'private')).toHaveLength(listLoads + 1);
  });
});

describe('"保存"', () => {
  it('saves the fields, reloads the app and opens it in the runner', async () => {
    await openEdit(1);
    type('提示词', '新的提示');
    data.roles[1] = { ...data.roles[1], prompt: '新的提示' };
    const loads = callsTo('/role/info').length;
    fireEvent.click(button('保存')!);
    await waitFor(() => expect(notices).toEqual(['编辑成功']));
    expect(callsTo('/role/update')[0].body).toEqual({
      roid: 1,
      name: '我的翻译',
      intro: '中英互译',
      prompt: '新的提示',
      demo: 'hello',
      is_public: 2,
    });
    await waitFor(() => expect(location.pathname + location.search).toBe('/creation/app/run?roid=1'));
    await waitFor(() =>
      expect((screen.getByRole('textbox', { name: '提示词' }) as HTMLTextAreaElement).value).toBe('新的提示'),
    );
    expect(callsTo('/role/info')).toHaveLength(loads + 1);
  });

  it("a refused save says the service's reason and keeps the form; an empty name is refused first", async () => {
    data.answers['/role/update'] = { code: 403, message: '无权操作' };
    await openEdit(1);
    type('应用名称', '');
    fireEvent.click(button('保存')!);
    expect(notices).toEqual(['请填写应用名称']);
    type('应用名称', '改名');
    fireEvent.click(button('保存')!);
    await waitFor(() => expect(notices.at(-1)).toBe('无权操作'));
    expect(values()[0]).toBe('改名');
    expect(location.pathname).toBe('/creation/app/edit');
  });
});

describe('"调试"', () => {
  it('checks the quota first, then the prompt, then the example input', async () => {
    const { page } = await openNew();
    act(() => page().setRechargeInfo(NO_QUOTA));
    fireEvent.click(button('调试')!);
    expect(notices).toEqual(['无可用额度，请先充值~']);
    expect(page().showRecharge).toBe(true);

    act(() => page().setRechargeInfo({}));
    fireEvent.click(button('调试')!);
    expect(notices.at(-1)).toBe('请填写提示词');
    expect(document.activeElement).toBe(field('提示词'));
    type('提示词', '提示');
    fireEvent.click(button('调试')!);
    expect(notices.at(-1)).toBe('请填写示例输入');
    expect(document.activeElement).toBe(field('示例输入'));
    await settle();
    expect(callsTo('/chatapi/text')).toHaveLength(0);
  });

  it('while its reply streams, "创建", "保存" and "调试" do nothing, and the page is frozen', async () => {
    const { page } = await openEdit(1);
    fireEvent.click(button('调试')!);
    await waitFor(() => expect(page().isReplying).toBe(true));
    await act(() => FakeEventSource.last.emit({ message_id: 3, content: '试运行' }));
    fireEvent.click(button('保存')!);
    fireEvent.click(button('调试')!);
    act(() => page().navigateTo('/creation'));
    await settle();
    expect(callsTo('/role/update')).toHaveLength(0);
    expect(callsTo('/chatapi/text')).toHaveLength(1);
    expect(location.pathname).toBe('/creation/app/edit');

    await act(() => FakeEventSource.last.emit('[DONE]'));
    expect(page().isReplying).toBe(false);
    expect(shownReply()).toBe('试运行');
  });

  it('the editor opens with an empty panel, also from the runner\'s "编辑"; a model change empties it', async () => {
    data.user = { ...PHONE_USER };
    const { page } = renderCreation('/creation/app/run?roid=1');
    await waitFor(() => expect(button('编辑')).not.toBeNull());
    fireEvent.click(button('运行')!);
    await waitFor(() => expect(FakeEventSource.opened).toHaveLength(1));
    await act(() => FakeEventSource.last.emit({ message_id: 3, content: '运行结果' }));
    await act(() => FakeEventSource.last.emit('[DONE]'));
    expect(shownReply()).toBe('运行结果');
    fireEvent.click(button('编辑')!);
    await waitFor(() => expect(button('保存')).not.toBeNull());
    expect(shownReply()).toBeNull();

    fireEvent.click(button('调试')!);
    await waitFor(() => expect(FakeEventSource.opened).toHaveLength(2));
    await act(() => FakeEventSource.last.emit({ message_id: 3, content: '调试结果' }));
    expect(page().isReplying).toBe(true);
    await act(() => FakeEventSource.last.emit('[DONE]'));
    act(() => page().setModel('gpt-4'));
    await waitFor(() => expect(shownReply()).toBeNull());
  });
});
