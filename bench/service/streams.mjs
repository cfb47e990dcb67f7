// Benchmark: many concurrent reply streams from the offline responder, and API latency under
// that load. Prints figures; asserts nothing.
//
//   node bench/service/streams.mjs [--streams 500] [--pace 30] [--build build-svc]
// (--build names the build folder, as CORVINA_BUILD_DIR does; default build-test)
import { rmSync } from 'node:fs';
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';

import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

if (!isMainThread) {
  // API probe: four loops of ordinary calls until told to stop; answers the latencies.
  const { port, probeTargets } = workerData;
  const agent = new http.Agent({ keepAlive: true });
  let loading = true;
  parentPort.once('message', () => (loading = false));
  const latencies = [];
  const call = (path, token) =>
    new Promise((resolve, reject) => {
      http
        .get(
          {
            host: '127.0.0.1',
            port,
            path: `/api/tessera${path}`,
            agent,
            headers: { Authorization: `Bearer ${token}` },
          },
          (res) => {
            let text = '';
            res.on('data', (c) => (text += c));
            res.on('end', () => resolve(JSON.parse(text)));
          },
        )
        .on('error', reject);
    });
  await Promise.all(
    probeTargets.map(async ({ token, conversation }) => {
      const paths = [
        '/user/info',
        '/recharge/info',
        '/conversations',
        `/messages?conversation_id=${conversation}`,
        '/roles?type=public',
      ];
      for (let n = 0; loading; n++) {
        const t0 = performance.now();
        const answer = await call(paths[n % paths.length], token);
        latencies.push(performance.now() - t0);
        if (answer.code !== 0) throw new Error(`API call failed: ${answer.message}`);
        await new Promise((r) => setTimeout(r, 5));
      }
    }),
  );
  agent.destroy();
  parentPort.postMessage(latencies);
  process.exit(0);
}

const args = Object.fromEntries(
  process.argv
    .slice(2)
    .reduce((pairs, arg, i, all) => (arg.startsWith('--') ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []),
);
const STREAMS = Number(args.streams ?? 500);
const PACE = Number(args.pace ?? 30);
const agent = new http.Agent({ keepAlive: true, maxSockets: Infinity });

async function start() {
  // The harness reads the build folder when it is first imported.
  if (args.build) process.env.CORVINA_BUILD_DIR = args.build;
  const { Service, tempFolder } = await import('../../e2e/harness.mjs');
  const dataDir = tempFolder('corvina-bench-');
  const service = new Service(dataDir, [
    '--offline-pace-ms',
    String(PACE),
    '--max-connections-per-address',
    String(STREAMS * 3 + 64),
    '--max-streams',
    String(STREAMS + 64),
  ]);
  await service.start();
  return { service, child: service.child, port: service.port, dataDir };
}

function request(port, method, path, body, token) {
  return new Promise((resolve, reject) => {
    const data = body ? JSON.stringify(body) : undefined;
    const req = http.request(
      {
        host: '127.0.0.1',
        port,
        method,
        path: `/api/tessera${path}`,
        agent,
        headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (c) => (text += c));
        res.on('end', () => resolve(JSON.parse(text)));
      },
    );
    req.on('error', reject);
    req.end(data);
  });
}

// Reads one SSE stream; records the arrival time of each event.
function stream(port, token) {
  return new Promise((resolve, reject) => {
    const result = { times: [], contents: 0, done: false, broken: false, last: '' };
    const req = http.get(
      { host: '127.0.0.1', port, path: `/api/tessera/chatapi/stream?token=${token}`, agent: false },
      (res) => {
        let buffer = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => {
          const now = performance.now();
          buffer += chunk;
          let end;
          while ((end = buffer.indexOf('\n\n')) >= 0) {
            const block = buffer.slice(0, end);
            buffer = buffer.slice(end + 2);
            const data = block
              .split('\n')
              .filter((l) => l.startsWith('data:'))
              .map((l) => l.slice(l.startsWith('data: ') ? 6 : 5))
              .join('\n');
            if (data === '[DONE]') {
              result.done = true;
              continue;
            }
            if (data === '') continue; // the retry hint, a keep-alive comment
            const event = JSON.parse(data);
            if (!event.content.startsWith(result.last)) result.broken = true;
            result.last = event.content;
            result.times.push(now);
            result.contents++;
          }
        });
        res.on('end', () => resolve(result));
      },
    );
    req.on('error', reject);
  });
}

