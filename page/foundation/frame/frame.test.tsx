import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import toast from 'react-hot-toast';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConfirmPopover } from '../ConfirmPopover';
import { EmptyState } from '../EmptyState';
import { TabStrip } from '../TabStrip';
import { renderWithSession } from '../../testing/session';
import { InWechatHint } from './InWechatHint';
import { LoadingOverlay } from './LoadingOverlay';
import { MainPane } from './MainPane';
import { MobileTopBar } from './MobileTopBar';
import { homePath, NavBar, tabForPath, type NavEntry } from './NavBar';
import { ServiceUnreachableBanner } from './ServiceUnreachableBanner';
import { NoticeArea } from '../notices';

// No stored token and no visitor id: the boot makes no calls.
vi.mock('../visitorId', () => ({ getVisitorId: async () => undefined }));

afterEach(() => {});

const setWidth = (width: number) => vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(width);

describe('LoadingOverlay', () => {
  beforeEach(() => vi.useFakeTimers());
  const overlay = () => screen.queryByTestId('loading-overlay');

  it('a 300 ms pulse never shows it', async () => {
    const { state } = renderWithSession(
      <LoadingOverlay>
        <p>content</p>
      </LoadingOverlay>,
    );
    await act(() => {
      state().setShowLoading(true);
    });
    await act(() => {
      vi.advanceTimersByTime(300);
    });
    await act(() => {
      state().setShowLoading(false);
    });
    await act(() => {
      vi.advanceTimersByTime(1000);
    });
    expect(overlay()).toBeNull();
  });

  it('a 2 s pulse shows it from 500 ms, dims and blocks the content, and goes at once', async () => {
    const { state } = renderWithSession(
      <LoadingOverlay>
        <p>content</p>
      </LoadingOverlay>,
    );
    await act(() => {
      state().setShowLoading(true);
    });
    await act(() => {
      vi.advanceTimersByTime(499);
    });
    expect(overlay()).toBeNull();
    await act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(overlay()).not.toBeNull();
    expect(within(overlay()!).getByRole('progressbar').className).toContain('text-primary');
    expect(screen.getByTestId('overlay-content').className).toMatch(/opacity-50.*|pointer-events-none/);
    expect(screen.getByTestId('overlay-content').className).toContain('pointer-events-none');
    expect(screen.getByTestId('overlay-content').className).toContain('select-none');
    await act(() => {
      vi.advanceTimersByTime(1500);
    });
    await act(() => {
      state().setShowLoading(false);
    });
    expect(overlay()).toBeNull();
    expect(screen.getByTestId('overlay-content').className).not.toContain('opacity-50');
  });
});

describe('TabStrip', () => {
  it('calls the clicked tab handler with that tab and nothing else', () => {
    const a = vi.fn();
    const b = vi.fn();
    const tabs = [
      { name: 'a', label: 'A', onSelect: a },
      { name: 'b', label: 'B', onSelect: b },
    ];
    render(<TabStrip tabs={tabs} active="a" />);
    fireEvent.click(screen.getByText('B'));
    expect(b).toHaveBeenCalledWith(tabs[1]);
    expect(a).not.toHaveBeenCalled();
    expect(screen.getByText('A').className).toContain('tab-active');
    expect(screen.getByText('B').className).not.toContain('tab-active');
  });
});

describe('EmptyState', () => {
  it('says "No data"', () => {
    render(<EmptyState />);
    expect(screen.getByText('No data')).toBeTruthy();
  });
});

