import { cleanup, fireEvent, render } from '@testing-library/preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import fc from 'fast-check';
import { MarkdownBody, SETTLE_MS } from './markdownRenderer';
import { loadGrammar } from './highlight';
import { cumulativeEvents, sampleLanguages, sampleReply } from './sampleReply';
import { needsWholeRender } from './blockSplit';
import { loadTypesetter } from './Formula';

beforeAll(async () => {
  await loadTypesetter();
  for (const language of [...sampleLanguages, 'js']) expect(await loadGrammar(language)).toBe(true);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function wholeHtml(text: string): string {
  const { container, unmount } = render(<MarkdownBody text={text} whole />);
  const html = container.innerHTML;
  unmount();
  return html;
}

/** Streams `events` into one view and checks each step against a whole render of the same text. */
function expectStreamMatchesWhole(events: string[]) {
  const { container, rerender, unmount } = render(<MarkdownBody text="" />);
  for (const text of events) {
    rerender(<MarkdownBody text={text} />);
    expect(container.innerHTML, JSON.stringify(text)).toBe(wholeHtml(text));
  }
  unmount();
}

const tricky: Record<string, string> = {
  'setext heading under a growing paragraph': 'first para\n\nTitle line\nmore\n===\n\nafter',
  'loose list across blank lines': '- a\n\n- b\n\n  continued\n\nplain',
  'indented list with indented code': '  - item\n\n        code in item\n\nend',
  'unclosed fence that closes later': 'text\n\n```js\nlet a = 1;\n\nlet b = 2;\n```\n\ndone',
  'table under a paragraph line': 'Header a | b\n--|--\n1 | 2\n\nnext',
  'html block between paragraphs': 'one\n\n<div>\nhidden\n</div>\n\ntwo <b>bold</b>',
  'block quote with lazy line': '> quoted\nlazy\n\n> again',
  'reference definition after its link': 'see [x]\n\ntext\n\n[x]: https://example.com',
  footnotes: 'note[^a] and[^b]\n\n[^a]: first\n[^b]: second',
  'thematic break and ordered list': 'para\n\n---\n\n3. three\n4. four',
  'indented code after a paragraph': 'para\n    not code\n\n    code',
  'indented code across a blank line': 'intro\n\n    a\n\n    b\n*\n\nend',
  'a closed fence, then an empty item': '```\nx\n```\n\n*\n\n- b\n\n  more',
  'an HTML block across blank lines': 'one\n\n<pre>\n\nx\n</pre>\n\nafter',
  'a quote, a blank line and a lazy-looking line': '> q\n\nnot lazy\n> again',
  'a list that a new delimiter ends': '2) y\n1. x\n',
  'a block formula, then an inline one': 'intro\n\n$$\n\\frac{a}{b}\n$$\nthen $x$ and \\[y\\]',
  'prices and a formula in one paragraph': 'pay $5 and $6,\nor $x^2$ if $$y$$',
};

/** Lines of Markdown that change how the lines around them parse. */
const line = fc.constantFrom(
  '',
  '',
  'para text',
  'more *em* `c`',
  '- a',
  '  - b',
  '* c',
  '1. x',
  '2) y',
  '> q',
  '```js',
  '```',
  '~~~',
  '    code',
  '===',
  '---',
  '| a | b |',
  '|---|---|',
  '| 1 | 2 |',
  '# h',
  '<div>',
  '</div>',
  '[x]: /u',
  'use [x]',
  '- [ ] task',
  'www.example.com',
  '  indented',
  '$$',
  'so $x^2$ and \\(y\\)',
  'pay $5 and $6',
);

describe('streamed rendering draws what a whole render draws', () => {
  it.each(Object.entries(tricky))('%s, one character at a time', (_name, text) => {
    expectStreamMatchesWhole(Array.from({ length: text.length }, (_, i) => text.slice(0, i + 1)));
  });

  it('the 30 kB sample reply as 600 cumulative events', () => {
    const events = cumulativeEvents(sampleReply(), 600);
    expect(needsWholeRender(events[events.length - 1])).toBe(false);
    const { container, rerender } = render(<MarkdownBody text="" />);
    for (const text of events) rerender(<MarkdownBody text={text} />);
    expect(container.innerHTML).toBe(wholeHtml(events[events.length - 1]));
    expect(container.querySelectorAll('.code-block')).toHaveLength(15);
  }, 60_000);

  it('random Markdown streamed line by line and in small pieces', () => {
    fc.assert(
      fc.property(fc.array(line, { minLength: 1, maxLength: 14 }), fc.integer({ min: 1, max: 9 }), (lines, step) => {
        const text = lines.join('\n');
        const events: string[] = [];
        for (let end = step; end < text.length + step; end += step) events.push(text.slice(0, end));
        expectStreamMatchesWhole(events);
        cleanup();
      }),
      { numRuns: 100 },
    );
  }, 120_000);

  it('a view given a text that does not continue its last one draws the new text, not stale blocks', () => {
    // The message list is keyed by position, so one view can be handed another message's text.
    const someLines = fc.array(line, { maxLength: 8 });
    // Two texts that part after shared lines, or that differ in the letters of one line and then
    // go on alike, the second one longer: a text that looks like the first one grown.
    const parted = fc.tuple(someLines, someLines, someLines).map(([shared, before, after]) => ({
      before: [...shared, ...before].join('\n'),
      after: [...shared, ...after].join('\n'),
    }));
    const retyped = (text: string) => text.replace(/[a-z]/g, (letter) => (letter === 'z' ? 'a' : 'z'));
    const edited = fc.tuple(someLines, line, someLines, someLines).map(([head, changed, rest, more]) => ({
      before: [...head, changed, ...rest].join('\n'),
      after: [...head, retyped(changed), ...rest, ...more].join('\n'),
    }));
    const pair = fc
      .tuple(fc.oneof(parted, { arbitrary: edited, weight: 3 }), fc.integer({ min: 1, max: 9 }))
      .map(([texts, step]) => ({ ...texts, step }))
      .filter(({ before, after }) => before !== '' && !after.startsWith(before));
    fc.assert(
      fc.property(pair, ({ before, after, step }) => {
        // Both as a text shown at once and as the end of a stream.
        for (const streamed of [false, true]) {
          const { container, rerender, unmount } = render(<MarkdownBody text={streamed ? '' : before} />);
          if (streamed)
            for (let end = step; end < before.length + step; end += step) {
              rerender(<MarkdownBody text={before.slice(0, end)} />);
            }
          rerender(<MarkdownBody text={after} />);
          expect(container.innerHTML, JSON.stringify({ before, after })).toBe(wholeHtml(after));
          unmount();
        }
        cleanup();
      }),
      { numRuns: 150 },
    );
  }, 120_000);
});

const lines = (count: number, line: (index: number) => string) =>
  Array.from({ length: count }, (_, i) => line(i)).join('\n');
const prose = (i: number) => `line ${i} of a long question with *emphasis* and \`code\`, going on and on`;
const huge: Record<string, string> = {
  'a long paragraph': `# title\n\n${lines(60, prose)}`,
  'a long quote (a pasted question sent back)': `intro\n\n${lines(60, (i) => `> ${prose(i)}`)}`,
  'a long quote holding a long code block': `intro\n\n> \`\`\`js\n${lines(60, (i) => `> let v${i} = "/* ${i}";`)}`,
  'a long open code block': `intro\n\n\`\`\`js\n${lines(80, (i) => `let value${i} = compute(${i}); /* step ${i} */`)}`,
};

describe('a code block still streaming', () => {
  it('copies its code as it is when "Copy" is pressed, not as it was when its header was drawn', () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    try {
      const code = lines(40, (i) => `let v${i} = ${i};`);
      const text = `intro\n\n\`\`\`js\n${code}`;
      const { container, rerender } = render(<MarkdownBody text="" />);
      for (let end = 50; end < text.length + 50; end += 50) rerender(<MarkdownBody text={text.slice(0, end)} />);
      expect(container.querySelector('.code-box[aria-busy="true"]')).not.toBeNull();
      fireEvent.click(container.querySelector('.code-block-copy')!);
      expect(writeText).toHaveBeenLastCalledWith(`\`\`\`\n${code}\n\`\`\``);
    } finally {
      Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
    }
  });
});

describe('a long code block that closes while it streams', () => {
  it.each([
    ['its lines highlight alike in parts and whole', lines(80, (i) => `let value${i} = compute(${i}); // step ${i}`)],
    ['a comment over all its lines', `/* ${lines(80, (i) => ` * line ${i} of the comment`)}\n */`],
  ])('%s: keeps the elements it was streamed in where its tokens stay the same', (_name, code) => {
    const text = `intro\n\n\`\`\`js\n${code}\n\`\`\``;
    const { container, rerender } = render(<MarkdownBody text="" />);
    const open = text.length - 3;
    // The box drawn while the block is short is the one it grows and closes in.
    let box: Element | null = null;
    for (let end = 60; end < open; end += 60) {
      rerender(<MarkdownBody text={text.slice(0, end)} />);
      box ??= container.querySelector('.code-box');
    }
    rerender(<MarkdownBody text={text.slice(0, open)} />);
    expect(container.querySelector('.code-box')).toBe(box);
    box = box!;
    const header = container.querySelector('.code-block-header')!;
    expect(box.getAttribute('aria-busy')).toBe('true');
    // The nodes of the first line: highlighted alike streamed in parts and closed whole.
    const nodes = [...box.querySelector('code > .code-run')!.childNodes];
    const firstLine = nodes.slice(0, nodes.findIndex((node) => node.textContent!.includes('\n')) + 1);
    const stays = () => {
      expect(container.querySelector('.code-box')).toBe(box);
      expect(container.querySelector('.code-block-header')).toBe(header);
      firstLine.forEach((node) => expect(box.contains(node)).toBe(true));
    };
    // The closing fence, then the next block.
    rerender(<MarkdownBody text={text} />);
    expect(container.innerHTML).toBe(wholeHtml(text));
    expect(box.getAttribute('aria-busy')).toBeNull();
    stays();
    rerender(<MarkdownBody text={`${text}\n\nafter`} />);
    expect(container.innerHTML).toBe(wholeHtml(`${text}\n\nafter`));
    stays();
  });
});

describe('a growing block too long to parse on every event', () => {
  it.each(Object.entries(huge))(
    '%s: drawn piece by piece, then exactly once the text stops',
    (_name, text) => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      const { container, rerender } = render(<MarkdownBody text="" />);
      let drawnInPieces = false;
      for (let end = 97; end < text.length + 97; end += 97) {
        const shown = text.slice(0, end);
        rerender(<MarkdownBody text={shown} />);
        drawnInPieces ||= container.querySelector('.open-piece, .code-box[aria-busy="true"]') !== null;
        // Nothing of the text is lost or doubled while it streams.
        const whole = document.createElement('div');
        whole.innerHTML = wholeHtml(shown);
        expect(container.textContent, JSON.stringify(shown.slice(-40))).toBe(whole.textContent);
      }
      expect(drawnInPieces).toBe(true);
      act(() => {
        vi.advanceTimersByTime(SETTLE_MS);
      });
      expect(container.innerHTML).toBe(wholeHtml(text));
    },
    60_000,
  );
});
