#!/usr/bin/env bash
# Cost of serving each embedded asset; the spelling dictionaries' load time; start-up and idle memory of the shell against a bare
# WebKitGTK host, both launched through WebKitWebDriver.
# bench/shell/run.sh [BUILD_DIR]   (the build needs CORVINA_AUTOMATION=ON; default build-test)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-${CORVINA_BUILD_DIR:-build-test}}
build=$(realpath -m "$build")
if [[ -x $build/shell/corvina-decode-bench ]]; then "$build/shell/corvina-decode-bench"; fi
python3 bench/shell/spelling_load.py "$build"
mkdir -p "$build/bench"
gcc -O2 -o "$build/bench/bare_host" bench/shell/bare_host.c $(pkg-config --cflags --libs webkit2gtk-4.0 gtk+-3.0)
# The benchmark finds the programs, and the service port compiled into the page, in this folder.
export CORVINA_BUILD_DIR=$build
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1200x24" node bench/shell/first_paint.mjs
fi
exec node bench/shell/first_paint.mjs
