// The script bridge in the real engine (WebKitGTK under Xvfb), through the bridge harness:
// the page globals, the host's answers, link handling and the origin checks.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { programVersion } from '../programVersion';
import { BridgeHarness } from './bridge-harness';

const GREETING_END = '! You have been greeted from the host side.';

let harness: BridgeHarness;

beforeAll(async () => {
  harness = await BridgeHarness.start();
});

afterAll(async () => {
  await harness?.stop();
});

// Rejections come back as texts; this turns a call into {ok, value} for comparison.
const settle = (call: string) => `
  try { return { ok: true, value: await ${call} }; }
  catch (e) { return { ok: false, value: e instanceof Error ? 'Error: ' + e.message : e }; }`;

describe('page globals', () => {
  it('has __SHELL__ as an object before the first page script runs', async () => {
    expect(await harness.run('return window.__firstScriptSaw')).toBe('object');
    expect(
      await harness.run(`
        const before = window.__SHELL__;
        try { window.__SHELL__ = 1; } catch (e) {}
        const descriptor = Object.getOwnPropertyDescriptor(window, '__SHELL__');
        return {
          unchanged: window.__SHELL__ === before,
          writable: descriptor.writable,
          transformCallback: typeof __SHELL__.transformCallback,
          ipcFrozen: Object.isFrozen(window.__SHELL_IPC__),
          invoke: typeof __SHELL_INVOKE__,
          post: typeof __SHELL_POST_MESSAGE__,
        };`),
    ).toEqual({
      unchanged: true,
      writable: false,
      transformCallback: 'function',
      ipcFrozen: true,
      invoke: 'function',
      post: 'function',
    });
  });

  it('announces each loaded document to the host', async () => {
    const notices = harness.events.filter((e) => e.event === 'message' && JSON.parse(e.text).cmd === '__initialized');
    expect(notices.length).toBeGreaterThanOrEqual(1);
    expect(JSON.parse((notices[0] as { text: string }).text).url).toBe('app://localhost/');
  });
});

describe('greet', () => {
  it.each([
    ["__SHELL_INVOKE__('greet', { name: 'Ada' })", { ok: true, value: 'Hello, Ada' + GREETING_END }],
    [
      "__SHELL_INVOKE__('greet', { name: '世界 \"quoted\" </script>' })",
      { ok: true, value: 'Hello, 世界 "quoted" </script>' + GREETING_END },
    ],
    [
      "__SHELL_INVOKE__('greet')",
      { ok: false, value: 'invalid args `name` for command `greet`: command greet missing required key name' },
    ],
    [
      "__SHELL_INVOKE__('greet', { name: 5 })",
      { ok: false, value: 'invalid args `name` for command `greet`: invalid type: integer `5`, expected a string' },
    ],
    ["__SHELL_INVOKE__('Greet', { name: 'Ada' })", { ok: false, value: 'command Greet not found' }],
    ["__SHELL_INVOKE__({ cmd: 'greet', name: 'Obj' })", { ok: true, value: 'Hello, Obj' + GREETING_END }],
    ["__SHELL_INVOKE__('plugin:fs|read_file', {})", { ok: false, value: 'plugin fs not found' }],
  ])('%s', async (call, expected) => {
    expect(await harness.run(settle(call))).toEqual(expected);
  });

  it('rejects a number as command with an Error and posts nothing', async () => {
    const from = harness.events.length;
    const result = await harness.run(`
      const outcome = await __SHELL_INVOKE__(5).then(() => 'resolved', (e) => [e instanceof Error, e.message]);
      await __SHELL_INVOKE__('greet', { name: 'after' });
      return outcome;`);
    expect(result).toEqual([true, 'Invalid argument type.']);
    const posted = harness.messagesSince(from).map((m) => JSON.parse(m.text));
    expect(posted).toHaveLength(1);
    expect(posted[0]).toMatchObject({ cmd: 'greet', name: 'after' });
  });
});

