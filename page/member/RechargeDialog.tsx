import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { DialogContent, ModalDialog } from '../foundation/ModalDialog';
import { showNotice } from '../foundation/notices';
import { useOverlays, usePageActions, useSession } from '../foundation/pageState';
import { listRechargeCases, settings } from '../foundation/serviceClient';
import { TabStrip } from '../foundation/TabStrip';
import { leavePage } from './leavePage';
import { PaymentQrCode } from './PaymentQrCode';
import {
  formatPrice,
  isSelectedCard,
  paymentLink,
  proposedPlan,
  type RechargeModel,
  type RechargePlan,
} from './rechargePlans';

const TABS: { name: RechargeModel; label: string }[] = [
  { name: 'gpt-3.5-turbo', label: 'gpt-3.5' },
  { name: 'gpt-4', label: 'gpt-4' },
];

const MODEL_NOTE: Record<RechargeModel, string> = {
  'gpt-3.5-turbo': 'gpt-3 按时长计费，多次充值可累加时长。',
  'gpt-4': 'gpt-4 按量计费，多次充值可累加 tokens。',
};

export const NO_PLAN_NOTICE = '请先选择充值方案';

/**
 * "会员充值": the plans of one model, the choice, and the payment address as a QR code
 * (or, inside WeChat, the payment site itself). The model tab outlives closing.
 */
export function RechargeDialog() {
  const { showRecharge, rechargeModel } = useOverlays();
  const { user, isInWechat } = useSession();
  const { setShowRecharge, setShowLoading, setShowAccount, setShowBind, setRechargeModel } = usePageActions();
  const [model, setModel] = useState<RechargeModel>('gpt-3.5-turbo');

  // Opened for a model (gpt-4 refused for want of balance), the dialog shows that model's plans.
  const asked = TABS.find((tab) => tab.name === rechargeModel)?.name;
  useLayoutEffect(() => {
    if (!showRecharge || !rechargeModel) return;
    if (asked) setModel(asked);
    setRechargeModel('');
  }, [showRecharge, rechargeModel]);
  const [plans, setPlans] = useState<RechargePlan[]>([]);
  const [selected, setSelected] = useState<RechargePlan>();
  const [link, setLink] = useState('');
  const latestLoad = useRef(0);

  // Every opening and every tab change starts over with a fresh list.
  useEffect(() => {
    setLink('');
    setSelected(undefined);
    const load = ++latestLoad.current;
    if (!showRecharge || (asked && asked !== model)) return;
    void (async () => {
      setShowLoading(true);
      const answer = await listRechargeCases<RechargePlan[]>({ model });
      setShowLoading(false);
      // An answer for a tab the user has already left would show the wrong model's plans.
      if (load !== latestLoad.current) return;
      if (!Array.isArray(answer.data)) {
        showNotice('获取充值方案失败');
        return;
      }
      setPlans(answer.data);
      setSelected(proposedPlan(answer.data));
    })();
  }, [showRecharge, model]);

  const confirm = () => {
    if (!user.phone) {
      showNotice('请先登录');
      setShowBind(true);
      return;
    }
    if (!selected) {
      showNotice(NO_PLAN_NOTICE);
      return;
    }
    const address = paymentLink(settings.paymentSiteAddress, String(user.openid ?? ''), selected);
    if (isInWechat) leavePage.to(address);
    else setLink(address);
  };

  const showBalance = () => {
    setShowRecharge(false);
    setShowAccount(true);
  };

  return (
    <ModalDialog open={showRecharge} title="会员充值" onClose={() => setShowRecharge(false)}>
      <TabStrip active={model} tabs={TABS.map((tab) => ({ ...tab, onSelect: () => setModel(tab.name) }))} />
      <DialogContent>
        <div class="flex flex-col gap-4">
          <p>{link ? '请微信扫码完成支付' : MODEL_NOTE[model]}</p>
          {link ? (
            <PaymentQrCode address={link} />
          ) : (
            <div class="flex gap-2" role="radiogroup" aria-label="充值方案">
              {plans.map((plan, index) => (
                <PlanCard
                  key={`${plan.id}-${index}`}
                  plan={plan}
                  selected={isSelectedCard(plan, selected)}
                  onChoose={() => setSelected(plan)}
                />
              ))}
            </div>
          )}
          <p>
            你选择的是<span class="text-secondary-on-base">{selected?.tip ?? ''}</span>，充值完成后请刷新页面。
          </p>
          <div class="flex justify-end gap-2">
            {link ? (
              <button
                type="button"
                class="btn btn-outline btn-secondary [&:not(:hover,:focus-visible,:active)]:text-secondary-on-base"
                onClick={() => setLink('')}
              >
                重新选择
              </button>
            ) : (
              <>
                <button
                  type="button"
                  class="btn btn-outline btn-success [&:not(:hover,:focus-visible,:active)]:text-success-on-base"
                  onClick={showBalance}
                >
                  查看余额
                </button>
                <button
                  type="button"
                  class="btn btn-outline btn-primary [&:not(:hover,:focus-visible,:active)]:text-primary-on-base"
                  onClick={confirm}
                >
                  确认充值
                </button>
              </>
            )}
          </div>
        </div>
      </DialogContent>
    </ModalDialog>
  );
}

interface PlanCardProps {
  plan: RechargePlan;
  selected: boolean;
  onChoose: () => void;
}

/** One plan; the selected card keeps the focus border, the others show it under the pointer. */
function PlanCard({ plan, selected, onChoose }: PlanCardProps) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={selected}
      class={`flex min-w-0 shrink basis-1/3 flex-col items-center gap-1 rounded-box border-2 bg-base-200 p-3 text-center
        ${selected ? 'border-primary' : 'border-transparent hover:border-primary'}`}
      onClick={() => {
        if (!selected) onChoose();
      }}
    >
      <span class="w-full truncate text-lg font-bold text-primary-on-base">{plan.title}</span>
      <span class="text-secondary-on-base">￥{formatPrice(plan.fee)}</span>
      <span class="text-sm">{plan.intro}</span>
    </button>
  );
}
