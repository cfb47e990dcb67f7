import { useState } from 'preact/hooks';
import { DialogContent, ModalDialog } from '../foundation/ModalDialog';
import { usePageState } from '../foundation/pageState';
import { TabStrip } from '../foundation/TabStrip';

const TABS = [
  { name: 'phone', label: '手机号登录' },
];

/** "会员登录": frame and tabs; the tab contents come with their own screens. */
export function LoginDialog() {
  const { showBind, setShowBind } = usePageState();
  const [active, setActive] = useState('phone');
  return (
    <ModalDialog open={showBind} title="会员登录" onClose={() => setShowBind(false)}>
      <TabStrip active={active} tabs={TABS.map((tab) => ({ ...tab, onSelect: () => setActive(tab.name) }))} />
      <DialogContent>{null}</DialogContent>
    </ModalDialog>
  );
}
