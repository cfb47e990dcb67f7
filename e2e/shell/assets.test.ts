// The embedded page as the real engine receives it through the app scheme.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { buildDir, makeProfile, ShellSession } from '../harness.mjs';

// The snapshot of the page build that the shell's asset table was made from.
const distDir = join(buildDir, 'shell', 'page');

let session: ShellSession;
let profile: ReturnType<typeof makeProfile>;

beforeAll(async () => {
  profile = makeProfile();
  session = await ShellSession.start(profile.env);
  await session.waitFor('return document.readyState === "complete"');
});

afterAll(async () => {
  await session?.close();
  profile?.remove();
});

// The type the engine gave the document it loaded from the address.
async function contentTypeOf(url: string): Promise<string> {
  await session.navigate(url);
  return session.execute<string>('return document.contentType');
}

function assetNamed(pattern: RegExp): string {
  const name = readdirSync(join(distDir, 'assets')).find((file) => pattern.test(file));
  if (!name) throw new Error(`no asset matches ${pattern}`);
  return `/assets/${name}`;
}

describe('app scheme in the shell', () => {
  test('the window starts on app://localhost with the entry page, mounted', async () => {
    await session.navigate('app://localhost');
    await session.waitFor('return document.getElementById("root").children.length > 0');
    expect(await session.execute('return document.contentType')).toBe('text/html');
    expect(await session.execute('return location.origin')).toBe('app://localhost');
    expect(await session.execute('return window.isSecureContext')).toBe(true);
  });

  test('the entry page is served byte for byte as built', async () => {
    const served = await session.executeAsync<string>(
      'const done = arguments[0]; fetch("/index.html").then((r) => r.text()).then(done, (e) => done(String(e)))',
    );
    expect(served).toBe(readFileSync(join(distDir, 'index.html'), 'utf8'));
  });

  test('the route path /chat gets the entry page and one fallback line', async () => {
    const before = session.stderr;
    expect(await contentTypeOf('app://localhost/chat')).toBe('text/html');
    await session.waitFor('return document.getElementById("root").children.length > 0');
    const added = session.stderr.slice(before.length);
    expect(added.split('\n').filter((line) => line.startsWith('Asset `chat`'))).toEqual([
      'Asset `chat` not found; fallback to chat.html',
    ]);
  });

  test('script, style sheet, logo and pictures are typed as the page needs', async () => {
    const index = readFileSync(join(distDir, 'index.html'), 'utf8');
    // The entry script is preloaded at once and run once the drawn frame is painted.
    const script = /rel="modulepreload" crossorigin href="(\/assets\/index-[0-9a-f]{8}\.js)"/.exec(index)![1];
    const style = /href="(\/assets\/index-[0-9a-f]{8}\.css)"/.exec(index)![1];
    const cases: Array<[string, string]> = [
      [script, 'text/javascript'],
      [`${script}?v=1#top`, 'text/javascript'],
      [`${script}/`, 'text/javascript'],
      [style, 'text/css'],
      ['/corvina.svg', 'image/svg+xml'],
      ['/corvina%2Esvg', 'image/svg+xml'],
      [assetNamed(/^corvina-[0-9a-f]{8}\.png$/), 'image/png'],
      ['/assets/missing-00000000.png', 'text/html'],
      ['/settings.json', 'text/html'],
    ];
    for (const name of ['wx', 'group'])
      cases.push([assetNamed(new RegExp(`^${name}-[0-9a-f]{8}\\.jpg$`)), 'image/jpeg']);
    for (const name of ['mac', 'linux'])
      cases.push([assetNamed(new RegExp(`^${name}-[0-9a-f]{8}\\.png$`)), 'image/png']);
    const seen: Array<[string, string]> = [];
    for (const [path] of cases) seen.push([path, await contentTypeOf(`app://localhost${path}`)]);
    expect(seen).toEqual(cases);
  });
});
