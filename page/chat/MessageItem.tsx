import { memo } from '../foundation/memo';
import { ConfirmPopover } from '../foundation/ConfirmPopover';
import { usePageActions, useReply } from '../foundation/pageState';
import { deleteMessage, setCutStatus } from '../foundation/serviceClient';
import { nowSeconds } from '../foundation/expiringStore';
import { showNotice } from '../foundation/notices';
import { MarkdownView } from '../shared/markdown/MarkdownView';
import { useChatActions } from './chatState';
import { CopyIcon, PlainTextIcon, EditIcon, RegenerateIcon, ScissorsIcon, TrashIcon } from './icons';
import { hasId, type MessageRecord } from './records';
import { relativeTime } from '../foundation/relativeTime';

/**
 * One message: its bubble, model and time above it, its actions below it. It reads only the
 * stable chat actions, so a change of the list renders again only the entries that changed.
 */
export const MessageItem = memo(function MessageItem({
  message,
  askedAgain,
}: {
  message: MessageRecord;
  /** For the last reply: its question, which "重新生成" asks again. */
  askedAgain?: string;
}) {
  const page = { ...useReply(), ...usePageActions() };
  const chat = useChatActions();
  const isQuestion = message.from === 1;
  const isReply = message.from === 2;
  const content = message.content ?? '';
  const tokens = Number(message.tokens ?? 0);
  // Only messages the service holds can be deleted or marked: the welcome, the page's notices
  // and a reply that never began are offered copying (and a question putting back) alone.
  const stored = hasId(message.message_id);
  const unfinished = isReply && Number(message.interrupted) === 1;

  const reload = () => void chat.fetchMessages(chat.openConversationId(), 0);

  const copy = () => {
    navigator.clipboard?.writeText(content).catch(() => undefined);
    showNotice('已复制');
  };

  // What the reader sees: the Markdown's marks left out (the parser comes with the renderer).
  const copyPlain = () => {
    import('../shared/markdown/plainText').then(
      ({ plainTextOf }) => {
        navigator.clipboard?.writeText(plainTextOf(content)).catch(() => undefined);
        showNotice('已复制');
      },
      () => showNotice('复制失败'),
    );
  };

  const askAgain = () => {
    if (page.isReplying || askedAgain === undefined) return;
    chat.regenerate(askedAgain, message.model ?? '');
  };

  const remove = async () => {
    if (page.isReplying) return;
    if (!hasId(message.message_id)) {
      showNotice('此消息不支持删除');
      return;
    }
    page.setShowLoading(true);
    const answer = await deleteMessage({ message_id: message.message_id });
    page.setShowLoading(false);
    if (answer.code !== 0) {
      showNotice('删除失败');
      return;
    }
    reload();
    showNotice('删除成功');
  };

  const changeCut = async (isCut: 0 | 1) => {
    if (page.isReplying) return;
    if (!hasId(message.message_id)) {
      showNotice('消息无效');
      return;
    }
    page.setShowLoading(true);
    const answer = await setCutStatus({ message_id: message.message_id, is_cut: isCut });
    page.setShowLoading(false);
    if (answer.code !== 0) {
      showNotice('设置失败');
      return;
    }
    reload();
    showNotice('设置成功');
  };

  const putBack = () => {
    if (page.isReplying) return;
    chat.putBack(content);
  };

  return (
    <div class="flex flex-col" data-testid="message" data-from={message.from}>
      <div class={`chat ${isQuestion ? 'chat-end' : 'chat-start'}`}>
        <div class="chat-header flex items-center gap-2">
          {isReply && message.model && <span class="text-secondary-on-base">{message.model}</span>}
          {message.created_at ? (
            <time class="text-xs text-muted">{relativeTime(Number(message.created_at), nowSeconds())}</time>
          ) : null}
        </div>
        <div class={`chat-bubble max-w-[90%] ${isQuestion ? 'chat-bubble-primary' : 'bg-base-200 text-base-content'}`}>
          {/* A question keeps the line breaks and spaces it was typed with; replies follow Markdown. */}
          <div
            class={`scrollbar-primary max-w-full overflow-x-auto leading-7 ${isQuestion ? '[&_p]:whitespace-pre-wrap' : ''}`}
          >
            <MarkdownView content={content} htmlAsText={isQuestion} />
          </div>
        </div>
        {/* Half opacity through the entries' colours, not on the row: its confirmation popovers stay
            opaque. The dark palette draws them whole, as half would vanish there. */}
        <div class="chat-footer mt-1 flex flex-wrap items-center gap-2">
          {unfinished && (
            <span class="badge badge-warning badge-sm" data-testid="reply-unfinished">
              回复未完成
            </span>
          )}
          <ul
            class="menu menu-horizontal menu-xs rounded-box bg-base-100 p-0.5 text-base-content/50 dark:text-base-content"
            aria-label="消息操作"
          >
            <li>
              <button type="button" aria-label="复制" onClick={copy}>
                <CopyIcon class="h-3.5 w-3.5" />
              </button>
            </li>
            <li>
              <button type="button" aria-label="复制纯文本" title="复制纯文本" onClick={copyPlain}>
                <PlainTextIcon class="h-3.5 w-3.5" />
              </button>
            </li>
            {askedAgain !== undefined && (
              <li>
                <button
                  type="button"
                  aria-label="重新生成"
                  title="重新生成"
                  disabled={page.isReplying}
                  onClick={askAgain}
                >
                  <RegenerateIcon class="h-3.5 w-3.5" />
                </button>
              </li>
            )}
            {stored && (
              <li>
                <ConfirmPopover
                  question="确定删除此条消息吗？"
                  disabled={page.isReplying}
                  onConfirm={() => void remove()}
                >
                  <button type="button" aria-label="删除">
                    <TrashIcon class="h-3.5 w-3.5" />
                  </button>
                </ConfirmPopover>
              </li>
            )}
            {isReply && stored && (
              <li>
                <ConfirmPopover
                  question="确定从此处开启新的对话上下文？"
                  disabled={page.isReplying}
                  onConfirm={() => void changeCut(1)}
                >
                  <button type="button" aria-label="开启新的对话上下文">
                    <ScissorsIcon class="h-3.5 w-3.5" />
                  </button>
                </ConfirmPopover>
              </li>
            )}
            {isQuestion && (
              <li>
                <button type="button" aria-label="编辑" title="编辑" disabled={page.isReplying} onClick={putBack}>
                  <EditIcon class="h-3.5 w-3.5" />
                </button>
              </li>
            )}
            {tokens > 0 && (
              <li class="text-error-on-base">
                <span>-{tokens} tokens</span>
              </li>
            )}
          </ul>
        </div>
      </div>
      {isReply && message.is_cut === 1 && (
        <ConfirmPopover
          question="确定移除此处的对话上下文起点？"
          disabled={page.isReplying}
          onConfirm={() => void changeCut(0)}
          class="block w-full"
        >
          <button type="button" class="divider w-full cursor-pointer text-xs text-muted" data-testid="context-start">
            {/* One flex item that does not shrink: the divider's lines take the space left. */}
            <span class="flex shrink-0 items-center gap-1">
              <ScissorsIcon class="h-3.5 w-3.5 shrink-0" />
              新的对话上下文
            </span>
          </button>
        </ConfirmPopover>
      )}
    </div>
  );
});
