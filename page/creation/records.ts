// A creation app as the service sends it (the service calls apps "roles"), and the small rules
// the creation screens share about its fields and addresses.

export interface RoleRecord {
  /** Positive; compared by exact equality. */
  roid?: number;
  name?: string;
  intro?: string;
  prompt?: string;
  demo?: string | null;
  /** 1 public, 2 not public; absent or 0 counts as 1. */
  is_public?: number;
  is_owner?: boolean | number;
  is_favorite?: boolean | number;
  /** Comma-separated. */
  tags?: string | null;
  [field: string]: unknown;
}

export type RolesType = 'private' | 'favorite';

/** A flag is set when it is `true` or a non-zero number. */
export function isFlagSet(value: unknown): boolean {
  return value === true || (typeof value === 'number' && value !== 0 && !Number.isNaN(value));
}

/** A record names an app when its `roid` is present and not zero. */
export function hasRoid(role: RoleRecord | null | undefined): role is RoleRecord & { roid: number } {
  const roid = role?.roid;
  return roid !== undefined && roid !== null && (roid as unknown) !== '' && Number(roid) !== 0;
}

/** 2 only when the app says so; absent, 0 or anything else is public (1). */
export function publicValue(role: RoleRecord): 1 | 2 {
  return Number(role.is_public) === 2 ? 2 : 1;
}

/**
 * The app id in an address query: the leading base-10 digits of `roid`. A missing value, one
 * that does not begin with a digit, and 0 all mean no app (undefined).
 */
export function roidFromQuery(search: string): number | undefined {
  const value = new URLSearchParams(search).get('roid');
  const digits = value === null ? null : /^[0-9]+/.exec(value);
  if (!digits) return undefined;
  const roid = Number.parseInt(digits[0], 10);
  return roid === 0 || !Number.isSafeInteger(roid) ? undefined : roid;
}

/** The tag badges of a card: "# " + every piece between commas, untrimmed; "#😄" without tags. */
export function tagBadges(tags: unknown): string[] {
  if (typeof tags !== 'string' || tags === '') return ['#😄'];
  return tags.split(',').map((piece) => `# ${piece}`);
}

/** Lists arrive as arrays; a null (or anything else) counts as empty. */
export function roleList(data: unknown): RoleRecord[] {
  return Array.isArray(data) ? (data.filter((entry) => entry && typeof entry === 'object') as RoleRecord[]) : [];
}
