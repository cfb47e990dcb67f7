// The Debian packages as a user meets them: lint them, install both on this machine, start the
// program the way the desktop's menu does (its entry's Exec line) with the service started by
// socket activation as its systemd units say, ask one question, then remove both packages.
// Runs only when CORVINA_PACKAGE_DIR names the folder with the built packages (scripts/test.sh),
// as root: it installs into the system.
import { execFileSync, spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { balancerSite, checkSite } from '../balancer.mjs';
import { freePort, makeProfile, portIsFree, stopProcess, visibleWindowOf } from '../harness.mjs';

const packageDir = process.env.CORVINA_PACKAGE_DIR ?? '';
const results = join(process.cwd(), 'test-results');
const debs = existsSync(packageDir) ? readdirSync(packageDir).filter((name) => name.endsWith('.deb')) : [];
const desktopDeb = debs.find((name) => name.startsWith('corvina_'));
const serviceDeb = debs.find((name) => name.startsWith('corvina-service_'));

function run(command: string, args: string[]): { status: number | null; out: string } {
  const result = spawnSync(command, args, { encoding: 'utf8' });
  return { status: result.status, out: `${result.stdout}${result.stderr}` };
}

function unitValue(unit: string, key: string): string {
  const text = readFileSync(join('/lib/systemd/system', unit), 'utf8');
  const match = new RegExp(`^${key}=(.*)$`, 'm').exec(text);
  if (!match) throw new Error(`${unit} has no ${key}`);
  return match[1].trim();
}

// Standard deviation of the window's pixels: 0 while nothing is drawn.
function windowContrast(id: string): number {
  try {
    const png = execFileSync('import', ['-window', id, 'png:-'], { stdio: ['ignore', 'pipe', 'ignore'] });
    return Number(
      execFileSync('convert', ['png:-', '-format', '%[fx:standard_deviation]', 'info:'], {
        input: png,
        encoding: 'utf8',
      }),
    );
  } catch {
    return 0;
  }
}

function query(sql: string): string {
  return execFileSync('sqlite3', ['-readonly', '/var/lib/corvina-service/corvina.db', sql], {
    encoding: 'utf8',
  }).trim();
}

async function until<T>(probe: () => T | undefined, what: string, timeoutMs = 60_000, stepMs = 100): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    let value: T | undefined;
    try {
      value = probe();
    } catch {
      value = undefined;
    }
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, stepMs));
  }
}

const skipReason = !packageDir
  ? 'CORVINA_PACKAGE_DIR is not set'
  : !desktopDeb || !serviceDeb
    ? `no corvina and corvina-service packages in ${packageDir}`
    : process.getuid?.() !== 0
      ? 'installing packages needs root'
      : run('dpkg-query', ['-W', '-f=${Status}', 'corvina']).out.includes('installed')
        ? 'corvina is already installed on this machine; not touching it'
        : '';

