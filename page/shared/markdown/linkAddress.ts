const allowedSchemes = new Set(['http', 'https', 'mailto', 'tel']);

/** What an inert link points to: following it does nothing. */
export const inertLinkAddress = 'javascript:void(0)';

/**
 * Keeps a link's address when it is relative or uses http, https, mailto or tel; any other
 * address (javascript:, data:, ftp: ...) is made inert.
 */
export function safeLinkAddress(address: string): string {
  const colon = address.indexOf(':');
  if (colon < 0) return address;
  if (address.startsWith('#') || address.startsWith('/')) return address;
  const question = address.indexOf('?');
  const hash = address.indexOf('#');
  if ((question >= 0 && question < colon) || (hash >= 0 && hash < colon)) return address;
  return allowedSchemes.has(address.slice(0, colon).toLowerCase()) ? address : inertLinkAddress;
}
