// Exporting one conversation: Markdown (questions and replies in order with their times, each text
// as written, so code blocks stay whole), JSON (the records as the service gave them) and PDF
// (printed by the engine from a print view of the whole conversation, in the page's fonts). In the
// desktop window every file goes through the desktop's save dialog (the shell prints the PDF to the
// file chosen); in a browser a text is a download and the PDF the browser's print dialog. Its own
// chunk, fetched the first time "导出" is used.
import { render } from 'preact';
import { MarkdownView, loadMarkdownRenderer } from '../../shared/markdown/MarkdownView';
import { isInShell, listMessages } from '../../foundation/serviceClient';
import { showNotice } from '../../foundation/notices';
import { saveInShell, SAVE_CONTENT_LIMIT, type SaveOutcome } from './shellSave';
import { accountOf } from '../../foundation/accountData';
import type { UserRecord } from '../../foundation/records';
import { localCopyOf } from '../localCopy';
import { idText, type ConversationRecord, type MessageRecord } from '../records';
import { messageTime } from '../messageTime';
import './print.css';

export type ExportFormat = 'markdown' | 'json' | 'pdf';

const speaker = (message: MessageRecord) => (message.from === 1 ? '问' : message.from === 2 ? '答' : '提示');

/** The conversation as Markdown: its title, then each message under a heading with who and when. */
export function conversationMarkdown(conversation: ConversationRecord, messages: MessageRecord[]): string {
  const parts = [`# ${conversation.title || '未命名会话'}`];
  for (const message of messages) {
    const facts = [speaker(message)];
    if (message.from === 2 && message.model) facts.push(String(message.model));
    const time = messageTime(message.created_at);
    if (time) facts.push(time);
    parts.push(`## ${facts.join(' · ')}`, (message.content ?? '').replace(/\s+$/, ''));
  }
  return parts.join('\n\n') + '\n';
}

/** The records as the service gave them: the conversation's list entry and its messages. */
export function conversationJson(conversation: ConversationRecord, messages: MessageRecord[]): string {
  return JSON.stringify({ conversation, messages }, null, 2) + '\n';
}

/** A file name from the title: characters no file system takes replaced, kept short; never empty. */
export function exportFileName(title: unknown, extension: string): string {
  const name = String(title ?? '')
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u001f\u007f/\\:*?"<>|]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .replace(/^\.+/, '');
  return `${Array.from(name).slice(0, 60).join('').trim() || '会话'}.${extension}`;
}

/** The messages of the conversation: from the service, else (unreachable) from the local copy. */
async function messagesOf(conversation: ConversationRecord, user: UserRecord): Promise<MessageRecord[] | null> {
  const answer = await listMessages<MessageRecord[]>({ conversation_id: conversation.conversation_id });
  if (answer.code === 0) return Array.isArray(answer.data) ? answer.data : [];
  if (answer.code !== -1) return null;
  const copied = await localCopyOf(accountOf(user)).get(conversation.conversation_id);
  return copied?.messages ?? null;
}

/** Offers the text as a download under `name`. */
function download(name: string, type: string, text: string) {
  const address = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement('a');
  link.href = address;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(address), 60_000);
}

/** Tells the user what became of a file handed to the save dialog; a cancelled dialog says nothing. */
function tell(outcome: SaveOutcome) {
  if ('failed' in outcome) showNotice(`导出失败：${outcome.failed}`);
  else if (outcome.saved) showNotice(`已保存：${outcome.name}`);
}

/** Saves a text export: through the desktop's save dialog in the shell, else as a download. */
async function saveText(name: string, type: string, text: string) {
  if (!isInShell()) {
    download(name, type, text);
    return;
  }
  if (new Blob([text]).size > SAVE_CONTENT_LIMIT) {
    showNotice('会话过大，无法导出');
    return;
  }
  tell(await saveInShell(name, text));
}

/** Resolves once the engine has laid out and painted what was just rendered. */
const painted = () =>
  new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));

/**
 * Prints the whole conversation: a print view with every message rendered (not only those near the
 * view), alone on the printed pages while the engine prints; the screen keeps showing the app.
 */
async function print(conversation: ConversationRecord, messages: MessageRecord[]) {
  await loadMarkdownRenderer().catch(() => undefined);
  const host = document.createElement('div');
  host.id = 'print-view';
  document.body.append(host);
  render(
    <article class="flex flex-col gap-4 p-4">
      <h1 class="text-2xl font-bold">{conversation.title || '未命名会话'}</h1>
      {messages.map((message, index) => (
        <section key={index} class="print-message" data-from={message.from}>
          <p class="text-sm opacity-60">
            {speaker(message)}
            {message.from === 2 && message.model ? ` · ${message.model}` : ''} · {messageTime(message.created_at)}
          </p>
          <MarkdownView content={message.content} />
        </section>
      ))}
    </article>,
    host,
  );
  document.documentElement.classList.add('printing');
  const done = () => {
    document.documentElement.classList.remove('printing');
    render(null, host);
    host.remove();
  };
  // Fonts the view needs are in, and it is laid out, before the engine lays the pages out.
  await document.fonts?.ready;
  await painted();
  if (isInShell()) {
    try {
      tell(await saveInShell(exportFileName(conversation.title, 'pdf')));
    } finally {
      done();
    }
    return;
  }
  // The browser's print dialog, where the user picks "Save as PDF"; the view stays until it closes.
  addEventListener('afterprint', done, { once: true });
  window.print();
}

/**
 * Exports `conversation` in `format`; says so when its messages cannot be had. A PDF renders every
 * message before it prints: `setBusy` shows the page waiting meanwhile.
 */
export async function exportConversation(
  conversation: ConversationRecord,
  format: ExportFormat,
  user: UserRecord,
  setBusy: (busy: boolean) => void = () => {},
) {
  if (idText(conversation.conversation_id) === '') {
    showNotice('无效会话，不可导出');
    return;
  }
  const messages = await messagesOf(conversation, user);
  if (!messages) {
    showNotice('导出失败');
    return;
  }
  if (format === 'pdf') {
    setBusy(true);
    try {
      await print(conversation, messages);
    } finally {
      setBusy(false);
    }
  } else if (format === 'json')
    await saveText(
      exportFileName(conversation.title, 'json'),
      'application/json',
      conversationJson(conversation, messages),
    );
  else
    await saveText(
      exportFileName(conversation.title, 'md'),
      'text/markdown',
      conversationMarkdown(conversation, messages),
    );
}
