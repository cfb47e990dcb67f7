// The creation section's frame: the active app from the address, the side lists, the public
// catalogue and the favourite toggle.
import { act, fireEvent, screen, waitFor, within } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { navigate } from 'wouter-preact/use-browser-location';
import { FakeEventSource } from '../testing/FakeEventSource';
import { APPS, PHONE_USER, fakeService } from '../testing/fakeService';
import { renderCreation } from './testSupport';

const notices = vi.hoisted(() => [] as string[]);
vi.mock('../foundation/notices', () => ({
  showNotice: (text: string) => notices.push(text),
  NoticeArea: () => null,
}));
vi.mock('../foundation/visitorId', () => ({ getVisitorId: async () => undefined }));

const service = fakeService();
const { data, callsTo } = service;

// Each test mounts the section and waits for several service calls.
vi.setConfig({ testTimeout: 30_000 });
beforeEach(() => {
  notices.length = 0;
});

const heading = () => document.querySelector('h2')?.textContent ?? '';
const sideEntries = () => screen.queryByRole('list', { name: '我的应用' });
const entryNames = () =>
  within(sideEntries()!)
    .getAllByRole('button')
    .map((entry) => entry.querySelector('span')!.textContent);
const highlighted = () => document.querySelector('[aria-label="我的应用"] [aria-current="true"] span')?.textContent;
const cards = () => within(screen.getByRole('list', { name: '应用市场' })).getAllByRole('button');
const tab = (label: string) => screen.getByRole('tab', { name: label });
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 30)));

describe('the active app comes from the address', () => {
  it.each(['/creation/app/run?roid=abc', '/creation/app/run?roid=0', '/creation/app/run', '/creation/app/new'])(
    '%s has no app and asks for none',
    async (path) => {
      renderCreation(path);
      await waitFor(() => expect(callsTo('/roles')).toHaveLength(1));
      await settle();
      expect(callsTo('/role/info')).toHaveLength(0);
      expect(heading()).toBe('');
    },
  );

  it('a roid of 2 followed by letters loads app 2', async () => {
    renderCreation('/creation/app/run?roid=2xyz');
    await waitFor(() => expect(heading()).toBe('写诗'));
    expect(callsTo('/role/info').map((call) => call.query.get('roid'))).toEqual(['2']);
  });

  it('an app the service does not know says "应用不存在" and returns to "/creation"', async () => {
    renderCreation('/creation/app/run?roid=404');
    await waitFor(() => expect(notices).toEqual(['应用不存在']));
    expect(location.pathname + location.search).toBe('/creation');
    await waitFor(() => expect(cards()).toHaveLength(2));
  });

  it('a failed app load counts as no app; an answer without a roid too', async () => {
    data.answers['/role/info'] = { code: 0, message: 'ok', data: { roid: 0, name: 'ghost' } };
    renderCreation('/creation/app/edit?roid=2');
    await waitFor(() => expect(notices).toEqual(['应用不存在']));
    expect(location.pathname).toBe('/creation');
  });

  it('only the newest of two app loads sets the app', async () => {
    service.hold('/role/info');
    renderCreation('/creation/app/run?roid=2');
    await waitFor(() => expect(callsTo('/role/info')).toHaveLength(1));
    act(() => navigate('/creation/app/run?roid=3'));
    await waitFor(() => expect(callsTo('/role/info')).toHaveLength(2));
    service.release('/role/info');
    await waitFor(() => expect(heading()).toBe('周报'));
    await settle();
    expect(heading()).toBe('周报');
  });

  it('an app load answered after leaving the section neither notifies nor navigates', async () => {
    service.hold('/role/info');
    renderCreation('/creation/app/run?roid=404');
    await waitFor(() => expect(callsTo('/role/info')).toHaveLength(1));
    act(() => navigate('/chat'));
    service.release('/role/info');
    await settle();
    expect(notices).toEqual([]);
    expect(location.pathname).toBe('/chat');
  });
});

describe('the session', () => {
  it('asks nothing before there is a session, then loads the app and lists; a new session loads them again', async () => {
    const { page } = renderCreation('/creation/app/run?roid=2', { signedIn: false });
    await settle();
    expect(data.calls.filter((call) => call.path.startsWith('/role'))).toEqual([]);
    expect(notices).toEqual([]);

    act(() => page().setToken('session-token'));
    await waitFor(() => expect(heading()).toBe('写诗'));
    expect(callsTo('/roles')).toHaveLength(1);
    act(() => page().setToken('phone-session'));
    await waitFor(() => expect(callsTo('/role/info')).toHaveLength(2));
    await waitFor(() => expect(callsTo('/roles')).toHaveLength(2));
    expect(location.search).toBe('?roid=2');
  });
});

