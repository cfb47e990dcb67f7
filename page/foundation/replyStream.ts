// Following one reply stream: the one piece of code every asker (the chat's composer, the
// creation runner) uses between a question's stream token and the end of its reply.
import { showNotice } from './notices';
import { openReplyStream, type ReplyStreamRequest } from './serviceClient';
import { readStreamData } from './streamEvent';

/** Told to the user when a reply stream breaks off; the text received so far stays. */
export const REPLY_BROKEN_NOTICE = '与服务的连接中断，回复未完成';

/** How long a stream that can resume may go without an event after its connection broke. */
export const RESUME_WAIT_MS = 30_000;

export interface ReplyStreamHandlers {
  /** The data of each unnamed event, in order, until the stream is closed. */
  onEvent(data: string): void;
  /**
   * The connection failed or dropped before the caller closed the stream, and the reply cannot
   * go on. The stream is closed already and the user has been told (`REPLY_BROKEN_NOTICE`); end
   * the reply, keep its text.
   */
  onBroken(): void;
}

export interface ReplyStream {
  /** Ends the stream; no handler runs afterwards. Safe to call more than once. */
  close(): void;
}

/**
 * Opens the reply stream of `request` (see `openReplyStream`) and hands its events to `handlers`.
 * The caller reads each event, decides by its own rule when the reply ends ("[DONE]", an event
 * without `message_id`, ...) and then calls `close()`; "停止" is `close()` too.
 *
 * What a broken connection means depends on the service:
 * - A stream whose events carry ids can resume: the browser connects again by itself with the
 *   last id it got, and the service answers from where the reply stands. Its next event holds the
 *   whole text so far, so the caller only goes on replacing what it shows. The stream is given up
 *   when `RESUME_WAIT_MS` pass without an event, when the browser stops trying (an answer that is
 *   no event stream) or when the resumed stream brings a plain-text message instead of the reply
 *   (the service cannot go on with it); the text shown stays either way.
 * - Without ids (a service that hands each token out once) the first error closes the stream:
 *   the browser's reconnect would be refused, and the refusal would replace the partial reply.
 *
 *   const stream = followReplyStream({ token }, {
 *     onEvent: (data) => { if (data === '[DONE]') { stream.close(); endReply(); } else show(data); },
 *     onBroken: () => endReply(),
 *   });
 */
export function followReplyStream(request: ReplyStreamRequest, handlers: ReplyStreamHandlers): ReplyStream {
  const source = openReplyStream(request);
  let open = true;
  let resumable = false;
  let resumed = false;
  let giveUp: ReturnType<typeof setTimeout> | undefined;
  const close = () => {
    if (!open) return;
    open = false;
    clearTimeout(giveUp);
    source.onmessage = null;
    source.onerror = null;
    source.close();
  };
  const broken = () => {
    if (!open) return;
    close();
    showNotice(REPLY_BROKEN_NOTICE);
    handlers.onBroken();
  };
  source.onmessage = (event: MessageEvent) => {
    // Events already parsed from the same network chunk may still arrive after close().
    if (!open) return;
    const data = typeof event.data === 'string' ? event.data : '';
    if (event.lastEventId) resumable = true;
    if (resumed && readStreamData(data).kind === 'text') return broken();
    clearTimeout(giveUp);
    giveUp = undefined;
    handlers.onEvent(data);
  };
  source.onerror = () => {
    if (!open) return;
    // CLOSED: the browser will not try again (the answer was no event stream).
    if (!resumable || source.readyState === EventSource.CLOSED) return broken();
    resumed = true;
    giveUp ??= setTimeout(broken, RESUME_WAIT_MS);
  };
  return { close };
}
