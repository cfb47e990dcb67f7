#!/usr/bin/env bash
# Installs what is missing, builds, starts the local stand-in service and opens Corvina.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
service=build/service/corvina-service
pid=""
if [[ -x $service ]]; then
  "$service" --dev &
  pid=$!
  trap '[[ -n $pid ]] && kill $pid 2>/dev/null' EXIT
fi
build/shell/corvina
