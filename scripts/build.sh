#!/usr/bin/env bash
# Configures (once) and builds a preset; prints the build's own output only on failure, except
# the lines a build step prints on purpose (the image size report). While it builds, its progress
# goes to standard error: on a terminal one line rewritten in place (ninja's step and what it
# does), elsewhere a line at each tenth of the way; nothing when there is nothing to build.
# Usage: scripts/build.sh PRESET [TARGET...]
set -euo pipefail
preset=$1
shift
dir=build/$preset
log=$(mktemp)
trap 'rm -f "$log"' EXIT
tty=0
[ -t 2 ] && tty=1

# Reads the build's output into the log and shows ninja's "[N/M] WHAT" lines as progress.
show_progress() {
  local line n total what shown=-1 width=80 step='^\[([0-9]+)/([0-9]+)\] (.*)$'
  ((tty)) && width=$(tput cols 2>/dev/null || echo 80)
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    # Step 0 is ninja's look at the globbed folders, which every build makes.
    [[ $line =~ $step ]] && ((BASH_REMATCH[1] > 0)) || continue
    n=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]} what=${BASH_REMATCH[3]}
    if ((tty)); then
      line="building $preset: [$n/$total] $what"
      printf '\r\033[K%s' "${line:0:width-1}" >&2
      shown=0
    elif ((n * 10 / total != shown)); then
      shown=$((n * 10 / total))
      printf 'building %s: %3d %% (%d of %d steps)\n' "$preset" $((n * 100 / total)) "$n" "$total" >&2
    fi
  done
  if ((tty && shown == 0)); then printf '\r\033[K' >&2; fi
}

if [ ! -f "$dir/CMakeCache.txt" ]; then
  echo "configuring $preset" >&2
  if ! cmake --preset "$preset" >"$log" 2>&1; then
    cat "$log"
    echo "configuring '$preset' failed" >&2
    exit 1
  fi
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
: >"$log"
if ! cmake --build --preset "$preset" "${targets[@]}" 2>&1 | show_progress; then
  cat "$log"
  echo "building '$preset' failed" >&2
  exit 1
fi
grep '^size:' "$log" || true
