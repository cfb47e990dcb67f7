// Draws the page's pictures and the shell's bundle icons from the SVG sources here.
// Run by hand (node scripts/pictures/make-pictures.mjs) after changing a drawing; the
// outputs are committed. Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync, mkdtempSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import QRCode from 'qrcode';

const here = dirname(fileURLToPath(import.meta.url));
const repo = join(here, '..', '..');
const assets = join(repo, 'page', 'assets');
const icons = join(repo, 'shell', 'icons');
const logo = join(repo, 'page', 'public', 'corvina.svg');
const tmp = mkdtempSync(join(tmpdir(), 'pictures-'));

const convert = (...args) => execFileSync('convert', args, { stdio: 'inherit' });
// librsvg draws the gradients and text that ImageMagick's own SVG reader misses.
const svgToPng = (svg, size, out) => {
  const raw = join(tmp, 'raw.png');
  execFileSync('rsvg-convert', ['-w', String(size), '-h', String(size), '-o', raw, svg]);
  convert(raw, '-strip', `PNG32:${out}`);
};

svgToPng(logo, 180, join(assets, 'corvina.png'));
svgToPng(join(here, 'mac.svg'), 200, join(assets, 'mac.png'));
svgToPng(join(here, 'linux.svg'), 200, join(assets, 'linux.png'));

// Community QR pictures: our own addresses, drawn as QR codes on a white card.
async function qrJpeg(text, width, height, out) {
  const png = join(tmp, 'qr.png');
  await QRCode.toFile(png, text, { margin: 2, width: Math.min(width, height), errorCorrectionLevel: 'M' });
  convert(
    png,
    '-background',
    'white',
    '-gravity',
    'center',
    '-extent',
    `${width}x${height}`,
    '-strip',
    '-quality',
    '90',
    out,
  );
}
await qrJpeg('https://corvina.invalid/community/developer', 438, 435, join(assets, 'wx.jpg'));
await qrJpeg('https://corvina.invalid/community/group', 1500, 1500, join(assets, 'group.jpg'));

// Bundle icons: the first PNG of the list is the window icon's source.
svgToPng(logo, 32, join(icons, '32x32.png'));
svgToPng(logo, 128, join(icons, '128x128.png'));
svgToPng(logo, 256, join(icons, '128x128@2x.png'));
convert(join(icons, '32x32.png'), join(icons, '128x128.png'), join(icons, '128x128@2x.png'), join(icons, 'icon.ico'));

// The desktop menu's icons: the hicolor theme's usual sizes (the scalable one is the logo itself).
for (const size of [16, 22, 24, 32, 48, 64, 128, 256, 512]) {
  const folder = join(repo, 'packaging', 'icons', `${size}x${size}`);
  mkdirSync(folder, { recursive: true });
  svgToPng(logo, size, join(folder, 'com.corvina.desktop.png'));
}

// icon.icns: the 'icns' container with PNG payloads (ic07 = 128 px, ic08 = 256 px).
const entry = (type, data) => {
  const head = Buffer.alloc(8);
  head.write(type, 0, 'ascii');
  head.writeUInt32BE(data.length + 8, 4);
  return Buffer.concat([head, data]);
};
const body = Buffer.concat([
  entry('ic07', readFileSync(join(icons, '128x128.png'))),
  entry('ic08', readFileSync(join(icons, '128x128@2x.png'))),
]);
writeFileSync(join(icons, 'icon.icns'), entry('icns', body));
console.log('pictures written');
