// The search index over the local copy: one document per message, kept by MiniSearch with the
// terms of `tokens.ts`. It is built from the copy when search first opens (in short slices, so the
// page stays responsive) and follows every later write of the copy, one conversation at a time.
import MiniSearch, { type SearchResult } from 'minisearch';
import type { CopiedConversation, LocalCopy } from '../localCopy';
import type { Identifier, MessageRecord } from '../records';
import { plainTextOf } from '../../shared/markdown/plainText';
import { indexTerms, isCjk, queryTerms } from './tokens';
import { matchPattern } from './match';

interface MessageDocument {
  id: string;
  conversation: string;
  index: number;
  text: string;
}

export interface SnippetPart {
  text: string;
  marked: boolean;
}

export interface SearchHit {
  conversationId: string;
  title: string;
  index: number;
  messageId?: Identifier;
  createdAt?: number;
  /** The message itself, for its snippet (`ConversationSearch.snippet`). */
  message: MessageRecord;
}

/**
 * The longest the first build keeps the page at a time, in milliseconds (a keystroke meanwhile
 * waits no longer), and how often meanwhile it tells the results of the messages it added.
 */
const BUILD_SLICE_MS = 10;
const BUILD_TELL_MS = 250;
/** Characters of a snippet before its first match, and in all. */
const LEAD = 30;
const SNIPPET = 140;

/**
 * A piece of `text` (a message as the reader sees it, see `plainTextOf`) around the first match
 * of the query, every match in it marked.
 */
export function snippetOf(text: string, query: string): SnippetPart[] {
  const flat = text.replace(/\s+/g, ' ').trim();
  const pattern = matchPattern(query, flat);
  const first = pattern ? flat.search(pattern) : -1;
  const start = Math.max(0, first - LEAD);
  const piece = flat.slice(start, start + SNIPPET);
  const parts: SnippetPart[] = [];
  if (start > 0) parts.push({ text: '…', marked: false });
  let at = 0;
  if (pattern) {
    for (const match of piece.matchAll(new RegExp(pattern.source, 'giu'))) {
      if (match.index > at) parts.push({ text: piece.slice(at, match.index), marked: false });
      parts.push({ text: match[0], marked: true });
      at = match.index + match[0].length;
    }
  }
  if (at < piece.length) parts.push({ text: piece.slice(at), marked: false });
  if (start + SNIPPET < flat.length) parts.push({ text: '…', marked: false });
  return parts;
}

/**
 * A term narrows the others of a query when at most 1/FEW of the messages hold it and the others
 * are in NARROWING times as many messages.
 */
const FEW = 4;
const NARROWING = 2;

/** Terms cleaned of discarded messages per turn of the page. */
const VACUUM_TERMS = 8;

const pause = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Results come as the user types: the last word of a query, unless CJK or one letter, may still be growing. */
const growing = (term: string, position: number, terms: readonly string[]) =>
  position === terms.length - 1 && term.length > 1 && !isCjk(term);

/** Whether a message reads the same to search as one held: same text, same id, same time. */
const sameMessage = (held: MessageRecord | undefined, message: MessageRecord) =>
  held !== undefined &&
  held.content === message.content &&
  held.message_id === message.message_id &&
  held.created_at === message.created_at;

const documentId = (conversation: string, index: number) => `${conversation}:${index}`;

/**
 * `results` in the order MiniSearch sorts them (higher score first, equal scores in the order
 * found), one at a time: a heap orders only as many as are read, where sorting every result of a
 * common term costs the keystroke most of its time.
 */
export function* inScoreOrder<Result extends { score: number }>(results: readonly Result[]): Generator<Result> {
  const heap = Int32Array.from(results.keys());
  const before = (a: number, b: number) =>
    results[a]!.score > results[b]!.score || (results[a]!.score === results[b]!.score && a < b);
  let size = heap.length;
  const down = (from: number) => {
    for (let at = from; ;) {
      const left = 2 * at + 1;
      if (left >= size) return;
      const child = left + 1 < size && before(heap[left + 1]!, heap[left]!) ? left + 1 : left;
      if (!before(heap[child]!, heap[at]!)) return;
      const moved = heap[at]!;
      heap[at] = heap[child]!;
      heap[child] = moved;
      at = child;
    }
  };
  for (let at = (size >> 1) - 1; at >= 0; at--) down(at);
  while (size > 0) {
    const top = heap[0]!;
    heap[0] = heap[--size]!;
    down(0);
    yield results[top]!;
  }
}

