// Start-up and idle memory of the shell against a bare WebKitGTK host on a trivial page.
// Prints figures; asserts nothing. Run under a display: bash bench/shell/run.sh
//
// Both programs are launched the same way: WebKitWebDriver starts each with "--automation"
// (it only forks the binary), and the clock runs from just before the session is asked for.
// Times, all from launch:
// - first contentful paint, as the engine records it (performance.timeOrigin + the paint entry);
// - composer ready (the shell only): the app has mounted (its "app-mounted" mark) and the
//   question box takes typed text, checked by typing into it through WebDriver.
// Each program runs once on a fresh profile (its first start: empty data and cache folders,
// Mesa's shader cache included) and then RUNS times on that same profile (later starts); the
// medians are of the later starts. The shell talks to the stand-in service on its compiled-in
// port, as a user's would. Memory: PSS and RSS of the program and all its WebKit processes
// after IDLE_SECONDS idle.
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  buildDir,
  compiledInPort,
  makeProfile,
  removeQuietly,
  Service,
  ShellSession,
  shellBinary,
  sleep,
  tempFolder,
} from '../../e2e/harness.mjs';

const runs = Number(process.env.RUNS ?? 5);
const idleSeconds = Number(process.env.IDLE_SECONDS ?? 5);
// Built by run.sh.
const bareHost = join(buildDir, 'bench', 'bare_host');

let polledReady = false;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const load = () =>
  loadavg()
    .map((x) => x.toFixed(2))
    .join(' ');

// Each program keeps its profile for its later starts; Mesa's shader cache in it too, as a user's.
const profile = () => makeProfile({ prefix: 'corvina-bench-', shaderCache: true });

// WebKit's helper processes may still write their caches for a moment after exit.
const removeLater = (profile) => setTimeout(() => profile.remove(), 3000);

/** PSS and RSS in kB of a process and every process below it. */
export function treeMemory(root) {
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
  let pss = 0;
  let rss = 0;
  const each = [];
  for (const pid of members) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] ?? 0);
      // PSS split: the process's own memory, and pages of mapped files (libraries, fonts) and shared memory.
      const one = {
        pss: field('Pss'),
        rss: field('Rss'),
        anon: field('Pss_Anon'),
        file: field('Pss_File'),
        shmem: field('Pss_Shmem'),
      };
      pss += one.pss;
      rss += one.rss;
      each.push({ name: readFileSync(`/proc/${pid}/comm`, 'utf8').trim(), ...one });
    } catch {
      // The process ended while the list was read.
    }
  }
  return { pss, rss, processes: members.length, each };
}

const paintScript = `
  const done = arguments[0];
  const report = (e) => done(performance.timeOrigin + e.startTime);
  const found = performance.getEntriesByName('first-contentful-paint')[0];
  if (found) report(found);
  else new PerformanceObserver((list, obs) => {
    const e = list.getEntriesByName('first-contentful-paint')[0];
    if (e) { obs.disconnect(); report(e); }
  }).observe({ type: 'paint', buffered: true });`;

async function measure(binary, env, startAddress, app) {
  const program = await ShellSession.start(env, binary);
  const launched = program.launchedAt;
  const call = (method, path, body) => program.command(method, path, body);
  const execute = (script) => program.execute(script);
  while ((await call('GET', '/url')) !== startAddress || (await execute('return document.readyState')) !== 'complete') {
    await sleep(20);
  }
  const paint = (await call('POST', '/execute/async', { script: paintScript, args: [] })) - launched;
  let ready = NaN;
  if (app) {
    // The app marks its mount; a build without the mark (an older one, for comparison) is
    // read by polling for its question box, which can only be later than the truth.
    let mounted = null;
    while (!mounted) {
      mounted = await execute(
        `const m = performance.getEntriesByName('app-mounted')[0];
         if (m) return performance.timeOrigin + m.startTime;
         return document.querySelector('textarea[aria-label="问题"]') ? -Date.now() : null`,
      );
      if (!mounted) await sleep(20);
    }
    if (mounted < 0) polledReady = true;
    ready = Math.abs(mounted) - launched;
    // The question box of the app (not the drawn one) takes text as typing inserts it. The text
    // replaces what it holds: the draft an earlier run left in this profile.
    const typed = await execute(`
      const box = document.querySelector('textarea[aria-label="问题"]');
      box.focus();
      box.select();
      document.execCommand('insertText', false, 'ok');
      return box.disabled ? 'disabled' : box.value;`);
    if (typed !== 'ok') throw new Error(`the question box did not take the text: ${JSON.stringify(typed)}`);
  }
  await sleep(idleSeconds * 1000);
  const memory = treeMemory(program.shellPid());
  await program.close();
  await sleep(500);
  return { paint, ready, memory };
}

