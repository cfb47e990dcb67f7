// The one harness of the end-to-end tests and the benchmarks: where the build is, free loopback
// ports, the folders a program keeps its data in, and the programs themselves (the service,
// Chromium, the shell through WebKitWebDriver or on its own). Every program started here listens
// on 127.0.0.1 only and is killed when the process that started it exits, also when a test never
// got to stop it.
//
// Plain JavaScript with JSDoc types (checked by tsc through e2e/tsconfig.json): the benchmarks
// run under Node without a build step and share it with the tests.
//
// A new launcher follows the same shape: a folder from `tempFolder`, a port from `freePort`, the
// program through `startProgram` with the line or check that says it is ready, and a `stop` that
// waits for it to be gone.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { EventSource } from 'eventsource';
import { chromium } from 'playwright-core';
import { clusterUrl, createDatabase, postgres } from './postgres.mjs';

/** @typedef {import('node:child_process').ChildProcess} ChildProcess */

// ---------------------------------------------------------------------------------------------
// Where things are

export const repoRoot = fileURLToPath(new URL('..', import.meta.url));
/** The build folder: $CORVINA_BUILD_DIR (relative to the repository), else build-test. */
export const buildDir = resolve(repoRoot, process.env.CORVINA_BUILD_DIR ?? 'build-test');
export const distDir = join(repoRoot, 'dist');
export const serviceBinary = join(buildDir, 'service', 'corvina-service');
export const shellBinary = join(buildDir, 'shell', 'corvina');

/**
 * A CMake cache value of the build the tests run against; undefined when unset or unbuilt.
 * @param {string} name
 * @returns {string | undefined}
 */
export function cacheValue(name) {
  try {
    const cache = readFileSync(join(buildDir, 'CMakeCache.txt'), 'utf8');
    return new RegExp(`^${name}:\\w+=(.*)$`, 'm').exec(cache)?.[1];
  } catch {
    return undefined;
  }
}

/**
 * The service port compiled into the page inside the shell (CORVINA_SERVICE_PORT): a service
 * the shell talks to must listen on exactly this one.
 */
export function compiledInPort() {
  return Number(cacheValue('CORVINA_SERVICE_PORT') ?? 8420);
}

export function assertPageBuilt() {
  try {
    readFileSync(join(distDir, 'index.html'));
  } catch {
    throw new Error(`no page build in ${distDir}: run "npm run build" first`);
  }
}

// ---------------------------------------------------------------------------------------------
// Ports, folders, time

/** @returns {Promise<number>} a port nothing listens on at 127.0.0.1 just now */
export function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.unref();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => done(port));
    });
  });
}

/**
 * @param {number} port
 * @returns {Promise<boolean>} true when nothing listens on 127.0.0.1:port
 */
export function portIsFree(port) {
  return new Promise((done) => {
    const server = createServer();
    server.once('error', () => done(false));
    server.listen(port, '127.0.0.1', () => server.close(() => done(true)));
  });
}

/**
 * A new folder under the system's temporary folder.
 * @param {string} prefix
 */
export function tempFolder(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

/**
 * Removes a folder; WebKit's helper processes may still be writing caches into it while they
 * exit, and a folder left for the system's temporary-file cleanup fails nothing.
 * @param {string} dir
 */
export function removeQuietly(dir) {
  try {
    rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  } catch {
    // left for the system's temporary-file cleanup
  }
}

/** @param {number} ms */
export function sleep(ms) {
  return new Promise((done) => setTimeout(done, ms));
}

// ---------------------------------------------------------------------------------------------
// Programs

/** Children still running, killed when this process exits (a test that threw before its stop). */
const running = new Set();
process.once('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

/**
 * Kills a child this process started itself when this process exits before the child did.
 * @param {ChildProcess} child
 */
export function killAtExit(child) {
  running.add(child);
  child.once('exit', () => running.delete(child));
}

/**
 * @typedef {object} Program
 * @property {ChildProcess} child
 * @property {() => string} stdout
 * @property {() => string} stderr
 * @property {() => string} output both, in the order they came
 * @property {Promise<{ code: number | null, signal: NodeJS.Signals | null }>} exited
 * @property {Promise<void>} closed after its last output, also that of children it left behind
 */

/**
 * Starts a program with its output collected, to be killed if this process exits first.
 * @param {string} command
 * @param {string[]} args
 * @param {NodeJS.ProcessEnv} [env]
 * @returns {Program}
 */
export function spawnProgram(command, args, env = process.env) {
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  killAtExit(child);
  /** @type {string[]} */
  const out = [];
  /** @type {string[]} */
  const err = [];
  /** @type {string[]} */
  const both = [];
  child.stdout.setEncoding('utf8').on('data', (/** @type {string} */ text) => {
    out.push(text);
    both.push(text);
  });
  child.stderr.setEncoding('utf8').on('data', (/** @type {string} */ text) => {
    err.push(text);
    both.push(text);
  });
  /** @type {Program['exited']} */
  const exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));
  /** @type {Promise<void>} */
  const closed = new Promise((done) => child.once('close', () => done()));
  return {
    child,
    exited,
    closed,
    stdout: () => out.join(''),
    stderr: () => err.join(''),
    output: () => both.join(''),
  };
}

