/** The service refuses a question (or an app run's input) of more than 32 KiB of UTF-8. */
export const QUESTION_LIMIT_BYTES = 32 * 1024;

/** From this share of the limit on, the composer shows how much is used. */
const SHOWN_FROM = 0.9;

const encoder = new TextEncoder();

/** The length the service measures: UTF-8 bytes, as the text is sent. */
export function utf8Bytes(text: string): number {
  return encoder.encode(text).length;
}

export interface QuestionLength {
  bytes: number;
  /** Near the limit or over it: the counter shows. */
  shown: boolean;
  /** Over the limit: the service would refuse it. */
  over: boolean;
}

export function questionLength(text: string, limit = QUESTION_LIMIT_BYTES): QuestionLength {
  const bytes = utf8Bytes(text);
  return { bytes, shown: bytes >= limit * SHOWN_FROM, over: bytes > limit };
}
