import { ConfirmPopover } from '../foundation/ConfirmPopover';
import { usePageActions, useReply } from '../foundation/pageState';
import { clearConversations } from '../foundation/serviceClient';
import { showNotice } from '../foundation/notices';
import { useChatState } from './chatState';
import { BroomIcon, PlusIcon } from './icons';

const footerButton = 'btn btn-sm btn-outline w-full min-w-0 flex-nowrap gap-1 whitespace-nowrap px-2';

/** The side panel's footer: "新建会话" and "清空会话". */
export function ConversationActions() {
  const page = { ...useReply(), ...usePageActions() };
  const { newConversation, setConversations } = useChatState();

  const clear = async () => {
    if (page.isReplying) return;
    page.setShowLoading(true);
    const answer = await clearConversations({});
    page.setShowLoading(false);
    if (answer.code !== 0) {
      showNotice('清空会话失败');
      return;
    }
    showNotice('会话已清空');
    setConversations([]);
    // Until the next render newConversation still sees the conversation open before the clear.
    newConversation();
  };

  return (
    // Two equal halves; the labels stay on one line down to the narrowest panel (240 px at 960 px).
    <div class="grid grid-cols-2 gap-2 p-3">
      <button type="button" class={footerButton} onClick={newConversation}>
        <PlusIcon class="h-4 w-4 text-primary" />
        新建会话
      </button>
      <ConfirmPopover
        question="你确定要清空会话吗？"
        disabled={page.isReplying}
        onConfirm={() => void clear()}
        class="block min-w-0"
      >
        <button type="button" class={footerButton}>
          <BroomIcon class="h-4 w-4 text-error" />
          清空会话
        </button>
      </ConfirmPopover>
    </div>
  );
}
