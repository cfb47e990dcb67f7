// Long-conversation benchmark: makes conversations of 100 and 1,000 messages through the stand-in
// service's API (makeConversation.mjs), then in Chromium against the page build it serves prints
//   - the time from the message list's arrival to its last messages shown (Markdown rendered, in view),
//   - DOM nodes and JS heap with each conversation open,
//   - the main-thread time per event of a streamed reply in the 1,000-message conversation and in a
//     new one, the long tasks during each reply, and how far the reply's end fell behind the view,
//   - the service's time to answer the list of 1,000 messages (and its CPU per answer).
// Usage: node bench/chat/long.mjs   (after the page build, "npm run build", and the service's build;
// CORVINA_BUILD_DIR names the build folder, default build-test)
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { assertPageBuilt, distDir, launchChromium, serviceBinary, Service, tempFolder } from '../../e2e/harness.mjs';
import { makeConversation, question, signIn } from './makeConversation.mjs';

const ROUNDS = 3;

const load = () =>
  loadavg()
    .map((value) => value.toFixed(2))
    .join(' ');
const ms = (value) => `${value.toFixed(1)} ms`;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** Starts the service serving the page build on a free port over `dataDir`. */
async function startService(dataDir, args) {
  const service = new Service(dataDir, ['--dev', '--web-root', distDir, ...args]);
  await service.start();
  return service;
}

