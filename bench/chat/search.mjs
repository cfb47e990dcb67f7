// Search benchmark: 1,000 conversations of 20 messages made through the stand-in service's API,
// then in Chromium against the page build it serves prints
//   - the time the background fill takes to copy all of them into the local copy (IndexedDB), with
//     the service's CPU time meanwhile and how long its list of conversations takes to answer then,
//   - the storage the copy uses (navigator.storage.estimate, the origin's usage),
//   - the time from a keystroke to the first results drawn, for queries of 1 to 20 characters
//     (goal: 50 ms), typed one character at a time into the search box,
//   - the entry page's Brotli bytes (entrySize.mjs; none of the search code is in it).
// With --against DIST (another page build, e.g. an earlier commit's "dist" copied aside) the
// keystrokes are also timed on that build, over the same copy, in rounds that alternate the two
// builds, so that both sets of figures share the machine's load.
// With --profile MS, each keystroke runs under Chromium's sampling profiler, and one that takes
// longer than MS prints where its main thread spent the time (self time per function, garbage
// collection included).
// Usage: node bench/chat/search.mjs [--against DIST] [--rounds N] [--profile MS]   (after "npm run
// build" and the service's build; CORVINA_BUILD_DIR names the build folder, default build-test)
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { signIn } from './makeConversation.mjs';
import { entryPageSize } from './entrySize.mjs';

const repo = join(fileURLToPath(new URL('.', import.meta.url)), '..', '..');
const buildDir = process.env.CORVINA_BUILD_DIR ?? join(repo, 'build-test');
const serviceBinary = join(buildDir, 'service', 'corvina-service');
const dist = join(repo, 'dist');
const CONVERSATIONS = Number(process.env.CONVERSATIONS ?? 1000);
const QUESTIONS = 10; // a question and its reply each: 20 messages
const option = (name) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
};
const against = option('--against') && resolve(option('--against'));
const rounds = Number(option('--rounds') ?? (against ? 3 : 1));
const profileOver = option('--profile') === undefined ? null : Number(option('--profile'));
// A figure taken at a load average of 1.5 or more is marked LOADED: other work competed for the CPU.
const load = () =>
  loadavg()
    .map((value) => value.toFixed(2))
    .join(' ') + (loadavg()[0] >= 1.5 ? ', LOADED' : '');

function startService(dataDir) {
  const child = spawn(
    serviceBinary,
    [
      '--host',
      '127.0.0.1',
      '--port',
      '0',
      '--data-dir',
      dataDir,
      '--dev',
      '--web-root',
      dist,
      '--free-questions',
      '100000',
    ],
    {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: {
        ...process.env,
        CORVINA_UPSTREAM_KEY: '',
        CORVINA_SERVICE_OFFLINE_PACE_MS: '1',
        CORVINA_SERVICE_OFFLINE_PIECE_BYTES: '65536',
      },
    },
  );
  child.stderr.resume();
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (text) => {
      out += text;
      const match = /listening on http:\/\/[^:]+:(\d+)/.exec(out);
      if (match) resolve({ origin: `http://127.0.0.1:${match[1]}`, child });
    });
    child.once('exit', (code) => reject(new Error(`corvina-service exited with ${code}`)));
  });
}

const cpuMs = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
};

const headers = (token) => ({
  'Content-Type': 'application/json',
  'X-Auth-AppId': '2229',
  Authorization: `Bearer ${token}`,
});
async function ask(api, token, request) {
  const answer = await (
    await fetch(`${api}/chatapi/text`, { method: 'POST', headers: headers(token), body: JSON.stringify(request) })
  ).json();
  const text = await (await fetch(`${api}/chatapi/stream?token=${answer.data.token}`)).text();
  // An event may carry an id line besides its data line.
  const events = text
    .split('\n\n')
    .map((event) =>
      event
        .split('\n')
        .filter((line) => line.startsWith('data: '))
        .map((line) => line.slice(6))
        .join('\n'),
    )
    .filter((data) => data.startsWith('{'));
  return JSON.parse(events.at(-1));
}