// CPU seconds the service has used (user + system), from /proc.
function cpuSeconds(pid) {
  if (!pid) return NaN;
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

// --attach PORT measures a service that is already running (for profiling it); otherwise one is started.
const { service, child, port, dataDir } = args.attach
  ? { service: null, child: null, port: Number(args.attach), dataDir: null }
  : await start();
try {
  // Reference: one stream on an idle service gives the number of events every reply has.
  const refUser = await request(port, 'POST', '/user/login', { platform: 'fingerprint', fingerprint: 'bench-ref' });
  const refAsk = await request(
    port,
    'POST',
    '/chatapi/text',
    { content: '基准测试的问题', model: 'gpt-3.5-turbo' },
    refUser.data.token,
  );
  const reference = await stream(port, refAsk.data.token);

  const users = await Promise.all(
    Array.from({ length: STREAMS }, (_, i) =>
      request(port, 'POST', '/user/login', { platform: 'fingerprint', fingerprint: `bench-${i}` }),
    ),
  );
  const asks = await Promise.all(
    users.map((u) =>
      request(port, 'POST', '/chatapi/text', { content: '基准测试的问题', model: 'gpt-3.5-turbo' }, u.data.token),
    ),
  );

  // The API probe runs on its own thread, so its timings are not delayed by this thread's
  // parsing of thousands of stream events.
  const probeTargets = [0, 1, 2, 3].map((i) => ({
    token: users[i].data.token,
    conversation: asks[i].data.conversation_id,
  }));
  const prober = new Worker(new URL(import.meta.url), { workerData: { port, probeTargets } });
  const probeResult = new Promise((resolve, reject) => {
    prober.once('message', resolve);
    prober.once('error', reject);
  });
  await new Promise((r) => prober.once('online', r));

  const cpu0 = cpuSeconds(child?.pid);
  const load0 = loadavg()[0];
  const t0 = performance.now();
  const running = asks.map((a) => stream(port, a.data.token));
  const results = await Promise.all(running);
  prober.postMessage('stop');
  const apiLatencies = await probeResult;
  const elapsed = performance.now() - t0;
  const cpuUsed = cpuSeconds(child?.pid) - cpu0;

  const gaps = [];
  let events = 0;
  let lost = 0;
  let incomplete = 0;
  let broken = 0;
  for (const r of results) {
    events += r.contents;
    lost += Math.max(0, reference.contents - r.contents);
    if (!r.done || r.last !== reference.last) incomplete++;
    if (r.broken) broken++;
    for (let i = 1; i < r.times.length; i++) gaps.push(r.times[i] - r.times[i - 1]);
  }
  gaps.sort((a, b) => a - b);
  apiLatencies.sort((a, b) => a - b);

  console.log(
    `corvina-service reply streams benchmark (${STREAMS} concurrent streams, offline responder, pace ${PACE} ms)`,
  );
  console.log(`  events per reply (idle reference): ${reference.contents}`);
  console.log(`  events received: ${events} of ${reference.contents * STREAMS}; events lost: ${lost}`);
  console.log(`  streams without [DONE] or with a different final reply: ${incomplete}; non-cumulative: ${broken}`);
  console.log(`  wall time for all streams: ${(elapsed / 1000).toFixed(2)} s`);
  console.log(
    `  gap between events: p50 ${fmt(pct(gaps, 50))}, p99 ${fmt(pct(gaps, 99))}, max ${fmt(gaps[gaps.length - 1])}`,
  );
  console.log(
    `  service CPU while streaming: ${cpuUsed.toFixed(2)} s (${((cpuUsed / (elapsed / 1000)) * 100).toFixed(0)}% of one core; ${((cpuUsed * 1e6) / events).toFixed(0)} µs per event)`,
  );
  console.log(
    `  machine load average at start: ${load0.toFixed(2)} on ${(await import('node:os')).cpus().length} cores (other work competes for the CPU)`,
  );
  console.log(
    `  other API calls under load (${apiLatencies.length} calls): p50 ${fmt(pct(apiLatencies, 50))}, p99 ${fmt(pct(apiLatencies, 99))}, max ${fmt(apiLatencies[apiLatencies.length - 1])}`,
  );
} finally {
  agent.destroy();
  if (service) {
    await service.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
}
