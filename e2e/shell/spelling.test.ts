// Spell checking in the real window (WebKitGTK with the system's enchant dictionaries, under
// Xvfb): on with the locale's language, a misspelt word in the composer gets the engine's
// guesses in its context menu; Chinese, checked against the program's own CJK dictionary
// beside it, is never marked. The shell reports the languages and
// each context menu's entries on standard error in automated runs (the menu is GTK's, out of
// WebDriver's reach).
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, expect, test } from 'vitest';
import { makeProfile, ShellSession, visibleWindowOf } from '../harness.mjs';

const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

/** Keeps pictures when CORVINA_SCREENSHOTS names a folder (to look at by eye). */
function picture(name: string, png: Buffer) {
  const folder = process.env.CORVINA_SCREENSHOTS;
  if (folder) writeFileSync(join(folder, `spelling-${name}.png`), png);
}
const screen = () => execFileSync('import', ['-window', 'root', 'png:-']);

/** The entries of the context menus opened since `from` characters of standard error. */
const menusSince = (shell: ShellSession, from: number) =>
  [...shell.stderr.slice(from).matchAll(/^context menu: (.*)$/gm)].map((m) => m[1].replaceAll('_', '').split(' | '));

async function nextMenu(shell: ShellSession, from: number) {
  const deadline = Date.now() + 10_000;
  while (Date.now() < deadline) {
    const menus = menusSince(shell, from);
    if (menus.length) return menus[0];
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`no context menu opened:\n${shell.stderr.slice(from)}`);
}

