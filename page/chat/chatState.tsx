// The shared state of the chat screen: the conversation list, the open conversation, its
// messages and the put-back text, with the rules that keep the open conversation in step.
import { createContext, type ComponentChildren, type RefObject } from 'preact';
import {
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type Dispatch,
  type StateUpdater,
} from 'preact/hooks';
import { useLocation } from 'wouter-preact';
import { usePageActions, useReply, useSession } from '../foundation/pageState';
import { listConversations, listMessages } from '../foundation/serviceClient';
import { nowSeconds } from '../foundation/expiringStore';
import { showNotice } from '../foundation/notices';
import { isNarrowViewport } from '../foundation/viewport';
import { accountOf } from '../foundation/accountData';
import { hasId, idText, type ConversationRecord, type MessageRecord } from './records';
import type { LocalCopy } from './localCopy';

/**
 * Uses the account's local copy, whose code is fetched on first use (it is not in the entry page).
 * Without IndexedDB (or an account) there is no copy: nothing is fetched and nothing is found.
 */
function withCopy<T>(account: string, use: (copy: LocalCopy) => Promise<T | undefined>): Promise<T | undefined> {
  if (typeof indexedDB === 'undefined' || account === '') return Promise.resolve(undefined);
  return import('./localCopy').then((module) => use(module.localCopyOf(account)));
}

type Setter<T> = Dispatch<StateUpdater<T>>;

export const WELCOME_TEXT = '你好啊，我是 Corvina，很高兴跟你对话。你有什么想问我的？';
export const WELCOME_STEP_MS = 1;

export interface ChatState {
  conversations: ConversationRecord[];
  setConversations: Setter<ConversationRecord[]>;
  activeConversation: ConversationRecord;
  setActiveConversation: Setter<ConversationRecord>;
  messages: MessageRecord[];
  setMessages: Setter<MessageRecord[]>;
  resendContent: string;
  setResendContent: Setter<string>;
  /** Counts put-backs, so that putting back the same text again still fills the input. */
  resendCount: number;
  /** Hands a question back to the composer. */
  putBack: (text: string) => void;
  /** A question to ask again as the composer asks (`count` tells one request from the next). */
  regenerateRequest: RegenerateRequest | null;
  /** Asks `question` again with `model`, in the open conversation. */
  regenerate: (question: string, model: string) => void;
  bottomAnchor: RefObject<HTMLDivElement>;
  /** The open conversation's messages were refused as unknown (a deleted one, a mistyped address). */
  conversationMissing: boolean;
  fetchConversations: () => Promise<void>;
  /**
   * A question has begun `conversation` at the service: it goes first in the list, becomes the
   * open conversation and the address names it, so that a reload opens it again.
   */
  beginConversation: (conversation: ConversationRecord) => void;
  /** The conversation with this id is gone: the row leaves the list; if it was open, the screen
   * moves to the next conversation (or the one before it), else to a new conversation. */
  forgetConversation: (conversationId: ConversationRecord['conversation_id']) => void;
  fetchMessages: (conversationId: ConversationRecord['conversation_id'], lastId?: number) => Promise<void>;
  newConversation: () => void;
  scrollToBottom: () => void;
}

/**
 * What a message's actions need of the chat state. It stays the same object for the screen's life,
 * so the messages shown do not render again on every change of the list (a streamed reply).
 */
export interface RegenerateRequest {
  question: string;
  model: string;
  count: number;
}

export interface ChatActions {
  fetchMessages: ChatState['fetchMessages'];
  putBack: ChatState['putBack'];
  regenerate: ChatState['regenerate'];
  /** The `conversation_id` of the open conversation now. */
  openConversationId: () => ConversationRecord['conversation_id'];
}

export const ChatStateContext = createContext<ChatState | null>(null);
export const ChatActionsContext = createContext<ChatActions | null>(null);

export function useChatActions(): ChatActions {
  const actions = useContext(ChatActionsContext);
  if (!actions) throw new Error('useChatActions() needs a ChatStateProvider above it');
  return actions;
}

