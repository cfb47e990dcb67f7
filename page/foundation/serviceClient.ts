// The one road from the page to the chat service: settings, headers, the two
// request helpers and one function per endpoint. Nothing here ever throws.
import { loadToken, loadUserInfo, nowSeconds } from './expiringStore';
import type { BalanceRecord, LoginResult, UserRecord } from './records';

const env = import.meta.env;

/** Fixed when the page is built (CMake hands these over as VITE_* values). */
export const settings = {
  serviceApiAddress: env.VITE_SERVICE_API_ADDRESS || 'http://127.0.0.1:8420/api/tessera',
  apiBasePath: '/api/tessera',
  paymentSiteAddress: env.VITE_PAYMENT_SITE_ADDRESS || 'http://127.0.0.1:8420',
  portalAddress: env.VITE_PORTAL_ADDRESS || 'http://127.0.0.1:8420/',
  serviceDomain: env.VITE_SERVICE_DOMAIN || 'corvina.invalid',
  wechatSiteAddress: env.VITE_WECHAT_SITE_ADDRESS || 'https://wx.corvina.invalid/',
  wechatSiteDomain: env.VITE_WECHAT_SITE_DOMAIN || 'wx.corvina.invalid',
  appId: 2229,
  /** The program's version (CMake's project version; package.json's copy outside CMake). */
  appVersion: env.VITE_APP_VERSION,
} as const;

export interface ResponseEnvelope<T = unknown> {
  code: number;
  message: string;
  data?: T;
}

export type Params = Record<string, unknown>;
export type HeaderSet = Record<string, string>;

const requestError = (): ResponseEnvelope<never> => ({ code: -1, message: 'request error' });

/** True inside the desktop shell, which defines the page global `__SHELL__`. */
export function isInShell(): boolean {
  return (globalThis as { __SHELL__?: unknown }).__SHELL__ !== undefined;
}

/**
 * The address of an endpoint path; decided anew at every call. Inside the shell the page comes
 * from app://localhost, so calls go to the service's absolute address; in a browser the service
 * serves the page itself, and a relative path keeps the page's own origin.
 */
export function apiUrl(path: string): string {
  return (isInShell() ? settings.serviceApiAddress : settings.apiBasePath) + path;
}

/** The service's address as the page reaches it, for telling the user which one is down. */
export function serviceAddress(): string {
  try {
    return new URL(apiUrl(''), globalThis.location?.href).href;
  } catch {
    return apiUrl('');
  }
}

type ReachabilityListener = (reachable: boolean) => void;
const reachabilityListeners = new Set<ReachabilityListener>();

/**
 * Calls `listener` after every request: false when no answer came at all (the service is down or
 * the network is gone), true when any answer came. Returns the function that stops the calls.
 */
export function watchReachability(listener: ReachabilityListener): () => void {
  reachabilityListeners.add(listener);
  return () => reachabilityListeners.delete(listener);
}

function reportReachability(reachable: boolean): void {
  for (const listener of reachabilityListeners) listener(reachable);
}

/** The five authentication headers, read fresh from local storage. */
export function authHeaders(): HeaderSet {
  const token = loadToken();
  let platform = '';
  let openid = '';
  if (!token) {
    const user = loadUserInfo();
    if (user?.openid) {
      openid = String(user.openid);
      platform = user.platform ? String(user.platform) : '';
    }
  }
  return {
    'X-Auth-AppId': String(settings.appId),
    'X-Auth-Timestamp': String(nowSeconds()),
    'X-Auth-Platform': platform,
    'X-Auth-Openid': openid,
    Authorization: token ? `Bearer ${token}` : '',
  };
}

/** Fields in insertion order, undefined ones skipped, values component-encoded. */
export function queryString(params: Params): string {
  const pairs: string[] = [];
  for (const [name, value] of Object.entries(params)) {
    if (value === undefined) continue;
    pairs.push(`${name}=${encodeURIComponent(String(value))}`);
  }
  return pairs.length ? `?${pairs.join('&')}` : '';
}

