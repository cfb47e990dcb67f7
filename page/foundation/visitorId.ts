// The visitor id for anonymous sign-in: 128 random bits made once per browser profile and kept
// without expiry. Random rather than derived from the machine, so two people on one machine (or
// on identical machines) never share an account; clearing the storage forgets it, and the next
// sign-in then makes a new anonymous account.
import { read, write } from './expiringStore';

export const VISITOR_ID_KEY = 'ts:v:id';

const VISITOR_ID_PATTERN = /^[0-9a-f]{32}$/;

function randomId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

/** The stored visitor id, or a new one stored for next time (without storage: this load only). */
export async function getVisitorId(): Promise<string | undefined> {
  const stored = read(VISITOR_ID_KEY);
  if (stored && VISITOR_ID_PATTERN.test(stored)) return stored;
  const id = randomId();
  write(VISITOR_ID_KEY, id, -1);
  return id;
}
