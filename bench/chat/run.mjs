// Streaming benchmark: builds the bench page, runs it in Chromium and prints the main-thread
// cost per stream event for block-memoised rendering and for a full re-render, then the
// Brotli bytes the chat page's entry needs before its first render.
// Usage: node bench/chat/run.mjs [huge]   (after "npm run build" for the entry-page figure;
// "huge" prints only the replies whose open last block is huge)
import { build } from 'vite';
import preact from '@preact/preset-vite';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, extname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../e2e/harness.mjs';
import { entryPageSize } from './entrySize.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const repo = join(here, '..', '..');
const EVENTS = 600;
const hugeOnly = process.argv[2] === 'huge';
// The offline responder's default piece size.
const HUGE_PIECE_BYTES = 24;
const RICH_EVENTS = 300;
// Figures count only from a quiet machine; under more load they are marked as such.
const loadNote = () => (loadavg()[0] >= 1.5 ? ' (LOADED MACHINE: figures below are inflated, ratios unreliable)' : '');
// The load average when a case's figures were taken, printed beside them.
const loadBeside = () => {
  const now = loadavg()[0];
  return `[load average ${now.toFixed(2)}${now >= 1.5 ? ', LOADED' : ''}]`;
};

function serve(dir) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };
  const server = createServer((request, response) => {
    const path = join(dir, decodeURIComponent(new URL(request.url, 'http://x').pathname));
    if (!path.startsWith(dir) || !existsSync(path)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' });
    response.end(readFileSync(path.endsWith('/') ? join(path, 'index.html') : path));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mean = values.reduce((a, b) => a + b, 0) / values.length;
  return { mean, median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] };
};
const ms = (value) => `${value.toFixed(2)} ms`;

function report(result) {
  console.log('(each event: the least of three runs)');
  const window60 = (list, from) => list.slice(from, from + 60);
  console.log(
    `Streaming a ${(result.replyBytes / 1024).toFixed(1)} kB reply with 15 fenced code blocks as ${EVENTS} cumulative events (Chromium, production build)`,
  );
  for (const [name, list] of [
    ['block-memoised (page), render + layout', result.blocks],
    ['block-memoised (page), render only', result.blocksRender],
    ['full re-parse + re-highlight, render + layout', result.whole],
    ['full re-parse + re-highlight, render only', result.wholeRender],
  ]) {
    const start = stats(window60(list, 0));
    const end = stats(window60(list, list.length - 60));
    const all = stats(list);
    const total = list.reduce((a, b) => a + b, 0);
    const overFrame = list.filter((v) => v > 16).length;
    console.log(`  ${name}:`);
    console.log(`    first 60 events: mean ${ms(start.mean)}, median ${ms(start.median)}`);
    console.log(`    last 60 events:  mean ${ms(end.mean)}, median ${ms(end.median)}`);
    console.log(`    worst event ${ms(all.max)}; whole reply ${ms(total)}; events over 16 ms: ${overFrame}`);
  }
  const ratio = stats(window60(result.whole, EVENTS - 60)).mean / stats(window60(result.blocks, EVENTS - 60)).mean;
  console.log(`  full re-render / block-memoised at the end of the reply: ${ratio.toFixed(1)}x ${loadBeside()}`);
  console.log(`  final DOM identical both ways: ${result.identical} (${result.finalHtmlBytes} characters of HTML)`);
}

async function streamingFigures() {
  const out = mkdtempSync(join(tmpdir(), 'corvina-bench-chat-'));
  try {
    await build({
      root: here,
      logLevel: 'warn',
      plugins: [preact()],
      build: { outDir: out, emptyOutDir: true },
    });
    const server = await serve(out);
    const browser = await launchChromium();
    try {
      const page = await browser.newPage();
      await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
      await page.waitForFunction(() => document.title === 'ready');
      console.log(
        `Load average at the start: ${loadavg()
          .map((v) => v.toFixed(2))
          .join(' ')}${loadNote()}`,
      );
      const result = hugeOnly ? null : await page.evaluate((count) => window.runBench(count), EVENTS);
      if (result) report(result);
      if (!hugeOnly) {
        const rich = await page.evaluate((count) => window.runRich(count), RICH_EVENTS);
        const end = (list) => stats(list.slice(-30)).mean;
        console.log(
          `Streaming a ${(rich.replyBytes / 1024).toFixed(1)} kB reply with twenty formulas and two diagrams as ${RICH_EVENTS} cumulative events (each event: the least of two runs)`,
        );
        for (const [name, list] of [
          ['block-memoised (page), render + layout', rich.blocks],
          ['block-memoised (page), render only', rich.blocksRender],
          ['full re-parse + re-typeset, render + layout', rich.whole],
          ['full re-parse + re-typeset, render only', rich.wholeRender],
        ]) {
          const all = stats(list);
          console.log(
            `  ${name}: mean ${ms(all.mean)}, last 30 events mean ${ms(end(list))}, worst event ${ms(all.max)}`,
          );
        }
        console.log(
          `  full re-render / block-memoised at the end of the reply: ${(end(rich.whole) / end(rich.blocks)).toFixed(1)}x ${loadBeside()}`,
        );
        console.log(
          `  final DOM identical both ways (diagrams drawn): ${rich.identical} (${rich.finalHtmlBytes} characters of HTML)`,
        );
      }
      console.log(
        `Load average at the end: ${loadavg()
          .map((v) => v.toFixed(2))
          .join(' ')}${loadNote()}`,
      );
      const huge = await page.evaluate((piece) => window.runHuge(piece), HUGE_PIECE_BYTES);
      console.log(
        `Replies whose open last block is huge, streamed ${HUGE_PIECE_BYTES} bytes per event (each event: the least of two runs)`,
      );
      for (const [name, figures] of Object.entries(huge)) {
        const all = stats(figures.perEventMs);
        const end = stats(figures.perEventMs.slice(-60));
        const total = figures.perEventMs.reduce((a, b) => a + b, 0);
        const overFrame = figures.perEventMs.filter((v) => v > 16).length;
        const wholeEnd = stats(figures.wholeMs);
        console.log(`  ${name}: ${(figures.bytes / 1024).toFixed(1)} kB, ${figures.perEventMs.length} events`);
        console.log(
          `    per event: mean ${ms(all.mean)}, last 60 events mean ${ms(end.mean)}; longest event ${ms(all.max)}`,
        );
        const slowest = figures.perEventMs
          .map((value, index) => [value, index])
          .sort((a, b) => b[0] - a[0])
          .slice(0, 3)
          .map(([value, index]) => `#${index + 1} ${ms(value)}`);
        console.log(`    whole reply ${ms(total)}; events over 16 ms: ${overFrame}; slowest: ${slowest.join(', ')}`);
        console.log(`    longest task while the open block settles into its exact rendering: ${ms(figures.settleMs)}`);
        console.log(
          `    full re-render per event at the end: ${ms(wholeEnd.mean)} (${(wholeEnd.mean / end.mean).toFixed(0)}x) ${loadBeside()}`,
        );
        console.log(`    final DOM identical to a whole render: ${figures.identical}`);
      }
    } finally {
      await browser.close();
      server.close();
    }
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

function entryFigures() {
  const dist = join(repo, 'dist');
  if (!existsSync(join(dist, 'index.html'))) {
    console.log('Entry page: no page build in dist/ (run "npm run build" first)');
    return;
  }
  const { rows, total } = entryPageSize(dist);
  console.log('Entry page before first render (Brotli, quality 11):');
  for (const [name, size] of rows) console.log(`  ${name}: ${(size / 1024).toFixed(1)} kB`);
  console.log(`  total: ${(total / 1024).toFixed(1)} kB`);
}

await streamingFigures();
if (!hugeOnly) entryFigures();
