// The state the creation screens share while the user is in the section: the side lists, the
// app the current screen works on, and the run of an app with its streamed reply.
import { createContext, type ComponentChildren } from 'preact';
import { useCallback, useContext, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useLocation, useSearch } from 'wouter-preact';
import { usePageActions, useReply, useSession } from '../foundation/pageState';
import { askText, favoriteRole, getRole, listRoles } from '../foundation/serviceClient';
import { followReplyStream, REPLY_BROKEN_NOTICE, type ReplyStream } from '../foundation/replyStream';
import { frameThrottle, type FrameThrottle } from '../foundation/frameThrottle';
import { readStreamData, contentText } from '../foundation/streamEvent';
import { showNotice } from '../foundation/notices';
import { hasRoid, roidFromQuery, roleList, type RoleRecord, type RolesType } from './records';
import { DISCOVER_PATH } from './paths';

/** The body of a run, posted to the question endpoint. */
export interface RunRequest {
  content: string;
  accept: 'stream';
  from: 1;
  model: string;
  /** Only from the runner; the editor's trial of an unsaved app sends none. */
  roid?: number;
  prompt: string;
}

export interface CreationState {
  rolesType: RolesType;
  setRolesType: (type: RolesType) => void;
  userRoles: RoleRecord[];
  favoriteRoles: RoleRecord[];
  fetchUserRoles: () => Promise<void>;
  fetchFavoriteRoles: () => Promise<void>;
  activeRole: RoleRecord;
  setActiveRole: (role: RoleRecord) => void;
  fetchRole: (roid: unknown) => Promise<void>;
  toggleFavorite: (status: 0 | 1) => Promise<void>;
  /** The text the result panel shows; undefined when there is none. */
  reply: string | undefined;
  setReply: (reply: string | undefined | ((shown: string | undefined) => string | undefined)) => void;
  /** A reply stream is open. */
  isReplying: boolean;
  /** A run's question request is on its way (no stream yet); a second start is ignored meanwhile. */
  isAsking: boolean;
  startChat: (request: RunRequest) => Promise<void>;
  stopChat: () => void;
  /** Forgets the run: a pending question, an open stream and the reply. */
  resetRun: () => void;
}

const CreationStateContext = createContext<CreationState | null>(null);

export function useCreationState(): CreationState {
  const state = useContext(CreationStateContext);
  if (!state) throw new Error('useCreationState() needs a CreationStateProvider above it');
  return state;
}

