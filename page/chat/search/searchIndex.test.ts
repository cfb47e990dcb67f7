import { describe, expect, it } from 'vitest';
import type { CopiedConversation, LocalCopy } from '../localCopy';
import { ConversationSearch } from './searchIndex';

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
