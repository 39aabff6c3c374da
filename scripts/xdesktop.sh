# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by scripts that show the dialog: a private X desktop.
#
#   start_desktop [wm]    Xvfb on a free display (DISPLAY is exported);
#                         with "wm", also the window manager xfwm4 on a
#                         private D-Bus session, HOME in a folder of its own
#   stop_desktop          ends what start_desktop started
#
# xfwm4 honours the frame a window asks for (no minimise or maximise box)
# and draws a title bar, as a desktop does. Under it Alt+Space opens the
# window manager's menu; keys go to the window made active with
# `xdotool windowactivate --sync`.

desktop_pids=()
desktop_home=

start_desktop() {
  local fd display bus
  # -noreset: a client connecting as the last one leaves is not turned away
  # by the server's reset.
  exec {fd}< <(exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp -noreset 2>/dev/null)
  desktop_pids+=("$!")
  read -r -t 20 display <&"$fd" || { echo "Xvfb did not start" >&2; return 1; }
  exec {fd}<&-
  export DISPLAY=:$display NO_AT_BRIDGE=1
  [[ ${1:-} == wm ]] || return 0

  desktop_home=$(mktemp -d)
  exec {fd}< <(exec dbus-daemon --session --nofork --print-address 1 2>/dev/null)
  desktop_pids+=("$!")
  read -r -t 20 bus <&"$fd" || { echo "dbus-daemon did not start" >&2; return 1; }
  exec {fd}<&-
  HOME=$desktop_home XDG_CONFIG_HOME=$desktop_home DBUS_SESSION_BUS_ADDRESS=$bus \
    xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 &
  desktop_pids+=("$!")
  local _
  for _ in $(seq 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  echo "xfwm4 did not start" >&2
  return 1
}

stop_desktop() {
  local i
  for ((i = ${#desktop_pids[@]} - 1; i >= 0; i--)); do
    kill "${desktop_pids[i]}" 2>/dev/null || true
    wait "${desktop_pids[i]}" 2>/dev/null || true
  done
  desktop_pids=()
  [[ -n $desktop_home ]] && rm -rf "$desktop_home"
  desktop_home=
}
