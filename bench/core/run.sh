#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the core benchmark (release) and prints its figures.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset default >/dev/null
cmake --build --preset default --target core_bench >/dev/null
bin=build/default/bench/core/core_bench
# 10 MB is over the script bound: it shows the refusal costs nothing.
for size in 10000 100000 1000000 10000000; do "$bin" pass "$size"; done
"$bin" bytes 500