export function CreationStateProvider({ children }: { children?: ComponentChildren }) {
  const page = { ...useSession(), ...useReply(), ...usePageActions() };
  const { setShowLoading, setIsReplying: setPageReplying, token } = page;
  const [, navigate] = useLocation();
  const search = useSearch();

  const [rolesType, setRolesType] = useState<RolesType>('private');
  const [userRoles, setUserRoles] = useState<RoleRecord[]>([]);
  const [favoriteRoles, setFavoriteRoles] = useState<RoleRecord[]>([]);
  const [activeRole, setActiveRole] = useState<RoleRecord>({});
  const [reply, setReply] = useState<string | undefined>(undefined);
  const [isReplying, setIsReplying] = useState(false);
  const [isAsking, setIsAsking] = useState(false);

  // Latest values for code that runs after an await.
  const latest = useRef({ page, activeRole });
  latest.current = { page, activeRole };
  const live = useRef(true);
  const stream = useRef<ReplyStream | null>(null);
  // The reply is drawn at most once per frame; the latest event wins.
  const replyUpdates = useRef<FrameThrottle<string> | null>(null);
  const asking = useRef(false);
  // Every start and every reset takes a new number; answers and events of an older one are dropped.
  const runNumber = useRef(0);
  // Only the newest app load may set the active app.
  const roleLoad = useRef(0);

  const fetchUserRoles = useCallback(async () => {
    setShowLoading(true);
    const answer = await listRoles({ type: 'private' });
    setShowLoading(false);
    if (answer.code === 0 && live.current) setUserRoles(roleList(answer.data));
  }, []);

  const fetchFavoriteRoles = useCallback(async () => {
    setShowLoading(true);
    const answer = await listRoles({ type: 'favorite' });
    setShowLoading(false);
    if (answer.code === 0 && live.current) setFavoriteRoles(roleList(answer.data));
  }, []);

  const fetchRole = useCallback(
    async (roid: unknown) => {
      const load = (roleLoad.current += 1);
      setShowLoading(true);
      const answer = await getRole<RoleRecord>({ roid });
      setShowLoading(false);
      // Left the section, or another app was asked for meanwhile.
      if (!live.current || load !== roleLoad.current) return;
      const data = answer.data;
      if (data && typeof data === 'object' && hasRoid(data)) {
        setActiveRole(data);
        return;
      }
      showNotice('应用不存在');
      navigate(DISCOVER_PATH); // also while a reply runs: past navigateTo's freeze
    },
    [navigate],
  );

  const stopChat = useCallback(() => {
    if (!stream.current) return;
    replyUpdates.current?.flush();
    replyUpdates.current?.cancel();
    stream.current.close();
    stream.current = null;
    setIsReplying(false);
  }, []);

  const resetRun = useCallback(() => {
    runNumber.current += 1;
    asking.current = false;
    replyUpdates.current?.cancel();
    stream.current?.close();
    stream.current = null;
    setIsAsking(false);
    setIsReplying(false);
    setReply(undefined);
  }, []);

  const startChat = useCallback(async (request: RunRequest) => {
    if (asking.current || stream.current) return; // one run at a time: a second press is ignored
    const run = (runNumber.current += 1);
    asking.current = true;
    setIsAsking(true);
    const answer = await askText<{ token?: unknown; content?: unknown }>({ ...request });
    if (run !== runNumber.current || !live.current) return; // reset meanwhile: its reply is not wanted
    asking.current = false;
    setIsAsking(false);
    const data = answer.data && typeof answer.data === 'object' ? answer.data : undefined;
    const token = data?.token;
    if (token === undefined || token === null || token === '') {
      setReply(answer.message ?? '');
      return;
    }
    setReply(contentText(data?.content));
    replyUpdates.current?.cancel();
    const updates = frameThrottle((content: string) => setReply(content));
    replyUpdates.current = updates;
    const open: ReplyStream = followReplyStream(
      { token: String(token) },
      {
        onEvent: (eventData) => {
          if (stream.current !== open) return;
          const read = readStreamData(eventData);
          if (read.kind === 'event') {
            updates.push(read.content); // each event carries the whole reply so far
            return;
          }
          if (read.kind === 'text') {
            updates.cancel();
            setReply(read.text);
          }
          stopChat();
        },
        onBroken: () => {
          if (stream.current !== open) return;
          updates.flush();
          updates.cancel();
          // The text received so far stays; a reply that never began says why it is missing.
          setReply((shown) => (shown ? shown : REPLY_BROKEN_NOTICE));
          stream.current = null;
          setIsReplying(false);
        },
      },
    );
    stream.current = open;
    setIsReplying(true);
  }, []);

  const toggleFavorite = async (status: 0 | 1) => {
    const { page: current, activeRole: role } = latest.current;
    if (current.isReplying) return;
    if (!current.user?.phone) {
      showNotice('请先登录');
      current.setShowBind(true);
      return;
    }
    setShowLoading(true);
    const answer = await favoriteRole({ roid: role.roid, uid: current.user.uid, status });
    setShowLoading(false);
    if (answer.code !== 0) {
      showNotice('操作失败');
      return;
    }
    showNotice(status === 1 ? '已收藏' : '已取消收藏');
    if (!live.current) return;
    void fetchRole(role.roid);
    void fetchFavoriteRoles();
    setRolesType('favorite');
  };

  // The app named by the address's `roid`, on entry and whenever the query changes. Apps are
  // asked for with a session only (a first visit signs in anonymously meanwhile, and an answer
  // without one would wrongly say "应用不存在"); a new session asks again, since ownership and
  // favourites belong to the user.
  useEffect(() => {
    const roid = roidFromQuery(search);
    if (roid === undefined) {
      roleLoad.current += 1; // an app load still on its way no longer counts
      setActiveRole({});
    } else if (token) {
      void fetchRole(roid);
    }
  }, [search, token]);

  // Each tab loads its list whenever it becomes the shown one, and again for a new session.
  useEffect(() => {
    if (token) void (rolesType === 'private' ? fetchUserRoles() : fetchFavoriteRoles());
  }, [rolesType, token]);

  // Every new active app (another one, none, or the same one reloaded) starts without a run, in
  // the same commit that shows the app, so nothing started on the new app is undone later.
  useLayoutEffect(() => resetRun(), [activeRole]);

  // Another model makes the shown reply stale.
  const firstModel = useRef(true);
  useEffect(() => {
    if (firstModel.current) firstModel.current = false;
    else setReply(undefined);
  }, [page.model]);

  // The whole page treats a run as a running reply (navigation, the model switch, other actions).
  useLayoutEffect(() => setPageReplying(isReplying), [isReplying]);

  // Leaving the section ends the run; the page must not stay frozen by a stream nobody shows.
  useEffect(
    () => () => {
      live.current = false;
      replyUpdates.current?.cancel();
      stream.current?.close();
      stream.current = null;
      setPageReplying(false);
    },
    [],
  );

  const state: CreationState = {
    rolesType,
    setRolesType,
    userRoles,
    favoriteRoles,
    fetchUserRoles,
    fetchFavoriteRoles,
    activeRole,
    setActiveRole,
    fetchRole,
    toggleFavorite,
    reply,
    setReply,
    isReplying,
    isAsking,
    startChat,
    stopChat,
    resetRun,
  };
  return <CreationStateContext.Provider value={state}>{children}</CreationStateContext.Provider>;
}
