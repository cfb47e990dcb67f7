// Benchmark: the service as it can be run, in one run so that the ratios compare: one instance on
// SQLite (the default), one instance on PostgreSQL, and three instances on PostgreSQL behind nginx
// with the load balancer configuration the package ships. For each, corvina_stream_bench measures
// the API alone (calls per second and their latency: clients each making the page's calls one
// after another), then 1,000 concurrent reply streams (events lost, the gap between a stream's
// events, the API's latency meanwhile). Every figure is printed with the machine's load average
// beside it. Prints figures; asserts nothing.
//
//   node bench/service/instances.mjs [--build build-test] [--streams 1000] [--api-seconds 10]
//                                    [--api-clients 8] [--only sqlite,postgresql,nginx]
//
// It builds what it needs in the build folder first (corvina-service and the corvina_stream_bench
// target, which a plain build leaves out), so it runs after scripts/build.sh as it is. It needs
// Debian's postgresql-15 and nginx, as the end-to-end tests do (scripts/install-deps.sh); a setup
// whose parts are missing is left out with a message. About five minutes on two idle cores.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { join } from 'node:path';
import { runStreamBench } from './runStreamBench.mjs';

const args = Object.fromEntries(
  process.argv
    .slice(2)
    .reduce((pairs, arg, i, all) => (arg.startsWith('--') ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []),
);
const STREAMS = Number(args.streams ?? 1000);
const API_SECONDS = Number(args['api-seconds'] ?? 10);
const API_CLIENTS = Number(args['api-clients'] ?? 8);
const ONLY = (args.only ?? 'sqlite,postgresql,nginx').split(',');
// The offline responder's pace and the size of a reply, as corvina_stream_bench has them.
const PACE = '30';
const PIECE = '24';
const REPLY_BYTES = 10240;
// Streams through nginx come from this many loopback addresses, as from as many clients: the
// shipped file limits the connections of one client address.
const CLIENT_ADDRESSES = 8;

// The harness reads the build folder when it is first imported.
if (args.build) process.env.CORVINA_BUILD_DIR = args.build;
const { buildDir, Service, migrate, removeQuietly, tempFolder } = await import('../../e2e/harness.mjs');
const { nginxBinary, startBalancer } = await import('../../e2e/balancer.mjs');
const { clusterUrl, createCluster, createDatabase, postgresAvailable, removeCluster } =
  await import('../../e2e/postgres.mjs');

if (!existsSync(join(buildDir, 'CMakeCache.txt'))) {
  console.error(`no build in ${buildDir}: run "bash scripts/build.sh" first (or name the folder with --build)`);
  process.exit(1);
}
const built = spawnSync('cmake', ['--build', buildDir, '--target', 'corvina-service', 'corvina_stream_bench'], {
  stdio: ['ignore', 'ignore', 'inherit'],
});
if (built.status !== 0) process.exit(1);
const benchBinary = join(buildDir, 'service', 'corvina_stream_bench');

// What corvina_stream_bench gives a service it starts itself: every stream is an account of its
// own, and every client shares one address (nginx's, behind the balancer).
const serviceFlags = [
  '--offline-pace-ms',
  PACE,
  '--offline-piece-bytes',
  PIECE,
  '--max-connections-per-address',
  String(STREAMS * 3 + 64),
  '--max-streams',
  String(STREAMS + 64),
  '--free-questions',
  '100',
  '--stream-backlog-bytes',
  String(128 * REPLY_BYTES),
];

const root = tempFolder('corvina-bench-instances-');
let folders = 0;
/** @param {string | undefined} database */
function newService(database) {
  const dataDir = join(root, `data-${++folders}`);
  mkdirSync(dataDir);
  const service = new Service(dataDir, serviceFlags);
  service.database = database;
  return service;
}

/** @type {import('../../e2e/postgres.mjs').Cluster | null} */
let cluster = null;
async function newDatabase() {
  cluster ??= await createCluster();
  const url = clusterUrl(cluster, createDatabase(cluster));
  migrate(url);
  return url;
}

/**
 * @typedef {object} Running
 * @property {string} url where the clients connect
 * @property {InstanceType<typeof Service>[]} services
 * @property {number} addresses loopback addresses the streams come from
 * @property {() => Promise<void>} stop
 */

/** @type {{ key: string, name: string, missing: () => string, start: () => Promise<Running> }[]} */
const setups = [
  {
    key: 'sqlite',
    name: 'one instance, SQLite',
    missing: () => '',
    async start() {
      const service = newService(undefined);
      await service.start();
      return { url: service.origin, services: [service], addresses: 1, stop: () => service.stop() };
    },
  },
  {
    key: 'postgresql',
    name: 'one instance, PostgreSQL',
    missing: () => (postgresAvailable() ? '' : 'PostgreSQL 15 is not installed'),
    async start() {
      const service = newService(await newDatabase());
      await service.start();
      return { url: service.origin, services: [service], addresses: 1, stop: () => service.stop() };
    },
  },
  {
    key: 'nginx',
    name: 'three instances, PostgreSQL, nginx',
    missing: () =>
      [
        postgresAvailable() ? '' : 'PostgreSQL 15 is not installed',
        existsSync(nginxBinary) ? '' : 'nginx is not installed',
      ]
        .filter(Boolean)
        .join(', '),
    async start() {
      const database = await newDatabase();
      const services = [0, 1, 2].map(() => newService(database));
      await Promise.all(services.map((service) => service.start()));
      // Each stream holds a connection from its client and one to its instance.
      const balancer = await startBalancer(
        services.map((service) => service.port),
        { workerConnections: 2 * STREAMS + 1024 },
      );
      return {
        url: balancer.origin,
        services,
        addresses: CLIENT_ADDRESSES,
        async stop() {
          // Why a stream may have failed through nginx: what its error log says, counted.
          const log = balancer.log();
          const counted = [
            'upstream timed out',
            'connect() failed',
            'limiting connections',
            'worker_connections',
            'no live upstreams',
          ]
            .map((what) => `${log.split(what).length - 1} "${what}"`)
            .join(', ');
          console.log(`  nginx's error log: ${counted}`);
          await balancer.stop();
          await Promise.all(services.map((service) => service.stop()));
        },
      };
    },
  },
];

/**
 * Runs corvina_stream_bench against a running setup, its output shown as it comes.
 * @param {Running} running
 * @returns {Promise<string>} its output
 */
function measure(running) {
  return runStreamBench(benchBinary, [
    '--url',
    running.url,
    '--pids',
    running.services.map((service) => service.child?.pid).join(','),
    '--client-addresses',
    String(running.addresses),
    '--streams',
    String(STREAMS),
    '--api-seconds',
    String(API_SECONDS),
    '--api-clients',
    String(API_CLIENTS),
    '--pace',
    PACE,
    '--piece',
    PIECE,
    '--reply-bytes',
    String(REPLY_BYTES),
  ]);
}

/**
 * The figures of one setup, taken from corvina_stream_bench's output.
 * @param {string} out
 */
function figures(out) {
  const number = (/** @type {RegExp} */ pattern) => {
    const match = pattern.exec(out);
    return match ? Number(match[1]) : NaN;
  };
  return {
    apiLoad: number(/API alone.*load average at start ([\d.]+)/),
    callsPerSecond: number(/(\d+) calls\/s/),
    apiP99: number(/calls\/s.*p99 ([\d.]+) ms/),
    streamLoad: number(/concurrent streams.*load average at start ([\d.]+)/),
    expected: number(/events expected (\d+)/),
    lost: number(/received \d+,(?: folded [^,]*,)? lost (\d+)/),
    incomplete: number(/streams without \[DONE\] or with another final reply: (\d+)/),
    gapP99: number(/gap between events, all streams: p50 [\d.]+ ms, p99 ([\d.]+) ms/),
    apiP99Streaming: number(/ordinary API calls meanwhile.*p99 ([\d.]+) ms/),
  };
}

const cores = cpus().length;
console.log(
  `corvina-service setups compared: API for ${API_SECONDS} s by ${API_CLIENTS} clients, then ${STREAMS} concurrent streams` +
    ` (machine load average at the start of the run ${loadavg()
      .map((load) => load.toFixed(2))
      .join(' ')} on ${cores} cores)`,
);
/** @type {{ name: string, result: ReturnType<typeof figures> }[]} */
const results = [];
try {
  for (const setup of setups) {
    if (!ONLY.includes(setup.key)) continue;
    const missing = setup.missing();
    if (missing) {
      console.log(`\n== ${setup.name}: left out (${missing})`);
      continue;
    }
    console.log(`\n== ${setup.name}`);
    const running = await setup.start();
    try {
      results.push({ name: setup.name, result: figures(await measure(running)) });
    } finally {
      await running.stop();
    }
  }
} finally {
  if (cluster) removeCluster(cluster);
  removeQuietly(root);
}

// One line per setup, each figure with the load average at the start of its measurement, and
// the ratios to the first setup.
const base = results[0]?.result;
const ratio = (/** @type {number} */ value, /** @type {number | undefined} */ of) =>
  of === undefined || results.length < 2 ? '' : ` (${(value / of).toFixed(2)}x)`;
// A figure taken with a load average of 1.5 or more is marked LOADED: other work competed for the CPU.
const load = (/** @type {number} */ value) => `[load ${value}${value >= 1.5 ? ', LOADED' : ''}]`;
console.log(`\nSummary (load average at start, one minute, on ${cores} cores, in brackets after each measurement):`);
for (const { name, result } of results) {
  console.log(
    `  ${name.padEnd(36)} API ${result.callsPerSecond} calls/s${ratio(result.callsPerSecond, base?.callsPerSecond)},` +
      ` p99 ${result.apiP99} ms${ratio(result.apiP99, base?.apiP99)} ${load(result.apiLoad)};` +
      ` ${STREAMS} streams: ${result.lost} of ${result.expected} events lost, ${result.incomplete} incomplete,` +
      ` gap p99 ${result.gapP99} ms${ratio(result.gapP99, base?.gapP99)},` +
      ` API p99 meanwhile ${result.apiP99Streaming} ms ${load(result.streamLoad)}`,
  );
}
