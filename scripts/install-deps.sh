#!/usr/bin/env bash
# Installs what is missing on a Debian 12 machine: the Debian packages the build
# and the tests need, and the page's npm packages. Safe to run again.
# fonts-wqy-microhei: every label of the page is Chinese, and a fresh Debian has no font for
# it (the packages accept fonts-noto-cjk too, the larger and nicer one).
# hunspell-en-us: the American English dictionary the shell's spell checking falls back to
# (WebKitGTK reads the system's dictionaries through enchant).
# dbus, systemd: dbus-run-session and systemd-socket-activate for the one-instance and
# socket-activation tests; the rest checks and lints the Debian packages. postgresql-15: the
# service's contract tests run a second time on a PostgreSQL cluster of their own (libpq-dev
# builds the service's PostgreSQL engine). nginx: the load balancer in front of several service
# instances, started by the tests in a folder of their own. poppler-utils: pdftotext reads an
# exported PDF back. weston: a headless Wayland compositor for the tests of the shell under
# Wayland. at-spi2-core, gir1.2-atspi-2.0, python3-gi: the accessibility bus and the reader that
# walks the shell's accessibility tree as a screen reader would.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libwebkit2gtk-4.0-dev libgtk-3-dev libbrotli-dev nlohmann-json3-dev
  libsqlite3-dev libevent-dev libcurl4-openssl-dev libssl-dev libpq-dev
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev clang-format clang-tidy
  xvfb xauth x11-utils xdotool xclip webkit2gtk-driver chromium imagemagick poppler-utils
  fonts-noto-color-emoji
  fonts-wqy-microhei
  hunspell-en-us
  weston at-spi2-core gir1.2-atspi-2.0 python3-gi
  dbus systemd adduser desktop-file-utils appstream lintian sqlite3
  postgresql-15 nginx
  nodejs npm
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from outside Debian (as on our build machines); then keep it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  echo "Installing Debian packages: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Vite 8 needs Node.js 20.19 or later; Debian 12's own nodejs package is 18.
if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'; then
  echo "Corvina's page build needs Node.js 20.19 or later (found $(node --version 2>/dev/null || echo none))." >&2
  echo "Install a current Node.js (for example the NodeSource packages for Debian) and run this again." >&2
  exit 1
fi

if [[ ! -d node_modules ]] || ! npm ls --silent >/dev/null 2>&1; then
  npm ci --no-audit --no-fund
fi
# The linters are a package of their own (see tools/lint/package.json).
if [[ ! -d tools/lint/node_modules ]] || ! npm ls --prefix tools/lint --silent >/dev/null 2>&1; then
  npm ci --prefix tools/lint --no-audit --no-fund
fi
