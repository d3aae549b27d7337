#!/usr/bin/env bash
# The README's debugging session, run on the current build: the board with --gdb 0, and
# gdb-multiarch in batch mode giving it the session's commands. Prints what gdb shows, each
# command after "(gdb) " as on a terminal; the addresses and source lines are this build's.
# Usage: scripts/gdb_example.sh [VIRTUAL_BOARD [IMAGE]]   (those of build/ by default)
set -euo pipefail
cd "$(dirname "$0")/.."
board=${1:-build/host/board/virtual-board}
image=${2:-build/target/firmware.elf}
for f in "$board" "$image"; do
  [ -f "$f" ] || { echo "gdb_example: no $f (./run builds it)" >&2; exit 1; }
done
dir=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT

# The file is there before the board starts: the loop below may read it first.
: >"$dir/err"
"$board" --gdb 0 --ms 200 "$image" >/dev/null 2>>"$dir/err" &
pid=$!
port=
for _ in $(seq 2000); do  # up to 20 s: a sanitized board starts slowly
  port=$(sed -n 's/.*waiting for a debugger on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$dir/err")
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.01
done
[ -n "$port" ] || { echo "gdb_example: the board did not say its port: $(cat "$dir/err")" >&2; exit 1; }

cat >"$dir/session.gdb" <<GDB
set pagination off
set confirm off
target remote 127.0.0.1:$port
set trace-commands on
break HAL_ADC_Start
continue
print SystemCoreClock
delete
watch uwTick
continue
delete
watch *(unsigned int *)0x50000008
continue
delete
rwatch *(unsigned int *)0x50000040
continue
monitor fault conv on
reverse-stepi
reverse-continue
kill
GDB
# gdb's own start-up lines (the connection, the reset vector) before the first command are left
# out. "+CMD" is how gdb echoes a traced command; the steps a reverse command takes come out the
# same way, with a space after them, and are left out too.
gdb-multiarch -batch -nx -x "$dir/session.gdb" "$image" 2>&1 |
  sed -n '/^+break /,$p' | sed '/^+.* $/d; s/^+/(gdb) /'
