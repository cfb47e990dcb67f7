// Phone sign-in in the real shell (WebKitGTK under Xvfb): the session survives a restart of the
// program, because the token lives in the shell's persistent web storage.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { shellWithLocalService } from './local-service';
import { ShellSession } from '../harness.mjs';

const live = shellWithLocalService([]);
const { service } = live;
const PHONE = '13800138123';

// Page helpers run inside the shell: find by text, type as a user's input event would.
const HELPERS = `
  // Buttons first: a wrapper with the same text would take the click but not pass it down.
  const byText = (text, root = document) => [...root.querySelectorAll('button, a'), ...root.querySelectorAll('p, span, li')]
    .find((el) => el.textContent.trim() === text && el.getClientRects().length > 0);
  const dialog = (name) => document.querySelector('[role=dialog][aria-label="' + name + '"].modal-open');
  const type = (placeholder, value) => {
    const field = document.querySelector('input[placeholder="' + placeholder + '"]');
    field.value = value;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    return field;
  };
`;

/** Saves what the window shows when CORVINA_SCREENSHOT_DIR is set (for looking, not for asserting). */
async function screenshot(shell: ShellSession, name: string) {
  const dir = process.env.CORVINA_SCREENSHOT_DIR;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  const png = (await shell.command('GET', '/screenshot')) as string;
  writeFileSync(join(dir, `${name}.png`), Buffer.from(png, 'base64'));
}

/** Reads the screen when a wait fails, so the failure says what was shown. */
async function waitOrShow<T>(shell: ShellSession, script: string): Promise<T> {
  return shell.waitFor<T>(script).catch(async (error: Error) => {
    await screenshot(shell, 'shell-failed');
    const shown = await shell
      .execute<string>(
        "return [...document.querySelectorAll('.modal-open, [role=status]')].map((e) => e.textContent).join(' | ')",
      )
      .catch((e: Error) => e.message);
    throw new Error(`${error.message}\nscreen: ${shown}`);
  });
}

const openAccount = `${HELPERS} document.querySelector('nav[data-variant=rail] [data-nav=account]').click(); return null`;
const pageReady =
  "return localStorage.getItem('ts:u:i') && document.querySelector('nav[data-variant=rail]') ? true : null";

describe('phone sign-in in the shell', () => {
  it('signs in with the SMS code, and is still signed in after the program restarts', async (context) => {
    if (live.skipReason) return context.skip(live.skipReason);
    const shell = live.shell!;
    await shell.waitFor(pageReady);

    await shell.execute(openAccount);
    await waitOrShow(shell, `${HELPERS} return dialog('会员账户') && byText('去登录') ? true : null`);
    await screenshot(shell, 'shell-account-anonymous');
    await shell.execute(`${HELPERS} byText('去登录').click(); return null`);
    await waitOrShow(shell, `${HELPERS} return dialog('会员登录') && byText('发送验证码') ? true : null`);
    // The desktop's spell checker leaves the number fields alone.
    expect(
      await shell.execute<boolean[]>(
        "return ['输入手机号', '输入验证码'].map((p) => document.querySelector(`input[placeholder=${p}]`).spellcheck)",
      ),
    ).toEqual([false, false]);
    // Typing and clicking as separate steps, as a user does: the page draws the typed text in between.
    await shell.execute(`${HELPERS} type('输入手机号', '${PHONE}'); return null`);
    await shell.execute(`${HELPERS} byText('发送验证码').click(); return null`);
    await waitOrShow(
      shell,
      `return [...document.querySelectorAll('span')].some((s) => /^\\d+秒后重发$/.test(s.textContent)) ? true : null`,
    );
    await screenshot(shell, 'shell-login-countdown');

    const code = await service.smsCode(PHONE);
    await shell.execute(`${HELPERS} type('输入验证码', '${code}'); return null`);
    await shell.execute(
      "document.querySelector('input[placeholder=\"输入验证码\"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })); return null",
    );
    const signedIn = await waitOrShow<string>(
      shell,
      `${HELPERS} return byText('会员已登录：${PHONE}') ? localStorage.getItem('ts:us:tk') : null`,
    );
    const stored = await shell.execute<string>(
      "const v = localStorage.getItem('ts:u:i'); return v.slice(v.indexOf(':') + 1)",
    );
    expect(JSON.parse(stored).phone).toBe(PHONE);
    await screenshot(shell, 'shell-account-member');
    const logins = service.log.match(/POST \/api\/tessera\/user\/login/g)?.length ?? 0;

    // Restart the program on the same profile.
    await shell.close();
    live.shell = await ShellSession.start(live.profile.env);
    const again = live.shell;
    await again.waitFor(pageReady);
    expect(await again.execute("return localStorage.getItem('ts:us:tk')")).toBe(signedIn);
    await again.execute(openAccount);
    await waitOrShow(
      again,
      `${HELPERS} return dialog('会员账户') && byText('会员已登录：${PHONE}') && byText('退出登录') ? true : null`,
    );
    await screenshot(again, 'shell-after-restart');
    // No new sign-in, anonymous or otherwise, after the restart.
    expect(service.log.match(/POST \/api\/tessera\/user\/login/g)?.length ?? 0).toBe(logins);
  });
});
