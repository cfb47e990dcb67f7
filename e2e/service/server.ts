// Starts corvina-service on a free loopback port with its own data directory, for one test file.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { EventSource } from 'eventsource';

export const buildDir = process.env.CORVINA_BUILD_DIR ?? '/work/main/build-test';
export const serviceBinary = join(buildDir, 'service', 'corvina-service');

export interface Envelope<T = any> {
  code: number;
  message: string;
  data?: T;
}

export interface Answer<T = any> {
  status: number;
  headers: Headers;
  body: Envelope<T>;
}

// What a sanitizer build (scripts/test.sh) writes on standard error for a memory error, a leak or
// undefined behaviour.
const sanitizerReport = /ERROR: (?:Address|Leak)Sanitizer|runtime error:/;

export class Service {
  child!: ChildProcess;
  port = 0;
  log = '';
  sanitizerReports: string[] = [];
  private exited!: Promise<number | null>;

  env: Record<string, string> = { CORVINA_UPSTREAM_KEY: '' };
  // When set, the service runs with this many descriptors at most (soft and hard limit).
  descriptorLimit?: number;

  constructor(
    readonly dataDir: string,
    readonly args: string[],
  ) {}

  get origin() {
    return `http://127.0.0.1:${this.port}`;
  }
  get api() {
    return `${this.origin}/api/tessera`;
  }

  /** Starts the service on a free port, or on `port` (a restart at the same address). */
  async start(port = 0): Promise<void> {
    this.log = '';
    const args = ['--host', '127.0.0.1', '--port', String(port), '--data-dir', this.dataDir, ...this.args];
    const [command, commandArgs] = this.descriptorLimit
      ? ['sh', ['-c', `ulimit -n ${this.descriptorLimit} && exec "$0" "$@"`, serviceBinary, ...args]]
      : [serviceBinary, args];
    const child = spawn(command, commandArgs, {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, ...this.env },
    });
    this.child = child;
    let log = '';
    // 'close' comes after the last of standard error, so a report written at exit is in.
    this.exited = new Promise((resolve) =>
      child.once('close', (code) => {
        const report = sanitizerReport.exec(log);
        if (report) this.sanitizerReports.push(log.slice(Math.max(0, report.index - 200)));
        resolve(code);
      }),
    );
    child.stderr!.setEncoding('utf8');
    child.stderr!.on('data', (text: string) => {
      log += text;
      this.log += text;
    });
    this.port = await new Promise<number>((resolve, reject) => {
      let out = '';
      child.stdout!.setEncoding('utf8');
      child.stdout!.on('data', (text: string) => {
        out += text;
        const match = /listening on http:\/\/[^:]+:(\d+)/.exec(out);
        if (match) resolve(Number(match[1]));
      });
      child.once('exit', (code) => reject(new Error(`corvina-service exited with ${code}: ${this.log}`)));
    });
  }

  // Also fails when a run of the service reported a sanitizer finding.
  async stop(): Promise<void> {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
    await this.exited;
    if (this.sanitizerReports.length)
      throw new Error(`corvina-service sanitizer report:\n${this.sanitizerReports.join('\n')}`);
  }

  async kill9(): Promise<void> {
    this.child.kill('SIGKILL');
    await this.exited;
  }

  async call<T = any>(
    method: 'GET' | 'POST',
    path: string,
    params: Record<string, unknown> = {},
    token = '',
    extra: Record<string, string> = {},
  ): Promise<Answer<T>> {
    const headers: Record<string, string> = {
      'X-Auth-AppId': '2229',
      'X-Auth-Timestamp': String(Math.floor(Date.now() / 1000)),
      'X-Auth-Platform': '',
      'X-Auth-Openid': '',
      Authorization: token ? `Bearer ${token}` : '',
      ...extra,
    };
    let url = this.api + path;
    let body: string | undefined;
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

  async raw(method: string, url: string, headers: Record<string, string>, body?: string): Promise<Answer> {
    const response = await fetch(url, { method, headers, body });
    const text = await response.text();
    return { status: response.status, headers: response.headers, body: JSON.parse(text) };
  }

  get<T = any>(path: string, token: string, params: Record<string, unknown> = {}) {
    return this.call<T>('GET', path, params, token);
  }
  post<T = any>(path: string, token: string, params: Record<string, unknown> = {}) {
    return this.call<T>('POST', path, params, token);
  }

  async login(fingerprint: string): Promise<{ token: string; uid: number; openid: string; expires_at: number }> {
    const answer = await this.call('POST', '/user/login', { platform: 'fingerprint', fingerprint });
    if (answer.body.code !== 0) throw new Error(`login failed: ${answer.body.message}`);
    return answer.body.data;
  }

  async advanceClock(seconds: number): Promise<void> {
    const response = await fetch(`${this.origin}/__test/clock`, {
      method: 'POST',
      body: JSON.stringify({ advance: seconds }),
    });
    const body = await response.json();
    if (body.code !== 0) throw new Error('clock not movable');
  }

  // The newest SMS code the development sender wrote to the log for this phone.
  async smsCode(phone: string): Promise<string> {
    for (let i = 0; i < 50; i++) {
      const codes = [...this.log.matchAll(new RegExp(`SMS code for ${phone}: (\\d{6})`, 'g'))];
      if (codes.length) return codes[codes.length - 1][1];
      await new Promise((r) => setTimeout(r, 20));
    }
    throw new Error('no SMS code in the log');
  }

  async ask(token: string, request: Record<string, unknown>, path = '/chatapi/text') {
    return this.post(path, token, { accept: 'stream', from: 1, model: 'gpt-3.5-turbo', ...request });
  }
}

