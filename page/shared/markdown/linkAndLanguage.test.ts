import { describe, expect, it } from 'vitest';
import { inertLinkAddress, safeLinkAddress } from './linkAddress';
import { codeLabel, codeLanguage, grammarFileFor } from './highlight';
import { fencedForClipboard } from './CodeBlockHeader';

describe('safeLinkAddress', () => {
  it.each([
    ['https://example.com/a?b=1', true],
    ['HTTP://EXAMPLE.COM', true],
    ['mailto:someone@example.com', true],
    ['tel:+8610123', true],
    ['/chat/15', true],
    ['#section', true],
    ['docs/readme.md', true],
    ['page?next=javascript:x', true],
    ['page#frag:x', true],
    ['ftp://files.example.com', false],
    ['javascript:alert(1)', false],
    ['JavaScript:alert(1)', false],
    ['data:text/html,<b>x</b>', false],
    ['vbscript:x', false],
  ])('%s kept: %s', (address, kept) => {
    expect(safeLinkAddress(address)).toBe(kept ? address : inertLinkAddress);
  });
});

describe('code block labels and languages', () => {
  it.each([
    [undefined, '', 'shell'],
    ['language-js', 'js', 'js'],
    ['language-shell-script', 'shell-script', 'shell'],
    ['language-c++', 'c++', 'c'],
    ['language-+diff', '+diff', null],
    ['language-language-x', 'language-x', 'language'],
  ])('class %s: label %j, language %j', (className, label, language) => {
    expect(codeLabel(className)).toBe(label);
    expect(codeLanguage(className)).toBe(language);
  });

  it.each([
    ['shell', 'bash'],
    ['sh', 'bash'],
    ['js', 'javascript'],
    ['py', 'python'],
    ['Python', 'python'],
    ['yaml', 'yaml'],
    ['sql', 'sql'],
    ['json', 'json'],
    ['html', 'markup'],
    ['nosuchlanguage', null],
  ])('grammar for %s is %s', (language, file) => {
    expect(grammarFileFor(language)).toBe(file);
  });

  it('wraps copied code in a fence without language and without a final break', () => {
    expect(fencedForClipboard('echo hi')).toBe('```\necho hi\n```');
  });
});
