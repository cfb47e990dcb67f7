// The reply renderer alone in a page: streams the sample reply as cumulative events and
// measures the main-thread time of each event (render and the layout it forces).
import { render } from 'preact';
import { SETTLE_MS } from '../../page/shared/markdown/markdownRenderer';
import { MarkdownBody } from '../../page/shared/markdown/markdownRenderer';
import { loadGrammar } from '../../page/shared/markdown/highlight';
import { loadTypesetter } from '../../page/shared/markdown/Formula';
import { loadDiagramDrawer } from '../../page/shared/markdown/Diagram';
import { cumulativeEvents, sampleLanguages, sampleReply } from '../../page/shared/markdown/sampleReply';

interface Run {
  perEventMs: number[];
  renderMs: number[];
  finalHtml: string;
}

async function stream(whole: boolean, eventCount: number): Promise<Run> {
  const root = document.getElementById('bench')!;
  render(null, root);
  const events = cumulativeEvents(sampleReply(15), eventCount);
  const perEventMs: number[] = [];
  const renderMs: number[] = [];
  for (const text of events) {
    const start = performance.now();
    render(<MarkdownBody text={text} whole={whole} />, root);
    renderMs.push(performance.now() - start);
    void root.offsetHeight; // the layout the browser must do before it can paint the event
    perEventMs.push(performance.now() - start);
    // Let the event loop breathe between events, as stream events would.
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  const finalHtml = root.innerHTML;
  render(null, root);
  return { perEventMs, renderMs, finalHtml };
}

async function run(eventCount: number) {
  for (const language of sampleLanguages) await loadGrammar(language);
  await stream(false, 60); // warm-up of both paths
  await stream(true, 60);
  // The machine is shared: each event's figure is the least of three runs, which drops the
  // time other processes took from it.
  const least = (runs: Run[], key: 'perEventMs' | 'renderMs') =>
    runs[0][key].map((_, index) => Math.min(...runs.map((r) => r[key][index])));
  const blockRuns: Run[] = [];
  const wholeRuns: Run[] = [];
  for (let round = 0; round < 3; round += 1) {
    blockRuns.push(await stream(false, eventCount));
    wholeRuns.push(await stream(true, eventCount));
  }
  const blocks = {
    perEventMs: least(blockRuns, 'perEventMs'),
    renderMs: least(blockRuns, 'renderMs'),
    finalHtml: blockRuns[0].finalHtml,
  };
  const whole = {
    perEventMs: least(wholeRuns, 'perEventMs'),
    renderMs: least(wholeRuns, 'renderMs'),
    finalHtml: wholeRuns[0].finalHtml,
  };
  return {
    replyBytes: new TextEncoder().encode(sampleReply(15)).length,
    blocks: blocks.perEventMs,
    whole: whole.perEventMs,
    blocksRender: blocks.renderMs,
    wholeRender: whole.renderMs,
    identical: blocks.finalHtml === whole.finalHtml,
    finalHtmlBytes: blocks.finalHtml.length,
  };
}

// Replies whose open last block is itself huge: what a 31 kB question pasted into the chat
// gives (the offline responder quotes the question), and the two blocks such a reply can
// grow without end, a paragraph and a code block.
const proseLine = (index: number) =>
  `第 ${index} 行：这是一段很长的问题文字，带有 *强调*、\`code\` 和 https://example.com/${index} 这样的链接，继续写下去。`;
const codeLine = (index: number) =>
  `  const value${index} = compute(${index}, "text ${index}") + ${index * 7}; /* step ${index} */`;

function linesUpTo(bytes: number, line: (index: number) => string): string {
  const lines: string[] = [];
  let size = 0;
  for (let index = 0; size < bytes; index += 1) {
    lines.push(line(index));
    size += new TextEncoder().encode(lines[lines.length - 1]).length + 1;
  }
  return lines.join('\n');
}

const quoted = (text: string) => text.replace(/^/gm, '> ');
const hugeReplies: Record<string, () => string> = {
  'quoted 31 kB question (what the offline responder sends back)': () =>
    `## 关于你的问题\n\n你问的是：\n\n${quoted(linesUpTo(31 * 1024, proseLine))}\n`,
  'one open 31 kB paragraph': () => linesUpTo(31 * 1024, proseLine),
  'one open 31 kB code block': () => '```ts\n' + linesUpTo(31 * 1024, codeLine),
};

/** Streams `text` in pieces of `pieceBytes` as the offline responder does; per-event cost and the settling render. */
async function streamHuge(text: string, pieceBytes: number, whole: boolean) {
  const root = document.getElementById('bench')!;
  render(null, root);
  const perEventMs: number[] = [];
  for (let end = pieceBytes; end < text.length + pieceBytes; end += pieceBytes) {
    const start = performance.now();
    render(<MarkdownBody text={text.slice(0, end)} whole={whole} />, root);
    void root.offsetHeight;
    perEventMs.push(performance.now() - start);
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  // The render that draws the open block exactly once the text has stopped growing: the
  // longest gap between turns of the event loop while it happens.
  let settleMs = 0;
  const until = performance.now() + SETTLE_MS + 200;
  for (let last = performance.now(); last < until;) {
    await new Promise((resolve) => setTimeout(resolve, 0));
    const now = performance.now();
    settleMs = Math.max(settleMs, now - last);
    last = now;
  }
  const finalHtml = root.innerHTML;
  render(null, root);
  return { perEventMs, settleMs, finalHtml };
}

async function runHuge(pieceBytes: number) {
  await loadGrammar('ts');
  const results: Record<string, unknown> = {};
  for (const [name, make] of Object.entries(hugeReplies)) {
    const text = make();
    const runs = [await streamHuge(text, pieceBytes, false), await streamHuge(text, pieceBytes, false)];
    const perEventMs = runs[0].perEventMs.map((_, index) => Math.min(...runs.map((r) => r.perEventMs[index])));
    // A full re-render of the whole text, for the last events only (each one costs the whole reply).
    const root = document.getElementById('bench')!;
    const wholeMs: number[] = [];
    for (let back = 5; back >= 1; back -= 1) {
      render(null, root);
      const start = performance.now();
      render(<MarkdownBody text={text.slice(0, text.length - back * pieceBytes)} whole />, root);
      void root.offsetHeight;
      wholeMs.push(performance.now() - start);
    }
    render(<MarkdownBody text={text} whole />, root);
    const wholeHtml = root.innerHTML;
    render(null, root);
    results[name] = {
      bytes: new TextEncoder().encode(text).length,
      perEventMs,
      settleMs: Math.min(...runs.map((r) => r.settleMs)),
      wholeMs,
      identical: runs[0].finalHtml === wholeHtml,
    };
  }
  return results;
}

// A reply with twenty formulas and two diagrams: what a science or design answer looks like.
function richReply(): string {
  const parts: string[] = ['# 推导', ''];
  for (let index = 0; index < 16; index += 1) {
    parts.push(
      `第 ${index + 1} 步：设 $x_{${index}} = \\frac{a_{${index}}}{b_{${index}}}$，于是 $x_{${index}}^2 + y^2 = r^2$ 仍成立，价格 $${index + 10} 不变。`,
      '',
    );
    if (index % 4 === 3) parts.push('$$', `\\sum_{k=1}^{${index}} k^2 = \\frac{n(n+1)(2n+1)}{6}`, '$$', '');
  }
  parts.push('```mermaid', 'graph TD', '  A[开始] --> B{判断}', '  B -->|是| C[结束]', '  B -->|否| A', '```', '');
  parts.push('中间的说明文字。', '');
  parts.push('```mermaid', 'sequenceDiagram', '  用户->>服务: 提问', '  服务-->>用户: 回复', '```', '', '结束。');
  return parts.join('\n');
}

async function streamRich(whole: boolean, eventCount: number): Promise<Run> {
  const root = document.getElementById('bench')!;
  render(null, root);
  const perEventMs: number[] = [];
  const renderMs: number[] = [];
  for (const text of cumulativeEvents(richReply(), eventCount)) {
    const start = performance.now();
    render(<MarkdownBody text={text} whole={whole} />, root);
    renderMs.push(performance.now() - start);
    void root.offsetHeight;
    perEventMs.push(performance.now() - start);
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  // Diagrams are drawn after their block closes; the page is compared once they stand.
  const until = performance.now() + 10_000;
  while (root.querySelectorAll('.diagram svg').length < 2 && performance.now() < until) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await new Promise((resolve) => setTimeout(resolve, SETTLE_MS + 50));
  const finalHtml = root.innerHTML;
  render(null, root);
  return { perEventMs, renderMs, finalHtml };
}

async function runRich(eventCount: number) {
  await loadTypesetter();
  await loadDiagramDrawer();
  await streamRich(false, 30); // warm-up: the chunks, the fonts, the diagrams' first drawing
  await streamRich(true, 30);
  const blockRuns = [await streamRich(false, eventCount), await streamRich(false, eventCount)];
  const wholeRuns = [await streamRich(true, eventCount), await streamRich(true, eventCount)];
  const least = (runs: Run[], key: 'perEventMs' | 'renderMs') =>
    runs[0][key].map((_, index) => Math.min(...runs.map((r) => r[key][index])));
  const text = richReply();
  return {
    replyBytes: new TextEncoder().encode(text).length,
    formulas: (text.match(/\$[^$\n]+\$|\$\$\n/g) ?? []).length,
    blocks: least(blockRuns, 'perEventMs'),
    whole: least(wholeRuns, 'perEventMs'),
    blocksRender: least(blockRuns, 'renderMs'),
    wholeRender: least(wholeRuns, 'renderMs'),
    identical: blockRuns[0].finalHtml === wholeRuns[0].finalHtml,
    finalHtmlBytes: blockRuns[0].finalHtml.length,
  };
}

(window as unknown as { runRich: typeof runRich }).runRich = runRich;
(window as unknown as { runBench: typeof run; runHuge: typeof runHuge }).runBench = run;
(window as unknown as { runHuge: typeof runHuge }).runHuge = runHuge;
document.title = 'ready';