describe('callbacks', () => {
  it.each([
    ["'greet', { name: 'pair' }", true],
    ["'greet', {}", false],
  ])('removes both window properties of a pair once one has fired (%s)', async (args, resolves) => {
    const result = await harness.run<{
      during: string[];
      after: string[];
      descriptors: unknown[];
      resolved: boolean;
      ids: number[];
    }>(`
      const mine = (seen) => Object.getOwnPropertyNames(window).filter((n) => /^_\\d+$/.test(n) && !seen.has(n));
      const before = new Set(mine(new Set()));
      const call = __SHELL_INVOKE__(${args});
      const during = mine(before);
      const descriptors = during.map((n) => {
        const d = Object.getOwnPropertyDescriptor(window, n);
        return { writable: d.writable, configurable: d.configurable, type: typeof d.value };
      });
      const resolved = await call.then(() => true, () => false);
      return { during, after: mine(before), descriptors, resolved };`);
    expect(result.resolved).toBe(resolves);
    expect(result.during).toHaveLength(2);
    expect(result.descriptors).toEqual([
      { writable: false, configurable: true, type: 'function' },
      { writable: false, configurable: true, type: 'function' },
    ]);
    expect(result.after).toEqual([]);
  });

  it('draws callback ids as unsigned 32-bit values and posts them with the message', async () => {
    const from = harness.events.length;
    await harness.run("await __SHELL_INVOKE__('greet', { name: 'ids' })");
    const [posted] = harness.messagesSince(from).map((m) => JSON.parse(m.text));
    for (const id of [posted.callback, posted.error]) {
      expect(Number.isInteger(id) && id >= 0 && id <= 0xffffffff).toBe(true);
    }
    expect(posted.callback).not.toBe(posted.error);
  });

  it('warns on the console, naming the id, when an answer finds no callback', async () => {
    const log = await harness.run<Array<{ level: string; text: string }>>(`
      window.__consoleLog.length = 0;
      __SHELL_IPC__({ cmd: 'greet', name: 'lost', callback: 123456, error: 654321 });
      await __SHELL_INVOKE__('greet', { name: 'later' });  // answers run in order
      return window.__consoleLog;`);
    expect(log).toHaveLength(1);
    expect(log[0].level).toBe('warn');
    expect(log[0].text).toContain('123456');
  });

  it('reports an undecodable message with console.error and answers nothing', async () => {
    const log = await harness.run<Array<{ level: string; text: string }>>(`
      window.__consoleLog.length = 0;
      window.webkit.messageHandlers.corvinaBridge.postMessage('{"cmd": "greet", "callback": 1');
      window.webkit.messageHandlers.corvinaBridge.postMessage(JSON.stringify({ cmd: 'greet', callback: -1, error: 2 }));
      await __SHELL_INVOKE__('greet', { name: 'later' });
      return window.__consoleLog;`);
    expect(log.map((entry) => entry.level)).toEqual(['error', 'error']);
    expect(log[0].text).toMatch(/^parse error/);
    expect(log[1].text).toBe('invalid value for `callback`: integer `-1`, expected an unsigned 32-bit integer');
  });
});

describe('built-in modules', () => {
  const module = (name: string, message: Record<string, unknown>) =>
    `__SHELL_INVOKE__('shell', { __shellModule: '${name}', message: ${JSON.stringify(message)} })`;

  it.each([
    [module('App', { cmd: 'getAppName' }), { ok: true, value: 'Corvina' }],
    [module('App', { cmd: 'getAppVersion' }), { ok: true, value: programVersion }],
    [
      module('App', { cmd: 'hide' }),
      { ok: false, value: 'command `hide` of module `App` is not allowed by the shell configuration' },
    ],
    [
      module('Window', { cmd: 'setTitle', title: 'x' }),
      { ok: false, value: 'command `setTitle` of module `Window` is not allowed by the shell configuration' },
    ],
    [module('Window', { cmd: 'isResizable' }), { ok: true, value: true }],
    [
      module('Shell', { cmd: 'execute', program: 'sh' }),
      { ok: false, value: 'command `execute` of module `Shell` is not allowed by the shell configuration' },
    ],
    [
      module('Shell', { cmd: 'open', path: 'file:///etc/passwd' }),
      { ok: false, value: 'Shell open refused: `file:///etc/passwd` does not match the allowed pattern ^https?://' },
    ],
    [
      module('Http', { cmd: 'httpRequest', client: 1, options: { url: 'https://example.com/' } }),
      { ok: false, value: 'url not allowed on the configured scope: https://example.com/' },
    ],
    [
      module('Notification', { cmd: 'requestPermission' }),
      {
        ok: false,
        value: 'command `requestPermission` of module `Notification` is not allowed by the shell configuration',
      },
    ],
    [
      module('Dialog', { cmd: 'messageDialog' }),
      {
        ok: false,
        value: 'unknown module `Dialog`, expected one of `App`, `Event`, `Window`, `Shell`, `Http`, `Notification`',
      },
    ],
  ])('%s', async (call, expected) => {
    expect(await harness.run(settle(call))).toEqual(expected);
  });

  it('answers window queries from the real window', async () => {
    const size = await harness.run<{ width: number; height: number }>(
      `return await ${module('Window', { cmd: 'innerSize' })}`,
    );
    const inner = await harness.run<{ width: number; height: number }>(
      'return { width: innerWidth * devicePixelRatio, height: innerHeight * devicePixelRatio }',
    );
    expect(size).toEqual(inner);
  });

  it('delivers emitted events to the page listeners', async () => {
    const result = await harness.run(`
      const got = [];
      const handler = __SHELL__.transformCallback((e) => got.push(e));
      const id = await __SHELL_INVOKE__('shell', { __shellModule: 'Event', message: { cmd: 'listen', event: 'ping', handler } });
      await __SHELL_INVOKE__('shell', { __shellModule: 'Event', message: { cmd: 'emit', event: 'ping', payload: { n: 1 } } });
      await __SHELL_INVOKE__('greet', { name: 'flush' });  // deliveries were queued before this answer
      return { got, id };`);
    expect(result).toMatchObject({ got: [{ event: 'ping', payload: { n: 1 } }] });
  });

  it('replaces alert, confirm and Notification so that nothing is shown', async () => {
    expect(
      await harness.run(`
        const alerted = window.alert('hi');
        const confirmed = await window.confirm('sure?').then(() => 'resolved', () => 'rejected');
        new Notification('title', { body: 'x' });
        const permission = await Notification.requestPermission().then(() => 'resolved', () => 'rejected');
        return { alerted: alerted === undefined, confirmed, permission, state: Notification.permission };`),
    ).toEqual({ alerted: true, confirmed: 'rejected', permission: 'rejected', state: 'denied' });
  });
});

