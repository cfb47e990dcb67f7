import { usePageState } from '../foundation/pageState';

/** "/member": one column reaching the account, recharge and settings dialogs. */
export function MemberScreen() {
  const { setShowAccount, setShowRecharge, setShowSetting } = usePageState();
  return (
    <div class="scrollbar-primary flex h-full w-full flex-col items-center gap-3 overflow-y-auto p-6 pb-20">
      <h2 class="text-xl font-bold">会员</h2>
      <button type="button" class="btn btn-primary w-full max-w-sm" onClick={() => setShowAccount(true)}>账户</button>
      <button type="button" class="btn w-full max-w-sm" onClick={() => setShowRecharge(true)}>充值</button>
      <button type="button" class="btn w-full max-w-sm" onClick={() => setShowSetting(true)}>设置</button>
    </div>
  );
}
