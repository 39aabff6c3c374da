#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian packages vantrell and vantrell-send from this tree on
# Debian 12, then checks the result with lintian.
#
#   scripts/package.sh                 both packages for this machine, running
#                                      the unit and integration tests during
#                                      the build
#   scripts/package.sh --nogui         vantrell-send alone, without wxWidgets
#   scripts/package.sh --arch arm64    cross-built for a Raspberry Pi or another
#   scripts/package.sh --arch armhf    ARM board running Debian 12 (Raspberry Pi
#                                      OS, OpenPlotter); --nogui works too
#
# Installs what the build needs with apt-get (debian/control names it),
# builds from a clean copy of the files git tracks (with their uncommitted
# edits; build folders and untracked files stay out), and leaves the packages,
# the .changes file and lintian's report in build/deb/ (build/deb-ARCH/ for
# another architecture). Exits non-zero when the build fails or lintian
# reports an error or a warning; information tags are shown and do not fail
# it. DEB_BUILD_OPTIONS is passed through (nocheck skips the tests;
# parallel=N defaults to the number of cores).
#
# A cross-build takes the target's libraries from Debian's multiarch
# packages (dpkg --add-architecture, then the build dependencies of that
# architecture) and the compiler from crossbuild-essential-ARCH. Its tests
# run under qemu-user (qemu-user-static, named to CMake as the emulator, so
# no binfmt_misc registration is needed), and so do the packaged programs
# afterwards, unpacked from the .deb files: vantrell-send --dry-run on an
# example script, vantrell-gateway --no-port turning a depth datagram into
# sentences, and the dialog as far as it gets without a display, which
# loads every library it links.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: scripts/package.sh [--arch amd64|arm64|armhf] [--nogui]" >&2; exit 2; }
native=$(dpkg --print-architecture)
arch=$native
profiles=()
while (($#)); do
  case $1 in
    --nogui) profiles+=(pkg.vantrell.nogui) ;;
    --arch) (($# > 1)) || usage; arch=$2; shift ;;
    --arch=*) arch=${1#--arch=} ;;
    *) usage ;;
  esac
  shift
done
[[ $arch =~ ^[a-z0-9]+$ ]] || usage
out=$here/build/deb
cross=
if [[ $arch != "$native" ]]; then
  cross=1
  out=$here/build/deb-$arch
  profiles+=(cross)
fi
nocheck=
if [[ " ${DEB_BUILD_OPTIONS:-} " == *" nocheck "* ]]; then nocheck=1; profiles+=(nocheck); fi
profile_list=$(IFS=,; echo "${profiles[*]}")

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "package: run as root or install sudo" >&2; exit 1; }
  SUDO=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

# The tools, then the build dependencies as debian/control has them for
# these profiles; apt is asked only when something is missing.
tools=(dpkg-dev debhelper lintian fakeroot)
updated=
apt_update() { [[ -n $updated ]] || "${SUDO[@]}" apt-get update -qq; updated=1; }
if [[ -n $cross ]]; then
  tools+=("crossbuild-essential-$arch" qemu-user-static)
  # dpkg knows the architectures it may install packages of; apt's lists
  # then need that architecture too.
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "package: adding the architecture $arch to dpkg"
    "${SUDO[@]}" dpkg --add-architecture "$arch"
    updated=
    apt_update
  fi
fi
missing=()
for pkg in "${tools[@]}"; do
  # For this machine: a package of another architecture beside it does not count.
  dpkg-query -W -f='${Architecture} ${Status}\n' "$pkg" 2>/dev/null |
    grep -qE "^($native|all) install ok installed$" || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "package: installing ${missing[*]}"
  apt_update
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
cd "$here"
if ! dpkg-checkbuilddeps -a "$arch" ${profile_list:+-P"$profile_list"} debian/control 2>/dev/null; then
  echo "package: installing the build dependencies for $arch"
  apt_update
  "${SUDO[@]}" apt-get build-dep -y -qq --no-install-recommends -a "$arch" ${profile_list:+-P "$profile_list"} ./ </dev/null
fi

