#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs everything Vantrell needs to build, run and test on Debian 12.
# Safe to run again: when every package is there it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev
  libwxgtk3.2-dev libx11-dev
  xvfb xauth xdotool x11-utils imagemagick
  xfwm4 dbus-daemon
  util-linux procps
  clang libclang-rt-14-dev
  tio picocom minicom
  # what the install tests read the installed files with, and gtk-launch
  # for starting the dialog from its menu entry once packaged
  desktop-file-utils appstream mandoc groff-base bash-completion librsvg2-bin libgtk-3-bin
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
# Node.js and npm run the test peers (scripts/setup-peers.sh). Debian's are
# installed only where there are none: a Node.js from elsewhere (NodeSource's
# nodejs brings its own npm, and conflicts with Debian's) stays as it is.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]} == 0)); then
  echo "setup: all ${#PACKAGES[@]} packages present, and Node.js"
  exit 0
fi

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "setup: run as root or install sudo" >&2; exit 1; }
  SUDO=(sudo)
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
