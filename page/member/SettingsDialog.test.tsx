import { act, fireEvent, screen, waitFor } from '@testing-library/preact';
import { http, HttpResponse } from 'msw';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderWithSession } from '../testing/session';
import { server } from '../testing/server';
import { cardPicture, COPIED_NOTICE, copyFailedNotice } from './DownloadList';
import { leavePage } from './leavePage';
import { SettingsDialog } from './SettingsDialog';
import { pictures } from '../assets/pictures';
import { showNotice } from '../foundation/notices';
import { replyNoticeWanted } from '../foundation/desktopShell';

vi.mock('../foundation/visitorId', () => ({ getVisitorId: vi.fn().mockResolvedValue('visitor-1') }));
vi.mock('../foundation/notices', async (original) => ({
  ...(await original<typeof import('../foundation/notices')>()),
  showNotice: vi.fn(),
}));

let appsAnswer: () => Record<string, unknown>;
let appsCalls = 0;

beforeEach(() => {
  appsCalls = 0;
  appsAnswer = () => ({ code: 0, message: 'ok', data: [] });
  server.use(
    http.all('*/api/tessera/user/login', () => HttpResponse.json({ code: 1, message: 'no' })),
    http.get('*/api/tessera/apps', () => {
      appsCalls++;
      return HttpResponse.json(appsAnswer() as never);
    }),
  );
});
afterEach(() => {
  delete (globalThis as { __SHELL__?: unknown }).__SHELL__;
});

describe('cardPicture', () => {
  it.each([
    [{ name: 'mac' }, pictures.macPicture],
    [{ name: 'linux' }, pictures.linuxPicture],
    [{ name: 'beos' }, pictures.logo],
    [{ name: 'linux', logo: 'https://cdn.example/l.png' }, 'https://cdn.example/l.png'],
  ])('%j shows %s', (record, expected) => {
    expect(cardPicture(record)).toBe(expected);
  });

  it('windows without a logo gets the picture carried in the script', () => {
    expect(cardPicture({ name: 'windows' })).toMatch(/^data:image\/svg\+xml,/);
  });
});

