// The background fill of the local copy: the conversations the copy lacks (or holds older than the
// service's list says) are read through the API one at a time, each read followed by a pause at
// least as long as it took, so the service spends at most about half of one worker's time on it
// and the page keeps its turns. It stops when the account changes, or when the service cannot be
// reached (the next opening of search goes on from where it stopped).
import { loadUserInfo } from '../../foundation/expiringStore';
import { listConversations, listMessages } from '../../foundation/serviceClient';
import type { LocalCopy } from '../localCopy';
import { idText, type ConversationRecord, type MessageRecord } from '../records';

export interface FillProgress {
  /** Conversations of the list held in the copy. */
  done: number;
  total: number;
  running: boolean;
}

/** The shortest pause between two reads, in milliseconds. */
export const FILL_PAUSE_MS = 20;

type Listener = (progress: FillProgress) => void;

interface Fill {
  copy: LocalCopy;
  progress: FillProgress;
  listeners: Set<Listener>;
}

let current: Fill | null = null;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Whether the page still speaks for the copy's account (no sign-out or other sign-in meanwhile). */
const stillSignedIn = (copy: LocalCopy) => String(loadUserInfo()?.openid ?? '') === copy.account;

function report(fill: Fill) {
  const progress = { ...fill.progress };
  for (const listener of fill.listeners) listener(progress);
}

async function run(fill: Fill) {
  const { copy } = fill;
  const answer = await listConversations<ConversationRecord[]>();
  if (answer.code !== 0 || !stillSignedIn(copy)) {
    fill.progress.running = false;
    report(fill);
    return;
  }
  const list = (Array.isArray(answer.data) ? answer.data : []).filter(
    (record) => idText(record.conversation_id) !== '',
  );
  await copy.putList(list);
  const held = new Map((await copy.all()).map((entry) => [entry.id, entry]));
  const wanted = list.filter((record) => {
    const entry = held.get(idText(record.conversation_id));
    return !entry?.messages || entry.copiedAt !== record.updated_at;
  });
  fill.progress = { done: list.length - wanted.length, total: list.length, running: wanted.length > 0 };
  report(fill);
  for (const record of wanted) {
    const started = performance.now();
    const messages = await listMessages<MessageRecord[]>({ conversation_id: record.conversation_id });
    if (messages.code === -1 || !stillSignedIn(copy) || current !== fill) break;
    if (messages.code === 0)
      await copy.putMessages(record.conversation_id, Array.isArray(messages.data) ? messages.data : [], record);
    fill.progress.done += 1;
    report(fill);
    await wait(Math.max(FILL_PAUSE_MS, performance.now() - started));
  }
  fill.progress.running = false;
  report(fill);
}

/**
 * Starts filling `copy` unless a fill of it runs already; `listener` hears the progress (at once,
 * then after every conversation). Returns the function that stops the listening (not the fill).
 */
export function fillCopy(copy: LocalCopy, listener: Listener): () => void {
  if (current?.copy !== copy || !current.progress.running) {
    const listeners = current?.copy === copy ? current.listeners : new Set<Listener>();
    current = { copy, progress: { done: 0, total: 0, running: true }, listeners };
    void run(current);
  }
  const fill = current;
  fill.listeners.add(listener);
  listener({ ...fill.progress });
  return () => fill.listeners.delete(listener);
}
