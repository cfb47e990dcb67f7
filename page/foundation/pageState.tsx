// The page-wide state every screen and dialog shares, and the boot sequence that fills it:
// token, user and balance, environment, theme; the service's reachability, with the retries that
// bring the session back once the service answers again. It is held in one context per concern,
// so that a component renders again only when what it reads changes: a drawn message reads the
// reply in progress, not the loading overlay or a dialog's flag. The setters and actions are a
// context of their own that never changes.
import { createContext, type ComponentChildren, type Context } from 'preact';
import {
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type Dispatch,
  type StateUpdater,
} from 'preact/hooks';
import { useLocation } from 'wouter-preact';
import { loadTheme, loadToken, saveTheme, saveToken, saveUserInfo } from './expiringStore';
import { getRechargeInfo, getUserInfo, login, watchReachability } from './serviceClient';
import { isWechatBrowser, redirectForWechat } from './environment';
import { isNarrowViewport, watchNarrowViewport } from './viewport';
import { showNotice } from './notices';
import { getVisitorId } from './visitorId';
import type { BalanceRecord, UserRecord } from './records';

export type { BalanceRecord, UserRecord } from './records';

type Setter<T> = Dispatch<StateUpdater<T>>;

export type TabValue = 'chat' | 'creation' | 'member';

/** Session and user: who is signed in, what they may spend, where the page runs. */
export interface SessionState {
  token: string;
  user: UserRecord;
  rechargeInfo: BalanceRecord;
  /** The last request got no answer at all; retries run with growing pauses until one does. */
  serviceUnreachable: boolean;
  isInWechat: boolean;
  theme: string;
}

/** What the frame shows beside or over the screen: the marked tab, the side panel, the dialogs. */
export interface OverlayState {
  tabValue: string;
  showAside: boolean;
  showSetting: boolean;
  showAccount: boolean;
  showBind: boolean;
  showRecharge: boolean;
  /** The model whose plans the recharge dialog shows when it next opens ("" keeps its tab). */
  rechargeModel: string;
}

/** The reply in progress (navigation and every conversation action wait for it) and the model asked. */
export interface ReplyState {
  isReplying: boolean;
  model: string;
}

/** Every setter and action; the same object for the page's life. */
export interface PageActions {
  /** Moves the page, unless a reply is in progress. */
  navigateTo: (path: string) => void;
  setTabValue: Setter<string>;
  setShowLoading: Setter<boolean>;
  setTheme: Setter<string>;
  setShowSetting: Setter<boolean>;
  setShowAside: Setter<boolean>;
  toggleAside: () => void;
  setToken: Setter<string>;
  setShowAccount: Setter<boolean>;
  setShowBind: Setter<boolean>;
  setRechargeInfo: Setter<BalanceRecord>;
  setShowRecharge: Setter<boolean>;
  setRechargeModel: Setter<string>;
  setIsReplying: Setter<boolean>;
  setModel: Setter<string>;
  fetchUserInfo: () => Promise<void>;
  fetchRechargeInfo: () => Promise<void>;
  /** Retries now (the user's "重试"), and starts the pauses again from the shortest. */
  retryService: () => void;
  /** Resolves true once the page holds a session, signing in anonymously first when it holds none. */
  ensureSession: () => Promise<boolean>;
  /**
   * The check before anything that spends the balance: true when it may go on; with no quota
   * left it says so and opens the recharge dialog instead.
   */
  checkQuota: () => boolean;
}

/** The whole page state at once (what tests look at); components read one concern each. */
export type PageState = SessionState & OverlayState & ReplyState & { showLoading: boolean } & PageActions;

/** Pauses between retries while the service is unreachable: 1 s, doubling, at most 30 s. */
export function retryDelayMs(round: number): number {
  return Math.min(1000 * 2 ** Math.min(Math.max(round, 0), 5), 30_000);
}

export const SessionContext = createContext<SessionState | null>(null);
export const OverlayContext = createContext<OverlayState | null>(null);
export const ReplyContext = createContext<ReplyState | null>(null);
export const LoadingContext = createContext<boolean | null>(null);
export const PageActionsContext = createContext<PageActions | null>(null);

function useConcern<T>(context: Context<T | null>): T {
  const value = useContext(context);
  if (value === null) throw new Error('the page state needs a SessionProvider above it');
  return value;
}

