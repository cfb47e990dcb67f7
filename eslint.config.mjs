// The linters live in tools/lint (their own package): see that folder.
export { default } from './tools/lint/eslint.config.mjs';
