#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up a fresh Debian 12 machine (packages, then the SignalK test peers),
# builds Vantrell and runs every test.
#   scripts/test.sh            the default build
#   scripts/test.sh asan       the AddressSanitizer + UBSan build
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-default}
bash scripts/setup.sh
bash scripts/setup-peers.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
