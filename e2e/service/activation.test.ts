// Socket activation: a service manager listens and hands the service the listening socket
// (LISTEN_PID/LISTEN_FDS). systemd-socket-activate plays systemd: it listens, and on the first
// connection becomes the service.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, expect, test } from 'vitest';
import { freePort, stopProcess, serviceBinary } from '../harness.mjs';

const root = mkdtempSync(join(tmpdir(), 'corvina-activation-'));
afterAll(() => rmSync(root, { recursive: true, force: true }));

function commandOf(pid: number): string {
  return execFileSync('ps', ['-o', 'comm=', '-p', String(pid)], { encoding: 'utf8' }).trim();
}

test('started by the first connection, the service answers on the socket it was handed, whatever its flags say', async () => {
  const port = await freePort();
  // The flags name another address: the handed-over socket wins.
  const manager = spawn(
    'systemd-socket-activate',
    ['-l', `127.0.0.1:${port}`, '--', serviceBinary, '--data-dir', root, '--host', '192.0.2.1', '--port', '1'],
    { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, CORVINA_UPSTREAM_KEY: '' } },
  );
  let log = '';
  manager.stderr!.setEncoding('utf8').on('data', (text: string) => (log += text));
  manager.stdout!.setEncoding('utf8').on('data', (text: string) => (log += text));
  try {
    for (let i = 0; !log.includes('Listening on') && i < 200; i++) await new Promise((r) => setTimeout(r, 50));
    expect(commandOf(manager.pid!)).toBe('systemd-socket-'); // no service before a connection

    const answer = await fetch(`http://127.0.0.1:${port}/api/tessera/user/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Origin: 'app://localhost' },
      body: JSON.stringify({ platform: 'fingerprint', fingerprint: 'activation-test' }),
    });
    expect(answer.headers.get('access-control-allow-origin')).toBe('app://localhost');
    const body = (await answer.json()) as { code: number; data: { token: string } };
    expect(body.code).toBe(0);
    expect(body.data.token).toMatch(/^[0-9a-f]{64}$/);
    expect(log).toContain('socket from the service manager');
    expect(log).toContain(`listening on http://127.0.0.1:${port}`);
    expect(commandOf(manager.pid!)).toBe('corvina-service');
  } finally {
    await stopProcess(manager);
  }
});

test('a handed-over descriptor that is not a listening socket is refused with a message', () => {
  // LISTEN_FDS for this very process, but descriptor 3 is a plain file.
  const run = spawnSync(
    'sh',
    ['-c', 'exec 3</dev/null; LISTEN_PID=$$ LISTEN_FDS=1 exec "$0" --data-dir "$1"', serviceBinary, root],
    {
      encoding: 'utf8',
      env: { ...process.env, CORVINA_UPSTREAM_KEY: '' },
    },
  );
  expect(run.status).toBe(1);
  expect(run.stderr).toMatch(/cannot start: the inherited descriptor 3 is not a stream socket/);
});
