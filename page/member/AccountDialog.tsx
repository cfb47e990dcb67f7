import { useState } from 'preact/hooks';
import { DialogContent, ModalDialog } from '../foundation/ModalDialog';
import { usePageState } from '../foundation/pageState';
import { TabStrip } from '../foundation/TabStrip';

const TABS = [
  { name: 'info', label: '账户信息' },
  { name: 'orders', label: '充值记录' },
  { name: 'tokens', label: '消费记录' },
];

/** "会员账户": frame and tabs; the tab contents come with their own screens. */
export function AccountDialog() {
  const { showAccount, setShowAccount } = usePageState();
  const [active, setActive] = useState('info');
  return (
    <ModalDialog open={showAccount} title="会员账户" onClose={() => setShowAccount(false)}>
      <TabStrip active={active} tabs={TABS.map((tab) => ({ ...tab, onSelect: () => setActive(tab.name) }))} />
      <DialogContent>{null}</DialogContent>
    </ModalDialog>
  );
}
