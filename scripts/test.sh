#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up a fresh Debian 12 machine (packages, then the SignalK test peers),
# builds Vantrell and runs every test.
#   scripts/test.sh            the default build
#   scripts/test.sh asan       the AddressSanitizer + UBSan build
#
# A run that could not test everything does not end as a pass: when the
# peers cannot be installed (npm fails) the rest is still built and run,
# and the run ends saying what failed and exits non-zero. Tests that
# skipped are listed at the end with their reasons.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-default}
bash scripts/setup.sh
peers_failed=
if ! bash scripts/setup-peers.sh; then
  peers_failed=1
  echo "test: the SignalK test peers could not be installed from npm (see above);" \
    "building and running every other test" >&2
fi
cmake --preset "$preset"
cmake --build --preset "$preset"
status=0
ctest --preset "$preset" || status=$?

# ctest names the tests that skipped; why is only in its log. Once per reason.
log=build/$preset/Testing/Temporary/LastTest.log
if [[ -f $log ]]; then
  # GoogleTest writes "file:line: Skipped" and the reason below it; the
  # scripts write "skipped: reason".
  reasons=$(awk '/: Skipped$/ { if ((getline why) > 0 && why != "") n[why]++ }
                 /^skipped: / { n[substr($0, 10)]++ }
                 END { for (why in n) printf "  %d skipped: %s\n", n[why], why }' "$log" | sort -rn)
  if [[ -n $reasons ]]; then
    echo "test: why tests skipped:"
    echo "$reasons"
  fi
fi
if [[ -n $peers_failed ]]; then
  echo "test: FAILED to install the SignalK test peers with npm, so the tests that need them" \
    "(SignalKTest, SignalKJudge) could not run." >&2
  echo "test: once npm works: bash scripts/setup-peers.sh && ctest --preset $preset -R SignalK" >&2
  exit 1
fi
exit "$status"
