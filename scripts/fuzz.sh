#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer harnesses and runs each for a while.
#   scripts/fuzz.sh                 every harness for 20 s (the CI smoke)
#   scripts/fuzz.sh 600             every harness for ten minutes
#   scripts/fuzz.sh 60 script_pass  one harness
# Each run starts from the small corpus in fuzz/corpus/<name> and grows a
# scratch copy, so the tree stays as it is; a crash leaves its input in
# build/fuzz/crashes/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(token_scan script_file script_pass send_options gateway_input parmrk)

bash scripts/setup.sh >/dev/null
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

crashes=build/fuzz/crashes
mkdir -p "$crashes"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=()
for name in "${targets[@]}"; do
  mkdir -p "$scratch/$name"
  cp fuzz/corpus/"$name"/* "$scratch/$name"/
  log="$scratch/$name.log"
  if build/fuzz/fuzz/fuzz_"$name" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$crashes/$name-" "$scratch/$name" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    # libFuzzer's own count of the time taken ("Done 123 runs in 21 second(s)").
    took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")
    echo "fuzz: $name: $runs executions in ${took:-$seconds} s, no crash"
  else
    failed+=("$name")
    echo "fuzz: $name: FAILED" >&2
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" >&2 || tail -n 20 "$log" >&2
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: crashes in ${failed[*]}; inputs in $crashes" >&2
  exit 1
fi