export function useChatState(): ChatState {
  const state = useContext(ChatStateContext);
  if (!state) throw new Error('useChatState() needs a ChatStateProvider above it');
  return state;
}

/**
 * Counts navigations, also those to the address already shown. `onUserNavigation` hears the
 * navigations that add or go back through history (not the address the page replaces itself).
 */
function useNavigationCount(onUserNavigation: () => void): number {
  const [count, setCount] = useState(0);
  const heard = useRef(onUserNavigation);
  heard.current = onUserNavigation;
  useEffect(() => {
    const bump = (event: Event) => {
      if (event.type !== 'replaceState') heard.current();
      setCount((n) => n + 1);
    };
    const events = ['pushState', 'replaceState', 'popstate'];
    events.forEach((name) => addEventListener(name, bump));
    return () => events.forEach((name) => removeEventListener(name, bump));
  }, []);
  return count;
}

const EMPTY_CONVERSATION: ConversationRecord = {};

/**
 * Provides `ChatState` to the chat screen. `addressConversationId` is the `conversation_id`
 * of the address (undefined at "/" and "/chat").
 */
export function ChatStateProvider({
  addressConversationId,
  children,
}: {
  addressConversationId: string | undefined;
  children?: ComponentChildren;
}) {
  const { user, serviceUnreachable } = useSession();
  const { isReplying, model } = useReply();
  const { setShowLoading, setShowAside, navigateTo } = usePageActions();
  const account = accountOf(user);
  const [conversations, setConversations] = useState<ConversationRecord[]>([]);
  const [activeConversation, setActiveConversation] = useState<ConversationRecord>(EMPTY_CONVERSATION);
  const [messages, setMessagesRaw] = useState<MessageRecord[]>([]);
  const [resendContent, setResendContent] = useState('');
  const [resendCount, setResendCount] = useState(0);
  const [regenerateRequest, setRegenerateRequest] = useState<RegenerateRequest | null>(null);
  const [conversationMissing, setConversationMissing] = useState(false);
  const bottomAnchor = useRef<HTMLDivElement>(null);
  // The conversation a question began, whose address the page put in place of the one shown:
  // rule 2 leaves that address alone until the user navigates again.
  const followed = useRef<string | undefined>(undefined);
  const navigationCount = useNavigationCount(() => (followed.current = undefined));
  const [, navigate] = useLocation();

  // Reads of the latest values from callbacks that outlive a render.
  const latest = useRef({ activeConversation, isReplying, model, account, conversations });
  latest.current = { activeConversation, isReplying, model, account, conversations };
  /** The list shown came from the service (not the local copy), so the copy follows it. */
  const listFromService = useRef(false);

  // The welcome typing runs until it ends or anything else writes the message list. Another
  // write finishes it first: the rest of the text appears at once, so no word is left cut.
  // A new run (or any outside write) makes older runs stop at their next step.
  const welcomeRun = useRef(0);
  const welcomeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const welcomeEntry = useRef<MessageRecord | null>(null);
  const stopWelcome = useCallback(() => {
    welcomeRun.current += 1;
    welcomeEntry.current = null;
    clearTimeout(welcomeTimer.current);
  }, []);
  useEffect(() => stopWelcome, [stopWelcome]);

  const setMessages = useCallback<Setter<MessageRecord[]>>(
    (next) => {
      const typing = welcomeEntry.current;
      stopWelcome();
      setConversationMissing(false);
      setMessagesRaw((list) => {
        const whole = typing
          ? list.map((entry) => (entry === typing ? { ...entry, content: WELCOME_TEXT } : entry))
          : list;
        return typeof next === 'function' ? next(whole) : next;
      });
    },
    [stopWelcome],
  );

  const startWelcome = useCallback(() => {
    stopWelcome();
    const run = welcomeRun.current;
    setActiveConversation(EMPTY_CONVERSATION);
    setConversationMissing(false);
    setMessagesRaw([]);
    const characters = Array.from(WELCOME_TEXT);
    const step = (count: number) => {
      if (welcomeRun.current !== run) return;
      const welcome: MessageRecord = {
        from: 3,
        content: characters.slice(0, count).join(''),
        model: latest.current.model,
        created_at: nowSeconds(),
      };
      welcomeEntry.current = count < characters.length ? welcome : null;
      setMessagesRaw((list) => (count === 1 ? [...list, welcome] : [...list.slice(0, -1), welcome]));
      if (count < characters.length) {
        welcomeTimer.current = setTimeout(() => step(count + 1), WELCOME_STEP_MS);
      } else if (isNarrowViewport()) {
        setShowAside(false);
      }
    };
    step(1);
  }, [stopWelcome, setShowAside]);

  const fetchConversations = useCallback(async () => {
    setShowLoading(true);
    const answer = await listConversations<ConversationRecord[]>();
    setShowLoading(false);
    if (answer.code !== 0) return;
    const loaded = Array.isArray(answer.data) ? answer.data : [];
    listFromService.current = true;
    // An empty list answered for an empty list is no change: starting the new-conversation
    // view again would wipe a question asked while the list was loading.
    setConversations((shown) => (loaded.length === 0 && shown.length === 0 ? shown : loaded));
  }, [setShowLoading]);

  const fetchMessages = useCallback(
    async (conversationId: ConversationRecord['conversation_id'], lastId?: number) => {
      setShowLoading(true);
      const answer = await listMessages<MessageRecord[]>({ conversation_id: conversationId, last_id: lastId });
      setShowLoading(false);
      const account = latest.current.account;
      const isOpen = () => idText(latest.current.activeConversation.conversation_id) === idText(conversationId);
      if (answer.code === 0) {
        const loaded = Array.isArray(answer.data) ? answer.data : [];
        setMessages(loaded);
        void withCopy(account, (copy) => copy.putMessages(conversationId, loaded));
      } else if (answer.code === -1) {
        // The service is unreachable: the copied messages, if any, are shown to read.
        const copied = await withCopy(account, (copy) => copy.get(conversationId));
        if (copied?.messages && isOpen()) setMessages(copied.messages);
      } else if (
        (answer.code === 404 || answer.code === 400) &&
        idText(latest.current.activeConversation.conversation_id) === idText(conversationId)
      ) {
        // The service knows no such conversation (or the address cannot name one): say so
        // instead of leaving whatever was shown before.
        setMessages([]);
        setConversationMissing(true);
        void withCopy(account, (copy) => copy.remove(conversationId));
      }
    },
    [setShowLoading, setMessages],
  );

  const beginConversation = useCallback(
    (conversation: ConversationRecord) => {
      const id = idText(conversation.conversation_id);
      setConversations((list) => [conversation, ...list.filter((entry) => idText(entry.conversation_id) !== id)]);
      setActiveConversation(conversation);
      followed.current = id;
      navigate(`/chat/${encodeURIComponent(id)}`, { replace: true });
    },
    [navigate],
  );

  const forgetConversation = useCallback(
    (conversationId: ConversationRecord['conversation_id']) => {
      const id = idText(conversationId);
      const open = idText(latest.current.activeConversation.conversation_id) === id;
      const shown = latest.current.conversations;
      const at = shown.findIndex((entry) => idText(entry.conversation_id) === id);
      const rest = shown.filter((entry) => idText(entry.conversation_id) !== id && hasId(entry.conversation_id));
      setConversations((list) => list.filter((entry) => idText(entry.conversation_id) !== id));
      if (!open) return;
      const next = rest[Math.min(Math.max(at, 0), rest.length - 1)];
      navigateTo(next ? `/chat/${encodeURIComponent(idText(next.conversation_id))}` : '/chat/new');
    },
    [navigateTo],
  );

  const newConversation = useCallback(() => {
    if (latest.current.isReplying) return;
    if (!hasId(latest.current.activeConversation.conversation_id)) {
      showNotice('已经是新会话~');
      return;
    }
    navigateTo('/chat/new');
  }, [navigateTo]);

  const scrollToBottom = useCallback(() => {
    bottomAnchor.current?.scrollIntoView?.({ behavior: 'smooth', block: 'start', inline: 'nearest' });
  }, []);

  const putBack = useCallback((text: string) => {
    setResendContent(text);
    setResendCount((n) => n + 1);
  }, []);

  const regenerate = useCallback((question: string, askedModel: string) => {
    setRegenerateRequest((last) => ({ question, model: askedModel, count: (last?.count ?? 0) + 1 }));
  }, []);

  // The list is loaded for every user the session settles on.
  useEffect(() => {
    if (user.openid) void fetchConversations();
  }, [user, fetchConversations]);

  // The local copy follows every list the service gave (and what the page did to it since: a
  // conversation begun, the list cleared).
  useEffect(() => {
    if (listFromService.current) void withCopy(account, (copy) => copy.putList(conversations));
  }, [conversations]);

  // With the service unreachable and no list shown, the copied list stands in (read-only).
  useEffect(() => {
    if (!serviceUnreachable) return;
    let live = true;
    void withCopy(account, (copy) => copy.list()).then((list) => {
      if (live && list && list.length > 0) setConversations((shown) => (shown.length === 0 ? list : shown));
    });
    return () => {
      live = false;
    };
  }, [serviceUnreachable, account]);

  // A reply that ended is copied with its question.
  const wasReplying = useRef(isReplying);
  useEffect(() => {
    const ended = wasReplying.current && !isReplying;
    wasReplying.current = isReplying;
    if (ended && hasId(activeConversation.conversation_id)) {
      void withCopy(account, (copy) =>
        copy.putMessages(activeConversation.conversation_id, messages, activeConversation),
      );
    }
  }, [isReplying]);

  // Rule 1: a (re)loaded list opens its first entry unless a conversation is open; an
  // empty list starts a new conversation.
  useEffect(() => {
    if (conversations.length === 0) startWelcome();
    else if (!hasId(latest.current.activeConversation.conversation_id)) {
      const first = conversations.find((entry) => hasId(entry.conversation_id));
      if (first) setActiveConversation(first);
    }
  }, [conversations]);

  // Rule 2: every navigation to a chat address with a conversation id follows it.
  useEffect(() => {
    if (addressConversationId === undefined || addressConversationId === followed.current) return;
    if (addressConversationId === 'new') startWelcome();
    else setActiveConversation({ conversation_id: addressConversationId, title: '' });
  }, [addressConversationId, navigationCount]);

  // Rule 3: opening a conversation loads its messages, unless a reply is arriving.
  useEffect(() => {
    if (hasId(activeConversation.conversation_id) && !latest.current.isReplying) {
      // A welcome still being typed is finished at once; the loaded messages replace it.
      if (welcomeEntry.current) setMessages((list) => list);
      setConversationMissing(false);
      void fetchMessages(activeConversation.conversation_id);
    }
  }, [activeConversation]);

  const state = useMemo<ChatState>(
    () => ({
      conversations,
      setConversations,
      activeConversation,
      setActiveConversation,
      messages,
      setMessages,
      resendContent,
      setResendContent,
      resendCount,
      putBack,
      regenerateRequest,
      regenerate,
      bottomAnchor,
      conversationMissing,
      fetchConversations,
      beginConversation,
      forgetConversation,
      fetchMessages,
      newConversation,
      scrollToBottom,
    }),
    [
      conversations,
      activeConversation,
      messages,
      resendContent,
      resendCount,
      regenerateRequest,
      conversationMissing,
      putBack,
      regenerate,
      setMessages,
      fetchConversations,
      beginConversation,
      forgetConversation,
      fetchMessages,
      newConversation,
      scrollToBottom,
    ],
  );

  const actions = useMemo<ChatActions>(
    () => ({
      fetchMessages,
      putBack,
      regenerate,
      openConversationId: () => latest.current.activeConversation.conversation_id,
    }),
    [fetchMessages, putBack, regenerate],
  );

  return (
    <ChatStateContext.Provider value={state}>
      <ChatActionsContext.Provider value={actions}>{children}</ChatActionsContext.Provider>
    </ChatStateContext.Provider>
  );
}
