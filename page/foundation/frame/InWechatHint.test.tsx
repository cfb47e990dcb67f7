// @vitest-environment-options {"url": "https://wx.corvina.invalid/chat"}
import { act, fireEvent, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { renderWithSession } from '../../testing/session';
import { RootLayout } from './RootLayout';
import { redirectForWechat } from '../environment';

vi.mock('../visitorId', () => ({ getVisitorId: async () => undefined }));
// The real redirect rule, observed.
vi.mock('../environment', async (original) => {
  const real = await original<typeof import('../environment')>();
  return { ...real, redirectForWechat: vi.fn(real.redirectForWechat) };
});

describe('inside WeChat on the in-WeChat site, under the service domain', () => {
  it('shows only the hint and the notice area: no navigation, dialogs or screen; no redirect', async () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (iPhone) MicroMessenger/8.0.40');
    const { state } = renderWithSession(
      <RootLayout dialogs={<div role="dialog">dialog</div>} navigation={[]}>
        <p>screen</p>
      </RootLayout>,
    );
    expect(state().isInWechat).toBe(true);
    // The hint's code arrives on demand: only WeChat users ever need it.
    expect(await screen.findByText('复制网址或点击右上角，在浏览器打开 Corvina')).toBeTruthy();
    expect(screen.queryByText('screen')).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.querySelector('nav')).toBeNull();
    await act(async () => {
      fireEvent.click(screen.getByText('http://127.0.0.1:8420/'));
    });
    expect(await screen.findByText('copied')).toBeTruthy();
    // Already on the in-WeChat site: the redirect rule ran and declined to move.
    expect(vi.mocked(redirectForWechat).mock.results.map((r) => r.value)).toEqual([false]);
  });
});
