// Compares the streaming renderer of two trees (worktrees of two commits, each with its
// node_modules) on a shared machine: builds the same probe (compareProbe.tsx) into each, then
// streams one reply into each build in turn, several rounds, alternating which goes first, and
// prints per round the wall time per event and the main thread's CPU time per event (from a
// trace: less inflated by other processes than wall time; of it, style recalculation and layout
// with the elements and layout objects they touched), then the ratios B/A. Read the ratios,
// not the absolute figures.
// Usage: node bench/chat/compare.mjs DIR_A DIR_B [quoted|sample] [rounds]
import { build } from 'vite';
import preact from '@preact/preset-vite';
import { createServer } from 'node:http';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../e2e/harness.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const [dirA, dirB, reply = 'quoted', roundsArg = '6'] = process.argv.slice(2);
if (!dirA || !dirB) {
  console.error('usage: node bench/chat/compare.mjs DIR_A DIR_B [quoted|sample] [rounds]');
  process.exit(2);
}
const rounds = Number(roundsArg);
const load = () => {
  const now = loadavg()[0];
  return `load ${now.toFixed(2)}${now >= 1.5 ? ' LOADED' : ''}`;
};
const page = `<!doctype html>
<html lang="en"><head><meta charset="UTF-8" /><title>compare</title></head>
<body><div id="bench" class="markdown-view" style="width: 760px"></div>
<script type="module" src="./compareProbe.tsx"></script></body></html>
`;

/** Builds the probe into tree `dir`; the files it had to add there are removed again. */
async function buildProbe(dir, out) {
  const root = join(resolve(dir), 'bench', 'chat');
  const added = [];
  const put = (name, write) => {
    const path = join(root, name);
    if (existsSync(path)) return; // the tree's own
    write(path);
    added.push(path);
  };
  put('compareProbe.tsx', (path) => copyFileSync(join(here, 'compareProbe.tsx'), path));
  put('compare.html', (path) => writeFileSync(path, page));
  try {
    await build({
      root,
      base: './',
      logLevel: 'error',
      plugins: [preact()],
      build: { outDir: out, emptyOutDir: true, rollupOptions: { input: join(root, 'compare.html') } },
    });
  } finally {
    for (const path of added) rmSync(path, { force: true });
  }
}

function serve(dir) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };
  const server = createServer((request, response) => {
    const path = join(dir, decodeURIComponent(new URL(request.url, 'http://x').pathname));
    if (!path.startsWith(dir) || !existsSync(path)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' });
    response.end(readFileSync(path));
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

/** One stream of the reply in `url`: wall and main-thread CPU time per event. */
async function measure(browserPage, url) {
  await browserPage.goto(url);
  await browserPage.waitForFunction(() => document.title === 'ready');
  const client = await browserPage.context().newCDPSession(browserPage);
  const events = [];
  client.on('Tracing.dataCollected', (data) => events.push(...data.value));
  await client.send('Tracing.start', { categories: 'devtools.timeline' });
  const perEventMs = await browserPage.evaluate((name) => window.probe(name), reply);
  const complete = new Promise((done) => client.once('Tracing.tracingComplete', done));
  await client.send('Tracing.end');
  await complete;
  await client.detach();
  // Every event runs in the task of the timer that the one before it set.
  const cpu = (name) =>
    events.filter((e) => e.ph === 'X' && e.name === name).reduce((sum, e) => sum + (e.tdur ?? 0), 0) /
    1000 /
    perEventMs.length;
  const mean = (list) => list.reduce((a, b) => a + b, 0) / list.length;
  // How many elements each event restyles and how many layout objects it lays out again: what a
  // change of the style sheet or of the DOM's shape costs the engine.
  const count = (name, read) =>
    events.filter((e) => e.ph === 'X' && e.name === name).reduce((sum, e) => sum + (read(e.args ?? {}) ?? 0), 0) /
    perEventMs.length;
  return {
    wall: mean(perEventMs),
    end: mean(perEventMs.slice(-60)),
    cpu: cpu('TimerFire'),
    style: cpu('UpdateLayoutTree'),
    styled: count('UpdateLayoutTree', (args) => args.elementCount),
    layout: cpu('Layout'),
    laidOut: count('Layout', (args) => args.beginData?.dirtyObjects),
  };
}

const out = mkdtempSync(join(tmpdir(), 'corvina-compare-'));
try {
  const trees = [
    { label: 'A', dir: dirA },
    { label: 'B', dir: dirB },
  ];
  for (const tree of trees) await buildProbe(tree.dir, join(out, tree.label));
  const server = await serve(out);
  const browser = await launchChromium();
  try {
    const browserPage = await browser.newPage();
    const figures = { A: [], B: [] };
    console.log(`A: ${dirA}\nB: ${dirB}\nReply: ${reply}`);
    for (let round = 0; round < rounds; round += 1) {
      for (const tree of round % 2 ? [...trees].reverse() : trees) {
        const url = `http://127.0.0.1:${server.address().port}/${tree.label}/compare.html`;
        const result = await measure(browserPage, url);
        figures[tree.label].push(result);
        console.log(
          `  round ${round + 1} ${tree.label}: wall ${result.wall.toFixed(3)} ms per event (last 60 ${result.end.toFixed(3)} ms), ` +
            `CPU ${result.cpu.toFixed(3)} ms per event (style ${result.style.toFixed(3)} ms for ${result.styled.toFixed(0)} elements, ` +
            `layout ${result.layout.toFixed(3)} ms for ${result.laidOut.toFixed(0)} objects) (${load()})`,
        );
      }
    }
    const ratios = (key) => figures.B.map((b, index) => b[key] / figures.A[index][key]);
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    for (const key of ['wall', 'cpu', 'style', 'layout']) {
      const list = ratios(key);
      console.log(
        `B/A ${key} per round: ${list.map((r) => r.toFixed(2)).join(' ')}; median ${median(list).toFixed(2)}`,
      );
    }
  } finally {
    await browser.close();
    server.close();
  }
} finally {
  rmSync(out, { recursive: true, force: true });
}
