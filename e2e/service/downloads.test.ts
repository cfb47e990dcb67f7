// The client download list: the operator's downloads.json in the data folder (or the seeded list),
// and the files of the data folder's downloads folder served as attachments.
import { mkdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeService } from '../harness.mjs';

const { service, cleanup } = makeService(['--dev']);
let token = '';
beforeAll(async () => {
  await service.start();
  token = (await service.login('downloads-e2e')).token;
});
afterAll(() => cleanup());

const listFile = () => join(service.dataDir, 'downloads.json');
const apps = async () => (await service.get('/apps', token)).body;
const titles = async () => ((await apps()).data as { title: string }[]).map((entry) => entry.title);

// fetch normalises dot segments; a raw request sends the path as written.
function rawGet(path: string): Promise<{ status: number; headers: Record<string, unknown>; body: Buffer }> {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: service.port, path, method: 'GET' }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (chunk: Buffer) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode!, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

describe('"/apps"', () => {
  it('answers the seeded list until the operator writes one, follows edits, survives a bad edit, and returns to the seed', async () => {
    const seeded = await apps();
    expect(seeded.code).toBe(0);
    expect(seeded.data.map((entry: { name: string }) => entry.name)).toEqual(['linux', 'windows', 'mac']);
    expect(seeded.data.every((entry: { download_url: string }) => entry.download_url === '')).toBe(true);

    const packageUrl = `${service.origin}/downloads/corvina_1.5.0_amd64.deb`;
    writeFileSync(
      listFile(),
      JSON.stringify([
        { name: 'linux', title: 'Corvina 桌面版', version: '1.5.0', intro: 'deb', download_url: packageUrl, extra: 1 },
        { name: 'beos', title: 'Corvina for BeOS' },
      ]),
    );
    expect((await apps()).data).toEqual([
      { name: 'linux', logo: '', title: 'Corvina 桌面版', version: '1.5.0', intro: 'deb', download_url: packageUrl },
      { name: 'beos', logo: '', title: 'Corvina for BeOS', version: '', intro: '', download_url: '' },
    ]);

    // An edit in progress that does not parse is reported and changes nothing.
    writeFileSync(listFile(), '[{"title": "half written"');
    expect(await titles()).toEqual(['Corvina 桌面版', 'Corvina for BeOS']);
    expect(service.log).toMatch(/download list .*downloads\.json ignored: not JSON.*the previous list stays/);
    writeFileSync(listFile(), JSON.stringify([{ title: 'only one' }]));
    expect(await titles()).toEqual(['only one']);

    writeFileSync(listFile(), '[]');
    expect(await apps()).toMatchObject({ code: 0, data: [] });

    rmSync(listFile());
    expect(await titles()).toEqual(['Corvina for Linux', 'Corvina for Windows', 'Corvina for macOS']);
  });

  it('still needs a session', async () => {
    expect((await service.get('/apps', '')).body.code).toBe(401);
  });
});

describe('"/downloads/"', () => {
  it('serves a file of the downloads folder as an attachment, byte for byte', async () => {
    const folder = join(service.dataDir, 'downloads');
    mkdirSync(folder, { recursive: true });
    const bytes = Buffer.from(Array.from({ length: 70_000 }, (_, i) => (i * 31) % 256));
    writeFileSync(join(folder, 'corvina_1.5.0_amd64.deb'), bytes);
    const answer = await rawGet('/downloads/corvina_1.5.0_amd64.deb');
    expect(answer.status).toBe(200);
    expect(answer.headers['content-type']).toBe('application/octet-stream');
    expect(answer.headers['content-disposition']).toBe("attachment; filename*=UTF-8''corvina_1.5.0_amd64.deb");
    expect(answer.body.equals(bytes)).toBe(true);
  });

  it('serves nothing else: no listing, no index page, no way out of the folder', async () => {
    const folder = join(service.dataDir, 'downloads');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'index.html'), '<p>not a listing</p>');
    symlinkSync(join(service.dataDir, 'corvina.db'), join(folder, 'database.deb'));
    for (const path of [
      '/downloads/',
      '/downloads/missing.deb',
      '/downloads/sub',
      '/downloads/../corvina.db',
      '/downloads/%2e%2e/corvina.db',
      '/downloads/..%2fcorvina.db',
      '/downloads/database.deb',
    ]) {
      const answer = await rawGet(path);
      expect([path, answer.status]).toEqual([path, 404]);
      expect(JSON.parse(answer.body.toString('utf8'))).toMatchObject({ code: 404, message: '安装包不存在' });
    }
  });
});