/**
 * @typedef {object} Readiness
 * @property {RegExp} [readyLine] ready when this matches its standard output (the match is handed back)
 * @property {() => Promise<boolean>} [readyCheck] ready when this holds (asked every 50 ms)
 * @property {number} [timeoutMs]
 */

/**
 * Resolves once a program is ready; refuses, and kills it, when it exits first or is not ready
 * within `timeoutMs` (60 s).
 * @param {Program} program
 * @param {string} name for the messages
 * @param {Readiness} readiness
 * @returns {Promise<RegExpExecArray | null>}
 */
export async function whenReady(program, name, { readyLine, readyCheck, timeoutMs = 60_000 }) {
  const { child } = program;
  /** @type {Promise<RegExpExecArray | null>} */
  const ready = new Promise((done, fail) => {
    const timer = setTimeout(
      () => fail(new Error(`${name} was not ready within ${timeoutMs} ms: ${program.output()}`)),
      timeoutMs,
    );
    const succeed = (/** @type {RegExpExecArray | null} */ match) => {
      clearTimeout(timer);
      done(match);
    };
    program.exited.then(({ code, signal }) => {
      clearTimeout(timer);
      fail(new Error(`${name} exited with ${signal ?? code}: ${program.output()}`));
    });
    if (readyLine) {
      const check = () => {
        const match = readyLine.exec(program.stdout());
        if (match) succeed(match);
      };
      child.stdout?.on('data', check);
      check();
    }
    if (readyCheck) {
      (async () => {
        while (child.exitCode === null && child.signalCode === null) {
          if (await readyCheck().catch(() => false)) return succeed(null);
          await sleep(50);
        }
      })();
    }
  });
  try {
    return await ready;
  } catch (error) {
    child.kill('SIGKILL');
    throw error;
  }
}

/**
 * Starts a program (`spawnProgram`) and resolves once it is ready (`whenReady`).
 * @param {string} command
 * @param {string[]} args
 * @param {Readiness & { env?: NodeJS.ProcessEnv }} options
 * @returns {Promise<Program & { ready: RegExpExecArray | null }>}
 */
export async function startProgram(command, args, options) {
  const program = spawnProgram(command, args, options.env);
  const name = command.split('/').pop() ?? command;
  return { ...program, ready: await whenReady(program, name, options) };
}

/**
 * Asks a program to end (SIGTERM), kills it after `timeoutMs`; resolves with its exit code.
 * @param {ChildProcess} child
 * @param {number} [timeoutMs]
 * @returns {Promise<number | null>}
 */
export async function stopProcess(child, timeoutMs = 5000) {
  if (child.exitCode !== null || child.signalCode !== null) return child.exitCode;
  /** @type {Promise<number | null>} */
  const exited = new Promise((done) => child.once('exit', (code) => done(code)));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
  const code = await exited;
  clearTimeout(timer);
  return code;
}

// ---------------------------------------------------------------------------------------------
// The service

/**
 * @template [T=any]
 * @typedef {{ code: number, message: string, data?: T }} Envelope
 */
/**
 * @template [T=any]
 * @typedef {{ status: number, headers: Headers, body: Envelope<T> }} Answer
 */

// What a sanitizer build (scripts/test.sh) writes on standard error for a memory error, a leak or
// undefined behaviour.
const sanitizerReport = /ERROR: (?:Address|Leak)Sanitizer|runtime error:/;

/** corvina-service on 127.0.0.1 over its own data folder, and a client of its API. */
export class Service {
  /** @type {ChildProcess | undefined} undefined until started */
  child;
  port = 0;
  /** @type {string[]} */
  sanitizerReports = [];
  /** Added to the environment; no upstream key, so the offline responder answers. */
  /** @type {Record<string, string>} */
  env = { CORVINA_UPSTREAM_KEY: '' };
  /** When set, the service runs with this many descriptors at most (soft and hard limit). */
  /** @type {number | undefined} */
  descriptorLimit;
  /** A postgresql:// address: the service keeps its data there instead of SQLite in dataDir. */
  /** @type {string | undefined} */
  database;
  /** @type {Program | undefined} */
  #program;

