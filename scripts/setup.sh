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
  # gpsd reads the gateway's standard sentences in the tests, an instance of
  # the tests' own on a port of their own (see quiet_system_gpsd)
  gpsd
  # what the install tests read the installed files with, and gtk-launch
  # for starting the dialog from its menu entry once packaged
  desktop-file-utils appstream mandoc groff-base bash-completion librsvg2-bin libgtk-3-bin
  # systemd-analyze, which verifies the gateway's service unit (no systemd
  # needs to run for that)
  systemd
)

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  SUDO=(sudo)
fi

# gpsd is installed as a test peer only. The system's own gpsd must not
# start: not at boot or on its socket (port 2947), and not for a USB serial
# adapter plugged in (USBAUTO), which on a boat computer may well be the
# SeaTalk interface. Safe to run again: it changes only what is still on.
quiet_system_gpsd() {
  [[ -f /etc/default/gpsd ]] || return 0
  if grep -q '^USBAUTO="true"' /etc/default/gpsd; then
    "${SUDO[@]}" sed -i 's/^USBAUTO="true"/USBAUTO="false"/' /etc/default/gpsd
  fi
  if [[ -d /run/systemd/system ]] && command -v systemctl >/dev/null; then
    if systemctl is-enabled --quiet gpsd.socket 2>/dev/null || systemctl is-active --quiet gpsd.service 2>/dev/null; then
      "${SUDO[@]}" systemctl disable --now gpsd.socket gpsd.service
    fi
  elif [[ -L /etc/systemd/system/sockets.target.wants/gpsd.socket ]]; then
    "${SUDO[@]}" rm -f /etc/systemd/system/sockets.target.wants/gpsd.socket
  fi
}

# Installed for this machine's architecture: a machine that cross-builds
# the packages (scripts/package.sh --arch) has the same -dev packages for
# another one beside them, which dpkg-query lists too.
native=$(dpkg --print-architecture)
missing=()
for pkg in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Architecture} ${Status}\n' "$pkg" 2>/dev/null |
    grep -qE "^($native|all) install ok installed$" || missing+=("$pkg")
done
# Node.js and npm run the test peers (scripts/setup-peers.sh). Debian's are
# installed only where there are none: a Node.js from elsewhere (NodeSource's
# nodejs brings its own npm, and conflicts with Debian's) stays as it is.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]} == 0)); then
  quiet_system_gpsd
  echo "setup: all ${#PACKAGES[@]} packages present, and Node.js"
  exit 0
fi

if ((${#SUDO[@]} > 0)); then
  command -v sudo >/dev/null || { echo "setup: run as root or install sudo" >&2; exit 1; }
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
quiet_system_gpsd