describe.skipIf(skipReason !== '')(`the packages (${skipReason || packageDir})`, () => {
  const cleanups: Array<() => Promise<void> | void> = [];
  beforeAll(() => mkdirSync(results, { recursive: true }));
  afterAll(async () => {
    while (cleanups.length) await cleanups.pop()!();
  });

  test('lintian finds no error; the figures for the report', () => {
    const lint = run('lintian', [
      '--no-tag-display-limit',
      '--info',
      join(packageDir, desktopDeb!),
      join(packageDir, serviceDeb!),
    ]);
    writeFileSync(join(results, 'lintian.txt'), lint.out);
    console.log(`lintian:\n${lint.out || '(nothing)'}`);
    expect(lint.out.split('\n').filter((line) => line.startsWith('E:'))).toEqual([]);
    for (const deb of [desktopDeb!, serviceDeb!]) {
      const installed = run('dpkg-deb', ['-f', join(packageDir, deb), 'Installed-Size']).out.trim();
      console.log(
        `${deb}: ${(statSync(join(packageDir, deb)).size / 1024).toFixed(0)} KiB, installed ${installed} KiB`,
      );
    }
  });

  test('installed from the menu entry, the program answers a question with no other step', async () => {
    const install = run('dpkg', ['-i', join(packageDir, desktopDeb!), join(packageDir, serviceDeb!)]);
    cleanups.push(() => {
      const purge = run('dpkg', ['--purge', 'corvina', 'corvina-service']);
      if (purge.status !== 0) console.log(purge.out);
    });
    expect(install.status, install.out).toBe(0);

    // What the service package set up, without a running systemd.
    expect(run('getent', ['passwd', 'corvina-service']).out).toMatch(
      /^corvina-service:x:\d+:\d+:.*:\/var\/lib\/corvina-service:/,
    );
    for (const dir of ['/var/lib/corvina-service', '/var/lib/corvina-service/downloads']) {
      expect(run('stat', ['-c', '%U:%G %a', dir]).out.trim()).toBe('corvina-service:corvina-service 750');
    }
    expect(existsSync('/etc/systemd/system/sockets.target.wants/corvina-service.socket')).toBe(true);
    // Several instances: systemd accepts an instance of the template unit; nginx the example file.
    const verify = run('systemd-analyze', ['verify', '/lib/systemd/system/corvina-service@8421.service']);
    expect(verify.status, verify.out).toBe(0);
    const example = readFileSync('/usr/share/doc/corvina-service/examples/nginx.conf', 'utf8');
    const nginx = checkSite(balancerSite([8421, 8422, 8423], await freePort(), example));
    expect(nginx.status, nginx.output).toBe(0);
    const desktopFile = '/usr/share/applications/com.corvina.desktop.desktop';
    expect(run('desktop-file-validate', [desktopFile]).out).toBe('');
    const metainfo = run('appstreamcli', [
      'validate',
      '--no-net',
      '/usr/share/metainfo/com.corvina.desktop.metainfo.xml',
    ]);
    expect(metainfo.status, metainfo.out).toBe(0);
    for (const size of [16, 24, 32, 48, 64, 128, 256, 512]) {
      expect(existsSync(`/usr/share/icons/hicolor/${size}x${size}/apps/com.corvina.desktop.png`)).toBe(true);
    }
    expect(existsSync('/usr/share/icons/hicolor/scalable/apps/com.corvina.desktop.svg')).toBe(true);
    // The spelling dictionary that accepts CJK text, where the program looks for it.
    for (const file of ['und_CJK.aff', 'und_CJK.dic']) {
      expect(existsSync(`/usr/share/corvina/hunspell/${file}`), file).toBe(true);
    }

    // The service as systemd runs it: its socket unit's address, its service unit's command and user.
    const address = unitValue('corvina-service.socket', 'ListenStream');
    const port = Number(address.split(':').pop());
    if (!(await portIsFree(port))) throw new Error(`port ${port} is busy; the packaged program needs it`);
    const user = unitValue('corvina-service.service', 'User');
    const command = unitValue('corvina-service.service', 'ExecStart').split(/\s+/);
    const manager: ChildProcess = spawn(
      'systemd-socket-activate',
      ['-l', address, '--', 'setpriv', `--reuid=${user}`, `--regid=${user}`, '--clear-groups', '--', ...command],
      { stdio: ['ignore', 'ignore', 'pipe'] },
    );
    let serviceLog = '';
    manager.stderr!.setEncoding('utf8').on('data', (text: string) => (serviceLog += text));
    cleanups.push(async () => void (await stopProcess(manager)));
    await until(() => serviceLog.includes('Listening on') || undefined, `the socket (${serviceLog})`, 10_000);

    // The menu's command: the entry's Exec line without field codes.
    const exec = /^Exec=(.*)$/m.exec(readFileSync(desktopFile, 'utf8'))![1];
    const words = exec.split(/\s+/).filter((word) => !/^%[a-zA-Z]$/.test(word));
    const profile = makeProfile();
    cleanups.push(profile.remove);
    const started = performance.now();
    const shell = spawn(words[0], words.slice(1), { env: profile.env, stdio: ['ignore', 'ignore', 'pipe'] });
    let shellLog = '';
    shell.stderr!.setEncoding('utf8').on('data', (text: string) => (shellLog += text));
    cleanups.push(async () => void (await stopProcess(shell)));
    const window = await visibleWindowOf(shell.pid!);
    await until(() => windowContrast(window) > 0.01 || undefined, 'the first paint', 60_000, 20);
    console.log(
      `menu Exec to first paint: ${((performance.now() - started) / 1000).toFixed(2)} s (window capture polled every ~20 ms plus its own cost)`,
    );

    // The page signs in by itself: the service, started by the first connection, has a session.
    await until(
      () => Number(query('SELECT count(*) FROM sessions')) > 0 || undefined,
      `the sign-in (service log: ${serviceLog})`,
    );
    const question = 'Hello from the installed packages';
    execFileSync('xdotool', ['mousemove', '--window', window, '700', '845', 'click', '1']);
    execFileSync('xdotool', ['type', '--delay', '20', question]);
    execFileSync('xdotool', ['key', 'Return']);
    await until(
      () => Number(query(`SELECT count(*) FROM messages WHERE content = '${question}'`)) > 0 || undefined,
      `the question to reach the service (shell: ${shellLog})`,
    );
    const reply = await until(() => {
      const row = query(
        `SELECT content FROM messages WHERE from_role = 2 AND complete = 1 AND content != '' ORDER BY id DESC LIMIT 1`,
      );
      return row || undefined;
    }, 'the reply');
    expect(reply).toContain(question); // the offline responder answers about the question
    // The page draws the streamed reply; once the window stops changing, keep its picture for a look.
    let last = Buffer.alloc(0);
    await until(
      () => {
        const picture = execFileSync('import', ['-window', window, 'rgb:-'], { maxBuffer: 64 << 20 });
        const settled = picture.equals(last);
        last = picture;
        return settled || undefined;
      },
      'the window to settle',
      120_000,
      1000,
    );
    execFileSync('import', ['-window', window, join(results, 'package-chat.png')]);
    expect(shellLog).not.toMatch(/failed to run/i);
  });
});
