import { useEffect } from 'preact/hooks';
import { usePageState } from '../foundation/pageState';
import { useChatState } from './chatState';
import { MessageItem } from './MessageItem';
import { DEFAULT_MODEL } from './records';

/** The messages of the open conversation, and the bottom anchor after them. */
export function MessageList() {
  const { messages, bottomAnchor, scrollToBottom } = useChatState();
  const { setModel } = usePageState();

  // The selection follows the last message shown; then the newest text comes into view.
  useEffect(() => {
    const last = messages[messages.length - 1];
    setModel(last?.model ? String(last.model) : DEFAULT_MODEL);
    scrollToBottom();
  }, [messages]);

  return (
    <div class="mx-auto flex w-full max-w-3xl flex-col gap-3 px-4 pb-16 pt-4 md:py-8">
      {
        // Keyed by position, so a streamed reply keeps its rendering from event to event.
        messages.map((message, index) => (
          <MessageItem key={index} message={message} />
        ))
      }
      <div ref={bottomAnchor} />
    </div>
  );
}
