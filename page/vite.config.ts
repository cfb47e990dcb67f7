import { defineConfig, type Plugin } from 'vite';
import preact from '@preact/preset-vite';
import tailwindcss from '@tailwindcss/vite';
import { fileURLToPath } from 'node:url';
import { takeProgramVersion } from './programVersion';

const root = fileURLToPath(new URL('.', import.meta.url));
takeProgramVersion();

// KaTeX's style sheet names every font three times (woff2, woff, ttf); WebKitGTK and Chromium
// both read woff2, so only those go into the build (and into the shell's asset table).
function katexWoff2Only(): Plugin {
  return {
    name: 'katex-woff2-only',
    enforce: 'pre',
    transform(code, id) {
      if (!/[\\/]katex[\\/]dist[\\/]katex(\.min)?\.css$/.test(id.split('?')[0])) return null;
      return code.replace(/,\s*url\([^)]*\.(?:woff|ttf)\)\s*format\(["'](?:woff|truetype)["']\)/g, '');
    },
  };
}

// Asset names carry an eight-hex-digit content hash ("index-0123abcd.js"), which the
// shell's asset table and the page's own references rely on.
export default defineConfig({
  root,
  publicDir: 'public',
  plugins: [preact(), tailwindcss(), katexWoff2Only()],
  envPrefix: 'VITE_',
  build: {
    outDir: fileURLToPath(new URL('../dist', import.meta.url)),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        hashCharacters: 'hex',
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
      },
    },
  },
  server: { port: 1420, strictPort: true },
});
