import { act, fireEvent, screen, within } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import type { PageState } from '../foundation/pageState';
import { renderWithSession } from '../testing/session';
import { AccountDialog } from './AccountDialog';
import { LoginDialog } from './LoginDialog';
import { RechargeDialog } from './RechargeDialog';
import { SettingsDialog } from './SettingsDialog';

// No stored token and no visitor id: the boot makes no calls.
vi.mock('../foundation/visitorId', () => ({ getVisitorId: async () => undefined }));

describe('the four dialogs', () => {
  const table: [string, () => preact.JSX.Element, string, keyof PageState, string[]][] = [
    ['LoginDialog', () => <LoginDialog />, '会员登录', 'setShowBind', ['手机号登录']],
    ['AccountDialog', () => <AccountDialog />, '会员账户', 'setShowAccount', ['账户信息', '充值记录', '消费记录']],
    ['RechargeDialog', () => <RechargeDialog />, '会员充值', 'setShowRecharge', ['gpt-3.5', 'gpt-4']],
    ['SettingsDialog', () => <SettingsDialog />, '设置', 'setShowSetting', ['下载客户端', '加群交流']],
  ];

  it.each(table)(
    '%s follows its flag; the backdrop leaves it open; Escape and "✕" close it, giving the focus back',
    async (_n, make, title, setter, tabs) => {
      const { state } = renderWithSession(
        <>
          <button type="button">opener</button>
          {make()}
        </>,
      );
      const opener = screen.getByText('opener');
      opener.focus();
      const dialog = screen.getByRole('dialog', { hidden: true });
      expect(dialog.className).not.toContain('modal-open');
      const open = state()[setter] as (v: boolean) => void;
      await act(() => {
        open(true);
      });
      expect(dialog.className).toContain('modal-open');
      expect(within(dialog).getByRole('heading').textContent).toBe(title);
      expect(
        within(dialog)
          .getAllByRole('tab')
          .map((t) => t.textContent),
      ).toEqual(tabs);
      expect(within(dialog).getAllByRole('tab')[0].getAttribute('aria-selected')).toBe('true');

      // Opened, it holds the focus.
      expect(dialog.contains(document.activeElement)).toBe(true);
      fireEvent.click(dialog); // the dimmed backdrop
      expect(dialog.className).toContain('modal-open');

      const flag = setter.replace(/^set(.)/, (_m, c: string) => c.toLowerCase()) as keyof PageState;
      const closers: [string, () => void][] = [
        ['Escape', () => fireEvent.keyDown(document.activeElement!, { key: 'Escape' })],
        ['✕', () => fireEvent.click(within(dialog).getByText('✕'))],
      ];
      for (const [name, close] of closers) {
        await act(() => {
          open(true);
        });
        expect(dialog.className, name).toContain('modal-open');
        await act(close);
        expect(dialog.className, name).not.toContain('modal-open');
        expect(state()[flag], name).toBe(false);
        expect(document.activeElement, name).toBe(opener);
        opener.focus();
      }
    },
  );

  it('a tab click makes it active and the choice survives closing', async () => {
    const { state } = renderWithSession(<AccountDialog />);
    await act(() => {
      state().setShowAccount(true);
    });
    await act(() => {
      fireEvent.click(screen.getByRole('tab', { name: '消费记录' }));
    });
    await act(() => {
      state().setShowAccount(false);
    });
    await act(() => {
      state().setShowAccount(true);
    });
    expect(screen.getByRole('tab', { name: '消费记录' }).getAttribute('aria-selected')).toBe('true');
  });
});
