import { nowSeconds } from '../foundation/expiringStore';
import { relativeTime } from '../foundation/relativeTime';
import type { RechargeOrderRecord } from './records';

const PAYERS: Record<number, string> = { 1: '自己充值', 2: '他人代充', 3: '系统赠送' };

/** Fen as yuan in the shortest decimal: 990 → "9.9". */
export function yuan(fen: number | undefined): string {
  return String(Number(fen ?? 0) / 100);
}

/** "充值记录": every recharge, by tokens or by time, in the order the service lists them. */
export function RechargeOrdersTable({ orders }: { orders: RechargeOrderRecord[] }) {
  const now = nowSeconds();
  return (
    <div class="flex flex-col gap-2 pt-1">
      <p class="text-sm">此处显示按 Token 充值和按时长充值的全部记录。</p>
      {/* Scrolls sideways on a narrow screen: a stop of the Tab key, so the arrow keys scroll it. */}
      <div class="overflow-x-auto" tabIndex={0} role="group" aria-label="充值记录">
        <table class="table table-xs w-full whitespace-nowrap">
          <thead>
            <tr>
              <th>充值时间</th>
              <th>充值模型</th>
              <th>充值金额</th>
              <th>充值类型</th>
              <th>充值额度</th>
              <th>充值方式</th>
              <th>订单号</th>
            </tr>
          </thead>
          <tbody>
            {orders.map((order, index) => {
              const byTokens = Number(order.tokens ?? 0) > 0;
              return (
                <tr key={`${order.orderid ?? ''}-${index}`}>
                  <td>{relativeTime(Number(order.paied_at ?? 0), now)}</td>
                  <td>{order.model}</td>
                  <td class="text-primary-on-base">{yuan(order.fee)} 元</td>
                  <td>{byTokens ? 'Tokens' : '时长'}</td>
                  <td>{byTokens ? `${order.tokens} tokens` : `${order.days ?? 0} 天`}</td>
                  <td>{PAYERS[Number(order.type)] ?? ''}</td>
                  <td>{order.orderid}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </div>
  );
}
