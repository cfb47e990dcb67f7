import { useEffect, useState } from 'preact/hooks';
import { DialogContent, ModalDialog } from '../foundation/ModalDialog';
import { useOverlays, usePageActions, useSession } from '../foundation/pageState';
import { TabStrip } from '../foundation/TabStrip';
import { PhoneLoginForm } from './PhoneLoginForm';

const TABS = [{ name: 'phone', label: '手机号登录' }];

/** "会员登录": the phone form, or only the bound number once the user is signed in. */
export function LoginDialog() {
  const { showBind } = useOverlays();
  const { user } = useSession();
  const { setShowBind, fetchUserInfo } = usePageActions();
  const [active, setActive] = useState('phone');

  // Every opening reloads the user, so the content follows the account as it is now.
  useEffect(() => {
    if (showBind) void fetchUserInfo();
  }, [showBind]);

  return (
    <ModalDialog open={showBind} title="会员登录" onClose={() => setShowBind(false)}>
      <TabStrip active={active} tabs={TABS.map((tab) => ({ ...tab, onSelect: () => setActive(tab.name) }))} />
      <DialogContent>
        {user.phone ? <p class="text-muted">已登录手机号：{user.phone}</p> : <PhoneLoginForm />}
      </DialogContent>
    </ModalDialog>
  );
}