// The shell talks to the service at the port compiled in, as a user's would.
async function startService() {
  const dir = tempFolder('corvina-bench-service-');
  const service = new Service(dir, ['--dev', '--free-questions', '1000']);
  await service.start(compiledInPort()).catch((error) => {
    throw new Error(`the service did not start: is port ${compiledInPort()} busy? ${error.message}`);
  });
  return {
    stop: async () => {
      await service.stop();
      removeLater({ remove: () => removeQuietly(dir) });
    },
  };
}

/** Both programs, each on its own profile, with the environment changed by `extra` (undefined: removed). */
async function compare(title, extra) {
  const shellProfile = profile();
  const bareProfile = profile();
  for (const env of [shellProfile.env, bareProfile.env]) {
    for (const [name, value] of Object.entries(extra)) {
      if (value === undefined) delete env[name];
      else env[name] = value;
    }
  }
  const shell = [];
  const bare = [];
  try {
    for (let i = 0; i <= runs; i++) {
      bare.push(await measure(bareHost, bareProfile.env, 'about:blank', false));
      shell.push(await measure(shellBinary, shellProfile.env, 'app://localhost', true));
    }
  } finally {
    removeLater(shellProfile);
    removeLater(bareProfile);
  }
  const [shellFirst, ...shellLater] = shell;
  const [bareFirst, ...bareLater] = bare;
  const ms = (x) => `${x.toFixed(0).padStart(5)} ms`;
  const mb = (kb) => `${(kb / 1024).toFixed(0).padStart(4)} MB`;
  const figures = (results) => ({
    paint: median(results.map((r) => r.paint)),
    ready: median(results.map((r) => r.ready)),
    pss: median(results.map((r) => r.memory.pss)),
    rss: median(results.map((r) => r.memory.rss)),
    processes: results[0].memory.processes,
  });
  const s = figures(shellLater);
  const b = figures(bareLater);
  console.log(`${title} (load ${load()})`);
  console.log(`  later starts, median of ${runs}; first contentful paint and composer ready from launch`);
  console.log(
    `  corvina (app://localhost)           FCP ${ms(s.paint)}   composer ready ${ms(s.ready)}   idle PSS ${mb(s.pss)}  RSS ${mb(s.rss)} (${s.processes} processes)`,
  );
  console.log(
    `  bare WebKitGTK host (trivial page)  FCP ${ms(b.paint)}                           idle PSS ${mb(b.pss)}  RSS ${mb(b.rss)} (${b.processes} processes)`,
  );
  console.log(
    `  ratio corvina / bare: FCP ${(s.paint / b.paint).toFixed(2)}x (goal <= 1.1), composer ready / bare FCP ${(s.ready / b.paint).toFixed(2)}x (goal < 1.5), idle PSS ${(s.pss / b.pss).toFixed(2)}x (goal <= 1.35), idle RSS ${(s.rss / b.rss).toFixed(2)}x`,
  );
  console.log(
    `  all runs, FCP ms: corvina ${shellLater.map((r) => r.paint.toFixed(0)).join(' ')} | bare ${bareLater.map((r) => r.paint.toFixed(0)).join(' ')}`,
  );
  console.log(
    `  first start (fresh profile): corvina FCP ${ms(shellFirst.paint)}, composer ready ${ms(shellFirst.ready)} | bare FCP ${ms(bareFirst.paint)}`,
  );
}

async function main() {
  console.log(`load average at start: ${load()}`);
  const service = await startService();
  try {
    // Both programs with the same rendering settings: the engine's choice, then drawing on the processor.
    await compare('rendering as the engine chooses (WEBKIT_SKIA_ENABLE_CPU_RENDERING unset)', {
      WEBKIT_SKIA_ENABLE_CPU_RENDERING: undefined,
    });
    await compare('rendering on the processor (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1)', {
      WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1',
    });
  } finally {
    await service.stop();
  }
  if (polledReady) console.log('(this build has no "app-mounted" mark: composer ready was read by polling)');
  console.log(`load average at end: ${load()}`);
}

if (import.meta.url === `file://${process.argv[1]}`) {
  mkdirSync(tmpdir(), { recursive: true });
  await main();
}
