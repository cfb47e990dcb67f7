// A long Markdown reply with many fenced code blocks, for the streaming benchmark and the
// test that streaming and whole renders draw the same.

const languages = ['ts', 'python', 'rust', 'go', 'java', 'cpp', 'bash', 'json', 'yaml', 'sql'];

function codeBlock(index: number): string {
  const language = languages[index % languages.length];
  const lines = [`// block ${index}: ${language}`];
  for (let line = 0; line < 34; line += 1) {
    lines.push(`const value${line} = compute(${line}, "text ${index}-${line}") + ${line * 7}; // step ${line}`);
  }
  return ['```' + language, ...lines, '```'].join('\n');
}

function section(index: number): string {
  return [
    `## 第 ${index + 1} 部分：要点`,
    '',
    `这一段解释第 ${index + 1} 个例子。它包含 **加粗**、*斜体*、~~删除线~~、\`inline code\` 和一个链接 https://example.com/${index}。`,
    '',
    '- 列表项一',
    '- 列表项二，带有 `code`',
    '  - 嵌套项',
    '',
    '| 名称 | 数量 |',
    '|:--|--:|',
    `| 项目 ${index} | ${index * 3} |`,
    '',
    codeBlock(index),
    '',
  ].join('\n');
}

/** About 30 kB of Markdown with `blocks` fenced code blocks. */
export function sampleReply(blocks = 15): string {
  const parts = ['# 回答', '', '下面是完整的回答。', ''];
  for (let index = 0; index < blocks; index += 1) parts.push(section(index));
  parts.push('以上就是全部内容。');
  return parts.join('\n');
}

/** The reply as `count` cumulative stream texts, each longer than the one before. */
export function cumulativeEvents(text: string, count: number): string[] {
  const events: string[] = [];
  for (let index = 1; index <= count; index += 1) {
    events.push(text.slice(0, Math.round((text.length * index) / count)));
  }
  return events;
}

export const sampleLanguages = languages;
