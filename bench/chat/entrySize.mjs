// The Brotli bytes the entry page needs before its first render: the page itself, its scripts, the
// modules it preloads and its style sheets (quality 11, as the shell's asset table is built).
// Chunks behind dynamic imports are not counted: they load on demand. Shared by the chat
// benchmark, which prints the figure, and the test that holds it to its budget.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

/** @param {Uint8Array} bytes */
export function brotliSize(bytes) {
  return brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
}

/**
 * Each file the entry page of the build in `dist` loads before its first render, with its
 * Brotli size, and their sum.
 * @param {string} dist
 * @returns {{ rows: [string, number][], total: number }}
 */
export function entryPageSize(dist) {
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const refs = [...html.matchAll(/<(?:script[^>]*src|link[^>]*href)="([^"]+)"/g)]
    .map((match) => match[1] ?? '')
    .filter((ref) => /\.(js|css)$/.test(ref));
  /** @type {[string, number][]} */
  const rows = [['index.html', brotliSize(readFileSync(join(dist, 'index.html')))]];
  for (const ref of refs) rows.push([ref, brotliSize(readFileSync(join(dist, ref)))]);
  return { rows, total: rows.reduce((sum, [, size]) => sum + size, 0) };
}
