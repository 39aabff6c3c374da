#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds vantrell-gateway and the virtual bus and prints the gateway's
# figures on the modelled line (GatewayBench.cpp says what each means):
#   - sending: the idle gap between the bytes of a datagram, and the time
#     from a sentence to its first start bit, on an idle machine and with a
#     process spinning on each core, with and without real-time priority,
#     with mark and space parity and with odd and even;
#   - listening: clean datagrams dropped and sentences no talker sent, on
#     an idle machine, under the spinning load, with the gateway stopped for
#     tens of milliseconds now and then, with a USB adapter's 16 ms batches,
#     and with all three at once; each with and without flawed characters
#     (framing errors, breaks, overruns) among the datagrams cut short;
#   - what its translation costs per datagram and per sentence, and the CPU
#     the gateway takes on a loaded bus, translating both ways and without
#     translation, with its own share told apart from the modelled UART's:
#     on a UART that hands over each character as it ends, and on one with
#     a receive FIFO (a 16550A's, a Raspberry Pi PL011's).
# Needs root for the mount namespace. Takes about a quarter of an hour as
# it stands.
#   bench/gateway/run.sh [SENTENCES [DATAGRAMS]]
set -euo pipefail
cd "$(dirname "$0")/../.."
sentences=${1:-1000}
datagrams=${2:-3000}
cmake --preset default >/dev/null
cmake --build --preset default --target gateway_bench translate_bench >/dev/null
bench=build/default/bench/gateway/gateway_bench

"$bench" 200
"$bench" 200 --odd-even
for parity in "" --odd-even; do
  "$bench" "$sentences" --hog $parity
  "$bench" "$sentences" --hog --no-realtime $parity
done
"$bench" "$sentences" --stalls
for load in "" --hog --stalls --batch "--hog --stalls --batch"; do
  # shellcheck disable=SC2086 # the loads are words
  "$bench" --listen "$datagrams" $load
  # shellcheck disable=SC2086
  "$bench" --listen --flaws "$datagrams" $load
done
build/default/bench/gateway/translate_bench
"$bench" loaded 20
"$bench" loaded 20 --plain
"$bench" loaded 20 --fifo
"$bench" loaded 20 --fifo-root
