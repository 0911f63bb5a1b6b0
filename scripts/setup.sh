#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages only.
# Idempotent: packages already present are left alone, and apt is not
# touched at all when nothing is missing.
set -euo pipefail

packages=(
  g++ cmake make ninja-build pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libboost-program-options1.81-dev
  libre2-dev libcurl4-openssl-dev googletest libgtest-dev
  # end-to-end tests: a real SOCKS5 upstream, real clients, network namespaces
  microsocks curl iproute2 util-linux python3 procps
  # the real-client end-to-end table: wget, Python requests, Node, headless Chromium
  wget python3-requests nodejs chromium-headless-shell
  # certificate tests: a self-signed server certificate
  openssl
  # fuzz targets (libFuzzer and the sanitizer runtimes come with clang)
  clang libclang-rt-dev
  # naming checks of changed files (.clang-tidy)
  clang-tidy
  # the web interface's browser tests: Debian's chromium driven by playwright-core from npm
  chromium
  # the Windows build and its tests under wine: the cross compiler, the flag
  # parser (both platforms), RE2's table generators and their Unicode data
  g++-mingw-w64-x86-64-posix wine wine64 libcli11-dev unicode-data python3-six perl unzip
)
# npm comes with some Node builds (which then conflict with Debian's npm package).
command -v npm >/dev/null || packages+=(npm)
# Extra groups, asked for by name: "bench" adds the peers and load tools.
for group in "$@"; do
  case "$group" in
    bench) packages+=(tinyproxy privoxy wrk linux-perf valgrind strace) ;;
    browser) packages+=(chromium nodejs npm) ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests' npm packages, from the lock file, when they are missing
# or the lock changed since the last install.
web_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/web"
if [ -f "$web_tests/package-lock.json" ] &&
  { [ ! -f "$web_tests/node_modules/.package-lock.json" ] ||
    [ "$web_tests/package-lock.json" -nt "$web_tests/node_modules/.package-lock.json" ]; }; then
  echo "setup: npm ci in tests/web"
  (cd "$web_tests" && npm ci --ignore-scripts --no-audit --no-fund)
fi

# RE2's source for the Windows build (Debian has no mingw build of RE2).
"$(dirname "$0")/fetch-re2.sh"
