// The page-wide state every screen and dialog shares, and the boot sequence that
// fills it: token, user and balance, environment, theme; and the service's reachability,
// with the retries that bring the session back once the service answers again.
import { createContext, type ComponentChildren } from 'preact';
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
import { isNarrowViewport } from './viewport';
import { getVisitorId } from './visitorId';
import type { BalanceRecord, UserRecord } from './records';

export type { BalanceRecord, UserRecord } from './records';

type Setter<T> = Dispatch<StateUpdater<T>>;

export type TabValue = 'chat' | 'creation' | 'member';

export interface PageState {
  isMobile: boolean;
  navigateTo: (path: string) => void;
  tabValue: string;
  setTabValue: Setter<string>;
  showLoading: boolean;
  setShowLoading: Setter<boolean>;
  theme: string;
  setTheme: Setter<string>;
  isInWechat: boolean;
  showSetting: boolean;
  setShowSetting: Setter<boolean>;
  showAside: boolean;
  setShowAside: Setter<boolean>;
  toggleAside: () => void;
  token: string;
  setToken: Setter<string>;
  user: UserRecord;
  setUser: Setter<UserRecord>;
  showAccount: boolean;
  setShowAccount: Setter<boolean>;
  showBind: boolean;
  setShowBind: Setter<boolean>;
  rechargeInfo: BalanceRecord;
  setRechargeInfo: Setter<BalanceRecord>;
  showRecharge: boolean;
  setShowRecharge: Setter<boolean>;
  isReplying: boolean;
  setIsReplying: Setter<boolean>;
  model: string;
  setModel: Setter<string>;
  fetchUserInfo: () => Promise<void>;
  fetchRechargeInfo: () => Promise<void>;
  /** The last request got no answer at all; retries run with growing pauses until one does. */
  serviceUnreachable: boolean;
  /** Retries now (the user's "重试"), and starts the pauses again from the shortest. */
  retryService: () => void;
  /** Resolves true once the page holds a session, signing in anonymously first when it holds none. */
  ensureSession: () => Promise<boolean>;
}

/** Pauses between retries while the service is unreachable: 1 s, doubling, at most 30 s. */
export function retryDelayMs(round: number): number {
  return Math.min(1000 * 2 ** Math.min(Math.max(round, 0), 5), 30_000);
}

export const PageStateContext = createContext<PageState | null>(null);

export function usePageState(): PageState {
  const state = useContext(PageStateContext);
  if (!state) throw new Error('usePageState() needs a SessionProvider above it');
  return state;
}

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
  const [isMobile, setIsMobile] = useState(false);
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
  const [isReplying, setIsReplying] = useState(false);
  const [model, setModel] = useState('gpt-3.5-turbo');
  const [serviceUnreachable, setServiceUnreachable] = useState(false);
  const [retryRound, setRetryRound] = useState(0);

  // navigateTo must see the flag as it is now, not as it was when a screen captured it.
  const replying = useRef(isReplying);
  replying.current = isReplying;
  const navigateTo = useCallback(
    (path: string) => {
      if (replying.current) return;
      navigate(path);
    },
    [navigate],
  );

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
    const narrow = isNarrowViewport();
    setIsMobile(narrow);
    if (narrow) setShowAside(false);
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

  const state = useMemo<PageState>(
    () => ({
      isMobile,
      navigateTo,
      tabValue,
      setTabValue,
      showLoading,
      setShowLoading,
      theme,
      setTheme,
      isInWechat,
      showSetting,
      setShowSetting,
      showAside,
      setShowAside,
      toggleAside,
      token,
      setToken,
      user,
      setUser,
      showAccount,
      setShowAccount,
      showBind,
      setShowBind,
      rechargeInfo,
      setRechargeInfo,
      showRecharge,
      setShowRecharge,
      isReplying,
      setIsReplying,
      model,
      setModel,
      fetchUserInfo,
      fetchRechargeInfo,
      serviceUnreachable,
      retryService,
      ensureSession,
    }),
    [
      isMobile,
      navigateTo,
      tabValue,
      showLoading,
      theme,
      isInWechat,
      showSetting,
      showAside,
      toggleAside,
      token,
      user,
      showAccount,
      showBind,
      rechargeInfo,
      showRecharge,
      isReplying,
      model,
      fetchUserInfo,
      fetchRechargeInfo,
      serviceUnreachable,
      retryService,
      ensureSession,
    ],
  );

  return <PageStateContext.Provider value={state}>{children}</PageStateContext.Provider>;
}
