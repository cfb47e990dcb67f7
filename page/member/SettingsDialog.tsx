import { useEffect, useState } from 'preact/hooks';
import { DialogContent, ModalDialog } from '../foundation/ModalDialog';
import { useOverlays, usePageActions } from '../foundation/pageState';
import { isInShell, listClientApps } from '../foundation/serviceClient';
import { TabStrip } from '../foundation/TabStrip';
import { CommunityPanel } from './CommunityPanel';
import { DownloadList, type ClientDownloadRecord } from './DownloadList';
import { ReplyNoticeSwitch } from './ReplyNoticeSwitch';

const TABS = [
  { name: 'download', label: '下载客户端' },
  { name: 'community', label: '加群交流' },
];

/**
 * "设置": in the desktop shell the reply notification switch; client downloads and the
 * community panel. Keeps its tab and last list while hidden.
 */
export function SettingsDialog() {
  const { showSetting } = useOverlays();
  const { setShowSetting, setShowLoading } = usePageActions();
  const [active, setActive] = useState('download');
  const [downloads, setDownloads] = useState<ClientDownloadRecord[]>([]);

  // Every opening reloads the list; a failed load keeps the previous entries.
  useEffect(() => {
    if (!showSetting) return;
    void (async () => {
      setShowLoading(true);
      const answer = await listClientApps({});
      setShowLoading(false);
      if (answer.code === 0) setDownloads((answer.data as ClientDownloadRecord[] | null | undefined) ?? []);
    })();
  }, [showSetting]);

  return (
    <ModalDialog open={showSetting} title="设置" onClose={() => setShowSetting(false)}>
      {isInShell() && <ReplyNoticeSwitch />}
      <TabStrip active={active} tabs={TABS.map((tab) => ({ ...tab, onSelect: () => setActive(tab.name) }))} />
      <DialogContent>{active === 'download' ? <DownloadList entries={downloads} /> : <CommunityPanel />}</DialogContent>
    </ModalDialog>
  );
}