/** Service CPU time (user + system) in ms, from /proc. */
function serviceCpuMs(service) {
  const fields = readFileSync(`/proc/${service.child.pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) * 10;
}

async function listTimes(service, token, conversationId) {
  const url = `${service.origin}/api/tessera/messages?conversation_id=${conversationId}`;
  const headers = { Authorization: `Bearer ${token}` };
  let bytes = 0;
  for (let i = 0; i < 3; i++) bytes = (await (await fetch(url, { headers })).arrayBuffer()).byteLength;
  const times = [];
  const cpuBefore = serviceCpuMs(service);
  for (let i = 0; i < 40; i++) {
    const start = performance.now();
    await (await fetch(url, { headers })).arrayBuffer();
    times.push(performance.now() - start);
  }
  const cpu = (serviceCpuMs(service) - cpuBefore) / times.length;
  const sorted = [...times].sort((a, b) => a - b);
  return { bytes, median: median(times), p90: sorted[Math.floor(sorted.length * 0.9)], min: sorted[0], cpu };
}

// In the page before its scripts: when the message list arrives, and the stream events seen.
function pageProbe() {
  window.__bench = { listArrived: [], events: 0, longTasks: [] };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (entry.name.includes('/messages?')) window.__bench.listArrived.push(entry.responseEnd);
    }
  }).observe({ type: 'resource', buffered: true });
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__bench.longTasks.push(entry.duration);
  }).observe({ type: 'longtask', buffered: true });
  const Native = window.EventSource;
  window.EventSource = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', () => (window.__bench.events += 1));
    }
  };
}

/**
 * Waits in the page until the last message shows its rendered Markdown (a code block) inside the
 * view and a frame has been drawn with it; returns that frame's time minus the list's arrival.
 */
function waitShown(page, endText, count) {
  return page.evaluate(
    ([endText, count]) =>
      new Promise((resolve) => {
        const check = () => {
          const rows = document.querySelectorAll('[data-testid=message]');
          const last = rows[rows.length - 1];
          const box = last?.closest('.overflow-y-auto') ?? document.documentElement;
          const index = Number(last?.closest('[data-index]')?.getAttribute('data-index'));
          const rendered = last?.querySelector('.code-block, pre');
          if (index === count - 1 && last.textContent.includes(endText) && rendered) {
            const rect = last.getBoundingClientRect();
            const view = box.getBoundingClientRect();
            if (rect.bottom <= view.bottom + 1 && rect.bottom > view.top) {
              // The frame being drawn now shows it; its time is the next frame's start.
              requestAnimationFrame((drawn) => resolve(drawn - window.__bench.listArrived.at(-1)));
              return;
            }
          }
          requestAnimationFrame(check);
        };
        check();
      }),
    [endText, count],
  );
}

async function memoryFigures(page, cdp) {
  await page.waitForTimeout(1500);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  const { nodes } = await cdp.send('Memory.getDOMCounters');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  const live = await page.evaluate(() => {
    const walker = document.createTreeWalker(document, NodeFilter.SHOW_ALL);
    let count = 0;
    while (walker.nextNode()) count += 1;
    return {
      count,
      drawn: document.querySelectorAll('[data-testid=message]').length,
      outlines: document.querySelectorAll('.message-outline').length,
    };
  });
  return { nodes, live: live.count, drawn: live.drawn, outlines: live.outlines, heap: usedSize };
}

/** Main-thread tasks of the page's renderer in a Chromium trace: wall and thread (CPU) time in ms. */
function rendererTasks(trace) {
  const events = trace.traceEvents ?? trace;
  const threads = new Map();
  for (const event of events) {
    if (event.name === 'thread_name') threads.set(`${event.pid}:${event.tid}`, event.args.name);
  }
  return events
    .filter((e) => e.ph === 'X' && e.name === 'RunTask' && threads.get(`${e.pid}:${e.tid}`) === 'CrRendererMain')
    .map((e) => ({ wall: e.dur / 1000, cpu: (e.tdur ?? e.dur) / 1000 }));
}

/** Asks `text` in the open chat and measures the reply as it streams in. */
async function streamFigures(browser, page, text) {
  await page.evaluate(() => {
    window.__bench.events = 0;
    window.__bench.longTasks = [];
    window.__bench.behind = [];
    window.__bench.stopMeasuring = false;
    // After every stream event (and the render it causes), how far the end of the list is below the view.
    const box = document.querySelector('textarea').closest('main').querySelector('.overflow-y-auto');
    let seen = 0;
    const measure = () => {
      if (window.__bench.events !== seen) {
        seen = window.__bench.events;
        const rows = box.querySelectorAll('[data-testid=message]');
        const last = rows[rows.length - 1];
        if (last) window.__bench.behind.push(last.getBoundingClientRect().bottom - box.getBoundingClientRect().bottom);
      }
      if (!window.__bench.stopMeasuring) requestAnimationFrame(measure);
    };
    requestAnimationFrame(measure);
  });
  const tracePath = join(tmpdir(), `corvina-bench-trace-${process.pid}.json`);
  await browser.startTracing(page, {
    path: tracePath,
    categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'],
  });
  await page.getByRole('textbox', { name: '问题' }).fill(text);
  await page.getByRole('textbox', { name: '问题' }).press('Enter');
  await page.getByRole('button', { name: '停止' }).waitFor();
  await page.getByRole('button', { name: '停止' }).waitFor({ state: 'detached', timeout: 120_000 });
  await browser.stopTracing();
  const result = await page.evaluate(() => {
    window.__bench.stopMeasuring = true;
    return { events: window.__bench.events, longTasks: window.__bench.longTasks, behind: window.__bench.behind };
  });
  const tasks = rendererTasks(JSON.parse(readFileSync(tracePath, 'utf8')));
  rmSync(tracePath, { force: true });
  const cpu = tasks.reduce((sum, task) => sum + task.cpu, 0);
  return {
    events: result.events,
    perEvent: cpu / Math.max(1, result.events),
    longestCpu: Math.max(0, ...tasks.map((task) => task.cpu)),
    longestWall: Math.max(0, ...tasks.map((task) => task.wall)),
    overBudget: tasks.filter((task) => task.cpu > 50).length,
    longTasks: result.longTasks,
    worstBehind: Math.max(0, ...result.behind),
  };
}

async function main() {
  assertPageBuilt();
  if (!existsSync(serviceBinary)) throw new Error(`no service binary at ${serviceBinary}`);
  console.log(`Load average at start: ${load()}`);
  const dataDir = tempFolder('corvina-bench-long-');
  try {
    // Fast replies while the conversations are made.
    let service = await startService(dataDir, [
      '--offline-pace-ms',
      '1',
      '--offline-piece-bytes',
      '65536',
      '--free-questions',
      '100000',
    ]);
    const api = `${service.origin}/api/tessera`;
    const account = await signIn(api, `bench-long-${process.pid}`);
    let started = performance.now();
    const long = await makeConversation({ api, token: account.token, messages: 1000, seed: 15 });
    const short = await makeConversation({ api, token: account.token, messages: 100, seed: 16 });
    const sorted = [...long.replyBytes].sort((a, b) => a - b);
    console.log(
      `Made conversations of ${long.messages} and ${short.messages} messages through the API in ${(
        (performance.now() - started) /
        1000
      ).toFixed(1)} s; replies ${sorted[0]}–${sorted.at(-1)} bytes (median ${median(sorted)}), each with code blocks`,
    );

    const list = await listTimes(service, account.token, long.conversationId);
    console.log(
      `Service, list of 1,000 messages (${(list.bytes / 1e6).toFixed(2)} MB): median ${ms(list.median)}, ` +
        `90th percentile ${ms(list.p90)}, best ${ms(list.min)} (wall, from Node); service CPU ${ms(list.cpu)} per answer`,
    );
    await service.stop();

    // Paced replies for the streaming figures: 24-byte pieces every 30 ms.
    service = await startService(dataDir, ['--offline-pace-ms', '30', '--offline-piece-bytes', '24']);
    const browser = await launchChromium();
    try {
      const context = await browser.newContext({ viewport: { width: 1200, height: 900 } });
      await context.addInitScript(
        ([key, value]) => {
          if (localStorage.getItem(key) === null) localStorage.setItem(key, value);
        },
        ['ts:us:tk', `${account.expires_at}:${account.token}`],
      );
      await context.addInitScript(pageProbe);
      const page = await context.newPage();
      const cdp = await context.newCDPSession(page);
      const endText = '以上就是我的回答，希望对你有帮助。';
      const sizes = { [short.conversationId]: short.messages, [long.conversationId]: long.messages };

      // Opening: the page loaded on the other conversation, then a click on the row.
      const opened = { [short.conversationId]: [], [long.conversationId]: [] };
      const cold = { [short.conversationId]: [], [long.conversationId]: [] };
      for (let round = 0; round < ROUNDS; round++) {
        for (const [from, to] of [
          [short.conversationId, long.conversationId],
          [long.conversationId, short.conversationId],
        ]) {
          await page.goto(`${service.origin}/chat/${from}`);
          cold[from].push(await waitShown(page, endText, sizes[from]));
          await page.waitForTimeout(500);
          // What a click on its row does: the page moves to its address.
          await page.evaluate((id) => history.pushState(null, '', `/chat/${id}`), to);
          opened[to].push(await waitShown(page, endText, sizes[to]));
        }
      }
      console.log(
        `Opening a conversation (Chromium, 1200×900; from the list's arrival to its last message drawn in view, median of ${ROUNDS}):`,
      );
      for (const [name, id] of [
        ['100 messages', short.conversationId],
        ['1,000 messages', long.conversationId],
      ]) {
        console.log(
          `  ${name}: from the list ${ms(median(opened[id]))}; page loaded at its address ${ms(median(cold[id]))}`,
        );
      }

      const memory = {};
      for (const [name, id] of [
        ['100 messages', short.conversationId],
        ['1,000 messages', long.conversationId],
      ]) {
        await page.goto(`${service.origin}/chat/${id}`);
        await waitShown(page, endText, sizes[id]);
        memory[name] = await memoryFigures(page, cdp);
      }
      console.log('With the conversation open, after garbage collection:');
      for (const [name, figures] of Object.entries(memory)) {
        console.log(
          `  ${name}: ${figures.nodes} DOM nodes (Chromium's count; ${figures.live} in the document), ` +
            `${figures.drawn} messages drawn, ${figures.outlines} as plain-text outlines; JS heap ${(figures.heap / 1e6).toFixed(1)} MB`,
        );
      }

      // Streaming a reply of about 3.7 kB (a question of 2.8 kB with code, quoted back), in each
      // conversation and in a new one of an account that has none.
      const ask = question(2800, () => 0.37);
      const streams = {};
      for (const [name, id] of [
        ['1,000 messages', long.conversationId],
        ['100 messages', short.conversationId],
      ]) {
        await page.goto(`${service.origin}/chat/${id}`);
        await waitShown(page, endText, sizes[id]);
        await page.waitForTimeout(1000);
        streams[`in the conversation of ${name}`] = await streamFigures(browser, page, ask);
      }
      const fresh = await signIn(`${service.origin}/api/tessera`, `bench-long-empty-${process.pid}`);
      await page.evaluate(
        ([key, value]) => localStorage.setItem(key, value),
        ['ts:us:tk', `${fresh.expires_at}:${fresh.token}`],
      );
      await page.goto(`${service.origin}/chat/new`);
      await page.getByTestId('message').first().waitFor();
      await page.waitForTimeout(1000);
      streams['in a new conversation'] = await streamFigures(browser, page, ask);
      console.log(
        'Streaming a reply (24-byte pieces every 30 ms; main-thread CPU time per event from a Chromium trace, all tasks):',
      );
      for (const [name, figures] of Object.entries(streams)) {
        console.log(
          `  ${name}: ${figures.events} events, ${ms(figures.perEvent)} per event; longest task ${ms(figures.longestCpu)} CPU ` +
            `(${ms(figures.longestWall)} wall), ${figures.overBudget} over 50 ms CPU, ${figures.longTasks.length} long tasks reported by the page; ` +
            `end of the reply at most ${figures.worstBehind.toFixed(0)} px below the view after an event`,
        );
      }
      await context.close();
    } finally {
      await browser.close();
      await service.stop();
    }
  } finally {
    rmSync(dataDir, { recursive: true, force: true });
  }
  console.log(`Load average at end: ${load()}`);
}

await main();