# A clean copy of the tracked files: a native source package takes
# everything in its folder.
version=$(dpkg-parsechangelog -S Version)
src=$out/vantrell-$version
rm -rf "$out"
mkdir -p "$src"
if git -C "$here" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$here" && git ls-files -z --cached | while IFS= read -r -d '' file; do
    [[ -e $file || -L $file ]] && cp --parents -d -t "$src" -- "$file"
  done)
else
  tar -C "$here" --exclude='./build' --exclude='./build-*' --exclude='./.git' -cf - . | tar -C "$src" -xf -
fi

# parallel=N, unless the caller gave one; dpkg takes no empty option.
if [[ " ${DEB_BUILD_OPTIONS:-} " != *" parallel="* ]]; then
  export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$(nproc)"
fi
# A cross-build's tests run under qemu-user, which debian/rules sets up.
[[ -z $cross ]] || export DEB_BUILD_OPTIONS="$DEB_BUILD_OPTIONS crossbuildcanrunhostbinaries"
echo "package: building vantrell $version for $arch${profile_list:+ (profiles: $profile_list)}"
start=$SECONDS
(cd "$src" && dpkg-buildpackage --no-sign -a "$arch" ${profile_list:+--build-profiles="$profile_list"}) >"$out/build.log" 2>&1 || {
  tail -n 60 "$out/build.log" >&2
  echo "package: the build failed; the whole log is in $out/build.log" >&2
  exit 1
}
echo "package: built in $((SECONDS - start)) s (log: $out/build.log)"

changes=$(ls "$out"/vantrell_"$version"_*.changes)
echo "package: lintian $changes"
status=0
lintian --display-info --fail-on error,warning "$changes" | tee "$out/lintian.txt" || status=$?
if ((status)); then
  echo "package: lintian reports errors or warnings (above)" >&2
  exit 1
fi
echo "package: lintian: no error, no warning"

# The programs as the target machine would start them, under qemu-user:
# the dynamic loader and the libraries come from the multiarch packages of
# that architecture installed for the build.
if [[ -n $cross ]]; then
  emulator=/usr/bin/qemu-$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_CPU 2>/dev/null)-static
  root=$out/unpacked
  rm -rf "$root"
  for deb in "$out"/*.deb; do dpkg-deb -x "$deb" "$root"; done
  run() { "$emulator" "$root/usr/bin/$1" "${@:2}"; }
  dry=$(run vantrell-send --dry-run "$root/usr/share/doc/vantrell-send/examples/keystroke.ray" 2>&1) || {
    echo "package: vantrell-send --dry-run failed under $emulator" >&2; exit 1; }
  [[ $dry == *"*86 21 01 FE"* ]] || { echo "package: vantrell-send --dry-run under $emulator said: $dry" >&2; exit 1; }
  echo "package: $arch vantrell-send --dry-run under ${emulator##*/}: ${dry%%$'\n'*}"
  # A depth datagram in, as SeaTalk, out as the plotter's sentences.
  gateway=$(printf '$STALK,00,02,00,64,00\r\n' | run vantrell-gateway --no-port 2>&1) || {
    echo "package: vantrell-gateway --no-port failed under $emulator: $gateway" >&2; exit 1; }
  [[ $gateway == *'$IIDPT,3.05,'* ]] || { echo "package: vantrell-gateway --no-port under $emulator said: $gateway" >&2; exit 1; }
  echo "package: $arch vantrell-gateway --no-port under ${emulator##*/}: \$STALK,00,02,00,64,00 became $(grep -m1 DPT <<<"$gateway")"
  if [[ -x $root/usr/bin/vantrell ]]; then
    # Without a display the dialog says so and exits 1, once every library
    # it links has loaded.
    status=0
    dialog=$(env -u DISPLAY -u WAYLAND_DISPLAY "$emulator" "$root/usr/bin/vantrell" 2>&1) || status=$?
    [[ $status -eq 1 && $dialog == *"no display"* ]] || {
      echo "package: vantrell under $emulator ended with $status: $dialog" >&2; exit 1; }
    echo "package: $arch vantrell under ${emulator##*/} loads its libraries: $dialog"
  fi
  rm -rf "$root"
fi
ls -1 "$out"/*.deb
