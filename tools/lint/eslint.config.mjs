// ESLint for page/, e2e/ and bench/. The root eslint.config.mjs re-exports this file, so
// that the plugins below resolve from tools/lint/node_modules.
import { fileURLToPath } from 'node:url';
import js from '@eslint/js';
import globals from 'globals';
import tseslint from 'typescript-eslint';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';

const root = fileURLToPath(new URL('../..', import.meta.url));
const features = ['chat', 'creation', 'member'];

// Dependencies point one way: foundation → shared → features → main.tsx. The foundation
// (frame, state, service client, primitives) imports nothing above it; page/shared holds the
// feature-grade parts more than one feature shows (the Markdown view, the model switch) and
// imports no feature; a feature imports no other feature; only the page's entry, main.tsx,
// knows every feature.
const layerZones = [
  {
    target: ['page/foundation', 'page/testing'],
    from: ['page/shared', ...features.map((f) => `page/${f}`), 'page/main.tsx'],
    message: 'The foundation stands under every feature: hand it what it needs from page/main.tsx.',
  },
  {
    target: 'page/shared',
    from: [...features.map((f) => `page/${f}`), 'page/main.tsx'],
    message: 'page/shared stands under the features: it imports only the foundation.',
  },
  ...features.flatMap((target) =>
    features
      .filter((from) => from !== target)
      .map((from) => ({
        target: `page/${target}`,
        from: `page/${from}`,
        message: 'Features do not import each other; share through page/shared or wire them in page/main.tsx.',
      })),
  ),
  {
    target: features.map((f) => `page/${f}`),
    from: 'page/main.tsx',
    message: 'Only the page entry knows every feature; features never import it.',
  },
];

export default tseslint.config(
  {
    ignores: [
      '**/node_modules/**',
      'dist/**',
      'build*/**',
      'test-results/**',
      'page/shared/markdown/grammarNames.ts',
      'shell/**',
      'service/**',
    ],
  },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx,mjs,js}'],
    plugins: { 'import-x': importX },
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
      globals: { ...globals.browser, ...globals.node },
    },
    settings: {
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.mjs', '.js', '.json'] })],
    },
    rules: {
      'import-x/no-restricted-paths': ['error', { basePath: root, zones: layerZones }],
      // tsc reports undefined names itself, with the real lib and types.
      'no-undef': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    // Tests and benchmarks read untyped JSON from the service and the browser.
    files: ['e2e/**', 'bench/**'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
);
