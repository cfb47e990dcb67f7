import fc from 'fast-check';
import MiniSearch from 'minisearch';
import { describe, expect, it, vi } from 'vitest';
import type { CopiedConversation, LocalCopy } from '../localCopy';
import type { MessageRecord } from '../records';
import { ConversationSearch, inScoreOrder, type SearchHit } from './searchIndex';
import { indexTerms, queryTerms } from './tokens';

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
  let listener: (id: string) => void = () => undefined;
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

describe('results in score order', () => {
  it('come as a stable sort by score, highest first, would give them', () => {
    // Few distinct scores, so that most results tie with others.
    fc.assert(
      fc.property(fc.array(fc.integer({ min: 0, max: 6 }), { maxLength: 300 }), (scores) => {
        const results = scores.map((score, found) => ({ score: score / 3, found }));
        const sorted = [...results].sort((a, b) => b.score - a.score);
        expect([...inScoreOrder(results)]).toEqual(sorted);
      }),
    );
  });

  // Messages of a few words, some of them rare, many repeated word for word (equal scores), so
  // that a query of a rare and a common word narrows the common one to the rare one's messages.
  const vocabulary = ['alpha', 'alpha', 'alpha', 'beta', 'beta', 'cache', 'cached', 'caching', 'layout', 'x1', '4711'];
  let seed = 7;
  const random = (below: number) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % below;
  };
  const texts = Array.from({ length: 600 }, (_, i) => {
    if (i % 7 === 0) return 'alpha cache layout';
    const words = Array.from({ length: 1 + random(6) }, () => vocabulary[random(vocabulary.length)]!);
    if (i % 50 === 3) words.push('zircon', 'parseConfig');
    if (i % 11 === 5) words.push('Layout cached');
    return words.join(' ');
  });
  const conversations: CopiedConversation[] = Array.from({ length: 60 }, (_, c) => ({
    id: String(c),
    record: { conversation_id: c, title: `会话 ${c}` },
    order: c,
    messages: texts.slice(c * 10, c * 10 + 10).map((content, i) => ({ message_id: c * 10 + i, content })),
  }));
  const copy = {
    watch: () => () => undefined,
    all: async () => conversations,
    get: async (id: unknown) => conversations.find((entry) => entry.id === id),
  } as unknown as LocalCopy;
  // MiniSearch itself, asked for every word of the query (the last one also as a prefix) and
  // sorting all its results: those holding the query as typed come first.
  const reference = new MiniSearch<{ id: string; text: string }>({
    fields: ['text'],
    storeFields: ['text'],
    tokenize: indexTerms,
    processTerm: (term) => term.toLowerCase(),
    searchOptions: { tokenize: queryTerms, combineWith: 'AND' },
  });
  reference.addAll(
    conversations.flatMap((entry) =>
      entry.messages!.map((message, index) => ({ id: `${entry.id}:${index}`, text: message.content! })),
    ),
  );
  const expected = (query: string) => {
    const found = reference.search(query, { prefix: (term, at, terms) => at === terms.length - 1 && term.length > 1 });
    const wanted = query.trim().toLowerCase();
    const holds = (text: unknown) => String(text).toLowerCase().includes(wanted);
    return [...found.filter((r) => holds(r.text)), ...found.filter((r) => !holds(r.text))]
      .slice(0, 50)
      .map((result) => result.id);
  };

  it.each([
    'alpha',
    'cach',
    'cache',
    'layout cache',
    'LAYOUT cach',
    'alpha beta',
    'zircon alpha',
    'alpha zircon',
    'parseConfig cache',
    'x1 4711 beta',
    'beta x',
  ])('for %j are the ones MiniSearch gives, in its order', async (query) => {
    const search = new ConversationSearch(copy);
    await search.ready;
    const found = search.search(query).map((hit) => `${hit.conversationId}:${hit.index}`);
    expect(found.length).toBeGreaterThan(0);
    expect(found).toEqual(expected(query));
    // Asked again, the same.
    expect(search.search(query).map((hit) => `${hit.conversationId}:${hit.index}`)).toEqual(found);
  });
});

