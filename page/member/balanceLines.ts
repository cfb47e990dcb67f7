// What the account panel says about a balance: pure, so every case is a row of a table test.
import type { BalanceRecord, UserRecord } from '../foundation/records';

/** A piece of a line: plain words, or a number or date set off in the secondary colour. */
export type Segment = string | { value: string };

export interface BalanceLine {
  /** "✅ " when usable; otherwise a bracketed state drawn in the error colour. */
  mark: string;
  failing: boolean;
  segments: Segment[];
}

const DAY_SECONDS = 86400;
const OK = '✅ ';

/** A Unix time as the local date, yyyy-mm-dd. */
export function localDate(seconds: number): string {
  const date = new Date(seconds * 1000);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${String(date.getFullYear()).padStart(4, '0')}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

/** Whole days in a number of seconds, rounded down; absent or negative counts as none left. */
export function wholeDays(seconds: number | undefined): number {
  return Math.max(0, Math.floor(Number(seconds ?? 0) / DAY_SECONDS)) || 0;
}

const num = (value: unknown) => ({ value: String(value ?? 0) });

function timeLine(model: string, expireTime: number, leftTime: number | undefined): BalanceLine {
  const usable = Number(leftTime ?? 0) > 0;
  return {
    mark: usable ? OK : '【已过期】',
    failing: !usable,
    segments: [
      `${model} 模型限时使用，`,
      { value: localDate(expireTime) },
      '到期，剩余',
      num(wholeDays(leftTime)),
      '天',
    ],
  };
}

export function balanceLines(user: UserRecord, balance: BalanceRecord): BalanceLine[] {
  if (user.phone === '') {
    return [
      { mark: OK, failing: false, segments: ['gpt-3.5-turbo 模型免费体验，剩余', num(balance.left_times), '次'] },
    ];
  }
  const lines: BalanceLine[] = [];
  if (Number(balance.expire_time ?? 0) > 0)
    lines.push(timeLine('gpt-3.5-turbo', Number(balance.expire_time), balance.left_time));
  if (Number(balance.gpt4_expire_time ?? 0) > 0) {
    lines.push(timeLine('gpt-4', Number(balance.gpt4_expire_time), balance.gpt4_left_time));
  }
  const tokensLeft = Number(balance.gpt4_left_tokens ?? 0) > 0;
  lines.push({
    mark: tokensLeft ? OK : '【不可用】',
    failing: !tokensLeft,
    segments: ['gpt-4 模型按量使用， 剩余', num(balance.gpt4_left_tokens), 'tokens'],
  });
  return lines;
}

/** A line as plain text, values set off by spaces as the panel draws them. */
export function lineText(line: BalanceLine): string {
  return line.mark + line.segments.map((s) => (typeof s === 'string' ? s : ` ${s.value} `)).join('');
}
