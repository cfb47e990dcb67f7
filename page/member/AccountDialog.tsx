import { useEffect, useRef, useState } from 'preact/hooks';
import { DialogContent, ModalDialog } from '../foundation/ModalDialog';
import { useOverlays, usePageActions } from '../foundation/pageState';
import { listRechargeOrders, listTokenRecords } from '../foundation/serviceClient';
import { TabStrip } from '../foundation/TabStrip';
import { AccountInfoPanel } from './AccountInfoPanel';
import { RechargeOrdersTable } from './RechargeOrdersTable';
import type { RechargeOrderRecord, TokenRecord } from './records';
import { TokenRecordsTable } from './TokenRecordsTable';

const TABS = [
  { name: 'info', label: '账户信息' },
  { name: 'orders', label: '充值记录' },
  { name: 'tokens', label: '消费记录' },
];

const asList = <T,>(data: unknown): T[] => (Array.isArray(data) ? (data as T[]) : []);

/** "会员账户": account, recharges and token use. Keeps its tab and lists while hidden. */
export function AccountDialog() {
  const { showAccount, showRecharge } = useOverlays();
  const { setShowAccount, setShowLoading, fetchRechargeInfo } = usePageActions();
  const [active, setActive] = useState('info');
  const [orders, setOrders] = useState<RechargeOrderRecord[]>([]);
  const [tokenRecords, setTokenRecords] = useState<TokenRecord[]>([]);

  // The recharge dialog closing over this open one ("查看余额", after paying) may leave the
  // balance and the records changed: the shown tab loads again.
  const [reloads, setReloads] = useState(0);
  const before = useRef({ showAccount, showRecharge });
  useEffect(() => {
    const was = before.current;
    before.current = { showAccount, showRecharge };
    if (was.showAccount && showAccount && was.showRecharge && !showRecharge) setReloads((n) => n + 1);
  }, [showAccount, showRecharge]);

  // Opening the dialog or changing the tab loads that tab's data afresh; a failed
  // list load leaves an empty table.
  useEffect(() => {
    if (!showAccount) return;
    if (active === 'info') {
      void fetchRechargeInfo();
      return;
    }
    void (async () => {
      setShowLoading(true);
      const answer = active === 'orders' ? await listRechargeOrders() : await listTokenRecords();
      setShowLoading(false);
      if (active === 'orders') setOrders(asList(answer.data));
      else setTokenRecords(asList(answer.data));
    })();
  }, [showAccount, active, reloads]);

  return (
    <ModalDialog open={showAccount} title="会员账户" wide onClose={() => setShowAccount(false)}>
      <TabStrip active={active} tabs={TABS.map((tab) => ({ ...tab, onSelect: () => setActive(tab.name) }))} />
      <DialogContent>
        {active === 'info' && <AccountInfoPanel />}
        {active === 'orders' && <RechargeOrdersTable orders={orders} />}
        {active === 'tokens' && <TokenRecordsTable records={tokenRecords} />}
      </DialogContent>
    </ModalDialog>
  );
}
