#!/usr/bin/python3
"""Where the virtual board's host instructions go on the real image: a bounded run of
virtual-board (--lines N, console to /dev/null) under callgrind, its instructions summed by where
their code lives: the board's own sources (board/), the chip model (chipmodel/), the engine
(libunicorn) and the rest (the C library, the code the engine translates, the loader). The
board's own share is split further: the block hook (run before every block), the SRAM callbacks
(the engine's loads and stores of SRAM, served by the board because that is faster than the
engine's own RAM here) and everything else (the register path, exceptions, semihosting, the run
loop). Instruction counts repeat from run to run, so one run is a measurement of its own.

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


BLOCK_HOOK = ("Impl::on_block(", "Impl::block_slow_path(", "Impl::stop_at_block(",
              "Impl::new_block(")
SRAM = ("Impl::on_sram_read(", "Impl::on_sram_write(")


def board_part_of(function):
    """Which piece of the board's own code a callgrind function line is."""
    if any(name in function for name in BLOCK_HOOK):
        return "block hook"
    if any(name in function for name in SRAM):
        return "SRAM callbacks"
    return "the rest"


def part_of(function):
    """The part of the program a callgrind function line (file:function [object]) belongs to."""
    source = "/" + function.split(":", 1)[0]
    if "/board/" in source:
        return "board: " + board_part_of(function)
    if "/chipmodel/" in source:
        return "chip model"
    if "libunicorn" in function:
        return "engine"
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
    board = sum(n for name, n in parts.items() if name.startswith("board: "))
    print(f"  {'board':<17} {board:>15,}  {100 * board / total:5.1f} %")
    for piece in ("block hook", "SRAM callbacks", "the rest"):
        n = parts.get("board: " + piece, 0)
        print(f"    {piece:<15} {n:>15,}  {100 * n / total:5.1f} %")
    for name in ("chip model", "engine", "rest"):
        n = parts.get(name, 0)
        print(f"  {name:<17} {n:>15,}  {100 * n / total:5.1f} %")


if __name__ == "__main__":
    main()
