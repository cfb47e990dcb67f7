import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/preact';
import { http, HttpResponse } from 'msw';
import { setupServer } from 'msw/node';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderWithSession } from '../foundation/testSupport';
import { cardPicture } from './DownloadList';
import { SettingsDialog } from './SettingsDialog';
import { pictures } from '../assets/pictures';
import { showNotice } from '../foundation/notices';

vi.mock('../foundation/visitorId', () => ({ getVisitorId: vi.fn().mockResolvedValue('visitor-1') }));
vi.mock('../foundation/notices', async (original) => ({
  ...(await original<typeof import('../foundation/notices')>()),
  showNotice: vi.fn(),
}));

const server = setupServer();
let appsAnswer: () => Record<string, unknown>;
let appsCalls = 0;

beforeAll(() => server.listen({ onUnhandledRequest: 'error' }));
afterAll(() => server.close());
beforeEach(() => {
  localStorage.clear();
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
  cleanup();
  server.resetHandlers();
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

  it.each([
    ['no address', undefined, false, '无下载资源'],
    ['inside the shell', 'https://dl.example/corvina.deb', true, '安装包地址已复制，请在浏览器打开下载'],
  ])('a card click with %s', async (_case, url, inShell, notice) => {
    if (inShell) (globalThis as { __SHELL__?: unknown }).__SHELL__ = {};
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    appsAnswer = () => ({ code: 0, message: 'ok', data: [{ name: 'mac', title: 'Mac', download_url: url }] });
    const { state } = renderWithSession(<SettingsDialog />);
    await open(state);
    fireEvent.click(await screen.findByText('Mac'));
    await waitFor(() => expect(showNotice).toHaveBeenCalledWith(notice));
    if (url) expect(writeText).toHaveBeenCalledWith(url);
    else expect(writeText).not.toHaveBeenCalled();
  });
});
