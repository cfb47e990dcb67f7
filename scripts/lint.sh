#!/usr/bin/env bash
# Every formatter check and linter: Prettier, ESLint, tsc (page, e2e, bench), clang-format
# and clang-tidy. Options: --ts or --cpp for one side, --fix to rewrite, --junit FILE.
set -uo pipefail
cd "$(dirname "$0")/.."
exec node scripts/lint.mjs "$@"
