// Exporting a conversation in the real shell (WebKitGTK under Xvfb): each file goes through the
// desktop's save dialog, which the test answers with the keyboard as a user would; Markdown and
// JSON are written as the page made them, the PDF is printed by the engine to the file chosen and
// read back with pdftotext. A cancelled dialog writes nothing and the page says nothing.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { readStream, visibleWindowOf } from '../harness.mjs';
import { shellWithLocalService } from './local-service';

const live = shellWithLocalService(['--offline-pace-ms', '1']);
const { service, profile } = live;
// The save dialog opens in the home folder (no documents folder is configured): the profile's.
const home = join(profile.dir, 'home');
mkdirSync(home, { recursive: true });
Object.assign(profile.env, { HOME: home, XDG_CONFIG_HOME: join(profile.dir, 'config') });

const QUESTION = '导出测试：把 parseConfig 写进文件 🦊';
const shell = () => live.shell!;

/** Opens the row's menu and picks "导出 <label>"; the page then opens the save dialog. */
async function exportAs(label: string) {
  await shell().waitFor(`
    const row = [...document.querySelectorAll('[aria-label=会话列表] li')].find((li) => li.textContent.includes('导出测试'));
    if (!row) return null;
    row.querySelector('button[aria-label=更多]').click();
    return true;`);
  await shell().waitFor(`
    const entry = document.querySelector('[role=menuitem][aria-label="导出 ${label}"]');
    if (!entry) return null;
    entry.click();
    return true;`);
}

/** The save dialog: the shell's second visible window. */
async function saveDialog(main: string): Promise<string> {
  const pid = String(shell().shellPid());
  for (let i = 0; ; i++) {
    let windows: string[] = [];
    try {
      windows = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', pid], { encoding: 'utf8' })
        .trim()
        .split('\n');
    } catch {
      // none yet
    }
    const dialog = windows.find((id) => id !== '' && id !== main);
    if (dialog) return dialog;
    if (i > 200) throw new Error('no save dialog appeared');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Answers the dialog with a key, as the user would: Return saves under the name offered, Escape cancels. */
async function answerDialog(main: string, key: 'Return' | 'Escape') {
  const dialog = await saveDialog(main);
  keepScreen(`save-dialog-${key}`);
  execFileSync('xdotool', ['windowfocus', '--sync', dialog]);
  execFileSync('xdotool', ['key', '--clearmodifiers', key]);
}

/** Keeps a picture of the whole screen (the dialog is a window of its own) when CORVINA_SCREENSHOT_DIR is set. */
function keepScreen(name: string) {
  const folder = process.env.CORVINA_SCREENSHOT_DIR;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  execFileSync('import', ['-window', 'root', join(folder, `shell-${name}.png`)]);
}

/** Waits until the page has heard that `name` was saved: the file is then written whole. */
async function saved(name: string, timeoutMs = 20_000) {
  await shell().waitFor(
    `return [...document.querySelectorAll('[role=status]')].some((e) => e.textContent === ${JSON.stringify(`已保存：${name}`)}) ? true : null`,
    timeoutMs,
  );
}

const notices = () =>
  shell().execute<string[]>("return [...document.querySelectorAll('[role=status]')].map((e) => e.textContent)");

describe('export in the shell', () => {
  it('saves Markdown, JSON and PDF where the user chose in the save dialog, and nothing when it is cancelled', async (context) => {
    if (live.skipReason) return context.skip(live.skipReason);
    await shell().waitFor("return localStorage.getItem('ts:u:i') && document.querySelector('textarea') ? true : null");
    const token = (await shell().execute<string>("return localStorage.getItem('ts:us:tk')")).replace(/^[^:]*:/, '');
    const asked = await service.ask(token, { content: QUESTION });
    await readStream(`${service.api}/chatapi/stream?token=${asked.body.data.token}`);
    const conversation = (await service.get('/conversations', token)).body.data[0];
    const records = (await service.get('/messages', token, { conversation_id: conversation.conversation_id })).body
      .data;
    await shell().execute('location.reload()');
    const main = await visibleWindowOf(shell().shellPid());

    // Markdown under the title's name, in the folder the dialog opened in.
    await exportAs('Markdown');
    await answerDialog(main, 'Return');
    await saved(`${QUESTION}.md`);
    const markdown = readFileSync(join(home, `${QUESTION}.md`), 'utf8');
    expect(markdown.startsWith(`# ${QUESTION}\n`)).toBe(true);
    expect(markdown).toContain(records[1].content.trimEnd());

    // Cancelled: no file, no notice; the next export opens the dialog again.
    await exportAs('JSON');
    await answerDialog(main, 'Escape');
    await exportAs('JSON');
    await answerDialog(main, 'Return');
    await saved(`${QUESTION}.json`);
    expect(JSON.parse(readFileSync(join(home, `${QUESTION}.json`), 'utf8')).messages).toEqual(records);
    expect((await notices()).some((text) => text.startsWith('导出失败'))).toBe(false);

    // PDF: printed by the engine from the whole conversation, with the page's fonts.
    await exportAs('PDF');
    await answerDialog(main, 'Return');
    await saved(`${QUESTION}.pdf`, 60_000);
    const pdfFile = join(home, `${QUESTION}.pdf`);
    // NFKC on both sides: the engine sets "fi" as its ligature, which pdftotext reads back as one character.
    const text = execFileSync('pdftotext', ['-enc', 'UTF-8', pdfFile, '-'], { encoding: 'utf8' })
      .normalize('NFKC')
      .replace(/\s+/g, ' ');
    expect(text).toContain(`${QUESTION.normalize('NFKC')} 问 · `);
    expect(text).toContain('答 · gpt-3.5-turbo');
    expect(text).toContain('以上就是我的回答'); // the reply's last line: nothing cut
    // The print view is gone again; the screen shows the app as before.
    expect(await shell().execute('return document.getElementById("print-view") === null')).toBe(true);
    expect(readdirSync(home).sort()).toEqual([`${QUESTION}.json`, `${QUESTION}.md`, `${QUESTION}.pdf`].sort());
  }, 180_000);
});