  /**
   * @param {string} dataDir
   * @param {string[]} args flags after the address and data folder (a later `--port` wins)
   */
  constructor(dataDir, args) {
    this.dataDir = dataDir;
    this.args = args;
  }

  get origin() {
    return `http://127.0.0.1:${this.port}`;
  }
  get api() {
    return `${this.origin}/api/tessera`;
  }
  /** What the running (or last) service wrote on standard error. */
  get log() {
    return this.#program?.stderr() ?? '';
  }

  /**
   * Starts the service on a free port, or on `port` (a restart at the same address); resolves
   * once it says where it listens.
   * @param {number} [port]
   */
  async start(port = 0) {
    const args = ['--host', '127.0.0.1', '--port', String(port), '--data-dir', this.dataDir, ...this.args];
    if (this.database) args.push('--database', this.database);
    const [command, commandArgs] = this.descriptorLimit
      ? ['sh', ['-c', `ulimit -n ${this.descriptorLimit} && exec "$0" "$@"`, serviceBinary, ...args]]
      : [serviceBinary, args];
    const program = spawnProgram(command, commandArgs, { ...process.env, ...this.env });
    this.#program = program;
    this.child = program.child;
    // The log is whole once the output has closed: a report written at exit is in.
    program.closed.then(() => {
      const log = program.stderr();
      const report = sanitizerReport.exec(log);
      if (report) this.sanitizerReports.push(log.slice(Math.max(0, report.index - 200)));
    });
    const ready = await whenReady(program, 'corvina-service', { readyLine: /listening on http:\/\/[^:]+:(\d+)/ });
    this.port = Number(ready?.[1]);
  }

  /** Stops the service (SIGTERM); also fails when a run of it reported a sanitizer finding. */
  async stop() {
    const program = this.#program;
    if (!program) return;
    if (program.child.exitCode === null && program.child.signalCode === null) program.child.kill('SIGTERM');
    await program.closed;
    if (this.sanitizerReports.length)
      throw new Error(`corvina-service sanitizer report:\n${this.sanitizerReports.join('\n')}`);
  }

  async kill9() {
    this.#program?.child.kill('SIGKILL');
    await this.#program?.closed;
  }

  /**
   * One API call with the page's five headers.
   * @template [T=any]
   * @param {'GET' | 'POST'} method
   * @param {string} path below /api/tessera
   * @param {Record<string, unknown>} [params] the query of a GET, the JSON body of a POST
   * @param {string} [token]
   * @param {Record<string, string>} [extra] more headers
   * @returns {Promise<Answer<T>>}
   */
  async call(method, path, params = {}, token = '', extra = {}) {
    /** @type {Record<string, string>} */
    const headers = {
      'X-Auth-AppId': '2229',
      'X-Auth-Timestamp': String(Math.floor(Date.now() / 1000)),
      'X-Auth-Platform': '',
      'X-Auth-Openid': '',
      Authorization: token ? `Bearer ${token}` : '',
      ...extra,
    };
    let url = this.api + path;
    /** @type {string | undefined} */
    let body;
    if (method === 'GET') {
      const query = Object.entries(params)
        .filter(([, v]) => v !== undefined)
        .map(([k, v]) => `${k}=${encodeURIComponent(String(v))}`)
        .join('&');
      if (query) url += `?${query}`;
    } else {
      headers['Content-Type'] = 'application/json';
      body = JSON.stringify(params);
    }
    return this.raw(method, url, headers, body);
  }

  /**
   * @param {string} method
   * @param {string} url
   * @param {Record<string, string>} headers
   * @param {string} [body]
   * @returns {Promise<Answer>}
   */
  async raw(method, url, headers, body) {
    const response = await fetch(url, { method, headers, body });
    const text = await response.text();
    return { status: response.status, headers: response.headers, body: JSON.parse(text) };
  }

  /**
   * @template [T=any]
   * @param {string} path
   * @param {string} token
   * @param {Record<string, unknown>} [params]
   * @returns {Promise<Answer<T>>}
   */
  get(path, token, params = {}) {
    return this.call('GET', path, params, token);
  }
  /**
   * @template [T=any]
   * @param {string} path
   * @param {string} token
   * @param {Record<string, unknown>} [params]
   * @returns {Promise<Answer<T>>}
   */
  post(path, token, params = {}) {
    return this.call('POST', path, params, token);
  }