export interface StreamResult {
  events: string[]; // raw data of every unnamed event, "[DONE]" included
  parsed: any[]; // the JSON events before "[DONE]"
}

// Reads a reply stream the way a browser's EventSource does, until "[DONE]" or a non-JSON event,
// or until `stopAfter` JSON events when given (then the client goes away).
export function readStream(url: string, stopAfter?: number): Promise<StreamResult> {
  return new Promise((resolve, reject) => {
    const source = new EventSource(url);
    const events: string[] = [];
    const parsed: any[] = [];
    const timer = setTimeout(() => {
      source.close();
      reject(new Error(`stream did not end; got ${events.length} events`));
    }, 60_000);
    let done = false;
    const finish = () => {
      done = true;
      clearTimeout(timer);
      source.close();
      resolve({ events, parsed });
    };
    source.onmessage = (event) => {
      // Events already parsed from the same network chunk may still be dispatched after close().
      if (done) return;
      events.push(event.data);
      if (event.data === '[DONE]') return finish();
      let value: any;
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

export interface ServiceOptions {
  args?: string[];
  webRoot?: boolean;
}

// Creates a service for a test file; call start() in beforeAll and cleanup() in afterAll.
export function makeService(
  args: string[] = ['--dev', '--test-clock', '--offline-pace-ms', '2', '--offline-piece-bytes', '200'],
) {
  const root = mkdtempSync(join(tmpdir(), 'corvina-service-'));
  const dataDir = join(root, 'data');
  mkdirSync(dataDir);
  const service = new Service(dataDir, args);
  return {
    service,
    root,
    async cleanup() {
      await service.stop();
      rmSync(root, { recursive: true, force: true });
    },
  };
}

export function makeWebRoot(root: string): string {
  const web = join(root, 'web');
  mkdirSync(join(web, 'assets'), { recursive: true });
  writeFileSync(join(web, 'index.html'), '<!doctype html><div id="root"></div>');
  writeFileSync(join(web, 'assets', 'app.js'), 'console.log(1);');
  writeFileSync(join(root, 'secret.txt'), 'outside the web root');
  return web;
}
