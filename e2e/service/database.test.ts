// The storage engines as an operator meets them: SQLite serves one process per data folder;
// PostgreSQL is migrated by `corvina-service migrate` (several at once apply once), refuses a
// schema of another version, and rides out a restart of the database server.
import { spawn } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeService, serviceBinary, Service } from '../harness.mjs';
import { clusterUrl, createDatabase, postgres, psql, startCluster, stopCluster } from '../postgres.mjs';

describe.skipIf(postgres !== null)('SQLite in the data folder', () => {
  const first = makeService(['--dev']);
  beforeAll(() => first.service.start());
  afterAll(() => first.cleanup());

  it('serves one process: a second service on the same folder refuses and says why', async () => {
    const second = new Service(first.service.dataDir, ['--dev']);
    const failed = await second.start().then(
      () => null,
      (error: Error) => error.message,
    );
    expect(failed).toMatch(/exited with 1/);
    expect(second.log).toMatch(/another corvina-service is already using the data directory/);
    expect(second.log).toMatch(/PostgreSQL with --database/);
    // The first one serves on, undisturbed.
    expect((await first.service.login('still-here')).token).toBeTruthy();
  });
});

// Runs `corvina-service migrate --database URL`; resolves with its exit code and output.
function runMigrate(database: string): Promise<{ code: number | null; out: string }> {
  return new Promise((resolve) => {
    const child = spawn(serviceBinary, ['migrate', '--database', database], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    child.on('close', (code) => resolve({ code, out }));
  });
}

async function startFails(service: Service): Promise<string> {
  const failed = await service.start().then(
    () => null,
    (error: Error) => error.message,
  );
  expect(failed).toMatch(/exited with 1/);
  return service.log;
}

describe.skipIf(postgres === null)('PostgreSQL', () => {
  it('migrates once when three migrates run at once; the version rows stay unique', async () => {
    const name = createDatabase(postgres!);
    const url = clusterUrl(postgres!, name);
    const runs = await Promise.all([runMigrate(url), runMigrate(url), runMigrate(url)]);
    expect(runs.map((r) => r.code)).toEqual([0, 0, 0]);
    expect(runs.filter((r) => /\(was 0\)/.test(r.out))).toHaveLength(1);
    expect(runs.filter((r) => /already up to date/.test(r.out))).toHaveLength(2);
    const versions = psql(postgres!, 'SELECT version FROM schema_migrations ORDER BY version', name).split('\n');
    expect(new Set(versions).size).toBe(versions.length);
    expect(versions[0]).toBe('1');
    // Seeded once: the public apps are there, not three times over.
    expect(psql(postgres!, "SELECT COUNT(*) FROM users WHERE platform = 'system'", name)).toBe('1');
    expect((await runMigrate(url)).out).toMatch(/already up to date/);
  });

  it('refuses to serve a schema behind or ahead of it, saying to run migrate', async () => {
    const { service, cleanup } = makeService(['--dev']);
    const name = createDatabase(postgres!);
    service.database = clusterUrl(postgres!, name);
    expect(await startFails(service)).toMatch(
      /schema version 0, this service needs \d+: run `corvina-service migrate`/,
    );
    expect((await runMigrate(service.database)).code).toBe(0);
    psql(postgres!, "INSERT INTO schema_migrations VALUES (999, '999_future.sql', 0)", name);
    expect(await startFails(service)).toMatch(/schema version 999, newer than this service knows/);
    psql(postgres!, 'DELETE FROM schema_migrations WHERE version = 999', name);
    await service.start();
    expect((await service.login('current')).token).toBeTruthy();
    await cleanup();
  });

  it('refuses an address it cannot reach at start, without showing the password', async () => {
    const { service, cleanup } = makeService(['--dev']);
    service.database = 'postgresql://corvina:hunter2@127.0.0.1:1/nowhere';
    const log = await startFails(service);
    expect(log).toMatch(/cannot connect to PostgreSQL/);
    expect(log).not.toContain('hunter2');
    await cleanup();
  });

  describe('a restart of the database server under traffic', () => {
    const { service, cleanup } = makeService(['--dev', '--max-apps-per-account', '100000']);
    beforeAll(() => service.start());
    afterAll(() => cleanup());

    it('answers calls meanwhile with the 503 envelope, writes nothing by halves, and reconnects by itself', async () => {
      const { token, uid } = await service.login('through-a-restart');
      const database = new URL(service.database!).pathname.slice(1);
      const count = () => Number(psql(postgres!, `SELECT COUNT(*) FROM roles WHERE user_id = ${uid}`, database));

      // Questions keep coming while the server stops and starts again.
      const answers: { status: number; code: number; message: string }[] = [];
      let running = true;
      const traffic = (async () => {
        for (let i = 0; running; i++) {
          const answer = await service
            .post('/role/create', token, { name: `during ${i}`, prompt: 'p', is_public: 0 })
            .catch((error) => ({ status: 0, body: { code: -1, message: String(error) } }));
          answers.push({ status: answer.status, code: answer.body.code, message: answer.body.message });
          await new Promise((r) => setTimeout(r, 5));
        }
      })();
      await new Promise((r) => setTimeout(r, 100));
      stopCluster(postgres!, 'fast');
      await new Promise((r) => setTimeout(r, 300));
      startCluster(postgres!);
      await new Promise((r) => setTimeout(r, 300));
      running = false;
      await traffic;

      const failed = answers.filter((a) => a.code !== 0);
      expect(failed.length).toBeGreaterThan(0);
      for (const a of failed) expect(a).toEqual({ status: 503, code: 503, message: '服务暂时不可用，请稍后再试' });
      // Back by itself: the calls after the restart succeed.
      expect(answers.at(-1)).toMatchObject({ status: 200, code: 0 });
      // Every app the service said it created is there; of the ones refused at most the one whose
      // commit was under way when the connection broke may have landed (its answer was lost).
      const created = answers.filter((a) => a.code === 0).length;
      expect(count() - created).toBeGreaterThanOrEqual(0);
      expect(count() - created).toBeLessThanOrEqual(1);
    });
  });
});