  /**
   * Signs an anonymous visitor in.
   * @param {string} fingerprint the visitor id
   * @returns {Promise<{ token: string, uid: number, openid: string, expires_at: number }>}
   */
  async login(fingerprint) {
    const answer = await this.call('POST', '/user/login', { platform: 'fingerprint', fingerprint });
    if (answer.body.code !== 0) throw new Error(`login failed: ${answer.body.message}`);
    return answer.body.data;
  }

  /**
   * Moves the service's clock on (only with --test-clock).
   * @param {number} seconds
   */
  async advanceClock(seconds) {
    const response = await fetch(`${this.origin}/__test/clock`, {
      method: 'POST',
      body: JSON.stringify({ advance: seconds }),
    });
    const body = await response.json();
    if (body.code !== 0) throw new Error('clock not movable');
  }

  /**
   * The newest SMS code the development sender wrote to the log for this phone.
   * @param {string} phone
   * @returns {Promise<string>}
   */
  async smsCode(phone) {
    for (let i = 0; i < 50; i++) {
      const codes = [...this.log.matchAll(new RegExp(`SMS code for ${phone}: (\\d{6})`, 'g'))];
      if (codes.length) return codes[codes.length - 1][1];
      await sleep(20);
    }
    throw new Error('no SMS code in the log');
  }

  /**
   * Asks a question (or runs an app) for a stream token.
   * @param {string} token
   * @param {Record<string, unknown>} request
   * @param {string} [path]
   */
  async ask(token, request, path = '/chatapi/text') {
    return this.post(path, token, { accept: 'stream', from: 1, model: 'gpt-3.5-turbo', ...request });
  }
}

/**
 * A service over a new temporary folder (its data folder inside); call `service.start()` in
 * beforeAll and `cleanup()` in afterAll.
 * @param {string[]} [args]
 */
export function makeService(
  args = ['--dev', '--test-clock', '--offline-pace-ms', '2', '--offline-piece-bytes', '200'],
) {
  const root = tempFolder('corvina-service-');
  const dataDir = join(root, 'data');
  mkdirSync(dataDir);
  const service = new Service(dataDir, args);
  // On the run's PostgreSQL cluster (CORVINA_SERVICE_ENGINE=postgresql), a migrated database of its own.
  if (postgres) {
    service.database = clusterUrl(postgres, createDatabase(postgres));
    migrate(service.database);
  }
  return {
    service,
    root,
    async cleanup() {
      await service.stop();
      rmSync(root, { recursive: true, force: true });
    },
  };
}

/**
 * `corvina-service migrate` on a database; throws with its output when it fails.
 * @param {string} database
 */
