// Debian's nginx as the load balancer in front of several service instances, with the
// configuration the service package ships (packaging/service/nginx.conf): started as an
// unprivileged user in a temporary folder that holds all its files, listening on a free loopback
// port, killed when the test process exits. Only the instances' ports and nginx's own address
// differ from the shipped file.
import { spawnSync } from 'node:child_process';
import { chownSync, readFileSync, writeFileSync } from 'node:fs';
import { userInfo } from 'node:os';
import { join } from 'node:path';
import { freePort, removeQuietly, repoRoot, spawnProgram, stopProcess, tempFolder, whenReady } from './harness.mjs';

export const nginxBinary = '/usr/sbin/nginx';
export const shippedSite = join(repoRoot, 'packaging', 'service', 'nginx.conf');

// Root hands nginx to "nobody"; anyone else runs it as themselves.
const asRoot = userInfo().uid === 0;
const NOBODY = 65534;

/**
 * The shipped site (or `shipped`, the text of an installed copy) with the instances at
 * 127.0.0.1:`ports` in every upstream block and nginx listening on 127.0.0.1:`listen`; throws
 * when the file no longer has the lines this replaces.
 * @param {number[]} ports
 * @param {number} listen
 * @param {string} [shipped]
 */
export function balancerSite(ports, listen, shipped = readFileSync(shippedSite, 'utf8')) {
  let upstreams = 0;
  const site = shipped
    .replace(
      /^(\s*)server 127\.0\.0\.1:8421( [^;\n]*)?;\n(?:\s*server 127\.0\.0\.1:842\d[^;\n]*;\n)*/gm,
      (_all, indent, options) => {
        upstreams += 1;
        return ports.map((port) => `${indent}server 127.0.0.1:${port}${options ?? ''};\n`).join('');
      },
    )
    .replace(/^(\s*)listen 80;\n\s*listen \[::\]:80;\n/m, (_all, indent) => `${indent}listen 127.0.0.1:${listen};\n`);
  if (upstreams !== 2 || !site.includes(`listen 127.0.0.1:${listen};`))
    throw new Error(`${shippedSite} no longer lists the instances or the address as this test expects`);
  return site;
}

/**
 * The main configuration around a site: one worker, every file nginx writes inside `dir`.
 * @param {string} dir
 * @param {string} sitePath
 * @param {number} workerConnections connections open at once, to clients and instances together
 */
function mainConfig(dir, sitePath, workerConnections) {
  const descriptors = workerConnections > 1024 ? `worker_rlimit_nofile ${workerConnections + 64};\n` : '';
  return `daemon off;
worker_processes 1;
${descriptors}pid ${dir}/nginx.pid;
error_log ${dir}/error.log info;
events { worker_connections ${workerConnections}; }
http {
    access_log ${dir}/access.log;
    client_body_temp_path ${dir}/client_body;
    proxy_temp_path ${dir}/proxy;
    fastcgi_temp_path ${dir}/fastcgi;
    uwsgi_temp_path ${dir}/uwsgi;
    scgi_temp_path ${dir}/scgi;
    include ${sitePath};
}
`;
}

/**
 * A folder for nginx with its main configuration around `site`.
 * @param {string} site
 * @param {number} [workerConnections]
 */
function nginxFolder(site, workerConnections = 1024) {
  const dir = tempFolder('corvina-nginx-');
  writeFileSync(join(dir, 'site.conf'), site);
  writeFileSync(join(dir, 'nginx.conf'), mainConfig(dir, join(dir, 'site.conf'), workerConnections));
  if (asRoot) chownSync(dir, NOBODY, NOBODY);
  return dir;
}

/**
 * nginx's command line as the unprivileged user.
 * @param {string} dir
 * @param {string[]} args
 * @returns {[string, string[]]}
 */
function nginxCommand(dir, args) {
  const own = [nginxBinary, '-e', join(dir, 'error.log'), '-p', dir, '-c', join(dir, 'nginx.conf'), ...args];
  return asRoot
    ? ['setpriv', [`--reuid=${NOBODY}`, `--regid=${NOBODY}`, '--clear-groups', '--', ...own]]
    : [own[0], own.slice(1)];
}

/**
 * `nginx -t` on a site; its verdict and what it said.
 * @param {string} site the site's text
 * @returns {{ status: number | null, output: string }}
 */
export function checkSite(site) {
  const dir = nginxFolder(site);
  try {
    const [command, args] = nginxCommand(dir, ['-t']);
    const result = spawnSync(command, args, { encoding: 'utf8' });
    return { status: result.status, output: `${result.stdout}${result.stderr}` };
  } finally {
    removeQuietly(dir);
  }
}

/**
 * nginx with the shipped site in front of the instances at `ports`; resolves once it answers.
 * @param {number[]} ports
 * @param {{ workerConnections?: number }} [options] more connections at once than the 1024 of a
 *   test (a benchmark's thousand streams hold two each)
 */
export async function startBalancer(ports, options = {}) {
  const port = await freePort();
  const dir = nginxFolder(balancerSite(ports, port), options.workerConnections);
  const [command, args] = nginxCommand(dir, []);
  const program = spawnProgram(command, args);
  const origin = `http://127.0.0.1:${port}`;
  await whenReady(program, 'nginx', {
    readyCheck: async () => {
      await fetch(origin, { signal: AbortSignal.timeout(1000) });
      return true;
    },
  });
  return {
    port,
    origin,
    /** What nginx wrote to its error log. */
    log: () => readFileSync(join(dir, 'error.log'), 'utf8'),
    async stop() {
      await stopProcess(program.child);
      removeQuietly(dir);
    },
  };
}
