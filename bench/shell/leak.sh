#!/usr/bin/env bash
# Leak check: memory of the real shell before and after 100 questions in one run.
# bench/shell/leak.sh [BUILD_DIR]   (the build needs CORVINA_AUTOMATION=ON; default build-test)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-${CORVINA_BUILD_DIR:-build-test}}
build=$(realpath -m "$build")
# The benchmark finds the programs, and the service port compiled into the page, in this folder.
export CORVINA_BUILD_DIR=$build
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1200x24" node bench/shell/leak.mjs
fi
exec node bench/shell/leak.mjs
