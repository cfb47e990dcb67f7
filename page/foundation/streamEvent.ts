// What the data of one reply stream event means; the chat's composer and the creation runs
// read the same event format and end a reply on the same events.

export type StreamData =
  /** No data, empty data, "[DONE]", or JSON that is not an event with a `message_id`: the reply ends. */
  | { kind: 'end' }
  /** Data that is not JSON: a plain-text message from the service, shown as it came; the reply ends. */
  | { kind: 'text'; text: string }
  /** A reply event: its `content` is the whole reply so far. */
  | { kind: 'event'; fields: Record<string, unknown>; content: string };

/** An event's `content` as text; a missing one is the empty text. */
export function contentText(content: unknown): string {
  if (content === undefined || content === null) return '';
  return typeof content === 'string' ? content : String(content);
}

export function readStreamData(data: string | undefined | null): StreamData {
  if (data === undefined || data === null || data === '' || data === '[DONE]') return { kind: 'end' };
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch {
    return { kind: 'text', text: data };
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return { kind: 'end' };
  const fields = value as Record<string, unknown>;
  const messageId = fields.message_id;
  if (messageId === undefined || messageId === null || messageId === 0 || messageId === '') return { kind: 'end' };
  return { kind: 'event', fields, content: contentText(fields.content) };
}