export class ConversationSearch {
  /** In how many messages each (lower-case) term occurs. */
  private readonly frequency = new Map<string, number>();
  private readonly index = new MiniSearch<MessageDocument>({
    fields: ['text'],
    storeFields: ['conversation', 'index'],
    tokenize: (text) => {
      const terms = indexTerms(text);
      this.count(terms, 1);
      return terms;
    },
    processTerm: (term) => term.toLowerCase(),
    searchOptions: { tokenize: queryTerms, combineWith: 'AND' },
    // Cleaning discarded messages out of the index walks every message of every term: a few terms
    // at a time, as one common term alone may be in every message.
    autoVacuum: { batchSize: VACUUM_TERMS, batchWait: 10 },
  });
  private readonly conversations = new Map<string, CopiedConversation>();
  private readonly listeners = new Set<() => void>();
  /** Each message as the reader sees it, made when it first shows among the results. */
  private readonly readerTexts = new WeakMap<MessageRecord, string>();
  private stopWatching: () => void;
  /** The copy's changes are taken one after another, after the first build. */
  private queue: Promise<void>;
  /** Conversations whose change waits in the queue. */
  private readonly queued = new Set<string>();
  private building = true;
  /** Bumped whenever the index changes: the answer kept for the last query holds while it is the same. */
  private version = 0;
  private last: { key: string; version: number; hits: SearchHit[] } | null = null;
  readonly ready: Promise<void>;

  constructor(private readonly copy: LocalCopy) {
    this.stopWatching = copy.watch((id) => {
      if (this.queued.has(id)) return;
      this.queued.add(id);
      this.queue = this.queue
        .then(() => {
          this.queued.delete(id);
          return this.update(id);
        })
        .catch(() => undefined);
    });
    this.ready = this.build();
    this.queue = this.ready;
  }