/** The functions that took the most of a CPU profile's time, with their share. */
function hottest(profile, count = 8) {
  const nodes = new Map(profile.nodes.map((node) => [node.id, node]));
  const self = new Map();
  profile.samples.forEach((id, at) => {
    const { functionName, url, lineNumber, columnNumber } = nodes.get(id).callFrame;
    const name = `${functionName || '(anonymous)'}${url ? ` ${url.split('/').at(-1)}:${lineNumber + 1}:${columnNumber + 1}` : ''}`;
    self.set(name, (self.get(name) ?? 0) + (profile.timeDeltas[at] ?? 0) / 1000);
  });
  return [...self]
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(([name, ms]) => `${ms.toFixed(1)} ms ${name}`)
    .join('; ');
}

const words = [
  '索引',
  '列表',
  'render',
  'parseConfig',
  'max_retry_count',
  '4711',
  '性能',
  'cache',
  '错误处理',
  'layout',
];

const dataDir = mkdtempSync(join(tmpdir(), 'corvina-search-bench-'));
const service = await startService(dataDir);
const api = `${service.origin}/api/tessera`;
try {
  const account = await signIn(api, `search-bench-${Date.now()}`);
  const made = Date.now();
  for (let c = 0; c < CONVERSATIONS; c++) {
    let last = null;
    for (let q = 0; q < QUESTIONS; q++) {
      const content = `第 ${c + 1} 个会话第 ${q + 1} 问：关于${words[(c + q) % words.length]}的问题，${words[(c * 7 + q) % words.length]} 怎么办？`;
      const request = { content, accept: 'stream', from: 1, model: 'gpt-3.5-turbo' };
      if (last)
        Object.assign(request, {
          conversation_id: last.conversation_id,
          message_id: last.message_id,
          accid: last.accid,
        });
      last = await ask(api, account.token, request);
    }
  }
  console.log(
    `made ${CONVERSATIONS} conversations of ${QUESTIONS * 2} messages in ${((Date.now() - made) / 1000).toFixed(1)} s (load ${load()})`,
  );

  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  const page = await (await browser.newContext({ viewport: { width: 1200, height: 900 } })).newPage();
  const profiler = profileOver === null ? null : await page.context().newCDPSession(page);
  if (profiler) {
    await profiler.send('Profiler.enable');
    await profiler.send('Profiler.setSamplingInterval', { interval: 250 });
  }
  await page.addInitScript(
    ([token, expiresAt]) => {
      if (localStorage.getItem('ts:us:tk') === null) localStorage.setItem('ts:us:tk', `${expiresAt}:${token}`);
    },
    [account.token, String(account.expires_at)],
  );
  await page.goto(`${service.origin}/chat`);
  await page.waitForFunction(() => localStorage.getItem('ts:u:i') !== null);
  await page.getByTestId('message').first().waitFor();

  // The fill: from opening search to the progress line gone.
  const cpuBefore = cpuMs(service.child.pid);
  const fillStart = Date.now();
  await page.keyboard.press('Control+k');
  await page.getByTestId('search-progress').waitFor({ timeout: 60_000 });
  // The service's answer time for the list while the fill runs.
  const listTimes = [];
  const probe = setInterval(async () => {
    const started = performance.now();
    await fetch(`${api}/conversations`, { headers: headers(account.token) });
    listTimes.push(performance.now() - started);
  }, 1000);
  await page.getByTestId('search-progress').waitFor({ state: 'detached', timeout: 1_800_000 });
  clearInterval(probe);
  const fillSeconds = (Date.now() - fillStart) / 1000;
  const serviceCpu = cpuMs(service.child.pid) - cpuBefore;
  console.log(`fill: ${CONVERSATIONS} conversations copied in ${fillSeconds.toFixed(1)} s (load ${load()})`);
  console.log(
    `  service CPU meanwhile: ${(serviceCpu / 1000).toFixed(1)} s (${(serviceCpu / 10 / fillSeconds) | 0}% of one core)`,
  );
  const sorted = [...listTimes].sort((a, b) => a - b);
  if (sorted.length)
    console.log(
      `  "/conversations" answered meanwhile in ${sorted[sorted.length >> 1].toFixed(1)} ms median, ${sorted.at(-1).toFixed(1)} ms worst (${sorted.length} probes)`,
    );
  const usage = await page.evaluate(async () => (await navigator.storage.estimate()).usage ?? 0);
  console.log(`storage used by the origin: ${(usage / 1024 / 1024).toFixed(1)} MB (load ${load()})`);

  // Per keystroke: from the input event to the first result (or the nothing-found line) drawn.
  // "问题" is in every one of the 20,000 messages.
  const queries = [
    '索',
    '索引',
    '问题',
    'parseConfig',
    'max_retry_count',
    '4711',
    '第 500 个会话第 3 问：关于',
    'LAYOUT cache',
  ];
  /** Serves the page files of `root` to the page (the service's own build when null); the API stays the service's. */
  const servePage = async (root) => {
    await page.unroute('**/*');
    if (!root) return;
    await page.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.origin !== service.origin || url.pathname.startsWith('/api/')) return route.fallback();
      const file = extname(url.pathname) ? url.pathname : '/index.html';
      return route.fulfill({ path: join(root, file) });
    });
  };
  /** Opens search on the page build in `root`, else the service's (the copy is filled: the index builds from it). */
  const openSearchOn = async (root) => {
    await servePage(root);
    await page.goto(`${service.origin}/chat`);
    await page.getByTestId('message').first().waitFor();
    await page.keyboard.press('Control+k');
    await page.getByRole('combobox', { name: '搜索会话内容' }).waitFor();
    // The index is built from the copy in slices: the list says when it is whole (aria-busy; a
    // build without it, once a common word finds 50 results).
    await page.getByRole('combobox', { name: '搜索会话内容' }).fill('问题');
    await page.waitForFunction(
      () => {
        const list = document.querySelector('#search-results');
        return list?.hasAttribute('aria-busy')
          ? list.getAttribute('aria-busy') === 'false'
          : document.querySelectorAll('[role=option]').length === 50;
      },
      null,
      { timeout: 120_000 },
    );
    await page.waitForTimeout(1000);
  };
  const typeQueries = async (label) => {
    for (const query of queries) {
      await page.getByRole('combobox', { name: '搜索会话内容' }).fill('');
      const times = [];
      for (let length = 1; length <= Math.min(20, query.length); length++) {
        if (profiler) await profiler.send('Profiler.start');
        const elapsed = await page.evaluate(
          async (text) => {
            const box = document.querySelector('input[type=search]');
            const started = performance.now();
            box.value = text;
            box.dispatchEvent(new Event('input', { bubbles: true }));
            await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
            return performance.now() - started;
          },
          query.slice(0, length),
        );
        times.push(elapsed);
        if (profiler) {
          const { profile } = await profiler.send('Profiler.stop');
          if (elapsed > profileOver)
            console.log(`  ${label}"${query.slice(0, length)}" took ${elapsed.toFixed(0)} ms: ${hottest(profile)}`);
        }
      }
      // Every result drawn (those below the view may come just after the first).
      await page.waitForTimeout(300);
      const hits = await page.getByRole('option').count();
      console.log(
        `${label}search "${query}": per keystroke ${times.map((t) => t.toFixed(0)).join(' ')} ms; worst ${Math.max(...times).toFixed(1)} ms; ${hits} results (load ${load()})`,
      );
    }
  };
  for (let round = 1; round <= rounds; round++) {
    const builds = against
      ? [
          ['this build: ', null],
          ['against: ', against],
        ]
      : [['', null]];
    if (round % 2 === 0) builds.reverse();
    if (rounds > 1) console.log(`round ${round}:`);
    for (const [label, root] of builds) {
      if (against || round > 1) await openSearchOn(root);
      await typeQueries(label);
    }
  }
  const entry = entryPageSize(dist);
  console.log(`entry page before first render: ${(entry.total / 1024).toFixed(1)} kB (Brotli, quality 11)`);
  await browser.close();
} finally {
  service.child.kill('SIGTERM');
  rmSync(dataDir, { recursive: true, force: true });
}
