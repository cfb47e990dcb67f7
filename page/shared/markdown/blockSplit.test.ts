import { describe, expect, it } from 'vitest';
import { blockParser, freshSplit, lineChunks, quoteContent, splitBlocks } from './blockSplit';

const types = (text: string) => blockParser.parse(text).children.map((node) => node.type);

describe('splitBlocks: an open block that grows by lines', () => {
  it.each([
    ['a paragraph takes a plain line', 'intro\n\npara', 'intro\n\npara\nmore words', true],
    ['a paragraph takes an indented line', 'intro\n\npara', 'intro\n\npara\n        deep', true],
    ['a blank line closes a paragraph', 'intro\n\npara', 'intro\n\npara\n\nnext', false],
    ['a heading interrupts a paragraph', 'intro\n\npara', 'intro\n\npara\n# title', false],
    ['a setext underline makes it a heading', 'intro\n\npara', 'intro\n\npara\n==', false],
    ['a thematic break interrupts', 'intro\n\npara', 'intro\n\npara\n***', false],
    ['a list item "1." interrupts', 'intro\n\npara', 'intro\n\npara\n1. item', false],
    ['a bullet interrupts', 'intro\n\npara', 'intro\n\npara\n- item', false],
    ['a table delimiter row makes a table', 'intro\n\na | b', 'intro\n\na | b\n--|--', false],
    ['a fence interrupts', 'intro\n\npara', 'intro\n\npara\n```', false],
    ['a first line that becomes a list item', 'intro\n\n1', 'intro\n\n1. item', false],
    ['a quote takes quoted lines', 'intro\n\n> a', 'intro\n\n> a\n> # b\n>\n> c', true],
    ['a lazy line after a quote is parsed', 'intro\n\n> a', 'intro\n\n> a\nlazy', false],
    ['a blank line closes a quote', 'intro\n\n> a', 'intro\n\n> a\n\n> b', false],
    ['an open fence takes every line', 'intro\n\n```js\na', 'intro\n\n```js\na\n\n# not a heading\n- x', true],
    ['a closing fence is parsed', 'intro\n\n```js\na', 'intro\n\n```js\na\n```', false],
    ['a longer fence closes a fence', 'intro\n\n```js\na', 'intro\n\n```js\na\n````', false],
    ['a tilde line does not close a backtick fence', 'intro\n\n```js\na', 'intro\n\n```js\na\n~~~', true],
    ['a line ended by a carriage return is parsed', 'intro\n\npara', 'intro\n\npara\r\n\r\nnext', false],
  ])('%s', (_name, before, after, grewWithoutParse) => {
    const first = splitBlocks(null, before)!;
    const next = splitBlocks(first, after)!;
    expect(next.fresh).toBe(!grewWithoutParse);
    // Parsed now, the split has the blocks of a whole parse.
    expect(freshSplit(next)!.nodes.map((node) => node.type)).toEqual(types(after));
  });

  it('keeps the nodes of closed blocks while the open block grows', () => {
    const first = splitBlocks(null, '# t\n\npara')!;
    const next = splitBlocks(first, '# t\n\npara\nmore')!;
    expect(next.nodes[0]).toBe(first.nodes[0]);
    expect(freshSplit(next)!.nodes[0]).toBe(first.nodes[0]);
  });
});

describe('lineChunks', () => {
  it.each([
    ['', 4, ['']],
    ['short', 4, ['short']],
    ['aa\nbb\ncc\ndd', 4, ['aa\nbb\n', 'cc\ndd']],
    ['aaaaaa\nb\nc', 4, ['aaaaaa\n', 'b\nc']],
    ['aa\nbb\n', 4, ['aa\nbb\n']],
  ])('%j in pieces of %i', (text, size, pieces) => {
    expect(lineChunks(text, size)).toEqual(pieces);
    expect(lineChunks(text, size).join('')).toBe(text);
  });

  it('keeps the pieces of a growing text but the last', () => {
    const text = Array.from({ length: 200 }, (_, i) => `line ${i}`).join('\n');
    const whole = lineChunks(text, 64);
    for (let end = 1; end < text.length; end += 37) {
      const pieces = lineChunks(text.slice(0, end), 64);
      expect(pieces.slice(0, -1)).toEqual(whole.slice(0, pieces.length - 1));
    }
  });
});

describe('quoteContent', () => {
  it.each([
    ['> a\n> b', 'a\nb'],
    ['>a\n   > b\n>\n>  c', 'a\nb\n\n c'],
    ['> a\nlazy', 'a\nlazy'],
  ])('%j', (source, content) => {
    expect(quoteContent(source)).toBe(content);
  });
});
