// The search index over the local copy: one document per message, kept by MiniSearch with the
// terms of `tokens.ts`. It is built from the copy when search first opens (in slices, so the page
// stays responsive) and follows every later write of the copy.
import MiniSearch from 'minisearch';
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

/** Documents added per slice while building, between which the page gets its turn. */
const SLICE = 400;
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

const pause = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Results come as the user types: the last word of a query, unless CJK or one letter, may still be growing. */
const growing = (term: string, position: number, terms: readonly string[]) =>
  position === terms.length - 1 && term.length > 1 && !isCjk(term);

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
  });
  private readonly conversations = new Map<string, CopiedConversation>();
  private readonly listeners = new Set<() => void>();
  /** Each message as the reader sees it, made when it first shows among the results. */
  private readonly readerTexts = new WeakMap<MessageRecord, string>();
  private stopWatching: () => void;
  /** Writes that arrived while the first build ran, applied after it. */
  private pending: Set<string | null> | null = new Set();
  readonly ready: Promise<void>;

  constructor(private readonly copy: LocalCopy) {
    this.stopWatching = copy.watch((id) => {
      if (this.pending) this.pending.add(id);
      else void this.update(id);
    });
    this.ready = this.build();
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

  private count(terms: readonly string[], step: 1 | -1) {
    for (const term of new Set(terms.map((one) => one.toLowerCase()))) {
      const count = (this.frequency.get(term) ?? 0) + step;
      if (count > 0) this.frequency.set(term, count);
      else this.frequency.delete(term);
    }
  }

  private changed() {
    for (const listener of this.listeners) listener();
  }

  private documentsOf(entry: CopiedConversation): MessageDocument[] {
    return (entry.messages ?? []).map((message: MessageRecord, index) => ({
      id: `${entry.id}:${index}`,
      conversation: entry.id,
      index,
      text: message.content ?? '',
    }));
  }

  private async build() {
    const entries = await this.copy.all();
    let batch: MessageDocument[] = [];
    for (const entry of entries) {
      this.conversations.set(entry.id, entry);
      batch.push(...this.documentsOf(entry));
      if (batch.length >= SLICE) {
        this.index.addAll(batch);
        batch = [];
        this.changed();
        await pause();
      }
    }
    this.index.addAll(batch);
    const pending = this.pending ?? new Set();
    this.pending = null;
    for (const id of pending) await this.update(id);
    this.changed();
  }

  private remove(id: string) {
    const entry = this.conversations.get(id);
    if (!entry) return;
    for (const document of this.documentsOf(entry)) {
      this.count(indexTerms(document.text), -1);
      this.index.discard(document.id);
    }
    this.conversations.delete(id);
  }

  /** Takes one conversation (or, for null, every conversation) anew from the copy. */
  private async update(id: string | null) {
    if (id === null) {
      // The list changed: titles and order for all, conversations gone removed.
      const entries = new Map((await this.copy.all()).map((entry) => [entry.id, entry]));
      for (const known of [...this.conversations.keys()]) {
        const entry = entries.get(known);
        if (!entry) this.remove(known);
        else if (entry.messages === this.conversations.get(known)?.messages) this.conversations.set(known, entry);
        else {
          this.remove(known);
          this.add(entry);
        }
      }
      for (const [key, entry] of entries) if (!this.conversations.has(key)) this.add(entry);
    } else {
      const entry = await this.copy.get(id);
      this.remove(id);
      if (entry) this.add(entry);
    }
    this.changed();
  }

  private add(entry: CopiedConversation) {
    this.conversations.set(entry.id, entry);
    this.index.addAll(this.documentsOf(entry));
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
    const results = this.index.search(query, { tokenize: () => askedTerms, prefix: (term) => term === prefix });
    // In score order, those holding the query as typed first: once `limit` of them are found, the
    // rest of a common term's thousands of results need not be read.
    const whole: SearchHit[] = [];
    const partial: SearchHit[] = [];
    for (const result of results) {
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