  /** Calls `listener` whenever the index changed. */
  watch(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  close(): void {
    this.stopWatching();
    this.listeners.clear();
  }

  /** Whether the first build is done (until then results may lack messages not yet indexed). */
  get whole(): boolean {
    return !this.building;
  }

  private count(terms: readonly string[], step: 1 | -1) {
    for (const term of new Set(terms.map((one) => one.toLowerCase()))) {
      const count = (this.frequency.get(term) ?? 0) + step;
      if (count > 0) this.frequency.set(term, count);
      else this.frequency.delete(term);
    }
  }

  private changed() {
    this.version += 1;
    for (const listener of this.listeners) listener();
  }

  private async build() {
    let slice = performance.now();
    let told = slice;
    for (const entry of await this.copy.all()) {
      this.put(entry);
      const now = performance.now();
      if (now - slice < BUILD_SLICE_MS) continue;
      if (now - told >= BUILD_TELL_MS) {
        this.changed();
        told = now;
      }
      await pause();
      slice = performance.now();
    }
    this.building = false;
    this.changed();
  }

  /**
   * Takes `entry` into the index: only its messages that differ from those held (a reply added,
   * a message edited) are indexed anew, the others keep their documents. Returns how many
   * messages it indexed or dropped.
   */
  private put(entry: CopiedConversation): number {
    const held = this.conversations.get(entry.id)?.messages ?? [];
    let work = 0;
    const messages = entry.messages?.map((message, index) => {
      const before = held[index];
      if (sameMessage(before, message)) return before!;
      if (before) this.drop(entry.id, index, before);
      this.index.add({ id: documentId(entry.id, index), conversation: entry.id, index, text: message.content ?? '' });
      work += 1;
      return message;
    });
    for (let index = messages?.length ?? 0; index < held.length; index++, work++)
      this.drop(entry.id, index, held[index]!);
    this.conversations.set(entry.id, { ...entry, messages });
    return work;
  }

  private drop(conversation: string, index: number, message: MessageRecord) {
    this.count(indexTerms(message.content ?? ''), -1);
    this.index.discard(documentId(conversation, index));
  }

  private remove(id: string) {
    const entry = this.conversations.get(id);
    if (!entry) return;
    entry.messages?.forEach((message, index) => this.drop(id, index, message));
    this.conversations.delete(id);
  }

  /** Takes one conversation anew from the copy. */
  private async update(id: string) {
    const entry = await this.copy.get(id);
    const held = this.conversations.get(id);
    if (!entry) {
      this.remove(id);
      if (held) this.changed();
    } else if (this.put(entry) > 0 || (held?.record.title !== entry.record.title && !!entry.messages?.length)) {
      // Results show the title too. Opening a conversation copies it again as it was, and a
      // conversation listed before its messages are copied has no results: nothing to follow.
      this.changed();
    }
  }

  /** How many messages the index holds. */
  get size(): number {
    return this.index.documentCount;
  }

  /** `message` as the reader sees it (`plainTextOf`, a Markdown parse), kept while the message is. */
  readerText(message: MessageRecord): string {
    let text = this.readerTexts.get(message);
    if (text === undefined) {
      text = plainTextOf(message.content ?? '');
      this.readerTexts.set(message, text);
    }
    return text;
  }

  /**
   * The snippet of a result of `query`: its message as it reads, without its Markdown marks. The
   * first snippet of a message parses it, so results are cut only as they are drawn.
   */
  snippet(hit: SearchHit, query: string): SnippetPart[] {
    return snippetOf(this.readerText(hit.message), query);
  }

  /**
   * The messages that hold the query: those holding it as typed first, then by score; at most
   * `limit`.
   */
  search(query: string, limit = 50): SearchHit[] {
    const raw = queryTerms(query);
    if (query.trim() === '' || raw.length === 0) return [];
    const wanted = query.trim().toLowerCase();
    // A Chinese query is a term per pair of characters, and asking the index for all of them has it
    // score every message that holds any of the common ones. A pair is in a message exactly when its
    // text holds it, so the index is asked for the words (a word still growing as a prefix) and at
    // most the rarest pair, and the text decides the other pairs.
    const last = raw.length - 1;
    const prefix = growing(raw[last]!, last, raw) ? raw[last]!.toLowerCase() : null;
    const terms = [...new Set(raw.map((term) => term.toLowerCase()))].filter((term) => term !== prefix);
    const frequency = (term: string) => (term === prefix ? Infinity : (this.frequency.get(term) ?? 0));
    const pairs = terms.filter(isCjk).sort((a, b) => frequency(a) - frequency(b));
    const askedTerms = terms.filter((term) => !isCjk(term));
    if (prefix) askedTerms.push(prefix);
    const rarest = pairs[0];
    if (rarest !== undefined && askedTerms.every((term) => frequency(rarest) < frequency(term)))
      askedTerms.push(rarest);
    const rest = pairs.filter((term) => !askedTerms.includes(term));
    const key = JSON.stringify([askedTerms, prefix, rest, wanted, limit]);
    if (this.last?.key === key && this.last.version === this.version) return this.last.hits;
    const hits = this.find(askedTerms, prefix, rest, wanted, limit, frequency);
    this.last = { key, version: this.version, hits };
    return hits;
  }

  /** The term whose messages the others of `askedTerms` are narrowed to, if one pays. */
  private narrowing(askedTerms: string[], prefix: string | null, frequency: (term: string) => number) {
    if (askedTerms.length < 2) return undefined;
    const known = askedTerms.filter((term) => term !== prefix);
    const rarest = known.reduce((a, b) => (frequency(b) < frequency(a) ? b : a));
    const few = frequency(rarest) * FEW <= this.index.documentCount;
    const others = askedTerms.reduce((sum, term) => (term === rarest ? sum : sum + frequency(term)), 0);
    if (few && others > NARROWING * frequency(rarest)) return rarest;
    return few ? undefined : (prefix ?? undefined);
  }

  private find(
    askedTerms: string[],
    prefix: string | null,
    rest: string[],
    wanted: string,
    limit: number,
    frequency: (term: string) => number,
  ): SearchHit[] {
    // Every result holds every term asked: the messages of one that few messages hold, found first,
    // are the only ones the index scores for the others (a document boost of 0 passes the rest of a
    // common term's messages over, 1 leaves a score as it is), so results and scores stay the same.
    // That term is the rarest, if few messages hold it, else the word still growing (whose count is
    // not kept) when every other term is in most messages.
    let boostDocument: ((id: string) => number) | undefined;
    const narrowing = this.narrowing(askedTerms, prefix, frequency);
    if (narrowing !== undefined) {
      const candidates = new Set<string>();
      this.index.search(narrowing, {
        tokenize: () => [narrowing],
        prefix: narrowing === prefix,
        filter: (result) => {
          candidates.add(result.id as string);
          return false;
        },
      });
      boostDocument = (id) => (candidates.has(id) ? 1 : 0);
    }
    // Taken as MiniSearch finds them (the filter keeps none for it to sort) and ordered here only
    // as far as they are read.
    const results: SearchResult[] = [];
    this.index.search('', {
      tokenize: () => askedTerms,
      prefix: (term) => term === prefix,
      boostDocument,
      filter: (result) => {
        results.push(result);
        return false;
      },
    });
    // In score order, those holding the query as typed first: once `limit` of them are found, the
    // rest of a common term's thousands of results need not be read.
    const whole: SearchHit[] = [];
    const partial: SearchHit[] = [];
    for (const result of inScoreOrder(results)) {
      const entry = this.conversations.get(result.conversation as string);
      const message = entry?.messages?.[result.index as number];
      if (!entry || !message) continue;
      const text = message.content ?? '';
      const lower = text.toLowerCase();
      if (!rest.every((term) => lower.includes(term))) continue;
      const holds = lower.includes(wanted);
      if (!holds && partial.length >= limit) continue;
      (holds ? whole : partial).push({
        conversationId: entry.id,
        title: String(entry.record.title ?? ''),
        index: result.index as number,
        messageId: message.message_id,
        createdAt: message.created_at,
        message,
      });
      if (whole.length >= limit) break;
    }
    return [...whole, ...partial].slice(0, limit);
  }
}