export function getJson<T = unknown>(url: string, params: Params, headers: HeaderSet): Promise<ResponseEnvelope<T>> {
  return sendRequest<T>('GET', url + queryString(params), headers);
}

export function postJson<T = unknown>(url: string, params: Params, headers: HeaderSet): Promise<ResponseEnvelope<T>> {
  return sendRequest<T>('POST', url, { ...headers, 'Content-Type': 'application/json' }, JSON.stringify(params));
}

/**
 * One request; the body is decoded as JSON whatever the HTTP status. Network
 * failures and bodies that are not a JSON object come back as code -1.
 */
export async function sendRequest<T = unknown>(
  method: 'GET' | 'POST',
  url: string,
  headers: HeaderSet,
  body?: string,
): Promise<ResponseEnvelope<T>> {
  let response: Response;
  try {
    response = await fetch(url, { method, headers, body: method === 'POST' ? body : undefined });
  } catch {
    reportReachability(false);
    return requestError();
  }
  reportReachability(true);
  try {
    const decoded: unknown = JSON.parse(await response.text());
    // A bare number, string, array or null would break every caller that reads `code`.
    if (decoded === null || typeof decoded !== 'object' || Array.isArray(decoded)) return requestError();
    return decoded as ResponseEnvelope<T>;
  } catch {
    return requestError();
  }
}

const get =
  <T>(path: string) =>
  <R = T>(params: Params = {}): Promise<ResponseEnvelope<R>> =>
    getJson<R>(apiUrl(path), params, authHeaders());
const post =
  <T>(path: string) =>
  <R = T>(params: Params = {}): Promise<ResponseEnvelope<R>> =>
    postJson<R>(apiUrl(path), params, authHeaders());

// The endpoint table. Each function takes one parameter record and returns the envelope;
// callers may name the `data` type, e.g. listConversations<ConversationRecord[]>().
export const login = post<LoginResult>('/user/login');
export const getUserInfo = get<UserRecord>('/user/info');
export const getRechargeInfo = get<BalanceRecord>('/recharge/info');
export const sendCaptcha = post<unknown>('/sms/send-captcha');
export const listRechargeOrders = get<unknown[]>('/recharge/orders');
export const listTokenRecords = get<unknown[]>('/recharge/token-records');
export const listRechargeCases = get<unknown[]>('/recharge/cases');
export const listClientApps = get<unknown[]>('/apps');
export const listConversations = get<unknown[]>('/conversations');
export const clearConversations = post<unknown>('/conversation/clear');
export const deleteConversation = post<unknown>('/conversation/delete');
export const listMessages = get<unknown[]>('/messages');
export const deleteMessage = post<unknown>('/message/delete');
export const setCutStatus = post<unknown>('/message/set-cut-status');
export const listRoles = get<unknown[]>('/roles');
export const getRole = get<unknown>('/role/info');
export const createRole = post<unknown>('/role/create');
export const updateRole = post<unknown>('/role/update');
export const favoriteRole = post<unknown>('/role/favorite');

/** Posts the whole question (or run) request; "gpt-4" goes to its own path. */
export function askText<R = unknown>(request: Params): Promise<ResponseEnvelope<R>> {
  const path = request.model === 'gpt-4' ? '/chatweb/text' : '/chatapi/text';
  return postJson<R>(apiUrl(path), request, authHeaders());
}

export interface ReplyStreamRequest {
  token: string;
  model?: string;
  content?: string;
}

/**
 * Opens the reply stream. The stream token is its only credential (an
 * EventSource sends no custom headers) and goes into the query unchanged.
 */
export function openReplyStream(request: ReplyStreamRequest): EventSource {
  const path = request.model === 'gpt-4' ? '/chatweb/stream' : '/chatapi/stream';
  return new EventSource(`${apiUrl(path)}?token=${request.token}`);
}
