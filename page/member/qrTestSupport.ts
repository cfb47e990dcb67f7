// Reads a QR code back from the SVG the page draws (the qrcode library's run-length path),
// so component tests can check what a phone would scan. Not part of the page build.
import jsQR from 'jsqr';

const SCALE = 4;
const QUIET = 4; // modules of white around the code, as a scanner expects

/** The dark modules of the code an SVG document draws, row by row. */
export function qrModules(svg: string): boolean[][] {
  const size = Number(/viewBox="0 0 (\d+) \d+"/.exec(svg)?.[1]);
  const path = /<path[^>]*stroke="#000000"[^>]*d="([^"]+)"/.exec(svg)?.[1];
  if (!size || !path) return [];
  const dark = Array.from({ length: size }, () => new Array<boolean>(size).fill(false));
  // Commands: "M x y" (absolute), "m dx dy" (relative), "h n" (a dark run of n modules).
  let x = 0;
  let y = 0;
  for (const [, command, a, b] of path.matchAll(/([MmHhVv])(-?[\d.]+)(?:\s+(-?[\d.]+))?/g)) {
    const first = Number(a);
    const second = Number(b ?? 0);
    if (command === 'M') [x, y] = [first, second];
    else if (command === 'm') [x, y] = [x + first, y + second];
    else if (command === 'h') {
      for (let i = 0; i < first; i++) dark[Math.floor(y)]![x + i] = true;
      x += first;
    } else throw new Error(`unexpected path command ${command}`);
  }
  return dark;
}

const LEVELS = ['M', 'L', 'H', 'Q'] as const;

/** The error correction level written in the code's format information (first copy). */
export function errorCorrectionLevel(dark: boolean[][]): (typeof LEVELS)[number] {
  const size = dark.length;
  const rows = [0, 1, 2, 3, 4, 5, 7, 8, ...Array.from({ length: 7 }, (_, i) => size - 7 + i)];
  let bits = 0;
  rows.forEach((row, i) => {
    if (dark[row]![8]) bits |= 1 << i;
  });
  return LEVELS[((bits ^ 0b101010000010010) >> 13) & 3]!;
}

/** Decodes the code drawn by an SVG document; null when nothing readable is there. */
export function decodeQrSvg(svg: string): string | null {
  const dark = qrModules(svg);
  const size = dark.length;
  if (size === 0) return null;
  const side = (size + 2 * QUIET) * SCALE;
  const pixels = new Uint8ClampedArray(side * side * 4).fill(255);
  for (let row = 0; row < size; row++) {
    for (let col = 0; col < size; col++) {
      if (!dark[row]![col]) continue;
      for (let dy = 0; dy < SCALE; dy++) {
        for (let dx = 0; dx < SCALE; dx++) {
          const at = (((row + QUIET) * SCALE + dy) * side + (col + QUIET) * SCALE + dx) * 4;
          pixels[at] = pixels[at + 1] = pixels[at + 2] = 0;
        }
      }
    }
  }
  return jsQR(pixels, side, side)?.data ?? null;
}

/** The SVG document inside an `<img>` whose source is an SVG data address. */
export function svgOfImage(image: HTMLImageElement): string {
  const source = image.getAttribute('src') ?? '';
  return decodeURIComponent(source.slice(source.indexOf(',') + 1));
}
