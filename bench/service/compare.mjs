// Benchmark: two builds of corvina-service side by side on a shared machine. Rounds alternate A
// and B (A, B, A, B, ...) at each stream count, every round a fresh service on SQLite measured by
// corvina_stream_bench, so that load that comes and goes falls on both alike. Prints each round's
// figures with the load average at its start, then per stream count the median of each figure
// for A and B and the ratio B/A. Times move with the load; on a busy machine read the ratios, and
// with --callgrind N the instructions each build runs for N streams of 3 kB replies under
// valgrind's callgrind (user space, the whole run: start, sign-ins, questions and streams), which
// the load does not move. It also holds the ordinary API calls the benchmark makes while the
// streams run, as many as the run is long: a build that streams more slowly under callgrind makes
// more of them. Prints figures; asserts nothing.
//
//   node bench/service/compare.mjs --a OLD_BINARY [--b NEW_BINARY] [--streams 500,500,1000]
//                                  [--build build-test] [--reply-bytes 10240] [--callgrind 100]
//
// --streams lists the rounds' stream counts: each count as often as it is listed, each time once
// A and once B. --b defaults to the corvina-service of the build folder (built first, with
// corvina_stream_bench).
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { runStreamBench } from './runStreamBench.mjs';

const args = Object.fromEntries(
  process.argv
    .slice(2)
    .reduce((pairs, arg, i, all) => (arg.startsWith('--') ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []),
);
if (!args.a) {
  console.error('usage: node bench/service/compare.mjs --a OLD_BINARY [--b NEW_BINARY] [--streams 500,500,1000]');
  process.exit(2);
}
if (args.build) process.env.CORVINA_BUILD_DIR = args.build;
const { buildDir } = await import('../../e2e/harness.mjs');
const built = spawnSync('cmake', ['--build', buildDir, '--target', 'corvina-service', 'corvina_stream_bench'], {
  stdio: ['ignore', 'ignore', 'inherit'],
});
if (built.status !== 0) process.exit(1);
const benchBinary = join(buildDir, 'service', 'corvina_stream_bench');
const binaries = { A: String(args.a), B: String(args.b ?? join(buildDir, 'service', 'corvina-service')) };
for (const binary of Object.values(binaries)) {
  if (!existsSync(binary)) {
    console.error(`no such binary: ${binary}`);
    process.exit(1);
  }
}
const rounds = String(args.streams ?? '500,500,1000')
  .split(',')
  .map(Number);
const replyBytes = String(args['reply-bytes'] ?? 10240);
const callgrindStreams = Number(args.callgrind ?? 0);

/**
 * One measurement of one binary; its output passes through as it comes.
 * @param {string} binary
 * @param {number} streams
 * @param {string} [bytes] the size of a reply
 * @returns {Promise<string>}
 */
function measure(binary, streams, bytes = replyBytes) {
  return runStreamBench(benchBinary, [binary, '--streams', String(streams), '--reply-bytes', bytes]);
}

// The figures compared, as corvina_stream_bench prints them; lower is better for each.
const figures = [
  { key: 'firstP50', name: 'first event p50 ms', pattern: /first event after (\d+) ms \(p50\)/ },
  { key: 'firstMax', name: 'first event max ms', pattern: /first event after \d+ ms \(p50\), (\d+) ms \(max\)/ },
  { key: 'gapP99', name: 'gap p99 ms', pattern: /gap between events, all streams: p50 [\d.]+ ms, p99 ([\d.]+) ms/ },
  { key: 'gapMax', name: 'gap max ms', pattern: /gap between events, all streams: .*max ([\d.]+) ms/ },
  { key: 'apiP99', name: 'API p99 while streaming ms', pattern: /ordinary API calls meanwhile.*p99 ([\d.]+) ms/ },
  { key: 'cpuPerEvent', name: 'service CPU us/event', pattern: /service CPU: .*, ([\d.]+) us per event/ },
  { key: 'bytesPerStream', name: 'MB sent per stream', pattern: /bytes per stream: ([\d.]+) MB/ },
  { key: 'lost', name: 'events lost', pattern: /, lost (\d+)/ },
  {
    key: 'incomplete',
    name: 'streams incomplete',
    pattern: /streams without \[DONE\] or with another final reply: (\d+)/,
  },
];

/** @param {string} out */
function read(out) {
  /** @type {Record<string, number>} */
  const found = {};
  for (const { key, pattern } of figures) {
    const match = pattern.exec(out);
    found[key] = match ? Number(match[1]) : NaN;
  }
  found.load = Number(/concurrent streams.*load average at start ([\d.]+)/.exec(out)?.[1] ?? NaN);
  return found;
}

/** @param {number[]} values */
function median(values) {
  const sorted = values.filter((v) => !Number.isNaN(v)).sort((x, y) => x - y);
  if (sorted.length === 0) return NaN;
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

/**
 * The instructions a binary runs under callgrind for `streams` streams of 3 kB replies, from the
 * start of the service to its end.
 * @param {string} binary
 * @param {number} streams
 */
async function instructions(binary, streams) {
  const folder = mkdtempSync(join(tmpdir(), 'corvina-callgrind-'));
  try {
    const counts = join(folder, 'callgrind.out');
    // corvina_stream_bench starts the program it is given with the service's flags.
    const wrapper = join(folder, 'service.sh');
    const quote = (/** @type {string} */ text) => `'${text.replaceAll("'", "'\\''")}'`;
    writeFileSync(
      wrapper,
      `#!/bin/sh\nexec valgrind --tool=callgrind --callgrind-out-file=${quote(counts)} ${quote(binary)} "$@"\n`,
      { mode: 0o755 },
    );
    await measure(wrapper, streams, '3000');
    return Number(/^summary: (\d+)/m.exec(readFileSync(counts, 'utf8'))?.[1] ?? NaN);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

const cores = cpus().length;
console.log(
  `corvina-service, two builds alternating: A ${binaries.A}, B ${binaries.B}; rounds at ${rounds.join(', ')} ` +
    `streams (load average at the start ${loadavg()
      .map((load) => load.toFixed(2))
      .join(' ')} on ${cores} cores)`,
);
/** @type {{ streams: number, which: 'A' | 'B', result: Record<string, number> }[]} */
const results = [];
for (const [round, streams] of rounds.entries()) {
  for (const which of /** @type {const} */ (['A', 'B'])) {
    console.log(`\n== round ${round + 1}, ${streams} streams, ${which}`);
    results.push({ streams, which, result: read(await measure(binaries[which], streams)) });
  }
}

/** @type {Record<'A' | 'B', number>} */
const counted = { A: NaN, B: NaN };
if (callgrindStreams > 0) {
  if (spawnSync('valgrind', ['--version']).status !== 0) {
    console.log('\nvalgrind is not installed: no instruction counts');
  } else {
    for (const which of /** @type {const} */ (['A', 'B'])) {
      console.log(`\n== ${callgrindStreams} streams of 3 kB replies under callgrind, ${which}`);
      counted[which] = await instructions(binaries[which], callgrindStreams);
    }
  }
}

// A figure taken at a load average of 1.5 or more is marked: other work competed for the CPU.
const loadNote = (/** @type {number} */ load) => `load ${load}${load >= 1.5 ? ' LOADED' : ''}`;
console.log(`\nEach round (load average over one minute at its start, ${cores} cores):`);
for (const { streams, which, result } of results) {
  console.log(
    `  ${String(streams).padStart(5)} ${which}: ` +
      figures.map(({ key }) => `${key} ${result[key]}`).join(', ') +
      ` [${loadNote(result.load)}]`,
  );
}
for (const streams of [...new Set(rounds)]) {
  const of = (/** @type {'A' | 'B'} */ which) => results.filter((r) => r.streams === streams && r.which === which);
  const loads = results.filter((r) => r.streams === streams).map((r) => r.result.load);
  console.log(
    `\n${streams} streams, medians of ${of('A').length} rounds each (loads ${loads.join(', ')}):` +
      `\n  ${'figure'.padEnd(30)} ${'A'.padStart(10)} ${'B'.padStart(10)}    B/A`,
  );
  for (const { key, name } of figures) {
    const a = median(of('A').map((r) => r.result[key]));
    const b = median(of('B').map((r) => r.result[key]));
    const ratio = a > 0 ? (b / a).toFixed(3) : '-';
    const shown = (/** @type {number} */ value) => String(Math.round(value * 100) / 100).padStart(10);
    console.log(`  ${name.padEnd(30)} ${shown(a)} ${shown(b)}  ${ratio}`);
  }
}
if (callgrindStreams > 0) {
  console.log(
    `\nInstructions under callgrind, ${callgrindStreams} streams of 3 kB replies, the whole run (user space, ` +
      `not moved by the load): A ${(counted.A / 1e6).toFixed(1)} M, B ${(counted.B / 1e6).toFixed(1)} M, ` +
      `B/A ${(counted.B / counted.A).toFixed(3)}`,
  );
}
