import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useOverlays, usePageActions, useReply, useSession } from '../foundation/pageState';
import { askText, isInShell } from '../foundation/serviceClient';
import { followReplyStream, REPLY_BROKEN_NOTICE, type ReplyStream } from '../foundation/replyStream';
import { nowSeconds } from '../foundation/expiringStore';
import { showNotice } from '../foundation/notices';
import { isNarrowViewport } from '../foundation/viewport';
import { SERVICE_UNREACHABLE_TEXT } from '../foundation/frame/ServiceUnreachableBanner';
import { QUESTION_LIMIT_BYTES, questionLength } from '../foundation/questionLimit';
import { useChatState } from './chatState';
import { SendIcon, StopIcon } from './icons';
import { hasId, idText, type Identifier, type MessageRecord } from './records';
import { streamEffect } from './streamEvents';
import { frameThrottle, type FrameThrottle } from '../foundation/frameThrottle';
import { accountOf } from '../foundation/accountData';
import { draftKey, useDraft } from './drafts';

const desktopShell = () => import('../foundation/desktopShell');

export const THINKING_TEXT = '思考中🤔...';
/** What the polite live region says once a reply has ended (never each streamed piece). */
export const REPLY_ENDED_ANNOUNCEMENT = '回复完成';
export const TOO_LONG_NOTICE = `问题过长，请删减到 ${QUESTION_LIMIT_BYTES} 字节以内`;

/**
 * The body of a question. It continues the last message shown that the service holds; the
 * page's own entries (the welcome, notices, a reply that never began, a question the service
 * never got) name no conversation. With no such message shown, it continues `openConversation`
 * (a conversation whose messages could not be loaded), if any.
 */
export function askRequest(
  content: string,
  model: string,
  messages: MessageRecord[],
  openConversation?: Identifier,
): Record<string, unknown> {
  const request: Record<string, unknown> = { content, accept: 'stream', from: 1, model };
  let last: MessageRecord | undefined;
  for (let index = messages.length - 1; index >= 0 && !last; index--) {
    if (hasId(messages[index].conversation_id)) last = messages[index];
  }
  if (last) {
    for (const field of ['conversation_id', 'message_id', 'accid'] as const) {
      if (last[field] !== undefined) request[field] = last[field];
    }
  } else if (hasId(openConversation)) {
    request.conversation_id = openConversation;
  }
  return request;
}

/** The reply at the end of the list, marked as not finished. */
function markUnfinished(list: MessageRecord[]): MessageRecord[] {
  const last = list[list.length - 1];
  if (!last || last.from !== 2 || last.interrupted === 1) return list;
  return replaceLast(list, { ...last, interrupted: 1 });
}

/** The composer's height: its text's, from its first rows up to this many lines, then it scrolls. */
const MOST_LINES = 8;

const replaceLast = (list: MessageRecord[], entry: MessageRecord) => [...list.slice(0, -1), entry];

