#!/usr/bin/env bash
# Installs what is missing, builds the test build and runs every suite. Each suite
# writes JUnit XML into test-results/; the last line sums them all.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1

results=$PWD/test-results
rm -rf "$results"; mkdir -p "$results"
export CORVINA_BUILD_DIR=$PWD/build-test
status=0

echo "== lint (Prettier, ESLint, tsc, clang-format, clang-tidy)"
bash scripts/lint.sh --junit "$results/lint.xml" || status=1

echo "== build (automation on)"
bash scripts/build.sh "$CORVINA_BUILD_DIR" -DCORVINA_AUTOMATION=ON || { echo "0 passed, 1 failed"; exit 1; }

echo "== unit tests (C++)"
ctest --test-dir "$CORVINA_BUILD_DIR" --output-on-failure -j "$(nproc)" \
  --output-junit "$results/ctest.xml" || status=1

if command -v clang++ >/dev/null && [[ -f shell/fuzz/CMakeLists.txt ]]; then
  echo "== fuzzing (fixed number of executions)"
  CC=clang CXX=clang++ bash scripts/build.sh build-fuzz -DCORVINA_FUZZ=ON -DCORVINA_BUILD_SERVICE=OFF \
    && ctest --test-dir build-fuzz -L fuzz --output-on-failure --output-junit "$results/fuzz.xml" || status=1
fi

echo "== page tests (Vitest)"
npx vitest run --config page/vitest.config.ts --reporter=default --reporter=junit \
  --outputFile.junit="$results/page.xml" || status=1

echo "== end-to-end tests (service over HTTP, page in Chromium, shell under Xvfb)"
xvfb-run -a -s "-screen 0 1920x1200x24" \
  npx vitest run --config e2e/vitest.config.ts --reporter=default --reporter=junit \
  --outputFile.junit="$results/e2e.xml" || status=1

echo "== service contract tests on PostgreSQL (one cluster in a temporary folder for the run)"
CORVINA_SERVICE_ENGINE=postgresql npx vitest run --config e2e/vitest.config.ts e2e/service \
  --reporter=default --reporter=junit --outputFile.junit="$results/e2e-service-postgresql.xml" || status=1

echo "== Debian packages (build, lint, install, one question from the menu entry, remove)"
# The packages come from the release build (no automation), the one README's commands make;
# only what they hold is built here (`--target package` would build the tests and tools too).
if [[ $(id -u) -eq 0 ]]; then
  if cmake -S . -B build -G Ninja >/dev/null && cmake --build build --target corvina_package_contents \
    && (cd build && cpack >/dev/null); then
    CORVINA_PACKAGE_DIR=$PWD/build xvfb-run -a -s "-screen 0 1920x1200x24" \
      npx vitest run --config e2e/vitest.config.ts e2e/package --reporter=default --reporter=junit \
      --outputFile.junit="$results/package.xml" || status=1
  else
    echo '<testsuite name="packages"><testcase name="package build"><failure/></testcase></testsuite>' \
      >"$results/package-build.xml"
    status=1
  fi
else
  echo "skipped: installing packages needs root"
fi

echo "== sanitizers (AddressSanitizer + UndefinedBehaviorSanitizer: C++ unit tests, service HTTP contract tests)"
# A build of its own without the GUI program (build-asan): the pure cores of the shell and the
# bridge, the service and their tests. Any finding stops the program (halt_on_error) and fails.
if bash scripts/build.sh build-asan -DCORVINA_SANITIZE=ON -DCORVINA_SHELL_GUI=OFF; then
  (
    export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
    export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan-suppressions.txt
    s=0
    ctest --test-dir build-asan --output-on-failure -j "$(nproc)" --output-junit "$results/asan-ctest.xml" || s=1
    CORVINA_BUILD_DIR=$PWD/build-asan npx vitest run --config e2e/vitest.config.ts e2e/service \
      --reporter=default --reporter=junit --outputFile.junit="$results/asan-e2e-service.xml" || s=1
    exit $s
  ) || status=1
else
  echo '<testsuite name="sanitizers"><testcase name="sanitizer build"><failure/></testcase></testsuite>' \
    >"$results/asan-build.xml"
  status=1
fi

node scripts/sum-junit.mjs "$results" || status=1
exit $status
