#!/usr/bin/env bash
# Leak check: memory of the real shell before and after 100 questions in one run.
# bench/shell/leak.sh [BUILD_DIR]   (the build needs CORVINA_AUTOMATION=ON; default build-test)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-${CORVINA_BUILD_DIR:-build-test}}
build=$(realpath -m "$build")
# The page inside the shell calls the service at the port compiled in.
port=$(sed -n 's/^CORVINA_SERVICE_PORT:[A-Z]*=//p' "$build/CMakeCache.txt")
args=("$build/shell/corvina" "$build/service/corvina-service" "${port:-8420}")
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1200x24" node bench/shell/leak.mjs "${args[@]}"
fi
exec node bench/shell/leak.mjs "${args[@]}"