/** The question input with its send and stop controls. */
export function Composer() {
  const page = { ...useReply(), ...usePageActions() };
  const { showAside } = useOverlays();
  const chat = useChatState();
  const [input, setInput] = useState('');
  const [sending, setSending] = useState(false);
  const [announcement, setAnnouncement] = useState('');
  const stream = useRef<ReplyStream | null>(null);
  // The reply is drawn at most once per frame; the latest event wins.
  const replyUpdates = useRef<FrameThrottle<MessageRecord> | null>(null);
  const textarea = useRef<HTMLTextAreaElement>(null);
  const narrow = isNarrowViewport();
  const disabled = page.isReplying || sending;
  const length = questionLength(input);
  const { user } = useSession();
  const draft = useDraft(draftKey(accountOf(user), chat.activeConversation.conversation_id), setInput, disabled);

  // Latest state for the stream handler, which outlives the render that opened it.
  const latest = useRef({ page, chat, showAside });
  latest.current = { page, chat, showAside };

  // A question asked again leaves what the user is typing in the input.
  const fromInput = useRef(true);

  /** Ends the reply; `unfinished` when it did not reach its end (stopped, broken off). */
  const endReply = (unfinished = false) => {
    if (!stream.current) return;
    replyUpdates.current?.flush();
    replyUpdates.current?.cancel();
    if (unfinished) latest.current.chat.setMessages(markUnfinished);
    stream.current.close();
    stream.current = null;
    if (fromInput.current) setInput('');
    chat.setResendContent('');
    latest.current.page.setIsReplying(false);
    setSending(false);
  };

  useEffect(
    () => () => {
      replyUpdates.current?.cancel();
      stream.current?.close();
    },
    [],
  );

  // A text the desktop asked for ("corvina --new-conversation TEXT") fills the input of the new
  // conversation: it waits while the conversation open when it came is still shown, so that it
  // neither lands in that conversation's draft nor is swapped out with it. The desktop's side is
  // fetched only inside the shell.
  const handed = useRef<string | null>(null);
  const [handedCount, setHandedCount] = useState(0);
  useEffect(() => {
    if (!isInShell()) return;
    let stop: (() => void) | undefined;
    let live = true;
    void desktopShell().then((shell) => {
      if (live)
        stop = shell.takeComposerDrafts((text) => {
          handed.current = text;
          setHandedCount((count) => count + 1);
        });
    });
    return () => {
      live = false;
      stop?.();
    };
  }, []);
  useEffect(() => {
    const text = handed.current;
    if (text === null || hasId(chat.activeConversation.conversation_id)) return;
    handed.current = null;
    draft.edit(text);
    textarea.current?.focus();
  }, [handedCount, chat.activeConversation.conversation_id]);

  // A put-back fills the input, also when the same text comes back again.
  useEffect(() => {
    if (!chat.resendContent || page.isReplying) return;
    draft.edit(chat.resendContent);
    textarea.current?.focus();
  }, [chat.resendCount]);

  // The input grows with its text from its first rows up to MOST_LINES lines, then scrolls.
  useLayoutEffect(() => {
    const element = textarea.current;
    if (!element) return;
    element.style.height = '';
    const style = getComputedStyle(element);
    const px = (value: string) => parseFloat(value) || 0;
    const line = px(style.lineHeight) || px(style.fontSize) * 1.5 || 24;
    const borders = px(style.borderTopWidth) + px(style.borderBottomWidth);
    const most = line * MOST_LINES + px(style.paddingTop) + px(style.paddingBottom) + borders;
    const wanted = element.scrollHeight + borders;
    if (wanted > element.offsetHeight) element.style.height = `${Math.min(wanted, most)}px`;
    element.style.overflowY = wanted > most ? 'auto' : 'hidden';
  }, [input, narrow]);

  // A reply asked for again: the same question, with the model of the reply it replaces.
  useEffect(() => {
    const request = chat.regenerateRequest;
    if (request) void send(request.question, request.model);
  }, [chat.regenerateRequest?.count]);

  // Escape stops a reply, unless a menu, popover or dialog took it first (they stop it on the
  // way up) or the narrow side panel laid over the screen closes on it.
  useEffect(() => {
    if (!page.isReplying) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      if (latest.current.showAside && isNarrowViewport()) return;
      event.preventDefault();
      endReply(true);
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [page.isReplying]);

  const send = async (again?: string, againModel?: string) => {
    if (disabled) return;
    const content = again ?? input;
    // Spaces and line breaks alone ask nothing (and would be charged as a question).
    if (content.trim() === '') {
      showNotice('请输入你的问题');
      textarea.current?.focus();
      return;
    }
    // The service would refuse it only after it stood in the list; the text stays to be cut.
    if (again === undefined ? length.over : questionLength(content).over) {
      showNotice(TOO_LONG_NOTICE);
      textarea.current?.focus();
      return;
    }
    if (!page.checkQuota()) return;
    const model = againModel || page.model;
    fromInput.current = again === undefined;
    const request = askRequest(
      content,
      model,
      chat.messages,
      chat.conversationMissing ? undefined : chat.activeConversation.conversation_id,
    );
    const asked = { from: 1, content, model, created_at: nowSeconds() };
    chat.setMessages((list) => [...list, asked]);
    setAnnouncement('');
    setSending(true);
    page.setShowLoading(true);
    // A page that could not sign in yet (the service was down) signs in first, so that the
    // question is not refused for want of a session once the service is back.
    await page.ensureSession();
    const answer = await askText<{ token?: unknown; question_id?: Identifier; conversation_id?: Identifier }>(request);
    page.setShowLoading(false);
    const data = answer.data && typeof answer.data === 'object' ? answer.data : {};
    const token = data.token;
    if (token === undefined || token === null || token === '') {
      const message = answer.code === -1 ? `${SERVICE_UNREACHABLE_TEXT}，请稍后重试` : (answer.message ?? '');
      const reason = { from: 3, content: message, model, created_at: asked.created_at };
      chat.setMessages((list) => [...list, reason]);
      setSending(false);
      return;
    }
    draft.sent();
    // The service stored the question: it gets its identifiers now, so that it can be deleted and
    // a question after a reply that never began still continues its conversation.
    const stored = hasId(data.question_id) && hasId(data.conversation_id);
    const question = stored ? { ...asked, message_id: data.question_id, conversation_id: data.conversation_id } : asked;
    chat.setMessages((list) => [
      ...list.map((entry) => (entry === asked ? question : entry)),
      { from: 2, content: THINKING_TEXT, model, created_at: asked.created_at },
    ]);
    let noted = idText(latest.current.chat.activeConversation.conversation_id);
    if (stored && idText(data.conversation_id) !== noted) {
      // A new conversation: listed, opened and named by the address before its reply arrives.
      noted = idText(data.conversation_id);
      latest.current.chat.beginConversation({
        conversation_id: data.conversation_id,
        title: content,
        created_at: asked.created_at,
        model,
      });
    }
    let replyText = '';
    // The desktop hears of the end (a notification while the window is in the background).
    const noticeEnd = (reply: string) => {
      const { chat: current } = latest.current;
      const record = current.conversations.find((entry) => idText(entry.conversation_id) === noted);
      const title = record?.title || current.activeConversation.title || content;
      const id = noted;
      if (isInShell()) void desktopShell().then((shell) => shell.noticeReplyEnded(id, title, reply));
    };
    replyUpdates.current?.cancel();
    const updates = frameThrottle((entry: MessageRecord) =>
      latest.current.chat.setMessages((list) => replaceLast(list, entry)),
    );
    replyUpdates.current = updates;
    const source: ReplyStream = followReplyStream(
      { token: String(token) },
      {
        onEvent: (data) => {
          if (stream.current !== source) return;
          const effect = streamEffect(data, noted, content);
          noted = effect.noted;
          const { chat: current } = latest.current;
          if (effect.newConversation) current.beginConversation(effect.newConversation);
          if (effect.replaceLast) {
            updates.push(effect.replaceLast);
            replyText = effect.replaceLast.content ?? '';
          }
          if (effect.end) {
            endReply();
            setAnnouncement(REPLY_ENDED_ANNOUNCEMENT);
            noticeEnd(replyText);
          }
        },
        onBroken: () => {
          if (stream.current !== source) return;
          updates.flush();
          // The text received so far stays; a reply that never began says why it is missing.
          latest.current.chat.setMessages((list) => {
            const last = list[list.length - 1];
            if (!last || last.message_id !== undefined || last.content !== THINKING_TEXT) return list;
            return replaceLast(list, { from: 3, content: REPLY_BROKEN_NOTICE, model, created_at: asked.created_at });
          });
          endReply(true);
          noticeEnd(replyText || REPLY_BROKEN_NOTICE);
        },
      },
    );
    stream.current = source;
    page.setIsReplying(true);
  };

  const stop = () => endReply(true);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.code !== 'Enter' || event.shiftKey) return; // Shift+Enter and the keypad's Enter break the line
    if (event.isComposing || event.keyCode === 229) return; // the input method takes the key
    event.preventDefault();
    void send();
  };

  const inputClass = disabled
    ? 'border-base-300 bg-base-300 cursor-not-allowed'
    : length.over
      ? 'border-error'
      : 'border-primary';
  const sendClass = disabled || length.over ? 'text-base-300 cursor-not-allowed' : 'text-primary cursor-pointer';

  return (
    <div class="mx-auto flex w-full max-w-3xl flex-col gap-2 px-4 py-3">
      {/* Always there, so that a screen reader hears the change; the messages themselves are no live region. */}
      <p class="sr-only" role="status" aria-live="polite" data-testid="reply-status">
        {announcement}
      </p>
      {page.isReplying && (
        <button
          type="button"
          class="btn btn-xs btn-outline btn-error self-center [&:not(:hover,:focus-visible,:active)]:text-error-on-base"
          onClick={stop}
        >
          <StopIcon class="h-3.5 w-3.5" />
          停止
        </button>
      )}
      <div class="relative flex items-end gap-2">
        <textarea
          ref={textarea}
          class={`textarea max-h-none w-full resize-none pr-10 ${narrow ? 'min-h-10' : ''} ${inputClass}`}
          rows={narrow ? 1 : 3}
          placeholder={narrow ? '请输入你的问题' : '请输入你的问题, Shift+Enter可换行~'}
          value={input}
          disabled={disabled}
          aria-label="问题"
          aria-describedby={length.shown ? 'question-length' : undefined}
          aria-invalid={length.over || undefined}
          onInput={(event) => draft.edit((event.target as HTMLTextAreaElement).value)}
          onKeyDown={onKeyDown}
          onFocus={chat.scrollToBottom}
        />
        <button
          type="button"
          aria-label="发送"
          aria-disabled={disabled || length.over}
          class={`absolute bottom-2 right-2 ${sendClass}`}
          onClick={() => void send()}
        >
          <SendIcon class="h-5 w-5" />
        </button>
      </div>
      {length.shown && (
        <p
          id="question-length"
          data-testid="question-length"
          class={`-mt-1 text-right text-xs ${length.over ? 'font-bold text-error-on-base' : 'text-muted'}`}
        >
          {length.over ? '问题过长：' : ''}
          {length.bytes} / {QUESTION_LIMIT_BYTES} 字节
        </p>
      )}
    </div>
  );
}