export function migrate(database) {
  const result = spawnSync(serviceBinary, ['migrate', '--database', database], { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`migrate exited with ${result.status}: ${result.stderr}`);
  return result.stdout;
}

/**
 * A small page build under `root`/web for the service's --web-root, with a file beside it that
 * must never be served.
 * @param {string} root
 */
export function makeWebRoot(root) {
  const web = join(root, 'web');
  mkdirSync(join(web, 'assets'), { recursive: true });
  writeFileSync(join(web, 'index.html'), '<!doctype html><div id="root"></div>');
  writeFileSync(join(web, 'assets', 'app.js'), 'console.log(1);');
  writeFileSync(join(root, 'secret.txt'), 'outside the web root');
  return web;
}

/**
 * @typedef {object} StreamResult
 * @property {string[]} events raw data of every unnamed event, "[DONE]" included
 * @property {any[]} parsed the JSON events before "[DONE]"
 */

/**
 * Reads a reply stream the way a browser's EventSource does, until "[DONE]" or a non-JSON event,
 * or until `stopAfter` JSON events when given (then the client goes away).
 * @param {string} url
 * @param {number} [stopAfter]
 * @returns {Promise<StreamResult>}
 */
export function readStream(url, stopAfter) {
  return new Promise((done, fail) => {
    const source = new EventSource(url);
    /** @type {string[]} */ const events = [];
    /** @type {any[]} */ const parsed = [];
    const timer = setTimeout(() => {
      source.close();
      fail(new Error(`stream did not end; got ${events.length} events`));
    }, 60_000);
    let finished = false;
    const finish = () => {
      finished = true;
      clearTimeout(timer);
      source.close();
      done({ events, parsed });
    };
    source.onmessage = (event) => {
      // Events already parsed from the same network chunk may still be dispatched after close().
      if (finished) return;
      events.push(event.data);
      if (event.data === '[DONE]') return finish();
      let value;
      try {
        value = JSON.parse(event.data);
      } catch {
        return finish();
      }
      parsed.push(value);
      if (stopAfter !== undefined && parsed.length >= stopAfter) finish();
    };
  });
}

/**
 * @typedef {object} StreamEvent
 * @property {string} id the event's "id:" ('' without one)
 * @property {string} data
 */

/**
 * Reads a reply stream over plain HTTP the way a browser's EventSource that reconnects does: it
 * keeps the last event id and sends it as Last-Event-ID when it reads again, from the same or
 * another address. `events` gathers every event of every connection.
 */
export class ResumingReader {
  /** @type {StreamEvent[]} */
  events = [];
  /** @type {string | undefined} */
  lastId;
  /** @type {number | undefined} */
  retry;

  /** @returns {boolean} whether "[DONE]" came */
  get done() {
    return this.events.some((event) => event.data === '[DONE]');
  }

  /** @returns {any[]} the JSON events, in order */
  get parsed() {
    return this.events.filter((event) => event.data.startsWith('{')).map((event) => JSON.parse(event.data));
  }

  /**
   * One connection: resolves when the service ends it or it breaks (with the HTTP status and
   * content type it answered with).
   * @param {string} url
   * @param {AbortSignal} [signal] closes the connection (the reader leaves)
   * @returns {Promise<{ status: number, type: string | null }>}
   */
  async read(url, signal) {
    /** @type {Record<string, string>} */
    const headers = { Accept: 'text/event-stream' };
    if (this.lastId !== undefined) headers['Last-Event-ID'] = this.lastId;
    const response = await fetch(url, { headers, signal });
    const answer = { status: response.status, type: response.headers.get('content-type') };
    if (!response.body) return answer;
    const decoder = new TextDecoder();
    let pending = '';
    try {
      for await (const chunk of response.body) {
        pending += decoder.decode(chunk, { stream: true });
        let end;
        while ((end = pending.indexOf('\n\n')) >= 0) {
          this.#take(pending.slice(0, end));
          pending = pending.slice(end + 2);
        }
      }
    } catch {
      // the connection broke (its instance killed): read again to go on
    }
    return answer;
  }

  /** @param {string} block */
  #take(block) {
    let id = '';
    /** @type {string[]} */
    const data = [];
    for (const line of block.split('\n')) {
      if (line.startsWith('id: ')) id = line.slice(4);
      else if (line.startsWith('data: ')) data.push(line.slice(6));
      else if (line.startsWith('retry: ')) this.retry = Number(line.slice(7));
    }
    if (id) this.lastId = id;
    if (data.length) this.events.push({ id, data: data.join('\n') });
  }
}

/**
 * Whether what a reader got is one reply growing to its end: every JSON event holds more text
 * than the one before and begins with it, their ids rise, and "[DONE]" came. The reply's last
 * event, which restates it with `interrupted` under the same id, is not counted as new.
 * @param {ResumingReader} reader
 * @returns {string} '' when it is, else what is wrong
 */
export function growingToTheEnd(reader) {
  if (!reader.done) return 'no [DONE]';
  const events = reader.events.filter(
    (event) => event.data.startsWith('{') && !('interrupted' in JSON.parse(event.data)),
  );
  for (let i = 1; i < events.length; i++) {
    const before = JSON.parse(events[i - 1].data).content;
    const now = JSON.parse(events[i].data).content;
    if (!now.startsWith(before) || now.length <= before.length) return `event ${events[i].id} does not grow the text`;
    if (Number(events[i].id) <= Number(events[i - 1].id)) return `event ${events[i].id} after ${events[i - 1].id}`;
  }
  return '';
}

// ---------------------------------------------------------------------------------------------
// Chromium

/** Debian's Chromium, headless, with nothing running in the background. */
export const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

/** Launches Chromium through playwright-core; every launch has its own temporary profile. */
export function launchChromium() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs });
}

// ---------------------------------------------------------------------------------------------
// The shell

/**
 * @typedef {object} Profile
 * @property {string} dir
 * @property {NodeJS.ProcessEnv} env the environment to start the shell (or a bare WebKitGTK host) with
 * @property {() => void} remove
 */

/**
 * Data and cache folders of their own for a WebKitGTK program, so local storage is isolated.
 * No accessibility bus runs under Xvfb; GTK need not look for one. No session bus: a shell
 * started here never hands over to another running one (nor to a Corvina on the developer's own
 * desktop); the one-instance test brings its own bus.
 * @param {{ prefix?: string, shaderCache?: boolean }} [options] shaderCache: Mesa keeps its shader
 *   cache in the profile as a user's would (the start-up benchmark's first start); by default off,
 *   since Mesa in the web processes writes it after they were told to quit, racing the removal
 * @returns {Profile}
 */
