#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the test peers: the SignalK server, its autopilot plugin and
# signalk-to-nmea0183 (with the server come its course calculations and its
# NMEA 0183 parser), the real programs the gateway is tested against. They are test dependencies
# only; no Vantrell program needs them. The versions, and those of
# everything they pull in, are fixed by tests/e2e/peers/package-lock.json,
# so a new release on npm cannot change what the tests run against.
#   scripts/setup-peers.sh         into build/peers, where the tests look
#   scripts/setup-peers.sh DIR     elsewhere (configure with -DVANTRELL_PEERS_DIR=DIR)
# Safe to run again: when DIR holds what the lock names it only checks and
# returns. Needs node and npm (scripts/setup.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."

manifest=tests/e2e/peers
dest=${1:-build/peers}

for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "setup-peers: no $tool; run scripts/setup.sh first" >&2; exit 1; }
done

# What is installed is what this manifest and lock, under this Node.js,
# gave; anything else is installed afresh.
want="$(cat "$manifest/package.json" "$manifest/package-lock.json" | sha256sum | cut -d' ' -f1) node $(node --version)"
stamp=$dest/installed
if [[ -f $stamp && "$(cat "$stamp")" == "$want" && -f $dest/node_modules/signalk-server/bin/signalk-server &&
      -f $dest/node_modules/@signalk/signalk-to-nmea0183/package.json ]]; then
  echo "setup-peers: signalk-server, @signalk/signalk-autopilot and @signalk/signalk-to-nmea0183 present in $dest"
  exit 0
fi

mkdir -p "$dest"
rm -f "$stamp"
cp "$manifest/package.json" "$manifest/package-lock.json" "$dest/"
started=$SECONDS
# No install scripts: none is needed to run the server with an Execute
# connection (they build optional native CAN and serial add-ons, or report
# the install to a third party). Engines are not enforced: signalk-server
# asks for Node.js 20 (signalk-to-nmea0183 for 20.10) and runs on Debian
# 12's 18 as far as these tests go.
(cd "$dest" && npm ci --ignore-scripts --no-audit --no-fund --engine-strict=false --loglevel=error)
echo "$want" >"$stamp"
echo "setup-peers: installed in $dest in $((SECONDS - started)) s"
