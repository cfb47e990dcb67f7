// What the window shows from the moment it maps, before and while the page paints: the
// page's background in the theme the user last had (or, at a first start, the one the desktop
// asks for), never GTK's grey or the engine's white; and the theme switch showing the theme in force.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { makeProfile, ShellSession, stopProcess, visibleWindowOf, startShell } from '../harness.mjs';

const DARK = 'rgb(42, 48, 60)';
const WHITE = 'rgb(255, 255, 255)';

// A point on the navigation rail, whose colour is the page's background once it paints.
function railColour(windowId: string): string {
  const out = execFileSync('import', ['-window', windowId, '-crop', '1x1+5+450', '-depth', '8', 'txt:-'], {
    encoding: 'utf8',
  });
  const [, r, g, b] = /0,0:\s*\((\d+),(\d+),(\d+)/.exec(out) ?? [];
  return `rgb(${r}, ${g}, ${b})`;
}

// The colours of the first frames the window shows, read as fast as X allows.
async function firstFrames(env: NodeJS.ProcessEnv, count: number): Promise<string[]> {
  const shell = startShell(env);
  try {
    const id = await visibleWindowOf(shell.child.pid!);
    const colours: string[] = [];
    for (let i = 0; i < count; i++) colours.push(railColour(id));
    return colours;
  } finally {
    await stopProcess(shell.child);
  }
}

const profiles: ReturnType<typeof makeProfile>[] = [];
afterAll(() => profiles.forEach((profile) => profile.remove()));

/** A profile on a desktop that asks for dark, the way GTK reads it from the user's settings. */
function darkDesktopProfile() {
  const profile = makeProfile();
  const config = join(profile.dir, 'config');
  mkdirSync(join(config, 'gtk-3.0'), { recursive: true });
  writeFileSync(join(config, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-application-prefer-dark-theme=1\n');
  profile.env.XDG_CONFIG_HOME = config;
  return profile;
}

const SWITCH = '[role=switch][aria-label=深色主题]';
const THEME = `return {
  systemDark: matchMedia('(prefers-color-scheme: dark)').matches,
  on: document.querySelector('${SWITCH}')?.getAttribute('aria-checked') ?? null,
  background: getComputedStyle(document.body).backgroundColor,
  stored: localStorage.getItem('ts:theme'),
}`;

describe('the window at start', () => {
  it('a first start shows the light page background at once', async () => {
    const profile = makeProfile();
    profiles.push(profile);
    expect(new Set(await firstFrames(profile.env, 8))).toEqual(new Set([WHITE]));
  });

  it('after the user chose the dark theme, the next start is dark from its first frame', async () => {
    const profile = makeProfile();
    profiles.push(profile);
    const shell = await ShellSession.start(profile.env);
    try {
      await shell.waitFor("return document.querySelector('[role=switch][aria-label=深色主题]') ? true : null");
      await shell.execute("document.querySelector('[role=switch][aria-label=深色主题]').click()");
      await shell.waitFor("return document.documentElement.getAttribute('data-theme') === 'dark' ? true : null");
      // The shell keeps the colour the page shows, for the next start.
      const kept = join(profile.env.XDG_DATA_HOME!, 'com.corvina.desktop', 'window-background');
      await expect.poll(() => readFileSync(kept, 'utf8').trim(), { timeout: 20_000 }).toBe(DARK);
    } finally {
      await shell.close();
    }
    expect(new Set(await firstFrames(profile.env, 8))).toEqual(new Set([DARK]));
  });

  it('on a dark desktop the first start is dark, the theme switch shows it on, and its first click gives light', async () => {
    const profile = darkDesktopProfile();
    profiles.push(profile);
    expect(new Set(await firstFrames(profile.env, 8))).toEqual(new Set([DARK]));
    const shell = await ShellSession.start(profile.env);
    try {
      await shell.waitFor(`return document.querySelector('${SWITCH}') ? true : null`);
      expect(await shell.execute(THEME)).toMatchObject({ systemDark: true, on: 'true', background: DARK });
      await shell.execute(`document.querySelector('${SWITCH}').click()`);
      await shell.waitFor(`return document.querySelector('${SWITCH}').getAttribute('aria-checked') === 'false'`);
      expect(await shell.execute(THEME)).toMatchObject({ systemDark: true, background: WHITE, stored: '-1:light' });
    } finally {
      await shell.close();
    }
  });
});
