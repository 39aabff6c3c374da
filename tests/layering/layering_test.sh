#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The floors of the house, and a check that every include in src/ keeps to
# them. A room may include its own headers and those of rooms on lower
# floors, and those of another room on its own floor unless either of the
# two is a program: no program includes another program's room, and
# nothing includes a room above its own. docs/architecture.md draws the
# same floors.
#
#   layering_test.sh [SOURCE_DIR]    exits 1 and names every include that runs up
#   layering_test.sh --graph [DIR]   prints each room's includes of other rooms
set -euo pipefail

graph=0
if [[ ${1:-} == --graph ]]; then
  graph=1
  shift
fi
src=${1:-$(dirname "$0")/../..}/src

declare -A floor=(
  [serial]=0 [seatalk]=0 [signals]=0 [res]=0
  [script]=1 [nmea]=1 [translate]=1
  [cli]=2 [framework]=2
  [send]=3 [gateway]=3 [ui]=3
)
program_floor=3

# Every header, by its file name, to its room; includes are by bare name
# (each room's folder is on the include path of what links it), so a name
# must be unique across src/.
declare -A room_of
declare -A dup
while IFS= read -r path; do
  rel=${path#"$src"/}
  room=${rel%%/*}
  name=${path##*/}
  if [[ -n ${room_of[$name]:-} && ${room_of[$name]} != "$room" ]]; then dup[$name]=1; fi
  room_of[$name]=$room
done < <(find "$src" -type f \( -name '*.h' -o -name '*.xpm' \))

failures=0
fail() {
  echo "layering: $*" >&2
  failures=$((failures + 1))
}

for name in "${!dup[@]}"; do fail "two rooms have a header named $name; an include by name cannot tell them apart"; done

declare -A edges
for dir in "$src"/*/; do
  room=$(basename "$dir")
  if [[ -z ${floor[$room]:-} ]]; then
    fail "src/$room is on no floor: give it one in tests/layering/layering_test.sh and docs/architecture.md"
    continue
  fi
  while IFS= read -r file; do
    rel=${file#"$src"/}
    while IFS=: read -r line include; do
      if [[ $include == */* ]]; then
        target=$(realpath -m "$(dirname "$file")/$include")
        [[ $target == "$(realpath "$src")"/* ]] || { fail "src/$rel:$line includes $include, outside src/"; continue; }
        target_room=${target#"$(realpath "$src")"/}
        target_room=${target_room%%/*}
      else
        target_room=${room_of[$include]:-}
        [[ -n $target_room ]] || { fail "src/$rel:$line includes \"$include\", which no room holds"; continue; }
      fi
      [[ $target_room == "$room" ]] && continue
      edges["$room -> $target_room"]=1
      to=${floor[$target_room]:-}
      [[ -n $to ]] || continue  # said above, once for the room
      from=${floor[$room]}
      if ((to > from)); then
        fail "src/$rel:$line: $room (floor $from) includes \"$include\" of $target_room, a floor above (floor $to)"
      elif ((to == from)) && ((from == program_floor)); then
        fail "src/$rel:$line: the program $room includes \"$include\" of the program $target_room"
      fi
    done < <(grep -n -o '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*"' "$file" |
             sed -E 's/^([0-9]+):.*"([^"]*)"/\1:\2/')
  done < <(find "$dir" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \))
done

if ((graph)); then
  printf '%s\n' "${!edges[@]}" | sort
fi

if ((failures > 0)); then
  echo "layering: $failures include(s) break the floors" >&2
  exit 1
fi
echo "layering: every include in src/ keeps to the floors (${#floor[@]} rooms)"