describe('links', () => {
  it('opens an https link with target _blank through the opener and stays on the page', async () => {
    const from = harness.events.length;
    const result = await harness.run<{ prevented: boolean; href: string }>(`
      let prevented = null;
      const record = (e) => { prevented = e.defaultPrevented; };
      window.addEventListener('click', record);
      document.getElementById('inside-external').click();
      window.removeEventListener('click', record);
      return { prevented, href: location.href };`);
    expect(result).toEqual({ prevented: true, href: 'app://localhost/' });
    await harness.waitForEvent((e) => e.event === 'open', from);
    await harness.run("await __SHELL_INVOKE__('greet', { name: 'flush' })");
    const seen = harness.events
      .slice(from)
      .filter((e) => e.event === 'open' || e.event === 'new-window' || e.event === 'loaded');
    expect(seen).toEqual([{ event: 'open', url: 'https://example.com/page' }]);
    expect(await harness.run('return location.href')).toBe('app://localhost/');
  });

  it('does the same for a real mouse click through the X server', async () => {
    const point = await harness.run<{ x: number; y: number }>(`
      const r = document.getElementById('inside-external').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);
    const from = harness.events.length;
    await harness.click(point.x, point.y);
    await harness.waitForEvent((e) => e.event === 'open', from);
    await harness.run("await __SHELL_INVOKE__('greet', { name: 'flush' })");
    const seen = harness.events
      .slice(from)
      .filter((e) => e.event === 'open' || e.event === 'new-window' || e.event === 'loaded');
    expect(seen).toEqual([{ event: 'open', url: 'https://example.com/page' }]);
    expect(await harness.run('return location.href')).toBe('app://localhost/');
  });

  it('leaves other clicks to the web view', async () => {
    const from = harness.events.length;
    const sameWindow = await harness.run(`
      let prevented = null;
      const stop = (e) => { prevented = e.defaultPrevented; e.preventDefault(); };  // keep the page here
      window.addEventListener('click', stop);
      document.getElementById('same-window').click();
      window.removeEventListener('click', stop);
      return prevented;`);
    expect(sameWindow).toBe(false);

    // An app link with target _blank goes to the web view's own new-window request.
    await harness.run("document.getElementById('internal').click()");
    await harness.waitForEvent((e) => e.event === 'new-window', from);
    expect(harness.events.slice(from).filter((e) => e.event === 'open')).toEqual([]);
  });
});

describe('origin', () => {
  it('gives a look-alike origin no bridge and drops its messages', async () => {
    await harness.load('app://localhost.evil/');
    expect(
      await harness.run(
        `return [window.__firstScriptSaw, typeof __SHELL__, typeof __SHELL_INVOKE__, typeof __SHELL_IPC__]`,
      ),
    ).toEqual(['undefined', 'undefined', 'undefined', 'undefined']);

    const from = harness.events.length;
    await harness.run(`
      window.answered = [];
      Object.defineProperty(window, '_7', { value: (v) => window.answered.push(v), configurable: true });
      Object.defineProperty(window, '_8', { value: (v) => window.answered.push(v), configurable: true });
      window.webkit.messageHandlers.corvinaBridge.postMessage(JSON.stringify({ cmd: 'greet', name: 'evil', callback: 7, error: 8 }));
      window.webkit.messageHandlers.corvinaBridge.postMessage(JSON.stringify({
        cmd: 'shell', __shellModule: 'Shell', message: { cmd: 'open', path: 'https://example.com/evil' }, callback: 7, error: 8 }));`);
    await harness.waitForEvent((e) => e.event === 'message' && e.text.includes('/evil'), from);
    const messages = harness.messagesSince(from);
    expect(messages.map((m) => [m.document, m.dropped])).toEqual([
      ['app://localhost.evil/', true],
      ['app://localhost.evil/', true],
    ]);
    // One more round trip: any answer would have been queued before it.
    expect(await harness.run('return window.answered')).toEqual([]);
    expect(harness.events.slice(from).filter((e) => e.event === 'open')).toEqual([]);

    await harness.load('app://localhost/');
    expect(await harness.run(settle("__SHELL_INVOKE__('greet', { name: 'home' })"))).toEqual({
      ok: true,
      value: 'Hello, home' + GREETING_END,
    });
  });
});
