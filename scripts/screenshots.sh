#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the screenshots of the README on a private desktop (Xvfb and the
# window manager xfwm4, so the windows have their title bars):
# docs/main-dialog.png, docs/about-box.png and docs/message-box.png.
#
#   scripts/screenshots.sh [path/to/vantrell]     (default: build/default)
#
# The About box is opened the way a user does it: Shift+F10 opens the
# dialog's window menu (Alt+Space is the window manager's), "A" picks
# "&About Vantrell...". The message box is the refused count: 61 in the
# repeat box, then Enter.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
exe=${1:-$here/build/default/src/ui/vantrell}
out=$here/docs
[[ -x $exe ]] || { echo "screenshots: no program at $exe (cmake --preset default && cmake --build --preset default)" >&2; exit 1; }
for tool in Xvfb xfwm4 dbus-daemon xdotool xprop import; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
mkdir -p "$out"

# shellcheck source=xdesktop.sh
source "$here/scripts/xdesktop.sh"
app_pid=
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
  stop_desktop
}
trap cleanup EXIT
start_desktop wm || { echo "screenshots: no desktop" >&2; exit 1; }

window() { timeout 15 xdotool search --sync --onlyvisible --name "$1" | head -1; }
activate() { xdotool windowactivate --sync "$1" >/dev/null 2>&1; }
# The window with the window manager's frame around it.
shoot() {
  sleep 1   # let GTK and the window manager finish their first paint
  import -frame -window "$1" "$2"
}

"$exe" &
app_pid=$!

main=$(window '^Vantrell ')
# Active, as a user sees it: the Send button shows its focus ring.
activate "$main"
shoot "$main" "$out/main-dialog.png"

xdotool key shift+F10
sleep 0.5
xdotool key a
about=$(window '^About Vantrell$')
shoot "$about" "$out/about-box.png"
activate "$about"
xdotool key Escape

activate "$main"
xdotool key shift+Tab   # from Send back to the repeat box
xdotool key ctrl+a
xdotool type 61
xdotool key Return
box=$(window "^$(basename "$exe")\$")
shoot "$box" "$out/message-box.png"
activate "$box"
xdotool key Return

activate "$main"
xdotool key Escape
wait "$app_pid" 2>/dev/null || true
app_pid=
echo "screenshots: $out/main-dialog.png $out/about-box.png $out/message-box.png"
