#!/usr/bin/env bash
# Builds the two Debian packages into build/: installs what is missing, builds the release
# build (no automation) and runs CPack through `cmake --build build --target package`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
cmake --build build --target package
ls -l build/corvina_*.deb build/corvina-service_*.deb
