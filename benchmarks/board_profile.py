#!/usr/bin/python3
"""Where the virtual board's host instructions go on the real image: a bounded run of
virtual-board (--lines N, console to /dev/null) under callgrind, its instructions summed by where
their code lives: the core (core/), the board's own sources (board/), the chip model
(chipmodel/) and the rest (the C library, the loader). The core's share is split into its loop
(fetch, decode, memory as instructions reach it, exceptions) and the instructions themselves;
the board's into the bus (every register access), the system (the exception state) and
everything else (the run loop, semihosting, the debugger's parts). Instruction counts repeat from
run to run, so one run is a measurement of its own.

Usage: board_profile.py VIRTUAL_BOARD [IMAGE] [--lines N]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

LINE = re.compile(r"^\s*([\d,]+) \(\s*[\d.]+%\)\s+(\S.*)$")


BOARD_PIECES = (("bus", "chip_bus."), ("system", "chip_system."))
CORE_LOOP = ("/core/cpu.", "/core/exceptions.", "/core/fp_check.")


def board_part_of(source):
    """Which piece of the board's own code a callgrind function line is."""
    for piece, name in BOARD_PIECES:
        if name in source:
            return piece
    return "the rest"


def part_of(function):
    """The part of the program a callgrind function line (file:function [object]) belongs to."""
    source = "/" + function.split(":", 1)[0]
    if "/core/" in source:
        return "core: " + ("loop" if any(n in source for n in CORE_LOOP) else "instructions")
    if "/board/" in source:
        return "board: " + board_part_of(source)
    if "/chipmodel/" in source:
        return "chip model"
    return "rest"


def profile(board, image, lines):
    if not shutil.which("valgrind") or not shutil.which("callgrind_annotate"):
        sys.exit("board_profile: needs valgrind (Debian's valgrind package; scripts/setup.sh "
                 "installs it)")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        run = subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", board,
             "--lines", str(lines), *([image] if image else [])],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if run.returncode != 0:
            sys.exit(f"board_profile: the run failed: {run.stderr.strip().splitlines()[-1:]}")
        text = subprocess.run(["callgrind_annotate", "--threshold=100", "--auto=no", out],
                              capture_output=True, text=True, check=True).stdout
    total, parts = 0, {}
    for line in text.splitlines():
        m = LINE.match(line)
        if not m:
            continue
        count, function = int(m.group(1).replace(",", "")), m.group(2)
        if "PROGRAM TOTALS" in function:
            total = count
        else:
            parts[part_of(function)] = parts.get(part_of(function), 0) + count
    return total, parts


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("board")
    ap.add_argument("image", nargs="?")
    ap.add_argument("--lines", type=int, default=5000)
    args = ap.parse_args()
    total, parts = profile(args.board, args.image, args.lines)
    if not total:
        sys.exit("board_profile: callgrind reported no instructions")
    print(f"virtual board, real image, {args.lines} lines: {total:,} host instructions")
    for part, pieces in (("core", ("loop", "instructions")), ("board", ("bus", "system", "the rest"))):
        whole = sum(n for name, n in parts.items() if name.startswith(part + ": "))
        print(f"  {part:<17} {whole:>15,}  {100 * whole / total:5.1f} %")
        for piece in pieces:
            n = parts.get(f"{part}: {piece}", 0)
            print(f"    {piece:<15} {n:>15,}  {100 * n / total:5.1f} %")
    for name in ("chip model", "rest"):
        n = parts.get(name, 0)
        print(f"  {name:<17} {n:>15,}  {100 * n / total:5.1f} %")


if __name__ == "__main__":
    main()
