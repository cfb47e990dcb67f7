import { configDefaults, defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';

// End-to-end suites start real programs (the service, Chromium, the shell under Xvfb);
// on a two-core machine they run one file at a time.
export default defineConfig({
  root: fileURLToPath(new URL('..', import.meta.url)),
  test: {
    environment: 'node',
    include: ['e2e/**/*.test.ts'],
    // The package test installs into the system; scripts/test.sh runs it on its own, after
    // building the packages.
    exclude: [...configDefaults.exclude, ...(process.env.CORVINA_PACKAGE_DIR ? [] : ['e2e/package/**'])],
    fileParallelism: false,
    // CORVINA_SERVICE_ENGINE=postgresql: one PostgreSQL cluster for the run, the services on it.
    globalSetup: ['e2e/postgresSetup.ts'],
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
