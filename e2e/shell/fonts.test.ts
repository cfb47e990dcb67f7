// The page's labels are Chinese: the machine must have a font for them, or every label is
// drawn as a row of boxes. Checked where users see it, in the real shell.
import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { makeProfile, ShellSession } from '../harness.mjs';

const profile = makeProfile();
let shell: ShellSession;

beforeAll(async () => {
  shell = await ShellSession.start(profile.env);
});
afterAll(async () => {
  await shell?.close();
  profile.remove();
});

describe('Chinese text', () => {
  test('fontconfig has a font for Chinese', () => {
    const fonts = execFileSync('fc-list', [':lang=zh', 'family'], { encoding: 'utf8' }).trim();
    expect(fonts, 'no font covers Chinese: install fonts-noto-cjk or fonts-wqy-microhei').not.toBe('');
  });

  test("the page's labels draw as distinct glyphs, not as missing-glyph boxes", async () => {
    // A visible label of the page, drawn in its own font: missing glyphs all draw as the same
    // box, so two different characters (and a private-use one, which no font has) would match.
    const label = await shell.waitFor<{ text: string; font: string }>(`
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const element = node.parentElement;
        if (!/[\\u4e00-\\u9fff]{2}/.test(node.data) || !element || element.getClientRects().length === 0) continue;
        return { text: node.data.trim(), font: getComputedStyle(element).font };
      }
      return null;`);
    const drawn = await shell.execute<{ glyphs: Record<string, string>; chars: string[] }>(
      `const [text, font] = arguments;
       const chars = [...new Set([...text].filter((c) => /[\\u4e00-\\u9fff]/.test(c)))].slice(0, 2);
       const draw = (c) => {
         const canvas = document.createElement('canvas');
         canvas.width = canvas.height = 64;
         const context = canvas.getContext('2d');
         context.font = font.replace(/\\d+(\\.\\d+)?px/, '40px');
         context.fillText(c, 4, 48);
         return canvas.toDataURL();
       };
       const glyphs = {};
       for (const c of [...chars, '\\ue000']) glyphs[c] = draw(c);
       return { glyphs, chars };`,
      [label.text, label.font],
    );
    expect(drawn.chars.length, `label "${label.text}"`).toBe(2);
    const [first, second] = drawn.chars.map((c) => drawn.glyphs[c]);
    const box = drawn.glyphs['\ue000'];
    expect(first, `"${drawn.chars[0]}" and "${drawn.chars[1]}" draw alike (${label.font})`).not.toBe(second);
    expect(first, `"${drawn.chars[0]}" draws as the missing-glyph box`).not.toBe(box);
    expect(second, `"${drawn.chars[1]}" draws as the missing-glyph box`).not.toBe(box);
  });
});