export function makeProfile(options = {}) {
  const dir = tempFolder(options.prefix ?? 'corvina-shell-');
  /** @type {NodeJS.ProcessEnv} */
  const env = {
    ...process.env,
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CACHE_HOME: join(dir, 'cache'),
    NO_AT_BRIDGE: '1',
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(dir, 'no-session-bus')}`,
  };
  if (!options.shaderCache) env.MESA_SHADER_CACHE_DISABLE = 'true';
  return { dir, env, remove: () => removeQuietly(dir) };
}

/**
 * @typedef {object} ShellProcess
 * @property {ChildProcess} child
 * @property {() => string} stderr
 * @property {Promise<{ code: number | null, signal: NodeJS.Signals | null }>} exited
 */

/**
 * Starts the shell directly (no driver), for what is seen from outside: the X window, the exit
 * status, standard error.
 * @param {NodeJS.ProcessEnv} env
 * @param {string[]} [args]
 * @returns {ShellProcess}
 */
export function startShell(env, args = []) {
  return spawnProgram(shellBinary, args, env);
}

/** @typedef {Record<string, unknown>} Json */

// A program that fails to start leaves WebDriver requests unanswered.
const REQUEST_TIMEOUT_MS = 60_000;

/**
 * A program (the shell, or a bare WebKitGTK host for comparison) started by WebKitWebDriver with
 * "--automation" and driven through its W3C HTTP API. Each session runs its own driver on a free
 * loopback port and collects the program's standard error (the driver's children inherit it).
 */
export class ShellSession {
  /**
   * @param {Program} driver
   * @param {string} base
   * @param {string} sessionId
   * @param {number} launchedAt epoch ms just before the session (and so the program) was asked for
   */
  constructor(driver, base, sessionId, launchedAt) {
    this.driver = driver;
    this.base = base;
    this.sessionId = sessionId;
    this.launchedAt = launchedAt;
  }

  /**
   * Starts WebKitWebDriver and a session that launches `binary` (the shell by default) with
   * `args` ("--automation" by default).
   * @param {NodeJS.ProcessEnv} env a profile's
   * @param {string} [binary]
   * @param {string[]} [args]
   * @returns {Promise<ShellSession>}
   */
  static async start(env, binary = shellBinary, args = ['--automation']) {
    const port = await freePort();
    const base = `http://127.0.0.1:${port}`;
    const driver = await startProgram('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env,
      readyCheck: async () => (await fetch(`${base}/status`)).ok,
    });
    const launchedAt = Date.now();
    const created = await fetch(`${base}/session`, {
      method: 'POST',
      signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
      }),
    });
    const body = /** @type {{ value: { sessionId?: string, message?: string } }} */ (await created.json());
    if (!body.value.sessionId) {
      await stopProcess(driver.child);
      throw new Error(`session not created: ${JSON.stringify(body.value)} ${driver.output()}`);
    }
    return new ShellSession(driver, base, body.value.sessionId, launchedAt);
  }

  /** The program's standard error and the driver's output, so far. */
  get stderr() {
    return this.driver.output();
  }

  /**
   * @param {string} method
   * @param {string} path below the session
   * @param {Json} [body]
   * @returns {Promise<unknown>}
   */
  async command(method, path, body) {
    const response = await fetch(`${this.base}/session/${this.sessionId}${path}`, {
      method,
      signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
      headers: body ? { 'Content-Type': 'application/json' } : undefined,
      body: body ? JSON.stringify(body) : undefined,
    });
    const parsed = /** @type {{ value: unknown }} */ (await response.json());
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(parsed.value)}`);
    return parsed.value;
  }

  /** @param {string} url */
  async navigate(url) {
    await this.command('POST', '/url', { url });
  }

  /** @returns {Promise<string>} */
  async url() {
    return /** @type {string} */ (await this.command('GET', '/url'));
  }

  /**
   * @template T
   * @param {string} script
   * @param {unknown[]} [args]
   * @returns {Promise<T>}
   */
  async execute(script, args = []) {
    return /** @type {T} */ (await this.command('POST', '/execute/sync', { script, args }));
  }

  /**
   * @template T
   * @param {string} script the last argument is the function to call with the result
   * @param {unknown[]} [args]
   * @returns {Promise<T>}
   */
  async executeAsync(script, args = []) {
    return /** @type {T} */ (await this.command('POST', '/execute/async', { script, args }));
  }

  /** @returns {Promise<Buffer>} a PNG of the view as the user sees it */
  async screenshot() {
    return Buffer.from(/** @type {string} */ (await this.command('GET', '/screenshot')), 'base64');
  }

  /**
   * Keeps a screenshot as test-results/screens/NAME for a person to look at.
   * @param {string} name
   */
  async keepScreenshot(name) {
    const folder = join(repoRoot, 'test-results', 'screens');
    mkdirSync(folder, { recursive: true });
    // What the document holds now, painted: two frames later.
    await this.executeAsync(
      'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));',
    );
    writeFileSync(join(folder, name), await this.screenshot());
  }

  /**
   * Waits until a script returns a truthy value; resolves with it.
   * @template T
   * @param {string} script
   * @param {number} [timeoutMs]
   * @returns {Promise<T>}
   */
  async waitFor(script, timeoutMs = 20_000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      /** @type {T | undefined} */
      const value = await this.execute(script).catch(() => undefined);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for: ${script}`);
      await sleep(100);
    }
  }

  /** @returns {number} the program's process id: the driver's one child */
  shellPid() {
    const out = execFileSync('ps', ['-o', 'pid=', '--ppid', String(this.driver.child.pid)], { encoding: 'utf8' });
    const pids = out
      .split('\n')
      .map((s) => Number(s.trim()))
      .filter((n) => n > 0);
    if (pids.length === 0) throw new Error('the shell is not running');
    return pids[0];
  }

  /** Deleting the session closes the window; the program then exits. Then the driver stops. */
  async close() {
    try {
      await this.command('DELETE', '');
    } finally {
      await stopProcess(this.driver.child);
    }
  }
}

