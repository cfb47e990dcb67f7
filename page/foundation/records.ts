// Records the service sends that every part of the page shares.

/** The `data` of a "/user/info" answer, kept whole. */
export interface UserRecord {
  openid?: string;
  platform?: string;
  /** Empty for an anonymous account; a user counts as signed in when it is set. */
  phone?: string;
  uid?: number | string;
  [field: string]: unknown;
}

/** The `data` of a "/recharge/info" answer, kept whole. */
export interface BalanceRecord {
  left_times?: number;
  expire_time?: number;
  left_time?: number;
  gpt4_expire_time?: number;
  gpt4_left_time?: number;
  gpt4_left_tokens?: number;
  [field: string]: unknown;
}

/** The `data` of a "/user/login" answer. */
export interface LoginResult {
  token?: string;
  expires_at?: number;
  uid?: number;
  openid?: string;
  platform?: string;
  [field: string]: unknown;
}