describe('MyAppsPanel', () => {
  it('loads the own apps on entry, each favourites switch once, and highlights the open app', async () => {
    renderCreation('/creation/app/run?roid=1');
    await waitFor(() => expect(highlighted()).toBe('我的翻译'));
    expect(entryNames()).toEqual(['我的翻译']);
    expect(tab('我创建的').getAttribute('aria-selected')).toBe('true');
    expect(callsTo('/roles').map((call) => call.query.get('type'))).toEqual(['private']);

    fireEvent.click(tab('我收藏的'));
    await waitFor(() => expect(entryNames()).toEqual(['周报']));
    fireEvent.click(tab('我收藏的')); // the active tab: nothing
    fireEvent.click(tab('我创建的'));
    fireEvent.click(tab('我收藏的'));
    await settle();
    expect(callsTo('/roles').map((call) => call.query.get('type'))).toEqual([
      'private',
      'favorite',
      'private',
      'favorite',
    ]);
  });

  it('shows "No data" for an empty list; a failed reload keeps the list shown', async () => {
    data.lists.private = [];
    renderCreation('/creation');
    await waitFor(() => expect(callsTo('/roles')).toHaveLength(2));
    expect(within(document.querySelector('aside')!).getByText('No data')).toBeTruthy();
    fireEvent.click(tab('我收藏的'));
    await waitFor(() => expect(entryNames()).toEqual(['周报']));
    data.answers['/roles'] = { code: -1, message: 'request error' };
    fireEvent.click(tab('我创建的'));
    fireEvent.click(tab('我收藏的'));
    await waitFor(() => expect(callsTo('/roles').length).toBe(5));
    await settle();
    expect(entryNames()).toEqual(['周报']);
  });

  it('an entry opens its app in the runner; the highlighted one does nothing', async () => {
    data.lists.private = [APPS.mine, APPS.other];
    renderCreation('/creation/app/run?roid=1');
    await waitFor(() => expect(highlighted()).toBe('我的翻译'));
    fireEvent.click(within(sideEntries()!).getByText('我的翻译'));
    expect(location.search).toBe('?roid=1');
    fireEvent.click(within(sideEntries()!).getByText('写诗'));
    await waitFor(() => expect(highlighted()).toBe('写诗'));
    expect(location.pathname + location.search).toBe('/creation/app/run?roid=2');
  });

  it('on a narrow viewport a choice closes the side panel first', async () => {
    vi.stubGlobal('innerWidth', 500);
    const { page } = renderCreation('/creation');
    await waitFor(() => expect(page().showAside).toBe(false));
    act(() => page().setShowAside(true));
    await waitFor(() => expect(sideEntries()).not.toBeNull());
    fireEvent.click(within(sideEntries()!).getByText('我的翻译'));
    await waitFor(() => expect(location.search).toBe('?roid=1'));
    expect(page().showAside).toBe(false);
    act(() => page().setShowAside(true));
    fireEvent.click(screen.getByRole('button', { name: '创建应用' }));
    expect(page().showAside).toBe(false);
    expect(location.pathname).toBe('/creation/app/new');
  });

  it('the footer buttons go to the editor and to the catalogue', async () => {
    renderCreation('/creation/app/run?roid=2');
    await waitFor(() => expect(heading()).toBe('写诗'));
    const footer = document.querySelector('aside')!;
    fireEvent.click(within(footer).getByRole('button', { name: '创建应用' }));
    expect(location.pathname).toBe('/creation/app/new');
    fireEvent.click(within(footer).getByRole('button', { name: '发现应用' }));
    expect(location.pathname).toBe('/creation');
  });
});

describe('DiscoverScreen', () => {
  it('shows the public apps as cards with their tag badges and opens one', async () => {
    renderCreation('/creation');
    await waitFor(() => expect(cards()).toHaveLength(2));
    const badges = (card: HTMLElement) => [...card.querySelectorAll('.badge')].map((badge) => badge.textContent);
    expect(badges(cards()[0])).toEqual(['# 文学', '# 诗歌']);
    expect(badges(cards()[1])).toEqual(['#😄']);
    expect(cards()[0].textContent).toContain('写一首诗');
    fireEvent.click(cards()[1]);
    await waitFor(() => expect(heading()).toBe('周报'));
    expect(location.pathname + location.search).toBe('/creation/app/run?roid=3');
  });

  it.each([
    ['an empty list', { code: 0, message: 'ok', data: null }],
    ['a refusal', { code: 500, message: '服务内部错误' }],
  ])('%s shows "No data" and no notice', async (_, answer) => {
    data.lists.private = [APPS.mine];
    data.answers['/roles'] = answer;
    renderCreation('/creation');
    await waitFor(() => expect(callsTo('/roles')).toHaveLength(2));
    await settle();
    expect(within(screen.getByRole('main')).getByText('No data')).toBeTruthy();
    expect(notices).toEqual([]);
  });

  it('loads the public list anew every time it is shown', async () => {
    renderCreation('/creation');
    await waitFor(() => expect(cards()).toHaveLength(2));
    fireEvent.click(cards()[0]);
    await waitFor(() => expect(heading()).toBe('写诗'));
    act(() => history.back());
    await waitFor(() => expect(cards()).toHaveLength(2));
    expect(callsTo('/roles').filter((call) => call.query.get('type') === 'public')).toHaveLength(2);
  });
});

