// The reply renderer alone in a page: streams the sample reply as cumulative events and
// measures the main-thread time of each event (render and the layout it forces).
import { render } from 'preact';
import { MarkdownBody } from '../../page/chat/markdown/markdownRenderer';
import { loadGrammar } from '../../page/chat/markdown/highlight';
import { cumulativeEvents, sampleLanguages, sampleReply } from '../../page/chat/markdown/sampleReply';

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

(window as unknown as { runBench: typeof run }).runBench = run;
document.title = 'ready';
