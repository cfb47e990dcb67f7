// Following one reply stream: the one piece of code every asker (the chat's composer, the
// creation runner) uses between a question's stream token and the end of its reply.
import { showNotice } from './notices';
import { openReplyStream, type ReplyStreamRequest } from './serviceClient';

/** Told to the user when a reply stream breaks off; the text received so far stays. */
export const REPLY_BROKEN_NOTICE = '与服务的连接中断，回复未完成';

export interface ReplyStreamHandlers {
  /** The data of each unnamed event, in order, until the stream is closed. */
  onEvent(data: string): void;
  /**
   * The connection failed or dropped before the caller closed the stream. The stream is closed
   * already and the user has been told (`REPLY_BROKEN_NOTICE`); end the reply, keep its text.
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
 * A stream error of any kind closes the stream at once and calls `onBroken` once: the browser's
 * automatic reconnect would ask again with a token the service accepts only once, and its
 * refusal would replace the partial reply on screen.
 *
 *   const stream = followReplyStream({ token }, {
 *     onEvent: (data) => { if (data === '[DONE]') { stream.close(); endReply(); } else show(data); },
 *     onBroken: () => endReply(),
 *   });
 */
export function followReplyStream(request: ReplyStreamRequest, handlers: ReplyStreamHandlers): ReplyStream {
  const source = openReplyStream(request);
  let open = true;
  const close = () => {
    if (!open) return;
    open = false;
    source.onmessage = null;
    source.onerror = null;
    source.close();
  };
  source.onmessage = (event: MessageEvent) => {
    // Events already parsed from the same network chunk may still arrive after close().
    if (open) handlers.onEvent(typeof event.data === 'string' ? event.data : '');
  };
  source.onerror = () => {
    if (!open) return;
    close();
    showNotice(REPLY_BROKEN_NOTICE);
    handlers.onBroken();
  };
  return { close };
}
