// The page-wide state every screen and dialog shares, and the boot sequence that
// fills it: token, user and balance, environment, theme.
import { createContext, type ComponentChildren } from 'preact';
import {
  useCallback,
  useContext,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type Dispatch,
  type StateUpdater,
} from 'preact/hooks';
import { useLocation } from 'wouter-preact';
import { loadTheme, loadToken, saveTheme, saveToken, saveUserInfo } from './expiringStore';
import { getRechargeInfo, getUserInfo, login } from './serviceClient';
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

  const fetchUserInfo = useCallback(async () => {
    setShowLoading(true);
    const answer = await getUserInfo();
    setShowLoading(false);
    const record = answer.data;
    if (record && typeof record === 'object' && record.openid) {
      saveUserInfo(record);
      setUser(record);
    }
  }, []);

  const fetchRechargeInfo = useCallback(async () => {
    setShowLoading(true);
    const answer = await getRechargeInfo();
    setShowLoading(false);
    if (answer.code === 0) setRechargeInfo(answer.data ?? {});
  }, []);

  // Token watcher: with a token load the user and balance; else take the stored
  // token; else sign in anonymously once (a failure leaves the page without a token).
  // Layout effects keep the watchers in order and apply theme and layout before paint.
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
    // A token set meanwhile (a phone login) wins over this late anonymous answer.
    let superseded = false;
    void (async () => {
      const visitorId = await getVisitorId();
      if (!visitorId || superseded) return;
      const answer = await login({ platform: 'fingerprint', fingerprint: visitorId });
      const data = answer.data;
      if (!superseded && data && typeof data === 'object' && data.token) {
        saveToken(data);
        setToken(String(data.token));
      }
    })();
    return () => {
      superseded = true;
    };
  }, [token]);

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
    ],
  );

  return <PageStateContext.Provider value={state}>{children}</PageStateContext.Provider>;
}
