// The probe that compare.mjs builds into each tree it compares: the same replies streamed into
// that tree's renderer, so only the renderer and its style sheet differ between the builds.
import { render } from 'preact';
import { MarkdownBody } from '../../page/shared/markdown/markdownRenderer';
import { loadGrammar } from '../../page/shared/markdown/highlight';
import { cumulativeEvents, sampleLanguages, sampleReply } from '../../page/shared/markdown/sampleReply';

const proseLine = (index: number) =>
  `第 ${index} 行：这是一段很长的问题文字，带有 *强调*、\`code\` 和 https://example.com/${index} 这样的链接，继续写下去。`;

function linesUpTo(bytes: number, line: (index: number) => string): string {
  const lines: string[] = [];
  let size = 0;
  for (let index = 0; size < bytes; index += 1) {
    lines.push(line(index));
    size += new TextEncoder().encode(lines[lines.length - 1]).length + 1;
  }
  return lines.join('\n');
}

function pieces(text: string, size: number): string[] {
  const events: string[] = [];
  for (let end = size; end < text.length + size; end += size) events.push(text.slice(0, end));
  return events;
}

// Each reply as the cumulative texts its stream events carry.
const replies: Record<string, () => string[]> = {
  // A pasted 31 kB question sent back quoted, 24 bytes per event as the offline responder sends.
  quoted: () =>
    pieces(`## 关于你的问题\n\n你问的是：\n\n${linesUpTo(31 * 1024, proseLine).replace(/^/gm, '> ')}\n`, 24),
  // The 30 kB reply with 15 code blocks as 600 events.
  sample: () => cumulativeEvents(sampleReply(15), 600),
};

/** Streams reply `name` once; the main-thread time of each event (render and the layout it forces). */
async function probe(name: string): Promise<number[]> {
  for (const language of sampleLanguages) await loadGrammar(language);
  const root = document.getElementById('bench')!;
  render(null, root);
  const perEventMs: number[] = [];
  for (const text of replies[name]()) {
    const start = performance.now();
    render(<MarkdownBody text={text} />, root);
    void root.offsetHeight;
    perEventMs.push(performance.now() - start);
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  render(null, root);
  return perEventMs;
}

(window as unknown as { probe: typeof probe }).probe = probe;
document.title = 'ready';