describe('toggleFavorite', () => {
  it('an anonymous user gets "请先登录" and the login dialog; nothing is sent', async () => {
    const { page } = renderCreation('/creation/app/run?roid=2');
    await waitFor(() => expect(heading()).toBe('写诗'));
    fireEvent.click(screen.getByRole('button', { name: '收藏' }));
    expect(notices).toEqual(['请先登录']);
    expect(page().showBind).toBe(true);
    expect(callsTo('/role/favorite')).toHaveLength(0);
  });

  it('favourites in order: the call, "已收藏", the app and favourites reloaded, the favourites tab shown', async () => {
    data.user = { ...PHONE_USER };
    renderCreation('/creation/app/run?roid=2');
    await waitFor(() => expect(heading()).toBe('写诗'));
    await waitFor(() => expect(screen.getByRole('button', { name: '收藏' })).toBeTruthy());
    const loads = callsTo('/role/info').length;
    data.roles[2] = { ...data.roles[2], is_favorite: true };
    data.lists.favorite = [APPS.liked, data.roles[2]];
    fireEvent.click(screen.getByRole('button', { name: '收藏' }));
    await waitFor(() => expect(notices).toEqual(['已收藏']));
    expect(callsTo('/role/favorite')[0].body).toEqual({ roid: 2, uid: PHONE_USER.uid, status: 1 });
    await waitFor(() => expect(screen.getByRole('button', { name: '取消收藏' })).toBeTruthy());
    expect(callsTo('/role/info')).toHaveLength(loads + 1);
    expect(tab('我收藏的').getAttribute('aria-selected')).toBe('true');
    await waitFor(() => expect(entryNames()).toEqual(['周报', '写诗']));
    expect(highlighted()).toBe('写诗');
  });

  it('unfavouriting while "我收藏的" shows takes the app off that list and keeps it open', async () => {
    data.user = { ...PHONE_USER };
    renderCreation('/creation/app/run?roid=3');
    await waitFor(() => expect(heading()).toBe('周报'));
    fireEvent.click(tab('我收藏的'));
    await waitFor(() => expect(entryNames()).toEqual(['周报']));
    data.roles[3] = { ...data.roles[3], is_favorite: 0 };
    data.lists.favorite = [];
    fireEvent.click(screen.getByRole('button', { name: '取消收藏' }));
    await waitFor(() => expect(notices).toEqual(['已取消收藏']));
    expect(callsTo('/role/favorite')[0].body).toEqual({ roid: 3, uid: PHONE_USER.uid, status: 0 });
    await waitFor(() => expect(sideEntries()).toBeNull());
    await waitFor(() => expect(screen.getByRole('button', { name: '收藏' })).toBeTruthy());
    expect(heading()).toBe('周报');
    expect(location.search).toBe('?roid=3');
  });

  it('a refused favourite says "操作失败" and changes nothing', async () => {
    data.user = { ...PHONE_USER };
    data.answers['/role/favorite'] = { code: 403, message: '无权操作' };
    renderCreation('/creation/app/run?roid=2');
    await waitFor(() => expect(heading()).toBe('写诗'));
    const loads = callsTo('/role/info').length;
    fireEvent.click(screen.getByRole('button', { name: '收藏' }));
    await waitFor(() => expect(notices).toEqual(['操作失败']));
    await settle();
    expect(callsTo('/role/info')).toHaveLength(loads);
    expect(tab('我创建的').getAttribute('aria-selected')).toBe('true');
  });
});

describe('while a run streams', () => {
  it('entries, cards, footer and header buttons do not navigate and the favourite button does nothing', async () => {
    data.user = { ...PHONE_USER };
    data.lists.private = [APPS.mine, APPS.other];
    const { page } = renderCreation('/creation/app/run?roid=2');
    await waitFor(() => expect(heading()).toBe('写诗'));
    fireEvent.click(screen.getByRole('button', { name: '运行' }));
    await waitFor(() => expect(FakeEventSource.opened).toHaveLength(1));
    await waitFor(() => expect(page().isReplying).toBe(true));

    fireEvent.click(within(sideEntries()!).getByText('我的翻译'));
    fireEvent.click(within(document.querySelector('aside')!).getByRole('button', { name: '发现应用' }));
    fireEvent.click(within(document.querySelector('aside')!).getByRole('button', { name: '创建应用' }));
    fireEvent.click(screen.getByRole('button', { name: '收藏' }));
    await settle();
    expect(location.pathname + location.search).toBe('/creation/app/run?roid=2');
    expect(callsTo('/role/favorite')).toHaveLength(0);
    expect(notices).toEqual([]);
  });
});
