#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The installed data files, read by the Debian tools that read them in
# use. Each check passes only when its tool says nothing at all: not an
# error, not a warning, not a hint.
#
#   check.sh desktop FILE              desktop-file-validate
#   check.sh metainfo FILE             appstreamcli validate, pedantic
#   check.sh man FILE...               mandoc -Tlint and groff -man -ww -z
#   check.sh icons RES_DIR             the committed PNGs are what
#                                      scripts/icons.sh renders now
#   check.sh versions VERSION SRC_DIR  every place that names the release
#                                      names this one
#   check.sh unit UNIT PROGRAM MAN_DIR systemd-analyze verify on instances of
#                                      the template unit (a tty, a by-id name),
#                                      its ExecStart run by the built PROGRAM,
#                                      and the sandboxing's exposure score
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null || fail "$1 missing (scripts/setup.sh installs it)"; }
quiet() {  # quiet WHAT COMMAND...: the command succeeds and prints nothing
  local what=$1 out status=0
  shift
  out=$("$@" 2>&1) || status=$?
  [[ $status -eq 0 && -z $out ]] || fail "$what (exit $status):"$'\n'"$out"
}

what=$1
shift
case $what in
  desktop)
    need desktop-file-validate
    quiet "desktop-file-validate $1" desktop-file-validate "$1"
    ;;
  metainfo)
    need appstreamcli
    out=$(appstreamcli validate --no-net --pedantic --no-color "$1" 2>&1) || fail "appstreamcli: $out"
    # Success still lists issues by their letter (E, W, I, P); none may be left.
    if grep -E '^[EWIP]: ' <<<"$out"; then fail "appstreamcli reported the issues above for $1"; fi
    ;;
  man)
    need mandoc
    need groff
    for page in "$@"; do
      quiet "mandoc -Tlint $page" mandoc -Tlint "$page"
      quiet "groff -man -ww -z $page" groff -man -ww -z "$page"
    done
    ;;
  icons)
    need compare
    res=$1
    fresh=$(mktemp -d)
    trap 'rm -rf "$fresh"' EXIT
    bash "$res/../../scripts/icons.sh" "$fresh" >/dev/null
    for png in "$fresh"/*.png; do
      name=$(basename "$png")
      [[ -e $res/icons/$name ]] || fail "$name is rendered but not committed in $res/icons"
      differ=$(compare -metric AE "$png" "$res/icons/$name" null: 2>&1) || true
      [[ $differ == 0 ]] || fail "$res/icons/$name differs from its source by $differ pixels: run scripts/icons.sh"
    done
    ;;
  unit)
    need systemd-analyze
    need systemd-escape
    unit=$1 program=$2 mandir=$3
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT
    template=$dir/$(basename "$unit")
    # The unit names the installed program; here the built one stands in.
    sed "s|^ExecStart=[^ ]*/vantrell-gateway |ExecStart=$program |" "$unit" >"$template"
    grep -q "^ExecStart=$program " "$template" || fail "$unit has no ExecStart running vantrell-gateway"
    # Documentation= names the manual page, which verify looks up.
    man_dirs=$(mktemp -d)
    mkdir "$man_dirs/man1"
    cp "$mandir"/*.1 "$man_dirs/man1/"
    for device in ttyUSB0 serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0; do
      instance=$dir/$(systemd-escape --template="$(basename "$unit")" "$device")
      ln -s "$(basename "$template")" "$instance"
      MANPATH=$man_dirs quiet "systemd-analyze verify $(basename "$instance")" systemd-analyze verify "$instance"
      # 0 is a unit locked down entirely, 10 one with no sandbox at all;
      # the service stays at 2 or below.
      out=$(MANPATH=$man_dirs systemd-analyze security --offline=yes --threshold=20 --no-pager "$instance" 2>&1) ||
        fail "systemd-analyze security rates $(basename "$instance") above 2.0:"$'\n'"$(tail -3 <<<"$out")"
    done
    rm -rf "$man_dirs"
    ;;
  versions)
    version=$1 src=$2
    changelog=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$src/debian/changelog")
    release=$(grep -o '<release version="[^"]*"' "$src/src/res/org.example.vantrell.metainfo.xml" | head -1 | cut -d'"' -f2)
    news=$(grep -m1 -oE '^Vantrell [0-9][0-9.]*' "$src/NEWS" | cut -d' ' -f2)
    [[ $changelog == "$version" ]] || fail "debian/changelog is at $changelog, the project at $version"
    [[ $release == "$version" ]] || fail "the metainfo's newest release is $release, the project is at $version"
    [[ $news == "$version" ]] || fail "NEWS begins with $news, the project is at $version"
    for page in "$src"/man/*.1; do
      grep -q "^\.TH .* \"Vantrell $version\"" "$page" || fail "$page does not name Vantrell $version in its .TH line"
    done
    ;;
  *)
    fail "unknown check: $what"
    ;;
esac
echo "check $what: passed"
