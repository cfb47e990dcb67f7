// What the page keeps of one account's own text beyond a session: drafts in local storage and the
// local copy of its conversations in IndexedDB, both under names that carry the account. Logging
// out forgets all of it (`forgetAccountData.ts`, with the account dialog's code), so the next
// person at this profile sees none of it.
import { loadUserInfo } from './expiringStore';
import type { UserRecord } from './records';

/** Local-storage keys of drafts begin with this. */
export const DRAFT_PREFIX = 'corvina:draft:';
/** IndexedDB databases of local copies are named this followed by the account. */
export const COPY_DATABASE_PREFIX = 'corvina-copy:';

/**
 * The account whose data the page shows: the signed-in user's `openid`, or the stored user's while
 * the user record has not arrived (a start with the service down). "" for none.
 */
export function accountOf(user: UserRecord): string {
  const openid = user.openid ?? loadUserInfo()?.openid;
  return openid ? String(openid) : '';
}
