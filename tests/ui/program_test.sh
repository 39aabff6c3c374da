#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program on a private desktop (Xvfb and the window manager
# xfwm4), driven with real key presses:
#  - without a display it says so on stderr and exits non-zero;
#  - `seatalk-sender --foo bar` (a renamed copy) starts normally: arguments
#    are ignored;
#  - the window manager offers no minimise, maximise or resize: the frame's
#    Motif hints ask for none and _NET_WM_ALLOWED_ACTIONS has none;
#  - F1 with no help for that name shows "Failed to launch help." in a box
#    captioned with the executable's name, and the program goes on;
#  - the window menu opens on a right click on the background, on Shift+F10
#    and on the Menu key, and its "&About Vantrell..." opens the About box;
#  - Load's chooser (GTK's), cancelled and then confirmed, writes nothing:
#    HOME starts empty and stays empty, with no session bus and no
#    XDG_RUNTIME_DIR, where GLib would make a runtime folder of its own;
#  - Esc ends the process, with status 0;
#  - installed (`cmake --install`), F1 hands the desktop's opener the help
#    page at the main dialog's topic, and in the About box at the About
#    box's topic; an opener that fails brings "Failed to launch help.";
#  - SIGTERM, SIGINT, SIGHUP and SIGQUIT end it with 128 + the signal, also
#    with the About box or the window menu open.
# The opener is a stand-in on PATH that records what it was asked to open.
#
#   program_test.sh path/to/vantrell path/to/build-dir
set -euo pipefail

exe=$1
build=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/xdesktop.sh
source "$here/scripts/xdesktop.sh"
work=$(mktemp -d)
app_pid=
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
  stop_desktop
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# --- no display ---------------------------------------------------------
status=0
DISPLAY=:9999 "$exe" 2>"$work/err" || status=$?
[[ $status -ne 0 ]] || fail "no display, yet exit status 0"
grep -q 'cannot open the display :9999' "$work/err" || fail "no display, and stderr said: $(cat "$work/err")"

start_desktop wm || fail "no desktop"
mkdir -p "$work/home" "$work/bin" "$work/opener"
cat >"$work/opener/xdg-open" <<EOF
#!/bin/sh
echo "\$*" >>"$work/opened"
exit \${OPENER_STATUS:-0}
EOF
chmod +x "$work/opener/xdg-open"
export PATH=$work/opener:$PATH HOME=$work/home
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS

# Waits for a visible window named $1 (a pattern); prints its id.
window() { timeout 20 xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -1; }
gone() {
  local _
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}
activate() { xdotool windowactivate --sync "$1" >/dev/null 2>&1 || fail "could not activate window $1"; }
ended() { timeout 20 tail --pid="$app_pid" -f /dev/null; }
opened() { [[ -f $work/opened ]] && cat "$work/opened" || true; }

# Presses keys in the box captioned $1 after F1, and checks the program
# goes on.
expect_help_failed() {
  local box
  box=$(window "^$1\$")
  [[ -n $box ]] || fail "no message box captioned $1 after F1"
  activate "$box"
  xdotool key Return
  gone "^$1\$" || fail "the box captioned $1 did not close"
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended after the help message"
}

# Opens the About box from the main dialog with the keys or clicks in $@.
open_about() {
  activate "$main"
  "$@"
  sleep 0.3
  xdotool key a
  about=$(window '^About Vantrell$')
  [[ -n $about ]] || fail "no About box after: $*"
}

close_about() {
  activate "$about"
  xdotool key Escape
  gone '^About Vantrell$' || fail "Esc did not close the About box"
}

# --- a renamed copy, without help ----------------------------------------
cp "$exe" "$work/bin/seatalk-sender"
"$work/bin/seatalk-sender" --foo bar &
app_pid=$!
main=$(window '^Vantrell ')
[[ -n $main ]] || fail "the main dialog did not appear"

actions=$(xprop -id "$main" _NET_WM_ALLOWED_ACTIONS)
for action in CLOSE MOVE; do
  [[ $actions == *_NET_WM_ACTION_$action* ]] || fail "the window manager offers no $action: $actions"
done
for action in MINIMIZE MAXIMIZE_HORZ MAXIMIZE_VERT RESIZE; do
  [[ $actions != *_NET_WM_ACTION_$action* ]] || fail "the window manager offers $action: $actions"
