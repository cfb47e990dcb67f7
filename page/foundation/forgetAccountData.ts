// Logging out forgets what the page kept of every account's own text in this profile: the drafts
// and the local copies. Only the account dialog logs out, so this comes with its code, not with the
// entry page.
import { COPY_DATABASE_PREFIX, DRAFT_PREFIX } from './accountData';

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
