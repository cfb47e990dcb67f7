// The chat records the service sends and the page makes itself.

export type Identifier = number | string;

/** A conversation as the service lists it (or as the page makes it from the address or a reply). */
export interface ConversationRecord {
  conversation_id?: Identifier;
  title?: string;
  created_at?: number;
  model?: string;
  [field: string]: unknown;
}

/** A message: 1 a question, 2 a reply, anything else a notice. */
export interface MessageRecord {
  message_id?: Identifier;
  conversation_id?: Identifier;
  accid?: unknown;
  from?: number;
  model?: string;
  content?: string;
  created_at?: number;
  is_cut?: number;
  tokens?: number;
  /** 1 when the reply did not reach its end (stopped, broken off, the service stopped). */
  interrupted?: number;
  [field: string]: unknown;
}

export const DEFAULT_MODEL = 'gpt-3.5-turbo';

/** The text form of an identifier; a missing one is "". The number 15 and the text "15" match. */
export function idText(id: unknown): string {
  return id === undefined || id === null ? '' : String(id);
}

/** Whether a record carries an identifier at all (the empty text does not count). */
export function hasId(id: unknown): boolean {
  return idText(id) !== '';
}