describe('following the copy', () => {
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  const message = (message_id: number, content: string): MessageRecord => ({
    message_id,
    content,
    created_at: message_id,
  });

  /** A copy whose conversations change, each write told as the local copy tells it. */
  function changingCopy() {
    let entries: CopiedConversation[] = [
      {
        id: '1',
        record: { title: 'Stones' },
        order: 0,
        messages: [message(1, 'jade question'), message(2, 'jade reply')],
      },
      {
        id: '2',
        record: { title: 'Trees' },
        order: 1,
        messages: [message(3, 'oak question'), message(4, 'oak reply')],
      },
    ];
    let told: (id: string) => void = () => undefined;
    const copy = {
      watch: (listener: typeof told) => {
        told = listener;
        return () => undefined;
      },
      // Read from storage: every read gives new objects.
      all: async () => JSON.parse(JSON.stringify(entries)) as CopiedConversation[],
      get: async (id: unknown) =>
        JSON.parse(JSON.stringify(entries.find((entry) => entry.id === id) ?? null)) ?? undefined,
    } as unknown as LocalCopy;
    const write = async (id: string, change: (entries: CopiedConversation[]) => CopiedConversation[]) => {
      entries = change(entries);
      told(id);
      await settle();
    };
    return { copy, write };
  }
  const found = (search: ConversationSearch, query: string) =>
    search.search(query).map((hit) => `${hit.title} ${hit.messageId}`);

  it('indexes anew only the messages that changed, and tells the results only when something did', async () => {
    const { copy, write } = changingCopy();
    const search = new ConversationSearch(copy);
    await search.ready;
    const add = vi.spyOn(MiniSearch.prototype, 'add');
    const discard = vi.spyOn(MiniSearch.prototype, 'discard');
    let changes = 0;
    search.watch(() => (changes += 1));
    const work = () => [add.mock.calls.length, discard.mock.calls.length, changes];
    expect(found(search, 'jade')).toEqual(['Stones 1', 'Stones 2']);

    // Conversations opened (copied again as they were, in a new place in the list): nothing to do.
    await write('1', (entries) => entries);
    await write('2', (entries) => entries.map((entry) => ({ ...entry, order: 1 - entry.order })));
    expect(work()).toEqual([0, 0, 0]);

    // A question and its reply added: those two indexed.
    await write('1', (entries) =>
      entries.map((entry) =>
        entry.id === '1'
          ? { ...entry, messages: [...entry.messages!, message(5, 'jade again'), message(6, 'garnet reply')] }
          : entry,
      ),
    );
    expect(work()).toEqual([2, 0, 1]);
    expect(found(search, 'jade')).toEqual(['Stones 1', 'Stones 2', 'Stones 5']);

    // A message changed and the conversation cut short: the changed one indexed anew, the cut
    // ones dropped; their old words are not found.
    await write('1', (entries) =>
      entries.map((entry) =>
        entry.id === '1' ? { ...entry, messages: [entry.messages![0]!, message(2, 'topaz reply')] } : entry,
      ),
    );
    expect(work()).toEqual([3, 3, 2]);
    expect(found(search, 'jade')).toEqual(['Stones 1']);
    expect(found(search, 'garnet')).toEqual([]);
    expect(found(search, 'topaz')).toEqual(['Stones 2']);

    // A new title in the list: no message indexed, the results show it.
    await write('2', (entries) =>
      entries.map((entry) => (entry.id === '2' ? { ...entry, record: { title: 'Forest' } } : entry)),
    );
    expect(work()).toEqual([3, 3, 3]);
    expect(found(search, 'oak')).toEqual(['Forest 3', 'Forest 4']);

    // A conversation listed before its messages are copied: nothing for the results.
    await write('3', (entries) => [...entries, { id: '3', record: { title: 'Rivers' }, order: 2 }]);
    expect(work()).toEqual([3, 3, 3]);

    // A conversation gone from the list: its messages leave.
    await write('2', (entries) => entries.filter((entry) => entry.id !== '2'));
    expect(work()).toEqual([3, 5, 4]);
    expect(found(search, 'oak')).toEqual([]);
    expect(search.size).toBe(2);
  });

  it('takes writes made while it builds once the build is done, in order', async () => {
    const { copy, write } = changingCopy();
    const search = new ConversationSearch(copy);
    expect(search.whole).toBe(false);
    await write('2', (entries) =>
      entries.map((entry) => (entry.id === '2' ? { ...entry, messages: [message(3, 'elm question')] } : entry)),
    );
    await write('2', (entries) =>
      entries.map((entry) => (entry.id === '2' ? { ...entry, messages: [message(3, 'birch question')] } : entry)),
    );
    await search.ready;
    await settle();
    expect(search.whole).toBe(true);
    expect(found(search, 'birch')).toEqual(['Trees 3']);
    expect(found(search, 'oak')).toEqual([]);
    expect(search.size).toBe(3);
  });
});
