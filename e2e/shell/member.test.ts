// The member features in the real shell (WebKitGTK under Xvfb) against the local stand-in
// service: the theme across a restart, the payment QR code, and what lands on the X clipboard
// (read from outside the program with xclip) after a download click and a code block's "Copy".
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { decodeQrBase64, paymentSiteAddress, phoneLogin } from '../member/memberPage';
import { shellWithLocalService } from './local-service';
import { ShellSession, visibleWindowOf } from '../harness.mjs';

const live = shellWithLocalService(['--offline-pace-ms', '5']);
const { service } = live;
const shell = () => live.shell!;

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

async function find(css: string): Promise<string> {
  const found = (await shell().command('POST', '/element', { using: 'css selector', value: css })) as Record<
    string,
    string
  >;
  return found[ELEMENT]!;
}

/**
 * A real mouse click through the X server (xdotool), so the page sees a user gesture, which
 * the clipboard needs. The web view fills the window, which has no decorations under Xvfb.
 */
async function click(css: string): Promise<void> {
  const point = await shell().waitFor<{ x: number; y: number }>(`
    const element = document.querySelector(${JSON.stringify(css)});
    if (!element) return null;
    element.scrollIntoView({ block: 'center' });
    const box = element.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };`);
  const window = await visibleWindowOf(shell().shellPid());
  const geometry = execFileSync('xdotool', ['getwindowgeometry', '--shell', window], { encoding: 'utf8' });
  const left = Number(/^X=(-?\d+)$/m.exec(geometry)![1]);
  const top = Number(/^Y=(-?\d+)$/m.exec(geometry)![1]);
  execFileSync('xdotool', [
    'mousemove',
    '--sync',
    String(Math.round(left + point.x)),
    String(Math.round(top + point.y)),
    'click',
    '1',
  ]);
}

/** Clicks the visible button whose text is `text`. */
async function clickButton(text: string): Promise<void> {
  const marked = await shell().waitFor<boolean>(`
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)} && b.offsetParent !== null);
    if (!button) return null;
    document.querySelectorAll('[data-click-target]').forEach((e) => e.removeAttribute('data-click-target'));
    button.setAttribute('data-click-target', '');
    return true;`);
  expect(marked).toBe(true);
  await click('[data-click-target]');
}

function clipboard(): string {
  return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000 });
}

/** Keeps a picture of the window for a person to look at when CORVINA_SCREENSHOT_DIR is set. */
async function keepScreenshot(name: string): Promise<void> {
  const folder = process.env.CORVINA_SCREENSHOT_DIR;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    join(folder, `${name}.png`),
    Buffer.from((await shell().command('GET', '/screenshot')) as string, 'base64'),
  );
}

const THEME = `return {
  theme: document.documentElement.getAttribute('data-theme'),
  stored: localStorage.getItem('ts:theme'),
  on: document.querySelector('[role=switch]')?.getAttribute('aria-checked') ?? null,
  background: getComputedStyle(document.body).backgroundColor,
}`;

async function signInWithPhone(phone: string) {
  const account = await phoneLogin(service, phone);
  await shell().execute('localStorage.setItem("ts:us:tk", arguments[0])', [`${account.expires_at}:${account.token}`]);
  await shell().navigate('app://localhost/member');
  await shell().waitFor(
    `const u = localStorage.getItem('ts:u:i'); return u && u.includes(${JSON.stringify(phone)}) ? true : null`,
  );
  return account;
}

