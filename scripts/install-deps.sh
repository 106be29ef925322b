#!/usr/bin/env bash
# Installs every system package the build, the program and the test suites need
# on Debian 12, then the pinned npm packages. Safe to run again: only what is
# missing is installed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  # build
  build-essential cmake ninja-build pkg-config git ccache
  # the linker of the native trees (scripts/build.sh): the sanitized test
  # executables link in a fraction of GNU ld's time
  mold
  # native libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libsecret-1-dev libxss-dev libxtst-dev libx11-dev
  libcurl4-openssl-dev nlohmann-json3-dev libfmt-dev libssl-dev libargon2-dev libbrotli-dev
  libidn2-dev
  # language identification of chat messages
  libcld2-dev
  # the desktop's proxy settings (GIO's proxy resolver and its schemas)
  glib-networking gsettings-desktop-schemas
  # links handed to the default browser (xdg-open)
  xdg-utils
  # fonts of the pages' Chinese texts and of the emoji the page scripts show
  fonts-wqy-microhei fonts-noto-color-emoji
  # tests
  clang-19 libclang-rt-19-dev lld-19
  libgtest-dev libgmock-dev googletest libcpp-httplib-dev
  xvfb xauth dbus dbus-bin gnome-keyring tinyproxy dunst webkit2gtk-driver
  openssl ca-certificates procps psmisc curl
  # the program on a Wayland display (weston's headless compositor)
  weston
  # benchmarks: the page scripts' floor measured in MiniBrowser
  python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# tinyproxy's package starts a system-wide daemon; the tests start their own.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet tinyproxy 2>/dev/null; then
  systemctl stop tinyproxy || true
  systemctl disable tinyproxy >/dev/null 2>&1 || true
fi

cd "$here"
# npm ci rebuilds node_modules from nothing every time, so it runs only when
# node_modules was not made by it from this very lockfile and Node version
# (the stamp is written after a successful install).
if [ -f package-lock.json ]; then
  stamp=node_modules/.installed-from-lock
  want="$(sha256sum package-lock.json | cut -d' ' -f1) node $(node --version)"
  if [ "$(cat "$stamp" 2>/dev/null || true)" != "$want" ]; then
    npm ci --no-audit --no-fund --loglevel=error
    printf '%s\n' "$want" >"$stamp"
  fi
fi