describe('ConfirmPopover', () => {
  function setup(disabled = false) {
    const onConfirm = vi.fn();
    render(
      <div>
        <p>outside</p>
        <ConfirmPopover question="确认吗？" disabled={disabled} onConfirm={onConfirm}>
          <button type="button">删除会话</button>
        </ConfirmPopover>
      </div>,
    );
    const popover = () => screen.queryByRole('alertdialog');
    return { onConfirm, popover, trigger: screen.getByText('删除会话') };
  }

  it('asks with title, question and the two buttons, and "确认" runs the action once and closes', async () => {
    const { onConfirm, popover, trigger } = setup();
    await act(() => {
      fireEvent.click(trigger);
    });
    expect(within(popover()!).getByText('操作提醒')).toBeTruthy();
    expect(within(popover()!).getByText('确认吗？')).toBeTruthy();
    expect(
      within(popover()!)
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['算了', '确认']);
    expect(within(popover()!).getByText('确认').className).toContain('btn-error');
    await act(() => {
      fireEvent.click(within(popover()!).getByText('确认'));
    });
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(popover()).toBeNull();
  });

  it.each([
    ['"算了"', (p: HTMLElement) => fireEvent.click(within(p).getByText('算了'))],
    ['a press outside', () => fireEvent.mouseDown(screen.getByText('outside'))],
    ['Escape on the trigger', () => fireEvent.keyDown(screen.getByText('删除会话'), { key: 'Escape' })],
    ['a second click on the trigger', () => fireEvent.click(screen.getByText('删除会话'))],
  ])('%s closes it without running the action', async (_name, close) => {
    const { onConfirm, popover, trigger } = setup();
    await act(() => {
      fireEvent.click(trigger);
    });
    await act(() => {
      close(popover()!);
    });
    expect(popover()).toBeNull();
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it('a press inside the popover keeps it open', async () => {
    const { popover, trigger } = setup();
    await act(() => {
      fireEvent.click(trigger);
    });
    await act(() => {
      fireEvent.mouseDown(within(popover()!).getByText('操作提醒'));
    });
    expect(popover()).not.toBeNull();
  });

  it('does not open while disabled', async () => {
    const { popover, trigger } = setup(true);
    await act(() => {
      fireEvent.click(trigger);
    });
    expect(popover()).toBeNull();
  });
});

describe('NavBar', () => {
  // The frame knows no feature: the test hands it entries of its own, as main.tsx does.
  const Icon = () => null;
  const entries: NavEntry[] = [
    { name: 'home', label: 'Home', Icon, path: '/home', places: ['bar', 'rail'] },
    { name: 'tools', label: 'Tools', Icon, path: '/tools', places: ['bar', 'rail'] },
    { name: 'toolbox', label: 'Toolbox', Icon, path: '/tools/box', places: ['bar'] },
    { name: 'me', label: 'Me', Icon, path: '/me', places: ['bar'] },
    { name: 'account', label: 'Account', Icon, act: (s) => s.setShowAccount(true), places: ['railFoot'] },
    { name: 'setting', label: 'Setting', Icon, act: (s) => s.setShowSetting(true), places: ['railFoot'] },
  ];
  const active = (variant: 'bar' | 'rail') =>
    document.querySelector(`nav[data-variant=${variant}] [aria-current=page]`)?.getAttribute('data-nav') ?? null;

  it.each([
    ['/tools/run?id=1', 'tools', 'tools'],
    ['/tools', 'tools', 'tools'],
    ['/tools/box/3', 'toolbox', null],
    ['/toolsmith', 'home', 'home'],
    ['/me', 'me', null],
    ['/', 'home', 'home'],
    ['/home/12', 'home', 'home'],
    ['/unknown', 'home', 'home'],
  ])('the path %s marks %s', (path, tab, railMark) => {
    const { state } = renderWithSession(<NavBar entries={entries} />, { path });
    expect(state().tabValue).toBe(tab);
    expect(active('bar')).toBe(tab);
    expect(active('rail')).toBe(railMark);
    expect(tabForPath(path, entries)).toBe(tab);
  });

  it('the bar shows the bar entries; the rail the logo, its entries, and the foot entries last', () => {
    renderWithSession(<NavBar entries={entries} />);
    const labels = (variant: string) =>
      [...document.querySelectorAll(`nav[data-variant=${variant}] button`)].map((b) => b.textContent);
    expect(labels('bar')).toEqual(['Home', 'Tools', 'Toolbox', 'Me']);
    expect(labels('rail')).toEqual(['Home', 'Tools', 'Account', 'Setting']);
    expect(document.querySelector('nav[data-variant=rail] img')?.getAttribute('alt')).toBe('corvina');
  });

  it('the home is the first route entry, "/" without any', () => {
    expect(homePath(entries)).toBe('/home');
    expect(homePath(entries.filter((e) => !e.path))).toBe('/');
    expect(tabForPath('/x', [])).toBe('');
  });

  it('route entries navigate; action entries act', async () => {
    const { state, location } = renderWithSession(<NavBar entries={entries} />, { path: '/home' });
    const rail = document.querySelector('nav[data-variant=rail]') as HTMLElement;
    await act(() => {
      fireEvent.click(within(rail).getByText('Tools'));
    });
    expect(location.history.at(-1)).toBe('/tools');
    expect(state().tabValue).toBe('tools');
    await act(() => {
      fireEvent.click(within(rail).getByText('Account'));
    });
    await act(() => {
      fireEvent.click(within(rail).getByText('Setting'));
    });
    expect([state().showAccount, state().showSetting]).toEqual([true, true]);
    expect(location.history.at(-1)).toBe('/tools');
  });

  it('during a reply a click moves only the mark; the path stays, and the mark comes back when it ends', async () => {
    const { state, location } = renderWithSession(<NavBar entries={entries} />, { path: '/home' });
    await act(() => {
      state().setIsReplying(true);
    });
    const bar = document.querySelector('nav[data-variant=bar]') as HTMLElement;
    await act(() => {
      fireEvent.click(within(bar).getByText('Me'));
    });
    expect(location.history).toEqual(['/home']);
    expect(state().tabValue).toBe('me');
    expect(active('bar')).toBe('me');
    // The reply ends while the same screen shows: the mark goes back to it.
    await act(() => {
      state().setIsReplying(false);
    });
    expect(state().tabValue).toBe('home');
    expect(active('bar')).toBe('home');
    expect(active('rail')).toBe('home');
    expect(location.history).toEqual(['/home']);
  });
});

describe('MainPane and MobileTopBar', () => {
  it('on a narrow viewport a tap in the main pane closes the laid-over side panel', async () => {
    setWidth(767);
    const { state } = renderWithSession(<MainPane header={<p>header</p>} body={<p>body</p>} />);
    await act(() => {
      state().setShowAside(true);
    });
    expect(screen.queryByText('header')).toBeNull(); // headers are for wide viewports only
    await act(() => {
      fireEvent.click(screen.getByText('body'));
    });
    expect(state().showAside).toBe(false);
  });

  it('from 768 px a tap leaves the side panel and the header shows', async () => {
    setWidth(768);
    const { state } = renderWithSession(<MainPane header={<p>header</p>} body={<p>body</p>} />);
    expect(screen.getByText('header')).toBeTruthy();
    await act(() => {
      fireEvent.click(screen.getByText('body'));
    });
    expect(state().showAside).toBe(true);
  });

  it('the top bar menu toggles the side panel, but not during a reply', async () => {
    setWidth(767);
    const { state } = renderWithSession(<MobileTopBar label="对话" modelSwitch={<span>model</span>} />);
    expect(screen.getByText('对话')).toBeTruthy();
    expect(screen.getByText('model')).toBeTruthy();
    const menu = screen.getByLabelText('菜单');
    await act(() => {
      fireEvent.click(menu);
    });
    expect(state().showAside).toBe(true);
    await act(() => {
      state().setIsReplying(true);
    });
    await act(() => {
      fireEvent.click(menu);
    });
    expect(state().showAside).toBe(true);
  });
});

describe('InWechatHint', () => {
  afterEach(() => {
    act(() => {
      toast.remove();
    });
  });

  it.each([
    ['with clipboard access', true],
    ['without clipboard access', false],
  ])('tapping the address %s shows "copied"', async (_name, withClipboard) => {
    const writeText = vi.fn(async () => undefined);
    vi.stubGlobal('navigator', { ...navigator, clipboard: withClipboard ? { writeText } : undefined });
    render(
      <>
        <NoticeArea />
        <InWechatHint />
      </>,
    );
    expect(screen.getByText('复制网址或点击右上角，在浏览器打开 Corvina')).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByText('http://127.0.0.1:8420/'));
    });
    expect(await screen.findByText('copied')).toBeTruthy();
    if (withClipboard) expect(writeText).toHaveBeenCalledWith('http://127.0.0.1:8420/');
  });
});

describe('ServiceUnreachableBanner', () => {
  it('says which service cannot be reached and retries on "重试"; the first answer removes it', async () => {
    const answers: Array<() => Promise<Response>> = [];
    vi.stubGlobal('fetch', () => answers.shift()!());
    const failing = () => Promise.reject(new TypeError('Failed to fetch'));
    localStorage.setItem('ts:us:tk', '-1:tok');
    answers.push(failing, failing);
    const { state } = renderWithSession(<ServiceUnreachableBanner />);
    const banner = await screen.findByRole('alert');
    expect(banner.textContent).toContain('无法连接服务');
    expect(banner.textContent).toContain(`${location.origin}/api/tessera`);
    expect(state().serviceUnreachable).toBe(true);

    const ok = () => Promise.resolve(new Response(JSON.stringify({ code: 0, message: 'ok', data: {} })));
    answers.push(ok, ok);
    fireEvent.click(within(banner).getByRole('button', { name: '重试' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(answers).toHaveLength(0);
  });
});
