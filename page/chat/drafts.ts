// Drafts: what is typed in the composer stays with its conversation (the new-conversation screen
// has its own) across switching and restarts, until it is sent or emptied. Kept in local storage
// under the account and the conversation, written as it is typed.
import { useLayoutEffect, useRef } from 'preact/hooks';
import { DRAFT_PREFIX } from '../foundation/accountData';
import { idText } from './records';

/** The storage key of a conversation's draft; a conversation without id is the new one. */
export function draftKey(account: string, conversationId: unknown): string {
  const id = idText(conversationId);
  return `${DRAFT_PREFIX}${account}:${id === '' ? 'new' : `c${id}`}`;
}

/** The conversation part of a draft key ("new" or "c" + id), as `draftKey` takes it back. */
function conversationPart(key: string): string {
  const part = key.slice(key.lastIndexOf(':') + 1);
  return part === 'new' ? '' : part.slice(1);
}

export function loadDraft(key: string): string {
  try {
    return localStorage.getItem(key) ?? '';
  } catch {
    return '';
  }
}

/** Stores the draft; an empty text removes it. */
export function saveDraft(key: string, text: string): void {
  try {
    if (text === '') localStorage.removeItem(key);
    else localStorage.setItem(key, text);
  } catch {
    // Full or disabled storage: the draft lives as long as the page.
  }
}

/**
 * Keeps the composer's text with its draft. Returns the setter that also stores the text (for what
 * the user types or puts back). While `paused` (a reply runs) the text stays as it is: a new
 * conversation that gets its id meanwhile does not swap the question under way for a draft.
 */
export function useDraft(key: string, setInput: (text: string) => void, paused: boolean) {
  const shown = useRef<string | null>(null);
  const current = useRef(key);
  current.current = key;
  useLayoutEffect(() => {
    if (paused || shown.current === key) return;
    const before = shown.current;
    shown.current = key;
    // Text typed (or handed over by the desktop) before the session was known belongs to the
    // account that the session turns out to be, in the same conversation.
    if (before !== null && before === draftKey('', conversationPart(key)) && loadDraft(key) === '') {
      const carried = loadDraft(before);
      saveDraft(before, '');
      saveDraft(key, carried);
    }
    setInput(loadDraft(key));
  }, [key, paused]);
  return {
    /** Sets the text and keeps it as the draft. */
    edit: (text: string) => {
      setInput(text);
      saveDraft(current.current, text);
    },
    /** The question was taken: its draft is done. */
    sent: () => saveDraft(current.current, ''),
  };
}
