import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';
import { fileURLToPath } from 'node:url';
import { takeProgramVersion } from './programVersion';

takeProgramVersion();

export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  plugins: [preact()],
  test: {
    environment: 'jsdom',
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['**/node_modules/**'],
    restoreMocks: true,
    // MSW, matchMedia, storage and the fake EventSource for every test file.
    setupFiles: ['./testing/setup.ts'],
    // Bundled so that its "react" imports take the preact/compat alias instead of the
    // React copy npm installs as a peer.
    server: { deps: { inline: ['react-markdown', 'react-hot-toast'] } },
  },
});