// The shell's X window, read from outside as a window manager would.

/**
 * The id of a process's mapped top-level window. xdotool's own --sync can trip over windows that
 * vanish while it looks (GTK makes and drops helper windows at start), so poll instead.
 * @param {number} pid
 * @param {number} [timeoutMs]
 * @returns {Promise<string>}
 */
export async function visibleWindowOf(pid, timeoutMs = 60_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const out = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], {
        encoding: 'utf8',
        stdio: ['ignore', 'pipe', 'ignore'],
      });
      const id = out.trim().split('\n')[0];
      if (id) return id;
    } catch {
      // nothing mapped yet, or a window went away during the search
    }
    if (Date.now() > deadline) {
      let alive = true;
      try {
        process.kill(pid, 0);
      } catch {
        alive = false;
      }
      throw new Error(`no visible window of process ${pid} (${alive ? 'running' : 'gone'})`);
    }
    await sleep(100);
  }
}

/**
 * @param {string} id
 * @returns {{ width: number, height: number }}
 */
export function windowSize(id) {
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  const width = Number(/Width:\s+(\d+)/.exec(info)?.[1]);
  const height = Number(/Height:\s+(\d+)/.exec(info)?.[1]);
  return { width, height };
}

/**
 * @param {string} id
 * @returns {{ wmName: string, netWmName: string }}
 */
export function windowTitle(id) {
  const read = (/** @type {string} */ property) =>
    execFileSync('xprop', ['-id', id, property], { encoding: 'utf8' }).trim();
  const value = (/** @type {string} */ line) => {
    const m = /=\s*(.*)$/.exec(line);
    return m ? m[1].trim() : line;
  };
  return { wmName: value(read('WM_NAME')), netWmName: value(read('_NET_WM_NAME')) };
}

// ---------------------------------------------------------------------------------------------
// A Wayland session: weston on its headless backend

/**
 * @typedef {object} Compositor
 * @property {NodeJS.ProcessEnv} env what a client of it needs on top of its own environment:
 *   the runtime folder and the display, no X display, GDK on its Wayland backend
 * @property {() => string} log weston's output so far
 * @property {(file: string) => void} screenshot writes what the compositor shows as a PNG
 * @property {() => Promise<void>} stop
 */

/**
 * weston with the headless backend (drawing in memory with pixman) and a runtime folder of its
 * own. "--debug" lets weston-screenshooter read the screen.
 * @param {{ width?: number, height?: number }} [size]
 * @returns {Promise<Compositor>}
 */
