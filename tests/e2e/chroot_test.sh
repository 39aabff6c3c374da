#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The virtual bus where / is not a mount point, as in a plain chroot (and
# some containers): the bus must come up there too, rather than skip, and
# nothing it mounts may reach the namespace around it.
#
# The chroot is built in a mount namespace of the test's own: a folder on a
# tmpfs (so / inside is a folder, not a mount point) with the machine's
# /usr, /etc, /dev, /proc and /sys bound in, its own /tmp and /run as plain
# folders (where the bus puts its scratch folder and lock directory), and
# the source and build trees at their own paths (a sanitizer's suppressions
# are in the source). That namespace's mounts are made shared, so that a
# mount leaking out of the bus's namespace would show in it.
#
#   chroot_test.sh path/to/e2e_virtual_bus_test source-dir build-dir
set -euo pipefail

exe=$1
source=$2
build=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
# ctest counts 77 as a skip.
[[ $(id -u) -eq 0 ]] || { echo "skipped: a chroot needs root"; exit 77; }

if [[ -z ${VBUS_CHROOT_TEST_INSIDE:-} ]]; then
  exec unshare --mount --propagation private env VBUS_CHROOT_TEST_INSIDE=1 "$0" "$@"
fi

mount --make-rshared /
base=$(mktemp -d)
mount -t tmpfs vbus-chroot-test "$base"
# Everything below goes with the namespace; the folder itself is all that
# is left to remove.
trap 'umount -R "$base" 2>/dev/null; rmdir "$base"' EXIT
root=$base/root
mkdir -p "$root"/{usr,etc,dev,proc,sys,tmp,run/lock}
chmod 1777 "$root/tmp" "$root/run/lock"
for dir in usr etc dev proc sys; do mount --rbind "/$dir" "$root/$dir"; done
# The build tree usually lies in the source tree, and comes in with it.
for tree in "$source" "$build"; do
  if [[ ! -d $root$tree ]]; then
    mkdir -p "$root$tree"
    mount --rbind "$tree" "$root$tree"
  fi
done
for link in bin sbin lib lib32 lib64 libx32; do
  if [[ -L /$link ]]; then ln -s "$(readlink "/$link")" "$root/$link"; fi
done

if chroot "$root" findmnt / >/dev/null; then fail "/ is a mount point inside the chroot: the test sets up nothing"; fi

status=0
out=$(chroot "$root" "$exe" --gtest_filter='VirtualBusTest.SeaTalkPortSendsADatagram' 2>&1) || status=$?
[[ $status -eq 0 && $out == *"[  PASSED  ] 1 test"* && $out != *"SKIPPED"* ]] ||
  fail "the bus did not run a program in the chroot (status $status):
$out"

leaked=$(findmnt -rn -o SOURCE,TARGET | grep '^vbus-' | grep -v '^vbus-chroot-test ' || true)
[[ -z $leaked ]] || fail "mounts of the bus's namespace reached the namespace around it:
$leaked"
echo "chroot_test: passed"