describe('SettingsDialog', () => {
  const open = async (state: () => { setShowSetting: (v: boolean) => void }) => {
    await act(() => state().setShowSetting(true));
  };

  it('reloads the list on every opening and keeps it when a load fails', async () => {
    appsAnswer = () => ({
      code: 0,
      message: 'ok',
      data: [{ name: 'linux', title: 'Corvina Linux', version: '1.5.0', intro: 'deb' }],
    });
    const { state } = renderWithSession(<SettingsDialog />);
    await open(state);
    await screen.findByText('Corvina Linux');
    await act(() => state().setShowSetting(false));
    appsAnswer = () => ({ code: 500, message: '服务器错误' });
    await open(state);
    await waitFor(() => expect(appsCalls).toBe(2));
    expect(screen.getByText('Corvina Linux')).toBeTruthy();
    expect(screen.getByText('v1.5.0')).toBeTruthy();
  });

  it('remembers the community tab and shows both QR pictures with their captions', async () => {
    const { state } = renderWithSession(<SettingsDialog />);
    await open(state);
    fireEvent.click(screen.getByText('加群交流'));
    expect(screen.getByAltText('微信交流群').getAttribute('src')).toBe(pictures.groupQr);
    expect(screen.getByAltText('开发者微信').getAttribute('src')).toBe(pictures.wechatQr);
    await act(() => state().setShowSetting(false));
    await open(state);
    expect(screen.getByAltText('微信交流群')).toBeTruthy();
    await waitFor(() => expect(appsCalls).toBe(2));
  });

  it('in the shell, "回复完成时通知" is on at first and stays as the user set it; a browser has no such switch', async () => {
    const first = renderWithSession(<SettingsDialog />);
    await open(first.state);
    expect(screen.queryByRole('switch', { name: '回复完成时通知' })).toBeNull();
    first.unmount();

    (globalThis as { __SHELL__?: unknown }).__SHELL__ = {};
    const second = renderWithSession(<SettingsDialog />);
    await open(second.state);
    const toggle = screen.getByRole('switch', { name: '回复完成时通知' });
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    expect(replyNoticeWanted()).toBe(false);
    second.unmount();

    // A new page load reads what was kept.
    const third = renderWithSession(<SettingsDialog />);
    await open(third.state);
    expect(screen.getByRole('switch', { name: '回复完成时通知' }).getAttribute('aria-checked')).toBe('false');
    fireEvent.click(screen.getByRole('switch', { name: '回复完成时通知' }));
    expect(replyNoticeWanted()).toBe(true);
  });

  describe('a card click', () => {
    const URL = 'https://dl.example/corvina.deb';
    let writeText: ReturnType<typeof vi.fn>;
    let go: ReturnType<typeof vi.spyOn>;
    beforeEach(() => {
      writeText = vi.fn().mockResolvedValue(undefined);
      Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
      go = vi.spyOn(leavePage, 'to').mockImplementation(() => {});
    });
    afterEach(() => vi.mocked(showNotice).mockClear());

    async function clickCard(url: string | undefined) {
      appsAnswer = () => ({ code: 0, message: 'ok', data: [{ name: 'mac', title: 'Mac', download_url: url }] });
      const { state } = renderWithSession(<SettingsDialog />);
      await open(state);
      fireEvent.click(await screen.findByText('Mac'));
    }

    it.each([
      ['a browser', undefined],
      ['WeChat', 'Mozilla/5.0 MicroMessenger/8.0'],
      ['the shell', 'shell'],
    ])('without an address in %s says "无下载资源" and goes nowhere', async (_case, where) => {
      if (where === 'shell') (globalThis as { __SHELL__?: unknown }).__SHELL__ = {};
      else if (where) vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(where);
      await clickCard(undefined);
      await waitFor(() => expect(showNotice).toHaveBeenCalledWith('无下载资源'));
      expect(writeText).not.toHaveBeenCalled();
      expect(go).not.toHaveBeenCalled();
    });

    it.each([
      ['a browser', 'Mozilla/5.0 Chrome/130'],
      ['WeChat', 'Mozilla/5.0 MicroMessenger/8.0'],
    ])('in %s the window goes to the package', async (_case, agent) => {
      vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(agent);
      await clickCard(URL);
      await waitFor(() => expect(go).toHaveBeenCalledWith(URL));
      expect(writeText).not.toHaveBeenCalled();
      expect(showNotice).not.toHaveBeenCalled();
    });

    it('in the shell the address goes to the clipboard and the notice says so', async () => {
      (globalThis as { __SHELL__?: unknown }).__SHELL__ = {};
      await clickCard(URL);
      await waitFor(() => expect(showNotice).toHaveBeenCalledWith(COPIED_NOTICE));
      expect(COPIED_NOTICE).toBe('安装包地址已复制，请在浏览器打开下载');
      expect(writeText).toHaveBeenCalledWith(URL);
      expect(go).not.toHaveBeenCalled();
    });

    it.each([
      [
        'refuses the write',
        () =>
          Object.defineProperty(navigator, 'clipboard', {
            value: { writeText: vi.fn().mockRejectedValue(new Error('NotAllowedError')) },
            configurable: true,
          }),
      ],
      [
        'has no clipboard',
        () => Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true }),
      ],
    ])(
      'in the shell, when the page %s, the notice shows the address instead of claiming a copy',
      async (_case, arrange) => {
        (globalThis as { __SHELL__?: unknown }).__SHELL__ = {};
        arrange();
        await clickCard(URL);
        await waitFor(() => expect(showNotice).toHaveBeenCalledWith(copyFailedNotice(URL)));
        expect(copyFailedNotice(URL)).toContain(URL);
        expect(showNotice).not.toHaveBeenCalledWith(COPIED_NOTICE);
        expect(go).not.toHaveBeenCalled();
      },
    );
  });
});
