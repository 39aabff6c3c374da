#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds vantrell-gateway and the virtual bus and prints the gateway's
# timing on the modelled line: the idle gap between the bytes of a datagram
# and the time from a sentence to its first start bit on an idle bus; then
# what its translation costs per datagram and per sentence, and the CPU the
# whole gateway takes translating both ways on a loaded bus.
# Needs root for the mount namespace.
#   bench/gateway/run.sh [SENTENCES]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset default >/dev/null
cmake --build --preset default --target gateway_bench translate_bench >/dev/null
build/default/bench/gateway/gateway_bench "${1:-200}"
build/default/bench/gateway/gateway_bench "${1:-200}" odd-even
build/default/bench/gateway/translate_bench
build/default/bench/gateway/gateway_bench loaded 20
build/default/bench/gateway/gateway_bench loaded 20 plain
