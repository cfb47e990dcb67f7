import { useState } from 'preact/hooks';
import { DialogContent, ModalDialog } from '../foundation/ModalDialog';
import { usePageState } from '../foundation/pageState';
import { TabStrip } from '../foundation/TabStrip';

const TABS = [
  { name: 'download', label: '下载客户端' },
  { name: 'community', label: '加群交流' },
];

/** "设置": frame and tabs; the tab contents come with their own screens. */
export function SettingsDialog() {
  const { showSetting, setShowSetting } = usePageState();
  const [active, setActive] = useState('download');
  return (
    <ModalDialog open={showSetting} title="设置" onClose={() => setShowSetting(false)}>
      <TabStrip active={active} tabs={TABS.map((tab) => ({ ...tab, onSelect: () => setActive(tab.name) }))} />
      <DialogContent>{null}</DialogContent>
    </ModalDialog>
  );
}
