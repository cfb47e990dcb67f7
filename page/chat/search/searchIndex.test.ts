import { describe, expect, it } from 'vitest';
import type { CopiedConversation, LocalCopy } from '../localCopy';
import { ConversationSearch, type SearchHit } from './searchIndex';

// Common words in every message, so that a long query's pairs are mostly frequent ones and only a
// few are rare: the index is asked for the rare ones and the text decides the rest.
const messages = [
  '第 1 个会话：关于索引的问题，parseConfig 怎么办？',
  '第 2 个会话：关于性能的问题，max_retry_count 怎么办？',
  '第 3 个会话：关于索引性能，怎么办？',
  '索引的问题和性能的问题',
  '关于 cache 的问题，cached 值 4711',
  '会话第 3 个：关于问题的索引',
  // The rarest pairs of "关于索引的问题" without its common ones.
  '于索引的',
  'cached 的问题',
];

function searchOver(texts: string[]) {
  let entries: CopiedConversation[] = texts.map((content, i) => ({
    id: String(i),
    record: { title: `会话 ${i}` } as CopiedConversation['record'],
    order: i,
    messages: [{ content, message_id: i } as NonNullable<CopiedConversation['messages']>[number]],
  }));
  let listener: (id: string | null) => void = () => undefined;
  const copy = {
    watch: (change: typeof listener) => {
      listener = change;
      return () => undefined;
    },
    all: () => Promise.resolve(entries),
    get: (id: unknown) => Promise.resolve(entries.find((entry) => entry.id === id)),
  };
  const search = new ConversationSearch(copy as unknown as LocalCopy);
  /** Takes conversation `id` out of the copy, as deleting it does. */
  const drop = (id: string) => {
    entries = entries.filter((entry) => entry.id !== id);
    listener(id);
  };
  return { search, drop };
}

describe('conversation search', () => {
  it.each([
    // Long Chinese queries: every pair must be in the message, in any place.
    ['第 3 个会话：关于索引性能', [2]],
    ['关于索引的问题', [0]],
    ['索引的问题', [0, 3]],
    ['的问题', [0, 1, 3, 4, 7]],
    ['会话第 3 个', [5]],
    ['第 4 个会话', []],
    // Latin words whole, the last one also as a growing prefix.
    ['cache 问题', [4]],
    ['cache', [4, 7]],
    ['cach', [4, 7]],
    ['问题 cache', [4, 7]],
    ['问题 max_retry', [1]],
    ['parseconfig', [0]],
    ['4711', [4]],
  ])('finds %j in the messages that hold it', async (query, expected) => {
    const { search } = searchOver(messages);
    await search.ready;
    const found = search.search(query).map((hit) => Number(hit.conversationId));
    expect(found.sort()).toEqual(expected);
  });

  it('forgets the messages of a conversation that leaves the copy', async () => {
    const { search, drop } = searchOver(messages);
    await search.ready;
    expect(search.search('索引的问题').map((hit) => hit.conversationId)).toHaveLength(2);
    const changed = new Promise<void>((resolve) => search.watch(resolve));
    drop('0');
    await changed;
    expect(search.search('索引的问题').map((hit) => hit.conversationId)).toEqual(['3']);
    expect(search.search('parseConfig')).toEqual([]);
    expect(search.size).toBe(messages.length - 1);
  });
});

/** A local copy holding one conversation with these message texts. */
function copyOf(texts: string[]): LocalCopy {
  const entry: CopiedConversation = {
    id: '7',
    record: { conversation_id: 7, title: 'Stones' },
    order: 0,
    messages: texts.map((content, index) => ({ conversation_id: 7, message_id: 100 + index, from: 2, content })),
  };
  return {
    watch: () => () => undefined,
    all: async () => [entry],
    get: async () => entry,
  } as unknown as LocalCopy;
}

/** The snippet of a result as one line, the marked parts in brackets. */
const shown = (search: ConversationSearch, hit: SearchHit | undefined, query: string) =>
  hit &&
  search
    .snippet(hit, query)
    .map((part) => (part.marked ? `[${part.text}]` : part.text))
    .join('');

describe('search snippets: the text as it reads, the match marked', () => {
  // Each case: a message, a query found only in it, the snippet shown.
  const cases: [string, string, string, string][] = [
    ['emphasis', '**Bold** words about the *topaz* stone', 'topaz', 'Bold words about the [topaz] stone'],
    ['a heading', '# Onyx notes\n\nSecond line', 'onyx', '[Onyx] notes Second line'],
    ['inline code as its code', 'Call `parseConfig()` first', 'parseconfig', 'Call [parseConfig]() first'],
    [
      'a link as its text',
      'See [the garnet guide](https://example.org/stones/garnet) today',
      'garnet',
      'See the [garnet] guide today',
    ],
    [
      'a fenced code block as its code, its characters kept',
      'Run:\n\n```sh\necho "**琥珀** `x`"\n```',
      '琥珀',
      'Run: echo "**[琥珀]** `x`"',
    ],
    ['Chinese with emphasis', '这是**翡翠**的故事', '翡翠', '这是[翡翠]的故事'],
    ['a table as its cells', '| name | value |\n|---|---|\n| jade | 4711 |', '4711', 'name value jade [4711]'],
    [
      'a link whose address is longer than the lead before the match',
      `[docs](https://example.org/${'a'.repeat(200)}) and then the needle here`,
      'needle',
      'docs and then the [needle] here',
    ],
    [
      'the lead counted in the text as it reads, not in its Markdown',
      `Intro ${'**bold** '.repeat(20)}quartz tail`,
      'quartz',
      '…bold bold bold bold bold bold [quartz] tail',
    ],
    [
      'every match in the piece marked, any case',
      '## Opal\n\nAn opal, an **OPAL**, and `opal`',
      'opal',
      '[Opal] An [opal], an [OPAL], and [opal]',
    ],
  ];
  const search = new ConversationSearch(copyOf(cases.map(([, markdown]) => markdown)));

  it.each(cases)('%s', async (_name, markdown, query, snippet) => {
    await search.ready;
    const hits = search.search(query);
    expect(hits.map((hit) => hit.index)).toEqual([cases.findIndex(([, text]) => text === markdown)]);
    expect(shown(search, hits[0], query)).toBe(snippet);
  });

  it('cuts a long message around its match, both ends marked as cut', async () => {
    const long = `${'前文'.repeat(100)}**琥珀**${'后文'.repeat(100)}`;
    const one = new ConversationSearch(copyOf([long]));
    await one.ready;
    const text = shown(one, one.search('琥珀')[0], '琥珀')!;
    expect(text).toMatch(/^…(前文)+\[琥珀\](后文)+…$/);
    expect(text).not.toContain('*');
  });
});
