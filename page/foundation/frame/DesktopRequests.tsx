import { useEffect, useState } from 'preact/hooks';
import { offerComposerDraft, watchDesktopRequests, type DesktopRequest } from '../desktopShell';
import { usePageActions, useReply } from '../pageState';

/**
 * Carries out what the desktop asked for: a new conversation with the composer's text, or
 * a notification's conversation. A request that comes while a reply streams waits for its
 * end (the address is frozen until then); the latest request wins.
 */
export function DesktopRequests() {
  const { isReplying } = useReply();
  const { navigateTo } = usePageActions();
  const [waiting, setWaiting] = useState<DesktopRequest | null>(null);

  useEffect(() => watchDesktopRequests(setWaiting), []);

  useEffect(() => {
    if (!waiting || isReplying) return;
    setWaiting(null);
    if (waiting.kind === 'newConversation') {
      if (waiting.text !== '') offerComposerDraft(waiting.text);
      navigateTo('/chat/new');
    } else {
      navigateTo(`/chat/${encodeURIComponent(waiting.conversationId)}`);
    }
  }, [waiting, isReplying]);

  return null;
}