describe('member features in the shell', () => {
  it('the theme switch gives "dark", which survives a restart', async (context) => {
    if (live.skipReason) return context.skip(live.skipReason);
    await shell().waitFor("return document.querySelector('[role=switch]') ? true : null");
    expect(await shell().execute(THEME)).toMatchObject({ theme: 'blue', stored: '-1:blue', on: 'false' });

    await click('[role=switch]');
    await shell().waitFor("return document.documentElement.getAttribute('data-theme') === 'dark' ? true : null");
    expect(await shell().execute(THEME)).toEqual({
      theme: 'dark',
      stored: '-1:dark',
      on: 'true',
      background: 'rgb(42, 48, 60)',
    });

    await shell().close();
    live.shell = await ShellSession.start(live.profile.env);
    await shell().waitFor("return document.querySelector('[role=switch]') ? true : null");
    expect(await shell().execute(THEME)).toEqual({
      theme: 'dark',
      stored: '-1:dark',
      on: 'true',
      background: 'rgb(42, 48, 60)',
    });
    await keepScreenshot('theme-dark-after-restart');
  });

  it('"确认充值" shows the QR code of the payment address', async (context) => {
    if (live.skipReason) return context.skip(live.skipReason);
    const account = await signInWithPhone('13700000001');
    await clickButton('会员充值');
    await shell().waitFor("return document.querySelector('[role=radio][aria-checked=true]') ? true : null");
    await keepScreenshot('recharge-plans');
    await clickButton('确认充值');
    await shell().waitFor(
      "const i = document.querySelector('[data-testid=payment-qr] img'); return i && i.complete && i.naturalWidth ? true : null",
    );
    expect(
      await shell().execute("return document.querySelector('[role=dialog][aria-label=会员充值]').textContent"),
    ).toContain('请微信扫码完成支付');
    await keepScreenshot('recharge-qr');

    const plans = (await service.get('/recharge/cases', account.token, { model: 'gpt-3.5-turbo' })).body.data as {
      id: number;
      fee: number;
      is_selected: boolean;
    }[];
    const proposed = plans.filter((plan) => plan.is_selected).at(-1)!;
    const expected = `${paymentSiteAddress()}/api/tessera/mppay?openid=${account.openid}&caseid=${proposed.id}&fee=${proposed.fee}`;
    // The dialog may still be settling (its opening transition, the picture's first paint) when
    // the picture is first taken: read it again until it holds a code, a few times at most.
    let decoded: string | null = null;
    for (let attempt = 0; attempt < 10 && decoded === null; attempt++) {
      await shell().execute(
        'return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))',
      );
      const picture = (await shell().command(
        'GET',
        `/element/${await find('[data-testid=payment-qr]')}/screenshot`,
      )) as string;
      decoded = decodeQrBase64(picture);
    }
    expect(decoded).toBe(expected);
  });

  it('a code block\'s "Copy" puts the block on the X clipboard', async (context) => {
    if (live.skipReason) return context.skip(live.skipReason);
    // A fresh phone account has no free questions: ask as the anonymous visitor, which has.
    await shell().execute("localStorage.removeItem('ts:us:tk'); localStorage.removeItem('ts:u:i')");
    await shell().navigate('app://localhost/chat');
    // The screen is ready once the welcome has been typed in.
    await shell().waitFor(
      "const v = document.querySelectorAll('[data-testid=message] .markdown-view'); return localStorage.getItem('ts:u:i') && document.querySelector('textarea') && v.length === 1 && v[0].textContent.endsWith('？') ? true : null",
    );
    await shell().execute(`
      const input = document.querySelector('textarea');
      input.value = '请给我一个例子';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
    `);
    await shell()
      .waitFor(
        "return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '停止') ? null : document.querySelectorAll('.code-block-copy').length > 0 || null",
        60_000,
      )
      .catch(async (error: Error) => {
        await keepScreenshot('copy-failed');
        throw error;
      });
    const code = await shell().execute<string>("return document.querySelector('.code-block code').textContent");
    await click('.code-block-copy');
    await shell().waitFor(
      "return document.querySelector('.code-block-copy').textContent.trim() === 'Copied' ? true : null",
    );
    expect(clipboard()).toBe(['```', code.replace(/\n$/, ''), '```'].join('\n'));
  });

  it('a download card click puts the package address on the X clipboard, as its notice says', async (context) => {
    if (live.skipReason) return context.skip(live.skipReason);
    const address = `${service.origin}/downloads/corvina_1.5.0_amd64.deb`;
    writeFileSync(
      join(service.dataDir, 'downloads.json'),
      JSON.stringify([
        { name: 'linux', title: 'Corvina for Linux', version: '1.5.0', intro: 'deb', download_url: address },
      ]),
    );
    await shell().navigate('app://localhost/chat');
    await clickButton('设置');
    await shell().waitFor(
      "return [...document.querySelectorAll('[role=dialog][aria-label=设置] button')].some((b) => b.textContent.includes('Corvina for Linux')) || null",
    );
    await shell().execute(`
      const card = [...document.querySelectorAll('[role=dialog][aria-label=设置] button')].find((b) => b.textContent.includes('Corvina for Linux'));
      document.querySelectorAll('[data-click-target]').forEach((e) => e.removeAttribute('data-click-target'));
      card.setAttribute('data-click-target', '');`);
    await click('[data-click-target]');
    await shell().waitFor(
      "return [...document.querySelectorAll('[role=status]')].some((n) => n.textContent.includes('安装包地址已复制，请在浏览器打开下载')) || null",
    );
    await keepScreenshot('settings-download-copied');
    expect(clipboard()).toBe(address);
  });
});
