// The page's only persistence: a few local-storage entries (token, user record, theme, visitor id), each stored as
// "<expiry>:<value>" where expiry is Unix seconds or -1 for "never". Expired
// entries are not swept; a read that finds one deletes it.
import type { UserRecord } from './records';

export const TOKEN_KEY = 'ts:us:tk';
export const USER_INFO_KEY = 'ts:u:i';
export const THEME_KEY = 'ts:theme';

const USER_INFO_LIFETIME = 2592000; // 30 days

/** Whole seconds since the Unix epoch, truncated. */
export function nowSeconds(): number {
  return Math.floor(Date.now() / 1000);
}

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined; // access itself throws when storage is disabled
  }
}

/** The value stored under `key`, or undefined when absent, malformed or expired. */
export function read(key: string): string | undefined {
  const store = storage();
  let stored: string | null | undefined;
  try {
    stored = store?.getItem(key);
  } catch {
    return undefined;
  }
  if (!stored) return undefined;
  const colon = stored.indexOf(':');
  if (colon < 0) return undefined; // not ours; leave it alone
  // Number() makes "" 0 (so expired) and non-numeric text NaN (so never expired).
  const expiry = Number(stored.slice(0, colon));
  if (expiry !== -1 && expiry < nowSeconds()) {
    remove(key);
    return undefined;
  }
  return stored.slice(colon + 1);
}

/** Stores `value` under `key` with the given expiry, written as passed. */
export function write(key: string, value: string, expiry: number | string): void {
  try {
    storage()?.setItem(key, `${expiry}:${value}`);
  } catch {
    // Full or disabled storage: the value simply lives for this page load only.
  }
}

export function remove(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // nothing stored, nothing to remove
  }
}

/** The `data` of a "/user/login" answer (only the fields the store needs). */
export interface LoginData {
  token?: string;
  expires_at?: number | string;
  [field: string]: unknown;
}

export function saveToken(data: LoginData | null | undefined): void {
  const token = data?.token;
  const expiresAt = data?.expires_at;
  if (!token || expiresAt === undefined || expiresAt === null || expiresAt === '') return;
  if (Number(expiresAt) === 0) return; // a zero expiry means the service sent none
  write(TOKEN_KEY, String(token), expiresAt);
}

export function loadToken(): string | undefined {
  return read(TOKEN_KEY) || undefined;
}

export function clearToken(): void {
  remove(TOKEN_KEY);
}

export function saveUserInfo(user: UserRecord | null | undefined): void {
  if (!user?.openid || !user?.platform) return;
  write(USER_INFO_KEY, JSON.stringify(user), nowSeconds() + USER_INFO_LIFETIME);
}

export function loadUserInfo(): UserRecord | undefined {
  const text = read(USER_INFO_KEY);
  if (!text) return undefined;
  try {
    const parsed: unknown = JSON.parse(text);
    return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as UserRecord) : undefined;
  } catch {
    return undefined;
  }
}

export function clearUserInfo(): void {
  remove(USER_INFO_KEY);
}

export function saveTheme(name: string): void {
  write(THEME_KEY, name, -1);
}

export function loadTheme(): string | undefined {
  return read(THEME_KEY) || undefined;
}
