// Drives shell/bridge/tests/bridge_harness.cpp: a window with a web view under Xvfb, showing
// the harness page at app://localhost with the script bridge installed and a recording opener.
import { execFile, spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { buildDir, killAtExit, makeProfile, type Profile } from '../harness.mjs';

export type HarnessEvent =
  | { event: 'loaded'; uri: string }
  | { event: 'open'; url: string }
  | { event: 'message'; document: string; text: string; dropped: boolean }
  | { event: 'new-window'; uri: string };

type Answer = { id: number; ok: boolean; value?: unknown; error?: string };

export const harnessPath = join(buildDir, 'shell', 'bridge', 'corvina_bridge_harness');

const WAIT_MS = 20_000;

export class BridgeHarness {
  readonly events: HarnessEvent[] = [];
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly profile: Profile;
  private readonly pending = new Map<number, (answer: Answer) => void>();
  private readonly watchers: Array<() => void> = [];
  private nextId = 1;
  private stderr = '';
  private exited = false;

  private constructor() {
    if (!process.env.DISPLAY) throw new Error('the bridge harness needs an X display (run under xvfb-run)');
    if (!existsSync(harnessPath))
      throw new Error(`no bridge harness at ${harnessPath}; build with -DCORVINA_AUTOMATION=ON`);
    this.profile = makeProfile({ prefix: 'corvina-bridge-' });
    this.child = spawn(harnessPath, [], { env: this.profile.env, stdio: ['pipe', 'pipe', 'pipe'] });
    killAtExit(this.child);
    this.child.stderr.on('data', (chunk) => (this.stderr += chunk));
    this.child.on('exit', () => {
      this.exited = true;
      this.notify();
    });
    createInterface({ input: this.child.stdout }).on('line', (line) => this.onLine(line));
  }

  static async start(): Promise<BridgeHarness> {
    const harness = new BridgeHarness();
    await harness.waitForEvent((e) => e.event === 'loaded' && e.uri === 'app://localhost/');
    return harness;
  }

  private onLine(line: string) {
    const parsed = JSON.parse(line) as Answer | HarnessEvent;
    if ('id' in parsed) {
      this.pending.get(parsed.id)?.(parsed);
      this.pending.delete(parsed.id);
    } else {
      this.events.push(parsed);
    }
    this.notify();
  }

  private notify() {
    for (const watcher of [...this.watchers]) watcher();
  }

  private send(command: Record<string, unknown>): Promise<Answer> {
    const id = this.nextId++;
    return new Promise<Answer>((resolve, reject) => {
      this.pending.set(id, resolve);
      this.child.stdin.write(JSON.stringify({ id, ...command }) + '\n', (error) => error && reject(error));
    });
  }

  /** Runs an async function body in the page's main frame and returns its JSON value. */
  async run<T = unknown>(body: string): Promise<T> {
    const answer = await this.send({ script: body });
    if (!answer.ok) throw new Error(`page script failed: ${answer.error}`);
    return answer.value as T;
  }

  async load(uri: string): Promise<void> {
    const from = this.events.length;
    await this.send({ load: uri });
    await this.waitForEvent((e) => e.event === 'loaded' && e.uri === uri, from);
  }

  /** A real mouse click through the X server (xdotool, XTest) at a point of the page, in CSS pixels. */
  async click(x: number, y: number): Promise<void> {
    const origin = await this.send({ origin: true });
    const { x: left, y: top } = origin.value as { x: number; y: number };
    const at = [String(Math.round(left + x)), String(Math.round(top + y))];
    await new Promise<void>((resolve, reject) => {
      execFile('xdotool', ['mousemove', '--sync', ...at, 'click', '1'], (error) => (error ? reject(error) : resolve()));
    });
  }

  /** Resolves with the first event from index `from` on that matches. */
  waitForEvent(match: (event: HarnessEvent) => boolean, from = 0): Promise<HarnessEvent> {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = this.events.slice(from).find(match);
        if (found) {
          done();
          resolve(found);
        } else if (this.exited) {
          done();
          reject(new Error(`bridge harness exited; stderr:\n${this.stderr}`));
        }
      };
      const timer = setTimeout(() => {
        done();
        reject(new Error(`no matching harness event; seen: ${JSON.stringify(this.events.slice(from))}`));
      }, WAIT_MS);
      const done = () => {
        clearTimeout(timer);
        this.watchers.splice(this.watchers.indexOf(check), 1);
      };
      this.watchers.push(check);
      check();
    });
  }

  messagesSince(from: number) {
    return this.events
      .slice(from)
      .filter((e): e is Extract<HarnessEvent, { event: 'message' }> => e.event === 'message');
  }

  async stop(): Promise<void> {
    if (!this.exited) {
      this.child.stdin.end();
      await new Promise<void>((resolve) => {
        const timer = setTimeout(() => this.child.kill('SIGKILL'), 10_000);
        this.child.once('exit', () => {
          clearTimeout(timer);
          resolve();
        });
        if (this.exited) resolve();
      });
    }
    this.profile.remove();
  }
}
