import { useLocation } from 'wouter-preact';
import { SidePanel } from '../foundation/frame/SidePanel';
import { MainPane } from '../foundation/frame/MainPane';
import { MobileTopBar } from '../foundation/frame/MobileTopBar';
import { TabStrip } from '../foundation/TabStrip';
import { ChatStateProvider } from './chatState';
import { ChatHeader } from './ChatHeader';
import { Composer } from './Composer';
import { ConversationActions } from './ConversationActions';
import { ConversationList } from './ConversationList';
import { MessageList } from './MessageList';
import { ModelSwitch } from '../shared/ModelSwitch';
import { SearchButton } from './search/SearchLauncher';

/** Every address the chat screen answers: "/", "/chat" and "/chat/" with a conversation id. */
export const chatPaths = /^\/(?:chat(?:\/([^/]+))?)?\/?$/;

// The single tab is a label: there is nothing to switch to.
const conversationTabs = [{ name: 'list', label: '会话列表' }];

/** The `conversation_id` of a chat address, undefined at "/" and "/chat". */
export function addressConversationId(path: string): string | undefined {
  const match = chatPaths.exec(path);
  return match?.[1] === undefined ? undefined : decodeURIComponent(match[1]);
}

/** The chat screen: conversations at the side, messages and the composer in the main pane. */
export function ChatScreen() {
  const [path] = useLocation();
  return (
    <ChatStateProvider addressConversationId={addressConversationId(path)}>
      <SidePanel
        header={
          <div class="flex items-center justify-between gap-2">
            <TabStrip tabs={conversationTabs} active="list" />
            <SearchButton />
          </div>
        }
        body={<ConversationList />}
        footer={<ConversationActions />}
      />
      <MainPane
        header={<ChatHeader />}
        body={
          <>
            <MobileTopBar label="对话" modelSwitch={<ModelSwitch />} />
            <MessageList />
          </>
        }
        footer={<Composer />}
      />
    </ChatStateProvider>
  );
}