done
# _MOTIF_WM_HINTS: flags, functions, decorations. Functions: resize 0x2,
# minimise 0x8, maximise 0x10; decorations: resize handle 0x4, minimise
# 0x20, maximise 0x40.
read -r _ functions decorations _ < <(xprop -id "$main" _MOTIF_WM_HINTS | sed 's/.*= //; s/,/ /g')
(( (functions & 0x1A) == 0 )) || fail "the frame asks for resize, minimise or maximise: functions $functions"
(( (decorations & 0x64) == 0 )) || fail "the frame asks for their boxes: decorations $decorations"

activate "$main"
xdotool key F1
expect_help_failed seatalk-sender
[[ -z $(opened) ]] || fail "the opener was asked for a help file that does not exist: $(opened)"

# The dialog's top-left corner is background, outside every control.
for way in "xdotool mousemove --window $main 3 3 click 3" "xdotool key shift+F10" "xdotool key Menu"; do
  # shellcheck disable=SC2086
  open_about $way
  close_about
done

# Load (the third tab stop), cancelled; then Load again and a script named
# in the chooser's location entry.
mkdir -p "$work/scripts"
echo "86 21 01 FE" >"$work/scripts/keystroke.id"
activate "$main"
xdotool key Tab Tab Return
chooser=$(window '^Open$')
[[ -n $chooser ]] || fail "Load opened no chooser"
activate "$chooser"
xdotool key Escape
gone '^Open$' || fail "Esc did not cancel the chooser"
activate "$main"
xdotool key Return
chooser=$(window '^Open$')
[[ -n $chooser ]] || fail "Load opened no chooser the second time"
activate "$chooser"
xdotool key ctrl+l
xdotool type --delay 20 "$work/scripts/keystroke.id"
xdotool key Return
gone '^Open$' || fail "the chooser did not take $work/scripts/keystroke.id"

activate "$main"
xdotool key Escape
status=0
ended || fail "Esc did not end the program"
wait "$app_pid" || status=$?
app_pid=
[[ $status -eq 0 ]] || fail "exit status $status after Esc"
written=$(cd "$work/home" && find . -mindepth 1 | head -5)
[[ -z $written ]] || fail "the run wrote into HOME: $written"

# --- installed, with its help --------------------------------------------
cmake --install "$build" --prefix "$work/prefix" >/dev/null
mkdir -p "$work/prefix/bin"
cp "$exe" "$work/prefix/bin/vantrell"
[[ -f $work/prefix/share/vantrell/help/vantrell.html ]] || fail "cmake --install put no help in share/vantrell/help"

start() {
  env "$@" "$work/prefix/bin/vantrell" &
  app_pid=$!
  main=$(window '^Vantrell ')
  [[ -n $main ]] || fail "the installed dialog did not appear"
}
finish_with() {
  local expected=$1 status=0
  ended || fail "the program did not end ($2)"
  wait "$app_pid" || status=$?
  app_pid=
  [[ $status -eq $expected ]] || fail "exit status $status, not $expected ($2)"
}

start
activate "$main"
xdotool key F1
open_about xdotool key shift+F10
xdotool key F1
close_about
help=$work/prefix/bin/../share/vantrell/help/vantrell.html
expected="file://$help#topic-0x20066
file://$help#topic-0x20064"
for _ in $(seq 100); do [[ $(opened) == "$expected" ]] && break; sleep 0.1; done
[[ $(opened) == "$expected" ]] || fail "the opener was asked for: $(opened)"
kill -TERM "$app_pid"
finish_with 143 "SIGTERM with the dialog idle"

start OPENER_STATUS=4
activate "$main"
xdotool key F1
expect_help_failed vantrell
kill -INT "$app_pid"
finish_with 130 "SIGINT after the help failed"

start
open_about xdotool key shift+F10
kill -TERM "$app_pid"
finish_with 143 "SIGTERM with the About box open"

start
activate "$main"
xdotool mousemove --window "$main" 3 3 click 3
sleep 0.3
kill -HUP "$app_pid"
finish_with 129 "SIGHUP with the window menu open"

# A shell's background job starts with SIGQUIT ignored; the program takes it
# all the same.
start
activate "$main"
kill -QUIT "$app_pid"
finish_with 131 "SIGQUIT with the dialog idle"

echo "program_test: passed"