export async function startWeston({ width = 1920, height = 1200 } = {}) {
  const runtimeDir = tempFolder('corvina-wayland-');
  chmodSync(runtimeDir, 0o700);
  const socket = 'wayland-corvina';
  /** @type {NodeJS.ProcessEnv} */
  const env = { ...process.env, XDG_RUNTIME_DIR: runtimeDir };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const weston = await startProgram(
    'weston',
    [
      '--backend=headless-backend.so',
      '--use-pixman',
      `--socket=${socket}`,
      `--width=${width}`,
      `--height=${height}`,
      '--idle-time=0',
      '--debug',
    ],
    { env, readyCheck: async () => existsSync(join(runtimeDir, socket)) },
  );
  /** @type {NodeJS.ProcessEnv} */
  const clientEnv = { XDG_RUNTIME_DIR: runtimeDir, WAYLAND_DISPLAY: socket, GDK_BACKEND: 'wayland' };
  return {
    env: clientEnv,
    log: weston.output,
    screenshot: (file) => {
      // weston-screenshooter writes wayland-screenshot-TIME.png into its working folder.
      const folder = mkdtempSync(join(runtimeDir, 'shot-'));
      execFileSync('weston-screenshooter', [], { cwd: folder, env: { ...env, ...clientEnv }, stdio: 'ignore' });
      const shot = readdirSync(folder).find((name) => name.endsWith('.png'));
      if (!shot) throw new Error(`weston-screenshooter wrote nothing: ${weston.output()}`);
      writeFileSync(file, readFileSync(join(folder, shot)));
    },
    stop: async () => {
      await stopProcess(weston.child);
      removeQuietly(runtimeDir);
    },
  };
}

// ---------------------------------------------------------------------------------------------
// The desktop session: a private D-Bus session bus and a notification server under test

/**
 * @typedef {object} SessionBus
 * @property {string} address for DBUS_SESSION_BUS_ADDRESS
 * @property {() => void} stop ends the bus and everything it started
 */

/**
 * A private session bus (dbus-run-session) that lives until `stop`.
 * @returns {Promise<SessionBus>}
 */
export async function startSessionBus() {
  // Its own process group, so that the bus and the command it runs stop together.
  const bus = spawn('dbus-run-session', ['--', 'sh', '-c', 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec sleep 600'], {
    stdio: ['ignore', 'pipe', 'ignore'],
    detached: true,
  });
  killAtExit(bus);
  /** @type {string} */
  const address = await new Promise((done, fail) => {
    let out = '';
    bus.stdout.setEncoding('utf8').on('data', (/** @type {string} */ chunk) => {
      out += chunk;
      if (out.includes('\n')) done(out.trim());
    });
    bus.once('exit', (code) => fail(new Error(`dbus-run-session exited with ${code}`)));
  });
  const stop = () => {
    try {
      if (bus.pid) process.kill(-bus.pid, 'SIGTERM');
    } catch {
      // already gone
    }
  };
  return { address, stop };
}

/**
 * @typedef {object} ShownNotification
 * @property {number} id
 * @property {string} app
 * @property {string} summary
 * @property {string} body
 * @property {string[]} actions
 * @property {string | null} desktopEntry
 */

/**
 * @typedef {object} NotificationServer
 * @property {ShownNotification[]} shown every notification shown so far, in order
 * @property {(count: number, timeoutMs?: number) => Promise<ShownNotification>} next the one after the `count` seen
 * @property {(id: number, action: string) => Promise<void>} click a user's click ("default": on the notification)
 * @property {() => void} stop
 */

/**
 * The desktop's notification server on `busAddress`: `corvina-fake-notifications`, which reports
 * each notification as a JSON line and clicks one on a line "click ID ACTION".
 * @param {string} busAddress
 * @returns {Promise<NotificationServer>}
 */
export async function startNotificationServer(busAddress) {
  const child = spawn(join(buildDir, 'shell', 'corvina-fake-notifications'), [], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  killAtExit(child);
  /** @type {ShownNotification[]} */
  const shown = [];
  /** @type {string[]} */
  let lines = [];
  /** @type {Array<() => void>} */
  const waiters = [];
  let rest = '';
  child.stdout.setEncoding('utf8').on('data', (/** @type {string} */ chunk) => {
    rest += chunk;
    const parts = rest.split('\n');
    rest = parts.pop() ?? '';
    for (const line of parts) {
      if (line.startsWith('{')) shown.push(JSON.parse(line));
      else lines.push(line);
    }
    waiters.splice(0).forEach((wake) => wake());
  });
  const until = async (/** @type {() => boolean} */ check, /** @type {string} */ what, timeoutMs = 30_000) => {
    const deadline = Date.now() + timeoutMs;
    while (!check()) {
      if (Date.now() > deadline || child.exitCode !== null) throw new Error(`notification server: no ${what}`);
      await new Promise((/** @type {(value?: unknown) => void} */ wake) => {
        waiters.push(wake);
        setTimeout(wake, 200);
      });
    }
  };
  await until(() => lines.includes('ready'), 'ready');
  return {
    shown,
    next: async (count, timeoutMs) => {
      await until(() => shown.length > count, `notification ${count + 1}`, timeoutMs);
      return shown[count];
    },
    click: async (id, action) => {
      lines = [];
      child.stdin.write(`click ${id} ${action}\n`);
      await until(() => lines.includes('clicked'), 'click');
    },
    stop: () => child.kill(),
  };
}
