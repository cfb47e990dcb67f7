import { useState } from 'preact/hooks';
import { DialogContent, ModalDialog } from '../foundation/ModalDialog';
import { usePageState } from '../foundation/pageState';
import { TabStrip } from '../foundation/TabStrip';

const TABS = [
  { name: 'gpt-3.5-turbo', label: 'gpt-3.5' },
  { name: 'gpt-4', label: 'gpt-4' },
];

/** "会员充值": frame and tabs; the tab contents come with their own screens. */
export function RechargeDialog() {
  const { showRecharge, setShowRecharge } = usePageState();
  const [active, setActive] = useState('gpt-3.5-turbo');
  return (
    <ModalDialog open={showRecharge} title="会员充值" onClose={() => setShowRecharge(false)}>
      <TabStrip active={active} tabs={TABS.map((tab) => ({ ...tab, onSelect: () => setActive(tab.name) }))} />
      <DialogContent>{null}</DialogContent>
    </ModalDialog>
  );
}
