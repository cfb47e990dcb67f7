// A PostgreSQL 15 cluster of Debian's packages in a temporary folder, on a free loopback port:
// one per test run (see e2e/postgresSetup.ts), shared by the suites, each service in a database
// of its own. The cluster trusts local connections; it listens on 127.0.0.1 only.
import { execFileSync, spawnSync } from 'node:child_process';
import { chownSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir, userInfo } from 'node:os';
import { join } from 'node:path';

/** The cluster of this run (set by e2e/postgresSetup.ts for CORVINA_SERVICE_ENGINE=postgresql), or null. */
/** @type {Cluster | null} */
export const postgres = process.env.CORVINA_TEST_POSTGRES ? JSON.parse(process.env.CORVINA_TEST_POSTGRES) : null;
export const engine = postgres ? 'postgresql' : 'sqlite';

export const postgresBin = '/usr/lib/postgresql/15/bin';

/** @typedef {{ dir: string, port: number }} Cluster */

const asRoot = userInfo().uid === 0;

// Runs a PostgreSQL program as the postgres user (initdb refuses root), or as ourselves.
/** @param {string} program @param {string[]} args @returns {string} */
function runAsOwner(program, args) {
  const [command, commandArgs] = asRoot
    ? ['runuser', ['-u', 'postgres', '--', join(postgresBin, program), ...args]]
    : [join(postgresBin, program), args];
  const result = spawnSync(command, commandArgs, { encoding: 'utf8' });
  if (result.status !== 0)
    throw new Error(`${program} ${args.join(' ')} failed (${result.status}): ${result.stderr}${result.stdout}`);
  return result.stdout;
}

export function postgresAvailable() {
  return existsSync(join(postgresBin, 'initdb'));
}

/** @returns {Promise<number>} */
async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = /** @type {import('node:net').AddressInfo} */ (server.address());
      server.close(() => resolve(port));
    });
  });
}

/** @returns {Promise<Cluster>} */
export async function createCluster() {
  const dir = mkdtempSync(join(tmpdir(), 'corvina-postgres-'));
  if (asRoot) chownSync(dir, Number(execFileSync('id', ['-u', 'postgres']).toString()), 0);
  runAsOwner('initdb', ['-D', dir, '-A', 'trust', '-U', 'postgres', '-E', 'UTF8', '--no-locale']);
  const cluster = { dir, port: await freePort() };
  startCluster(cluster);
  return cluster;
}

/** @param {Cluster} cluster */
export function startCluster({ dir, port }) {
  // fsync stays on: the kill -9 tests count on committed rows surviving.
  const options = `-k ${dir} -c listen_addresses=127.0.0.1 -p ${port} -c max_connections=200`;
  runAsOwner('pg_ctl', ['-D', dir, '-o', options, '-l', join(dir, 'server.log'), '-w', 'start']);
}

// `fast` ends the connections (as a restart does); `immediate` as a crash would.
/** @param {Cluster} cluster @param {'fast' | 'immediate'} [mode] */
export function stopCluster({ dir }, mode = 'fast') {
  runAsOwner('pg_ctl', ['-D', dir, '-m', mode, '-w', 'stop']);
}

/** @param {Cluster} cluster */
export function removeCluster(cluster) {
  try {
    stopCluster(cluster, 'immediate');
  } catch {
    // already stopped
  }
  rmSync(cluster.dir, { recursive: true, force: true });
}

/** @param {Cluster} cluster @param {string} [database] */
export function clusterUrl({ port }, database = 'postgres') {
  return `postgresql://postgres@127.0.0.1:${port}/${database}`;
}

// Runs SQL through psql against a database of the cluster and returns its unaligned output.
/** @param {Cluster} cluster @param {string} sql @param {string} [database] */
export function psql(cluster, sql, database = 'postgres') {
  const result = spawnSync(
    join(postgresBin, 'psql'),
    ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-d', clusterUrl(cluster, database), '-c', sql],
    { encoding: 'utf8' },
  );
  if (result.status !== 0) throw new Error(`psql failed: ${result.stderr}`);
  return result.stdout.trim();
}

let databases = 0;
// A new, empty database of the cluster; its name is unique in this test run.
/** @param {Cluster} cluster */
export function createDatabase(cluster) {
  const name = `corvina_${process.pid}_${++databases}`;
  psql(cluster, `CREATE DATABASE ${name}`);
  return name;
}