/** Waits for the shell to say which languages it checks: it loads them once the page has loaded. */
async function spellCheckingReported(shell: ShellSession, languages: string) {
  const deadline = Date.now() + 30_000;
  while (!/^spell checking: /m.test(shell.stderr) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  expect(shell.stderr).toMatch(new RegExp(`^spell checking: ${languages}$`, 'm'));
}

/** The shell on en_US with its composer focused, ready to be typed into through X. */
async function composerSession() {
  const profile = makeProfile();
  cleanups.push(profile.remove);
  const env = { ...profile.env, LANG: 'en_US.UTF-8', LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '' };
  const shell = await ShellSession.start(env);
  cleanups.push(() => shell.close().catch(() => undefined));
  await shell.waitFor('return document.readyState === "complete" && document.querySelector("textarea") !== null');
  const window = await visibleWindowOf(shell.shellPid());
  execFileSync('xdotool', ['windowfocus', '--sync', window]);
  await shell.execute('document.querySelector("textarea").focus()');
  return { shell, window };
}

/** Where the middle of the part of the composer's first line after `before` is, in the window. */
async function pointOf(shell: ShellSession, before: string, word: string) {
  return shell.execute<{ x: number; y: number }>(
    `const field = document.querySelector("textarea");
    const r = field.getBoundingClientRect();
    const s = getComputedStyle(field);
    const c = document.createElement("canvas").getContext("2d");
    c.font = s.font;
    const line = parseFloat(s.lineHeight) || 20;
    const x = r.x + parseFloat(s.paddingLeft) + c.measureText(arguments[0]).width + c.measureText(arguments[1]).width / 2;
    return { x: Math.round(x), y: Math.round(r.y + parseFloat(s.paddingTop) + line / 2) };`,
    [before, word],
  );
}

/** The entries of the context menu a right click at `point` opens (closed again). */
async function menuAt(shell: ShellSession, window: string, point: { x: number; y: number }, keep?: string) {
  const from = shell.stderr.length;
  execFileSync('xdotool', ['mousemove', '--window', window, String(point.x), String(point.y), 'click', '3']);
  const menu = await nextMenu(shell, from);
  if (keep) picture(keep, screen());
  execFileSync('xdotool', ['key', 'Escape']);
  await new Promise((resolve) => setTimeout(resolve, 300)); // the menu gone before the next click
  return menu;
}

test('the composer marks a misspelt word and its context menu offers the engine guesses', async () => {
  const { shell, window } = await composerSession();
  await spellCheckingReported(shell, 'en_US,und_CJK');
  // The composer leaves it on.
  expect(await shell.execute('return document.querySelector("textarea").spellcheck')).toBe(true);

  // Typed as a user types: the engine checks a word when it is ended.
  execFileSync('xdotool', ['type', '--delay', '20', 'wrold peeple ']);
  await shell.waitFor('return document.querySelector("textarea").value === "wrold peeple "');
  const box = await shell.execute<{ x: number; y: number; width: number }>(
    'const r = document.querySelector("textarea").getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width }',
  );
  // The first word starts at the field's left padding; its line is the first.
  const padding = await shell.execute<{ left: number; top: number; line: number }>(
    'const s = getComputedStyle(document.querySelector("textarea")); return { left: parseFloat(s.paddingLeft), top: parseFloat(s.paddingTop), line: parseFloat(s.lineHeight) || 20 }',
  );
  const lineY = Math.round(box.y + padding.top + padding.line / 2);
  const wordWidth = await shell.execute<number>(`
    const c = document.createElement("canvas").getContext("2d");
    c.font = getComputedStyle(document.querySelector("textarea")).font;
    return c.measureText("wrold").width;`);
  await new Promise((resolve) => setTimeout(resolve, 500)); // the markers are drawn after the check
  picture('light', Buffer.from((await shell.command('GET', '/screenshot')) as string, 'base64'));
  await shell.execute('document.documentElement.setAttribute("data-theme", "dark")');
  await new Promise((resolve) => setTimeout(resolve, 300));
  picture('dark', Buffer.from((await shell.command('GET', '/screenshot')) as string, 'base64'));

  const from = shell.stderr.length;
  const x = Math.round(box.x + padding.left + wordWidth / 2);
  execFileSync('xdotool', ['mousemove', '--window', window, String(x), String(lineY), 'click', '3']);
  const misspelt = await nextMenu(shell, from);
  picture('menu', screen());
  execFileSync('xdotool', ['key', 'Escape']);
  // The engine's guesses first, then its spelling entries, then the editing ones.
  expect(misspelt).toContain('world');
  expect(misspelt).toEqual(expect.arrayContaining(['Ignore Spelling', 'Learn Spelling', 'Paste']));
  expect(misspelt.indexOf('world')).toBeLessThan(misspelt.indexOf('Ignore Spelling'));
});

test('Chinese next to English is never marked, a misspelt English word among it still is', async () => {
  const { shell, window } = await composerSession();
  await spellCheckingReported(shell, 'en_US,und_CJK');
  // Chinese between spaces, and touching Latin letters on both sides; one English word misspelt.
  const text = '你好世界 wrold 中文English混排 ';
  // xdotool maps each Chinese character to a spare key in turn: a pace the window keeps up with
  // even on a busy machine, or a key is read after it was mapped to the next character.
  execFileSync('xdotool', ['type', '--delay', '80', text]);
  await shell.waitFor(`return document.querySelector("textarea").value === ${JSON.stringify(text)}`);
  await new Promise((resolve) => setTimeout(resolve, 500)); // the markers are drawn after the check
  picture('mixed-light', await shell.screenshot());
  await shell.execute('document.documentElement.setAttribute("data-theme", "dark")');
  await new Promise((resolve) => setTimeout(resolve, 300));
  picture('mixed-dark', await shell.screenshot());

  const spelling = ['Ignore Spelling', 'Learn Spelling'];
  for (const [before, word] of [
    ['', '你好世界'],
    ['你好世界 wrold ', '中文'],
    ['你好世界 wrold 中文English', '混排'],
  ]) {
    const menu = await menuAt(shell, window, await pointOf(shell, before, word));
    expect(menu, word).toContain('Paste');
    for (const entry of spelling) expect(menu, word).not.toContain(entry);
  }
  const english = await menuAt(shell, window, await pointOf(shell, '你好世界 wrold 中文', 'English'));
  for (const entry of spelling) expect(english).not.toContain(entry);
  const misspelt = await menuAt(shell, window, await pointOf(shell, '你好世界 ', 'wrold'), 'mixed-menu');
  expect(misspelt).toContain('world');
  expect(misspelt).toEqual(expect.arrayContaining(spelling));
});
