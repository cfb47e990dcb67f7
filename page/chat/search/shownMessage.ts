// A message to bring into view when its conversation's messages arrive (a search result opened).
// Part of the entry page, so kept small: the marking of the match is `markMatch.ts`, fetched then.
import { idText, type Identifier, type MessageRecord } from '../records';

export interface ShownMessage {
  conversationId: string;
  messageId?: Identifier;
  /** Its place in the conversation when the copy was made. */
  index: number;
  query: string;
}

let pending: ShownMessage | null = null;

/** Asks the message list to show this message once its conversation's messages arrive. */
export function showMessage(target: ShownMessage): void {
  pending = target;
}

/**
 * The place of the asked-for message in `messages` when they are its conversation's (the asking
 * is then done): by its id, else its place when copied.
 */
export function takeShownMessage(messages: MessageRecord[]): { index: number; query: string } | null {
  const target = pending;
  if (!target || messages.length === 0) return null;
  if (!messages.some((message) => idText(message.conversation_id) === target.conversationId)) return null;
  pending = null;
  if (idText(target.messageId) !== '') {
    const index = messages.findIndex((message) => idText(message.message_id) === idText(target.messageId));
    if (index >= 0) return { index, query: target.query };
  }
  return { index: Math.min(target.index, messages.length - 1), query: target.query };
}
