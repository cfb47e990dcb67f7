import { describe, expect, it } from 'vitest';
import { indexTerms, queryTerms } from './tokens';

describe('search terms', () => {
  it.each([
    ['中文', ['中', '中文', '文']],
    ['索引 ok', ['索', '索引', '引', 'ok']],
    ['parseConfig(x)', ['parseConfig', 'parse', 'Config', 'x']],
    ['max_retry_count = 4711', ['max_retry_count', 'max', 'retry', 'count', '4711']],
    ['HTTPServer v2', ['HTTPServer', 'HTTP', 'Server', 'v2', 'v', '2']],
    ['emoji 😀 and, punctuation!', ['emoji', 'and', 'punctuation']],
    // Words touching Chinese text without a space are words all the same.
    ['关于layout的问题', ['关', '关于', '于', 'layout', '的', '的问', '问', '问题', '题']],
    ['用parseConfig读取', ['用', 'parseConfig', 'parse', 'Config', '读', '读取', '取']],
    [
      '日本語のテキスト',
      ['日', '日本', '本', '本語', '語', '語の', 'の', 'のテ', 'テ', 'テキ', 'キ', 'キス', 'ス', 'スト', 'ト'],
    ],
  ])('indexes %j', (text, terms) => expect(indexTerms(text)).toEqual(terms));

  it.each([
    ['中', ['中']],
    ['中文', ['中文']],
    ['建立索引', ['建立', '立索', '索引']],
    ['Corvina 暗号', ['Corvina', '暗号']],
    ['corvina-needle-4711', ['corvina', 'needle', '4711']],
    ['关于layout的', ['关于', 'layout', '的']],
    ['  ', []],
  ])('asks %j', (query, terms) => expect(queryTerms(query)).toEqual(terms));

  it('finds every query term of a text among its indexed terms (lowercased as the index keeps them)', () => {
    const text = '第二问：请记住暗号 corvina-needle-4711，parseConfig 与 max_retry_count。';
    const indexed = new Set(indexTerms(text).map((term) => term.toLowerCase()));
    for (const query of [
      '暗',
      '暗号',
      '记住暗号',
      'CORVINA',
      'needle-4711',
      'parseconfig',
      'config',
      'retry',
      '4711',
    ]) {
      for (const term of queryTerms(query)) expect(indexed.has(term.toLowerCase()), `${query}: ${term}`).toBe(true);
    }
  });
});
