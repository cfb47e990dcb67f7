// Start to first paint, and idle memory, of the shell against a bare WebKitGTK host.
// Prints figures; asserts nothing. Run under a display: bash bench/shell/run.sh
//
// Both programs are timed from just before they are launched (the shell through
// WebKitWebDriver, which only forks it) to the page's first contentful paint as the engine
// records it (performance.timeOrigin + the paint entry), so both include process start, GTK
// and WebKit start-up and the page load. Memory: the PSS of the program and all of its WebKit
// processes after it has sat idle for a few seconds.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const runs = Number(process.env.RUNS ?? 5);
const idleSeconds = Number(process.env.IDLE_SECONDS ?? 5);
const shellBinary = process.argv[2];
const bareHost = process.argv[3];

// WebKit's helper processes may still write their shader cache for a moment after exit.
const removeLater = (dir) =>
  setTimeout(() => {
    try {
      rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch {
      // A folder left in /tmp is no reason to fail the benchmark.
    }
  }, 3000);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function profile() {
  const dir = mkdtempSync(join(tmpdir(), 'corvina-bench-'));
  return { dir, env: { ...process.env, XDG_DATA_HOME: join(dir, 'data'), XDG_CACHE_HOME: join(dir, 'cache') } };
}

function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// PSS in kB of a process and every process below it.
function treePss(root) {
  const parent = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(entry), Number(fields[1]));
    } catch {
      // The process ended while the list was read.
    }
  }
  const members = [root];
  for (let i = 0; i < members.length; i++) {
    for (const [pid, ppid] of parent) if (ppid === members[i]) members.push(pid);
  }
  let total = 0;
  for (const pid of members) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      total += Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
    } catch {
      // The process ended while the list was read.
    }
  }
  return { kb: total, processes: members.length };
}

const paintScript = `
  const done = arguments[0];
  const report = (e) => done({
    paint: performance.timeOrigin + e.startTime,
    loaded: performance.timeOrigin + (performance.getEntriesByType('navigation')[0]?.loadEventEnd ?? 0),
  });
  const found = performance.getEntriesByName('first-contentful-paint')[0];
  if (found) report(found);
  else new PerformanceObserver((list, obs) => {
    const e = list.getEntriesByName('first-contentful-paint')[0];
    if (e) { obs.disconnect(); report(e); }
  }).observe({ type: 'paint', buffered: true });`;

async function measureShell() {
  const { dir, env } = profile();
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: 'ignore' });
  const base = `http://127.0.0.1:${port}`;
  for (;;) {
    try {
      if ((await fetch(`${base}/status`)).ok) break;
    } catch {
      // Not listening yet.
    }
    await sleep(20);
  }
  const start = Date.now();
  const created = await (
    await fetch(`${base}/session`, {
      method: 'POST',
      body: JSON.stringify({
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: shellBinary, args: ['--automation'] } } },
      }),
    })
  ).json();
  const session = created.value.sessionId;
  const call = async (method, path, body) =>
    (await (await fetch(`${base}/session/${session}${path}`, { method, body: body && JSON.stringify(body) })).json())
      .value;
  // The shell loads app://localhost by itself at start; wait for that document.
  while (
    (await call('GET', '/url')) !== 'app://localhost' ||
    (await call('POST', '/execute/sync', { script: 'return document.readyState', args: [] })) !== 'complete'
  ) {
    await sleep(20);
  }
  const times = await call('POST', '/execute/async', { script: paintScript, args: [] });
  const shellPid = Number(
    execFileSync('ps', ['-o', 'pid=', '--ppid', String(driver.pid)], { encoding: 'utf8' })
      .trim()
      .split('\n')[0],
  );
  await sleep(idleSeconds * 1000);
  const memory = treePss(shellPid);
  await call('DELETE', '');
  driver.kill();
  await sleep(500);
  removeLater(dir);
  return { paint: times.paint - start, loaded: times.loaded - start, memory };
}

async function measureBare() {
  const { dir, env } = profile();
  const start = Date.now();
  const child = spawn(bareHost, ['--stay', String(idleSeconds + 2)], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const line = await new Promise((resolve) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.split('\n')[0]);
    });
  });
  const times = JSON.parse(line);
  await sleep(idleSeconds * 1000);
  const memory = treePss(child.pid);
  await new Promise((resolve) => child.once('exit', resolve));
  removeLater(dir);
  return { paint: times.paint - start, loaded: times.loaded - start, memory };
}

const shell = [];
const bare = [];
for (let i = 0; i < runs; i++) {
  bare.push(await measureBare());
  shell.push(await measureShell());
}
const row = (name, results) => {
  const paint = median(results.map((r) => r.paint));
  const loaded = median(results.map((r) => r.loaded));
  const pss = median(results.map((r) => r.memory.kb)) / 1024;
  const processes = results[0].memory.processes;
  console.log(
    `${name.padEnd(34)} first paint ${paint.toFixed(0).padStart(5)} ms   load end ${loaded.toFixed(0).padStart(5)} ms   idle PSS ${pss.toFixed(0).padStart(4)} MB (${processes} processes)`,
  );
  return { paint, pss };
};
console.log(`median of ${runs} runs, launch to first contentful paint; PSS after ${idleSeconds} s idle`);
const s = row('corvina (embedded page, app://)', shell);
const b = row('bare WebKitGTK host (trivial page)', bare);
console.log(
  `ratio shell / bare: first paint ${(s.paint / b.paint).toFixed(2)}x, idle PSS ${(s.pss / b.pss).toFixed(2)}x`,
);
console.log(
  `all runs, first paint ms: shell ${shell.map((r) => r.paint.toFixed(0)).join(' ')} | bare ${bare.map((r) => r.paint.toFixed(0)).join(' ')}`,
);
