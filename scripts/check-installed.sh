#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the installed Debian packages as a user meets them, from /usr/bin
# and the desktop's menu, and that removing them leaves nothing behind.
#
#   scripts/check-installed.sh installed   after apt-get install of both packages
#   scripts/check-installed.sh removed     after apt-get remove of both
#
# The dialog runs under a private Xvfb and is ended with Esc, once started
# as /usr/bin/vantrell and once through its menu entry (gtk-launch).
set -euo pipefail

app_id=org.example.vantrell
files=(
  /usr/bin/vantrell-send
  /usr/share/man/man1/vantrell-send.1.gz
  /usr/share/bash-completion/completions/vantrell-send
  /usr/bin/vantrell-gateway
  /usr/share/man/man1/vantrell-gateway.1.gz
  /usr/share/bash-completion/completions/vantrell-gateway
  /usr/share/doc/vantrell-send/examples/keystroke.ray
  /lib/systemd/system/vantrell-gateway@.service
  /usr/bin/vantrell
  /usr/share/man/man1/vantrell.1.gz
  /usr/share/applications/$app_id.desktop
  /usr/share/metainfo/$app_id.metainfo.xml
  /usr/share/icons/hicolor/48x48/apps/$app_id.png
  /usr/share/icons/hicolor/scalable/apps/$app_id.svg
)
# Configuration a person may have edited: dpkg keeps it on remove, and
# takes it away on purge.
conffiles=(
  /etc/default/vantrell-gateway
)
fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits up to 20 s for a visible window named like $1; prints its id.
find_window() {
  local id
  id=$(timeout 20 xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -1) || true
  [[ -n $id ]] && echo "$id"
}

# Presses Esc in window $1 and waits until no window named like $2 is left.
escape_closes() {
  xdotool windowfocus --sync "$1" 2>/dev/null
  xdotool key Escape
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "$2" >/dev/null 2>&1 || return 0
    sleep 0.2
  done
  return 1
}

check_installed() {
  for file in "${files[@]}" "${conffiles[@]}"; do
    [[ -e $file ]] || fail "$file is not installed"
  done

  local version
  version=$(/usr/bin/vantrell-send --version) || fail "vantrell-send --version failed"
  # The first line names the program and the packaged version.
  [[ $(head -1 <<<"$version") == vantrell-send*" $(dpkg-query -W -f='${Version}' vantrell-send)" ]] ||
    fail "vantrell-send --version says: $version"
  echo "installed: $(head -1 <<<"$version")"
  version=$(/usr/bin/vantrell-gateway --version) || fail "vantrell-gateway --version failed"
  [[ $(head -1 <<<"$version") == vantrell-gateway*" $(dpkg-query -W -f='${Version}' vantrell-send)" ]] ||
    fail "vantrell-gateway --version says: $version"
  man -w vantrell-send >/dev/null || fail "man does not find vantrell-send"
  man -w vantrell-gateway >/dev/null || fail "man does not find vantrell-gateway"
  man -w vantrell >/dev/null || fail "man does not find vantrell"

  # The service as systemd reads it from where the package put it: an
  # instance for a USB adapter's by-id name, with the installed program
  # and manual page. Installed, never enabled: a template names no port.
  local instance
  instance=$(systemd-escape --template=vantrell-gateway@.service serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0)
  systemd-analyze verify "$instance" || fail "systemd-analyze verify $instance failed"
  if find /etc/systemd/system -name 'vantrell-gateway@*' 2>/dev/null | grep -q .; then
    fail "the package enabled vantrell-gateway@.service"
  fi
  echo "installed: $instance verifies, and no instance is enabled"

  # The headless package must not pull in a desktop.
  local depends
  depends=$(dpkg-query -W -f='${Depends}' vantrell-send)
  if grep -qiE 'wx|gtk|x11' <<<"$depends"; then fail "vantrell-send depends on a GUI library: $depends"; fi

  # In the menu with its icon: the entry validates, and the icon theme's
  # cache (rebuilt by dpkg's trigger) knows the icon.
  desktop-file-validate "/usr/share/applications/$app_id.desktop" || fail "the installed desktop entry does not validate"
  if [[ -e /usr/share/icons/hicolor/icon-theme.cache ]]; then
    grep -q "$app_id" /usr/share/icons/hicolor/icon-theme.cache || fail "the hicolor icon cache does not list $app_id"
  fi

  local xvfb_pid app_pid= display status
  # -noreset: Xvfb otherwise resets whenever its last client leaves, and
  # turns away a client that connects meanwhile. gtk-launch is a client
  # that leaves just as the dialog it started connects: 1 run in 14 lost
  # the dialog to that ("cannot open the display").
  exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp -noreset 2>/dev/null)
  xvfb_pid=$!
  # shellcheck disable=SC2064
  trap "kill $xvfb_pid 2>/dev/null || true" EXIT
  read -r -t 20 display <&3 || fail "Xvfb did not start"
  export DISPLAY=:$display NO_AT_BRIDGE=1

  /usr/bin/vantrell &
  app_pid=$!
  local main
  main=$(find_window '^Vantrell ') || { kill "$app_pid" 2>/dev/null; fail "/usr/bin/vantrell showed no dialog"; }
  escape_closes "$main" '^Vantrell ' || { kill "$app_pid" 2>/dev/null; fail "Esc did not close the dialog"; }
  status=0
  wait "$app_pid" || status=$?
  [[ $status -eq 0 ]] || fail "/usr/bin/vantrell ended with status $status"
  echo "installed: /usr/bin/vantrell started under Xvfb, Esc ended it with status 0"

  # The menu entry, as a desktop starts it: by its id, through Exec.
  gtk-launch "$app_id" >/dev/null 2>&1 || fail "gtk-launch $app_id failed"
  main=$(find_window '^Vantrell ') || fail "the menu entry started no dialog"
  escape_closes "$main" '^Vantrell ' || fail "Esc did not close the dialog started from the menu"
  echo "installed: the menu entry $app_id starts the dialog"
}

check_removed() {
  local pkg state
  for pkg in vantrell vantrell-send; do
    state=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ $state != *" installed" ]] || fail "$pkg is still installed"
  done
  for file in "${files[@]}"; do
    [[ ! -e $file ]] || fail "$file is still there after removal"
  done
  if [[ -e /usr/share/icons/hicolor/icon-theme.cache ]] && grep -q "$app_id" /usr/share/icons/hicolor/icon-theme.cache; then
    fail "the hicolor icon cache still lists $app_id"
  fi
  echo "removed: no file of vantrell or vantrell-send is left"
}

case ${1:-} in
  installed) check_installed ;;
  removed) check_removed ;;
  *) echo "usage: scripts/check-installed.sh installed|removed" >&2; exit 2 ;;
esac
