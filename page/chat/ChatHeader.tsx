import { usePageActions } from '../foundation/pageState';
import { useChatState } from './chatState';
import { MenuIcon, PlusIcon } from './icons';
import { ModelSwitch } from '../shared/ModelSwitch';

/** The chat screen's header from 768 px up. */
export function ChatHeader() {
  const { toggleAside } = usePageActions();
  const { newConversation } = useChatState();
  return (
    <div class="flex items-center px-3 py-2">
      <button type="button" class="btn btn-circle btn-ghost btn-sm" aria-label="菜单" onClick={toggleAside}>
        <MenuIcon class="h-5 w-5" />
      </button>
      <div class="flex flex-1 flex-col items-center">
        <span class="font-bold">对话</span>
        <ModelSwitch />
      </div>
      <button type="button" class="btn btn-circle btn-ghost btn-sm" aria-label="新建会话" onClick={newConversation}>
        <PlusIcon class="h-5 w-5" />
      </button>
    </div>
  );
}
