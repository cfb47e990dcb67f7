// What the page asks of the desktop shell and what the desktop asks of the page, through the
// script bridge. Outside the shell (a browser) every call answers nothing and no request comes.
import { read, write } from './expiringStore';
import { isInShell } from './serviceClient';

type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

/** A host command's answer; undefined outside the shell or when the shell refused the call. */
export async function invokeShell<T>(command: string, args: Record<string, unknown> = {}): Promise<T | undefined> {
  const invoke = (globalThis as { __SHELL_INVOKE__?: Invoke }).__SHELL_INVOKE__;
  if (!isInShell() || typeof invoke !== 'function') return undefined;
  try {
    return (await invoke(command, args)) as T;
  } catch {
    return undefined;
  }
}

/** What the desktop asked for: a new conversation (from the command line), or a conversation (a notification's click). */
export type DesktopRequest =
  { kind: 'newConversation'; text: string } | { kind: 'openConversation'; conversationId: string };

/** The event the shell raises when requests wait for the page. */
export const DESKTOP_REQUEST_EVENT = 'corvina-desktop-request';

function readRequests(answer: unknown): DesktopRequest[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(
    (entry): entry is DesktopRequest =>
      (entry?.kind === 'newConversation' && typeof entry.text === 'string') ||
      (entry?.kind === 'openConversation' && typeof entry.conversationId === 'string'),
  );
}

/**
 * Hands every request of the desktop to `onRequest`, those that waited before the page was
 * ready first. Returns the function that stops watching.
 */
export function watchDesktopRequests(onRequest: (request: DesktopRequest) => void): () => void {
  if (!isInShell()) return () => {};
  let stopped = false;
  const take = async () => {
    const requests = readRequests(await invokeShell('takeDesktopRequests'));
    if (!stopped) requests.forEach(onRequest);
  };
  window.addEventListener(DESKTOP_REQUEST_EVENT, take);
  void take();
  return () => {
    stopped = true;
    window.removeEventListener(DESKTOP_REQUEST_EVENT, take);
  };
}

// The composer's text asked for from the desktop, until a composer takes it.
let waitingDraft: string | null = null;
const draftListeners = new Set<(text: string) => void>();

/** Puts `text` into the composer: the one shown now, or the next one to appear. */
export function offerComposerDraft(text: string): void {
  const listener = [...draftListeners].at(-1);
  if (listener) listener(text);
  else waitingDraft = text;
}

/** A composer's subscription to the drafts offered; a draft waiting for a composer comes at once. */
export function takeComposerDrafts(listener: (text: string) => void): () => void {
  draftListeners.add(listener);
  if (waitingDraft !== null) {
    const text = waitingDraft;
    waitingDraft = null;
    listener(text);
  }
  return () => draftListeners.delete(listener);
}

export const REPLY_NOTICE_KEY = 'ts:notify';

/** "回复完成时通知": on unless turned off; kept without expiry. */
export function replyNoticeWanted(): boolean {
  return read(REPLY_NOTICE_KEY) !== 'off';
}

export function setReplyNoticeWanted(on: boolean): void {
  write(REPLY_NOTICE_KEY, on ? 'on' : 'off', -1);
}

/**
 * Tells the shell a reply ended (or broke off); the shell shows a notification when the window
 * is in the background and the user wants one.
 */
export function noticeReplyEnded(conversationId: string, title: string, reply: string): void {
  if (!replyNoticeWanted() || conversationId === '') return;
  void invokeShell('notifyReplyEnded', { conversationId, title, reply });
}
