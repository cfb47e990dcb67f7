import { nowSeconds } from '../foundation/expiringStore';
import { relativeTime } from '../foundation/relativeTime';
import type { TokenRecord } from './records';

/** "消费记录": what each gpt-4 pay-per-use question cost. */
export function TokenRecordsTable({ records }: { records: TokenRecord[] }) {
  const now = nowSeconds();
  return (
    <div class="flex flex-col gap-2 pt-1">
      <p class="text-sm">此处仅显示 gpt-4 按量充值的 Tokens 消费记录。</p>
      {/* Scrolls sideways on a narrow screen: a stop of the Tab key, so the arrow keys scroll it. */}
      <div class="overflow-x-auto" tabIndex={0} role="group" aria-label="消费记录">
        <table class="table table-xs w-full whitespace-nowrap">
          <thead>
            <tr>
              <th>对话时间</th>
              <th>使用模型</th>
              <th>上下文消息</th>
              <th>提问消耗</th>
              <th>回复消耗</th>
              <th>总消耗</th>
              <th>操作</th>
            </tr>
          </thead>
          <tbody>
            {records.map((record, index) => {
              const asked = Number(record.msg_token ?? 0);
              const replied = Number(record.reply_token ?? 0);
              const conversation = Number(record.conversation_id ?? 0);
              return (
                <tr key={index}>
                  <td>{relativeTime(Number(record.created_at ?? 0), now)}</td>
                  <td>{record.model}</td>
                  <td>{record.msg_count ?? 0} 条</td>
                  <td>-{asked} tokens</td>
                  <td>-{replied} tokens</td>
                  <td>-{asked + replied} tokens</td>
                  <td>
                    {/* An app run belongs to no conversation (id 0): nothing to open. A plain
                        link, so the page loads anew at that address. */}
                    {conversation > 0 && (
                      <a class="link link-primary dark:text-primary-on-base" href={`/chat/${conversation}`}>
                        查看对话
                      </a>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </div>
  );
}
