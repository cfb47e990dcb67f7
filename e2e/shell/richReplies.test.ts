// Formulas and diagrams in the real shell (WebKitGTK under Xvfb): KaTeX typesets with the fonts the
// page build serves under app://localhost, Mermaid draws its diagram, in both themes.
import { describe, expect, it } from 'vitest';
import { shellWithLocalService } from './local-service';

const live = shellWithLocalService(['--offline-pace-ms', '5', '--offline-piece-bytes', '256']);

// The offline responder quotes the question, so the reply holds the same formulas and diagram.
const QUESTION = [
  '勾股定理：$a^2+b^2=c^2$，价格$120，优惠后$30。',
  '',
  '$$',
  '\\int_0^1 x^2\\,dx = \\frac{1}{3}',
  '$$',
  '',
  '```mermaid',
  'graph TD',
  '  A[开始] --> B{是否继续？}',
  '  B -->|是，继续| C[结束。]',
  '```',
].join('\n');

// What the last reply shows: typeset formulas, a drawn diagram, and the KaTeX fonts in use.
const READ_REPLY = `
  const replies = document.querySelectorAll('[data-testid=message][data-from="2"]');
  const reply = replies[replies.length - 1];
  if (!reply || [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '停止')) return null;
  const katexFonts = [...document.fonts].filter((f) => f.family.replace(/"/g, '').startsWith('KaTeX'));
  return {
    formulas: reply.querySelectorAll('.katex').length,
    blockFormulas: reply.querySelectorAll('.katex-display').length,
    diagrams: reply.querySelectorAll('.diagram svg').length,
    diagramLabels: [...reply.querySelectorAll('.diagram svg text, .diagram svg .nodeLabel, .diagram svg tspan')].map((t) => t.textContent).join(' '),
    fontsLoaded: katexFonts.filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, '')),
    fontsFailed: katexFonts.filter((f) => f.status === 'error').length,
    plainPrice: reply.textContent.includes('价格$120，优惠后$30'),
  };`;

interface Reply {
  formulas: number;
  blockFormulas: number;
  diagrams: number;
  diagramLabels: string;
  fontsLoaded: string[];
  fontsFailed: number;
  plainPrice: boolean;
}

describe('formulas and diagrams in the shell', () => {
  it('typesets formulas with the served fonts and draws the diagram, in the light and the dark theme', async (context) => {
    if (live.skipReason) return context.skip(live.skipReason);
    const shell = live.shell!;
    await shell.waitFor("return localStorage.getItem('ts:u:i') && document.querySelector('textarea') ? true : null");
    await shell.execute(
      `const input = document.querySelector('textarea');
       input.value = arguments[0];
       input.dispatchEvent(new Event('input', { bubbles: true }));
       input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));`,
      [QUESTION],
    );
    for (const theme of ['light', 'dark']) {
      if (theme === 'dark') {
        // The address names the conversation: a reload in the dark theme opens it again.
        await shell.execute("localStorage.setItem('ts:theme', '-1:dark'); setTimeout(() => location.reload(), 0)");
        await shell.waitFor("return document.documentElement.dataset.theme === 'dark' ? true : null");
      }
      const reply = await shell.waitFor<Reply>(
        `const r = (() => { ${READ_REPLY} })(); return r && r.formulas >= 2 && r.diagrams >= 1 && r.fontsLoaded.length ? r : null`,
        60_000,
      );
      expect(reply.blockFormulas).toBeGreaterThanOrEqual(1);
      expect(reply.fontsFailed).toBe(0);
      expect(reply.fontsLoaded).toContain('KaTeX_Main');
      expect(reply.diagramLabels).toContain('是否继续？');
      expect(reply.plainPrice).toBe(true);
      await shell.execute(
        "const r = document.querySelectorAll('[data-testid=message][data-from=\"2\"]'); r[r.length - 1].scrollIntoView({ block: 'start' });",
      );
      await shell.keepScreenshot(`shell-formulas-diagram-${theme}.png`);
    }
  });
});
