import { ConfirmPopover } from '../foundation/ConfirmPopover';
import { clearToken, clearUserInfo } from '../foundation/expiringStore';
import { forgetAccountData } from '../foundation/forgetAccountData';
import { showNotice } from '../foundation/notices';
import { usePageActions, useSession, type PageActions } from '../foundation/pageState';
import { balanceLines } from './balanceLines';

/**
 * Logging out, step by step: forget the stored session, drop the token, reload the
 * user (without identity now), then say so. The token watcher then signs in
 * anonymously and the panel follows.
 */
export async function logOut(state: Pick<PageActions, 'setToken' | 'fetchUserInfo'>): Promise<void> {
  clearToken();
  clearUserInfo();
  // The account's drafts and local copy of its conversations leave with it.
  void forgetAccountData();
  state.setToken('');
  await state.fetchUserInfo();
  showNotice('已退出登录');
}

/** "账户信息": who is signed in, the balance lines and the account's buttons. */
export function AccountInfoPanel() {
  const { user, rechargeInfo } = useSession();
  const state = usePageActions();
  const { setShowBind, setShowRecharge } = state;

  return (
    <div class="flex h-full flex-col gap-3 pt-1">
      <p class="text-muted">{user.phone ? `会员已登录：${user.phone}` : '未登录，匿名用户'}</p>
      <ul class="flex flex-col gap-2">
        {balanceLines(user, rechargeInfo).map((line, index) => (
          <li key={index}>
            <span class={line.failing ? 'text-error-on-base' : undefined}>{line.mark}</span>
            {line.segments.map((segment, at) =>
              typeof segment === 'string' ? (
                segment
              ) : (
                <span key={at} class="mx-1 text-secondary-on-base">
                  {segment.value}
                </span>
              ),
            )}
          </li>
        ))}
      </ul>
      {/* At the foot of the region and centred, so the logout question has room above its button
          inside the scrolling region. */}
      <div class="mt-auto flex justify-center gap-3 pb-1">
        {user.phone === '' ? (
          <button type="button" class="btn btn-primary btn-sm" onClick={() => setShowBind(true)}>
            去登录
          </button>
        ) : (
          <>
            <button type="button" class="btn btn-primary btn-sm" onClick={() => setShowRecharge(true)}>
              去充值
            </button>
            <ConfirmPopover question="你确定要退出登录吗？" onConfirm={() => void logOut(state)}>
              <button type="button" class="btn btn-sm">
                退出登录
              </button>
            </ConfirmPopover>
          </>
        )}
      </div>
    </div>
  );
}