export const useSession = () => useConcern(SessionContext);
export const useOverlays = () => useConcern(OverlayContext);
export const useReply = () => useConcern(ReplyContext);
/** Whether the loading overlay covers the page; only the overlay itself reads it. */
export const useShowLoading = () => useConcern(LoadingContext);
export const usePageActions = () => useConcern(PageActionsContext);

const QUOTA_FIELDS = ['left_time', 'left_times', 'gpt4_left_time', 'gpt4_left_tokens'] as const;

/** True only when all four quota fields are present and none is above 0. */
export function noQuota(balance: BalanceRecord | null | undefined): boolean {
  if (!balance) return false;
  return QUOTA_FIELDS.every((field) => {
    const value = balance[field];
    return value !== undefined && value !== null && Number(value) <= 0;
  });
}

export function SessionProvider({ children }: { children?: ComponentChildren }) {
  const [, navigate] = useLocation();
  const [tabValue, setTabValue] = useState('chat');
  const [showLoading, setShowLoading] = useState(false);
  const [theme, setTheme] = useState('');
  const [isInWechat, setIsInWechat] = useState(false);
  const [showSetting, setShowSetting] = useState(false);
  const [showAside, setShowAside] = useState(true);
  const [token, setToken] = useState('');
  const [user, setUser] = useState<UserRecord>({});
  const [showAccount, setShowAccount] = useState(false);
  const [showBind, setShowBind] = useState(false);
  const [rechargeInfo, setRechargeInfo] = useState<BalanceRecord>({});
  const [showRecharge, setShowRecharge] = useState(false);
  const [rechargeModel, setRechargeModel] = useState('');
  const [isReplying, setIsReplying] = useState(false);
  const [model, setModel] = useState('gpt-3.5-turbo');
  const [serviceUnreachable, setServiceUnreachable] = useState(false);
  const [retryRound, setRetryRound] = useState(0);

  // navigateTo must see the flag as it is now, not as it was when a screen captured it.
  const replying = useRef(isReplying);
  replying.current = isReplying;
  const navigateNow = useRef(navigate);
  navigateNow.current = navigate;
  const navigateTo = useCallback((path: string) => {
    if (replying.current) return;
    navigateNow.current(path);
  }, []);

  const balanceNow = useRef(rechargeInfo);
  balanceNow.current = rechargeInfo;
  const checkQuota = useCallback(() => {
    if (!noQuota(balanceNow.current)) return true;
    showNotice('无可用额度，请先充值~');
    setShowRecharge(true);
    return false;
  }, []);

  const toggleAside = useCallback(() => setShowAside((shown) => !shown), []);

  // The two loads; quiet ones (the retries) do not cover the page with the loading overlay.
  const loadUser = useCallback(async (quiet: boolean) => {
    if (!quiet) setShowLoading(true);
    const answer = await getUserInfo();
    if (!quiet) setShowLoading(false);
    const record = answer.data;
    if (record && typeof record === 'object' && record.openid) {
      saveUserInfo(record);
      setUser(record);
    }
  }, []);
  const loadBalance = useCallback(async (quiet: boolean) => {
    if (!quiet) setShowLoading(true);
    const answer = await getRechargeInfo();
    if (!quiet) setShowLoading(false);
    if (answer.code === 0) setRechargeInfo(answer.data ?? {});
  }, []);
  const fetchUserInfo = useCallback(() => loadUser(false), [loadUser]);
  const fetchRechargeInfo = useCallback(() => loadBalance(false), [loadBalance]);

  // The token as last set, for answers that arrive after it changed.
  const tokenNow = useRef(token);
  tokenNow.current = token;

  // The anonymous sign-in, one at a time. True when the page holds a session afterwards. A token
  // set meanwhile (a phone login) wins over a late anonymous answer.
  const signingIn = useRef<Promise<boolean> | null>(null);
  const signIn = useCallback((): Promise<boolean> => {
    signingIn.current ??= (async () => {
      try {
        const visitorId = await getVisitorId();
        if (!visitorId) return false;
        const answer = await login({ platform: 'fingerprint', fingerprint: visitorId });
        // A session set meanwhile, in this page or stored by another, wins over this late answer.
        if (tokenNow.current || loadToken()) return true;
        const data = answer.data;
        if (!data || typeof data !== 'object' || !data.token) return false;
        saveToken(data);
        tokenNow.current = String(data.token);
        setToken(String(data.token));
        return true;
      } finally {
        signingIn.current = null;
      }
    })();
    return signingIn.current;
  }, []);

  const ensureSession = useCallback(async () => {
    if (tokenNow.current || loadToken()) return true;
    return signIn();
  }, [signIn]);

  // Token watcher: with a token load the user and balance; else take the stored
  // token; else sign in anonymously (a refusal leaves the page without a token; an
  // unreachable service is retried below). Layout effects keep the watchers in order and
  // apply theme and layout before paint.
  useLayoutEffect(() => {
    if (token) {
      void fetchUserInfo();
      void fetchRechargeInfo();
      return;
    }
    const stored = loadToken();
    if (stored) {
      setToken(stored);
      return;
    }
    void signIn();
  }, [token]);

  // Reachability: every request tells whether the service answered.
  const unreachableNow = useRef(false);
  useLayoutEffect(
    () =>
      watchReachability((reachable) => {
        unreachableNow.current = !reachable;
        setServiceUnreachable(!reachable);
        if (reachable) setRetryRound(0);
      }),
    [],
  );

  // While unreachable, try again after a pause that grows each round: the sign-in when there is
  // no session yet, else the user and balance loads, which then fill the page as at boot.
  // `nextRound` gives the round whose pause follows a failed retry.
  const retryNow = useCallback(
    async (nextRound: (round: number) => number) => {
      if (tokenNow.current || loadToken()) await Promise.all([loadUser(true), loadBalance(true)]);
      else await signIn();
      if (unreachableNow.current) setRetryRound(nextRound);
    },
    [loadUser, loadBalance, signIn],
  );

  useEffect(() => {
    if (!serviceUnreachable) return;
    const timer = setTimeout(() => void retryNow((round) => round + 1), retryDelayMs(retryRound));
    return () => clearTimeout(timer);
  }, [serviceUnreachable, retryRound, retryNow]);

  // -1 and then 0: the state changes even when the round was 0, so the shortest pause starts anew.
  const retryService = useCallback(() => {
    setRetryRound(-1);
    void retryNow(() => 0);
  }, [retryNow]);

  // Environment check, once.
  useLayoutEffect(() => {
    if (isWechatBrowser()) {
      setIsInWechat(true);
      redirectForWechat();
    }
    if (isNarrowViewport()) setShowAside(false);
    // Crossing 768 px, the side panel takes the place it has at that width on loading: shown
    // beside the content when wide, folded away (laid over when opened) when narrow.
    return watchNarrowViewport((narrow) => setShowAside(!narrow));
  }, []);

  // Theme watcher: the stored name or "blue", stored without expiry and applied.
  useLayoutEffect(() => {
    if (theme) {
      saveTheme(theme);
      document.documentElement.setAttribute('data-theme', theme);
    } else {
      setTheme(loadTheme() || 'blue');
    }
  }, [theme]);

  const session = useMemo<SessionState>(
    () => ({ token, user, rechargeInfo, serviceUnreachable, isInWechat, theme }),
    [token, user, rechargeInfo, serviceUnreachable, isInWechat, theme],
  );
  const overlays = useMemo<OverlayState>(
    () => ({ tabValue, showAside, showSetting, showAccount, showBind, showRecharge, rechargeModel }),
    [tabValue, showAside, showSetting, showAccount, showBind, showRecharge, rechargeModel],
  );
  const reply = useMemo<ReplyState>(() => ({ isReplying, model }), [isReplying, model]);
  // Built once: every member is a state setter or a callback without changing inputs.
  const actions = useMemo<PageActions>(
    () => ({
      navigateTo,
      setTabValue,
      setShowLoading,
      setTheme,
      setShowSetting,
      setShowAside,
      toggleAside,
      setToken,
      setShowAccount,
      setShowBind,
      setRechargeInfo,
      setShowRecharge,
      setRechargeModel,
      setIsReplying,
      setModel,
      fetchUserInfo,
      fetchRechargeInfo,
      retryService,
      ensureSession,
      checkQuota,
    }),
    [],
  );

  return (
    <PageActionsContext.Provider value={actions}>
      <SessionContext.Provider value={session}>
        <OverlayContext.Provider value={overlays}>
          <ReplyContext.Provider value={reply}>
            <LoadingContext.Provider value={showLoading}>{children}</LoadingContext.Provider>
          </ReplyContext.Provider>
        </OverlayContext.Provider>
      </SessionContext.Provider>
    </PageActionsContext.Provider>
  );
}
