#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The bash completion as bash-completion runs it: sourced after the
# framework, the built program first on PATH, the command line split into
# COMP_WORDS, and the completion function's COMPREPLY compared with what a
# user should be offered.
#
#   completion_test.sh COMPLETION_SCRIPT PROGRAM...
#
# The first PROGRAM is exercised case by case; every one of them must have
# the completion registered and see its own --help options offered.
set -euo pipefail

script=$(realpath "$1")
shift
framework=/usr/share/bash-completion/bash_completion
[[ -r $framework ]] || { echo "FAIL: $framework missing (scripts/setup.sh installs bash-completion)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/scripts"
programs=(); for program in "$@"; do programs+=("$(realpath "$program")"); done
set -- "${programs[@]}"
for program in "$@"; do ln -s "$program" "$work/bin/"; done
touch "$work/scripts/depth.ray" "$work/scripts/keystroke.ray"
cd "$work/scripts"
export PATH=$work/bin:$PATH

# shellcheck disable=SC1090
source "$framework"
source "$script"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# complete LINE: what TAB offers at the end of LINE, sorted, one line.
complete_line() {
  local line=$1
  COMP_LINE=$line
  COMP_POINT=${#line}
  # Split as readline does for bash-completion: words by blanks, and a
  # trailing blank starts an empty word.
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  local func
  func=$(complete -p "${COMP_WORDS[0]}" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
  "$func" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

# check_cases "LINE|OFFERED"...: each LINE offers exactly OFFERED ("" for nothing).
check_cases() {
  local entry line want got
  for entry in "$@"; do
    line=${entry%%|*}
    want=${entry#*|}
    got=$(complete_line "$line")
    [[ $got == "$want" ]] || fail "'$line' offers '$got', expected '$want'"
  done
}

first=$(basename "$1")
check_cases \
  "$first --po|--port" \
  "$first --port |COM1 COM2" \
  "$first --port C|COM1 COM2" \
  "$first -p |COM1 COM2" \
  "$first -r |" \
  "$first --port COM|COM1 COM2" \
  "$first --repeat |" \
  "$first --interval |" \
  "$first |depth.ray keystroke.ray" \
  "$first d|depth.ray" \
  "$first --port COM2 --repeat 3 k|keystroke.ray"

# The gateway: an address after --listen, formats after --accept and
# --output, seconds after --max-age, and no operand (its sentences come on
# standard input).
if [[ " $* " == */vantrell-gateway\ * ]]; then
  check_cases \
    "vantrell-gateway -L |" \
    "vantrell-gateway --listen |" \
    "vantrell-gateway --accept |nmea psmdst stalk stalk,nmea stalk,psmdst" \
    "vantrell-gateway -a st|stalk stalk,nmea stalk,psmdst" \
    "vantrell-gateway --output |nmea stalk stalk,nmea" \
    "vantrell-gateway --no-p|--no-port" \
    "vantrell-gateway -p |COM1 COM2" \
    "vantrell-gateway --tx|--tx-only" \
    "vantrell-gateway --max-age |" \
    "vantrell-gateway --no-r|--no-realtime" \
    "vantrell-gateway --verb|--verbose"
  got=$(complete_line "vantrell-gateway ")
  [[ $got != *depth.ray* && $got == *--listen* ]] || fail "'vantrell-gateway ' offers '$got', expected its options"
fi

# The --port=VALUE spelling completes the value.
got=$(COMP_WORDBREAKS=$COMP_WORDBREAKS complete_line "$first --port=C")
[[ $got == *COM1* ]] || fail "'$first --port=C' offers '$got', expected COM1 COM2"

# Every program: registered, and every long option its --help lists is
# offered after "--".
for program in "$@"; do
  name=$(basename "$program")
  complete -p "$name" >/dev/null 2>&1 || { fail "no completion registered for $name"; continue; }
  offered=" $(complete_line "$name --") "
  for option in $("$program" --help | grep -oE '^[[:space:]]+(-[[:alnum:]], )?--[[:alnum:]-]+' | grep -oE -- '--[[:alnum:]-]+'); do
    [[ $offered == *" $option "* ]] || fail "$name: $option (in --help) not offered after '--'; offered:$offered"
  done
done

if ((failures)); then
  echo "completion_test: $failures failure(s)" >&2
  exit 1
fi
echo "completion_test: passed"
