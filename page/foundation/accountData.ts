// What the page keeps of one account's own text beyond a session: drafts in local storage and the
// local copy of its conversations in IndexedDB, both under names that carry the account. Logging
// out forgets all of it, so the next person at this profile sees none of it.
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

function localKeys(): string[] {
  try {
    const keys: string[] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (key !== null) keys.push(key);
    }
    return keys;
  } catch {
    return [];
  }
}

/** Removes every account's drafts and local copies from this profile. */
export async function forgetAccountData(): Promise<void> {
  for (const key of localKeys()) {
    if (key.startsWith(DRAFT_PREFIX)) localStorage.removeItem(key);
  }
  if (typeof indexedDB === 'undefined') return;
  let names: string[];
  try {
    names = (await indexedDB.databases()).map((entry) => entry.name ?? '');
  } catch {
    return;
  }
  await Promise.all(
    names
      .filter((name) => name.startsWith(COPY_DATABASE_PREFIX))
      .map(
        (name) =>
          new Promise<void>((resolve) => {
            const request = indexedDB.deleteDatabase(name);
            request.onsuccess = request.onerror = request.onblocked = () => resolve();
          }),
      ),
  );
}
