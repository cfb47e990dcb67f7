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

// WebKit paints nothing of a page until it has loaded or shows a good deal of text, and the
// entry's module script counts into the load: the frame drawn in the entry page would only
// show together with the app. So the script is fetched at once (a module preload) but run only
// once the frame has been painted; a page drawing no frames (hidden) runs it after a moment.
// The entry page's comments are for its readers: whole-line comments of its scripts stay out.
function mountAfterFirstFrame(): Plugin {
  return {
    name: 'mount-after-first-frame',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const entry = /<script type="module" crossorigin src="([^"]+)"><\/script>/;
        const src = entry.exec(html)?.[1];
        if (!src) throw new Error('mount-after-first-frame: no entry script in index.html');
        const loader =
          `<link rel="modulepreload" crossorigin href="${src}">\n    <script>` +
          `addEventListener('load',function(){var started;function start(){if(started)return;started=1;` +
          `var s=document.createElement('script');s.type='module';s.crossOrigin='';s.src='${src}';` +
          `document.head.appendChild(s)}requestAnimationFrame(function(){setTimeout(start)});setTimeout(start,100)})` +
          `</script>`;
        return html
          .replace(entry, loader)
          .replace(/<script>[^]*?<\/script>/g, (script) => script.replace(/\n[ \t]*\/\/[^\n]*/g, ''));
      },
    },
  };
}

// Asset names carry an eight-hex-digit content hash ("index-0123abcd.js"), which the
// shell's asset table and the page's own references rely on.
export default defineConfig({
  root,
  publicDir: 'public',
  plugins: [preact(), tailwindcss(), katexWoff2Only(), mountAfterFirstFrame()],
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
