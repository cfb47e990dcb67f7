// The local copy of the account's conversations, in the page's own IndexedDB: one database per
// account, one entry per conversation holding its list record and its messages as the service gave
// them. It fills as conversations are opened and replies end (and, for search, by the background
// fill); a list loaded from the service removes the conversations it no longer holds, a message
// list replaces the one copied. With the service unreachable, the chat screen reads it instead.
import { COPY_DATABASE_PREFIX } from '../foundation/accountData';
import { idText, type ConversationRecord, type MessageRecord } from './records';

/** One copied conversation. */
export interface CopiedConversation {
  id: string;
  /** The record as the service listed it (or as the page made it). */
  record: ConversationRecord;
  /** Its place in the service's list. */
  order: number;
  /** The messages as the service gave them, once copied. */
  messages?: MessageRecord[];
  /** The record's `updated_at` when the messages were copied: a later one means they are stale. */
  copiedAt?: unknown;
}

const STORE = 'conversations';
type Change = (id: string) => void;

function done<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function finished(transaction: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = transaction.onabort = () => reject(transaction.error);
  });
}

/** The messages worth keeping: questions and replies (not a page-made notice or thinking line). */
export function copiedMessages(messages: MessageRecord[]): MessageRecord[] {
  return messages.filter((message) => message.from === 1 || (message.from === 2 && message.message_id !== undefined));
}

export class LocalCopy {
  private database: Promise<IDBDatabase | null>;
  private listeners = new Set<Change>();

  constructor(readonly account: string) {
    this.database = new Promise((resolve) => {
      if (typeof indexedDB === 'undefined' || account === '') return resolve(null);
      const request = indexedDB.open(COPY_DATABASE_PREFIX + account, 1);
      request.onupgradeneeded = () => request.result.createObjectStore(STORE, { keyPath: 'id' });
      request.onsuccess = () => {
        const db = request.result;
        // Logging out deletes the database: let go of it at once.
        db.onversionchange = () => db.close();
        resolve(db);
      };
      request.onerror = request.onblocked = () => resolve(null);
    });
  }

  /**
   * Calls `listener` with a conversation's id after a write changed what the copy holds of it:
   * its messages (also when copied again as they were), its record, or whether it is held at all;
   * a new place in the list alone is not told.
   */
  watch(listener: Change): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(id: string) {
    for (const listener of this.listeners) listener(id);
  }

  private async run<T>(
    mode: IDBTransactionMode,
    work: (store: IDBObjectStore) => Promise<T> | T,
    fallback: T,
  ): Promise<T> {
    const db = await this.database;
    if (!db) return fallback;
    try {
      const transaction = db.transaction(STORE, mode);
      const result = await work(transaction.objectStore(STORE));
      await finished(transaction);
      return result;
    } catch {
      return fallback; // a closed database (logged out) or full storage: the copy is only a copy
    }
  }

  all(): Promise<CopiedConversation[]> {
    return this.run('readonly', (store) => done(store.getAll() as IDBRequest<CopiedConversation[]>), []);
  }

  get(id: unknown): Promise<CopiedConversation | undefined> {
    return this.run(
      'readonly',
      (store) => done(store.get(idText(id)) as IDBRequest<CopiedConversation | undefined>),
      undefined,
    );
  }

  /** The conversation list as last copied, in the service's order. */
  async list(): Promise<ConversationRecord[]> {
    const entries = await this.all();
    return entries.sort((a, b) => a.order - b.order).map((entry) => entry.record);
  }

  /** Takes the service's whole list: new records added, known ones updated, missing ones removed. */
  async putList(list: ConversationRecord[]): Promise<void> {
    const wanted = new Map<string, { record: ConversationRecord; order: number }>();
    list.forEach((record, order) => {
      const id = idText(record.conversation_id);
      if (id !== '' && !wanted.has(id)) wanted.set(id, { record, order });
    });
    const changed: string[] = [];
    await this.run(
      'readwrite',
      async (store) => {
        // One pass of the cursor: each copied entry updated or removed, the rest added after.
        await new Promise<void>((resolve, reject) => {
          const cursorRequest = store.openCursor();
          cursorRequest.onerror = () => reject(cursorRequest.error);
          cursorRequest.onsuccess = () => {
            const cursor = cursorRequest.result;
            if (!cursor) return resolve();
            const entry = cursor.value as CopiedConversation;
            const next = wanted.get(entry.id);
            if (!next) {
              cursor.delete();
              changed.push(entry.id);
            } else {
              wanted.delete(entry.id);
              const newRecord = JSON.stringify(next.record) !== JSON.stringify(entry.record);
              if (newRecord || next.order !== entry.order) cursor.update({ ...entry, ...next });
              if (newRecord) changed.push(entry.id);
            }
            cursor.continue();
          };
        });
        for (const [id, next] of wanted) {
          store.put({ id, ...next });
          changed.push(id);
        }
      },
      undefined,
    );
    changed.forEach((id) => this.changed(id));
  }

  /** Copies one conversation's messages (the service's list of them, whole). */
  async putMessages(conversationId: unknown, messages: MessageRecord[], record?: ConversationRecord): Promise<void> {
    const id = idText(conversationId);
    if (id === '') return;
    await this.run(
      'readwrite',
      async (store) => {
        const entry = (await done(store.get(id) as IDBRequest<CopiedConversation | undefined>)) ?? {
          id,
          record: record ?? { conversation_id: conversationId as ConversationRecord['conversation_id'] },
          order: -1,
        };
        store.put({ ...entry, messages: copiedMessages(messages), copiedAt: entry.record.updated_at });
      },
      undefined,
    );
    this.changed(id);
  }

  async remove(conversationId: unknown): Promise<void> {
    const id = idText(conversationId);
    await this.run('readwrite', (store) => done(store.delete(id)), undefined);
    this.changed(id);
  }
}

let shared: LocalCopy | null = null;

/** The local copy of `account` (one per page); "" gives a copy that keeps nothing. */
export function localCopyOf(account: string): LocalCopy {
  if (shared?.account !== account) shared = new LocalCopy(account);
  return shared;
}
