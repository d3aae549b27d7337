#!/usr/bin/python3
"""Where the firmware spends its cycles: a PNG of a profile the virtual board wrote
(virtual-board --profile FILE, callgrind format). One bar per function with its own cycles, the
most first, those that run under printf (printf and every function it calls) in a colour of their
own; the title gives printf's share of all cycles, inclusive. With --lines N (the run's console
lines) the cycles are per sampling pass, one line each.

Usage: plot_profile.py PROFILE -o OUT.png [--lines N] [--top N]
"""

import argparse
import collections
import os
import sys


def fail(message):
    print(f"plot_profile.py: {message}", file=sys.stderr)
    sys.exit(1)


def read_profile(path):
    """Own cycles by function, calls as (caller, callee) -> inclusive cycles, and the total."""
    own = collections.Counter()
    calls = collections.defaultdict(int)
    total = None
    fn = cfn = None
    call_cost = False
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.rstrip("\n")
                if line.startswith("totals: "):
                    total = int(line[8:])
                elif line.startswith("fn="):
                    fn = line[3:]
                elif line.startswith("cfn="):
                    cfn = line[4:]
                elif line.startswith("calls="):
                    call_cost = True
                elif line[:1].isdigit():
                    cost = int(line.split()[1])
                    if call_cost:
                        calls[(fn, cfn)] += cost
                        call_cost = False
                    else:
                        own[fn] += cost
    except (OSError, ValueError, IndexError) as e:
        fail(f"cannot read {path} as a profile: {e}")
    if total is None:
        fail(f"{path} is not a profile of the virtual board (no totals: line)")
    return own, calls, total


def under(root, calls):
    """root and every function it calls, directly or not."""
    callees = collections.defaultdict(set)
    for caller, callee in calls:
        callees[caller].add(callee)
    seen, todo = set(), [root]
    while todo:
        f = todo.pop()
        if f not in seen:
            seen.add(f)
            todo.extend(callees[f])
    return seen


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("profile")
    p.add_argument("-o", "--output", required=True)
    p.add_argument("--lines", type=int, default=0, help="console lines of the run: per pass")
    p.add_argument("--top", type=int, default=16, help="functions shown (the rest as one bar)")
    a = p.parse_args()
    if a.lines < 0 or a.top < 1:
        fail("--lines and --top must be positive")
    out = a.output if os.path.splitext(a.output)[1] else a.output + ".png"
    if not out.endswith(".png"):
        fail(f"{a.output}: the picture is a PNG (a name ending in .png)")
    own, calls, total = read_profile(a.profile)
    printf_tree = under("printf", calls)
    printf_inclusive = own["printf"] + sum(c for (caller, _), c in calls.items() if caller == "printf")
    scale = 1.0 / a.lines if a.lines else 1.0
    ranked = own.most_common()
    shown = ranked[: a.top]
    rest = sum(c for _, c in ranked[a.top:])

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    names = [f for f, _ in shown] + (["(the rest)"] if rest else [])
    values = [c * scale for _, c in shown] + ([rest * scale] if rest else [])
    colours = ["tab:orange" if f in printf_tree else "tab:blue" for f, _ in shown]
    colours += ["tab:gray"] if rest else []
    fig, ax = plt.subplots(figsize=(10, 0.35 * len(names) + 1.8))
    ax.barh(range(len(names)), values, color=colours)
    ax.set_yticks(range(len(names)))
    ax.set_yticklabels([n if len(n) < 48 else n[:45] + "..." for n in names], fontsize=8)
    ax.invert_yaxis()
    ax.set_xlabel("own cycles per sampling pass" if a.lines else "own cycles")
    share = 100.0 * printf_inclusive / total if total else 0.0
    ax.set_title(
        f"Where the cycles go: printf and what it calls {share:.1f} % (orange), "
        f"{total * scale:,.0f} cycles{' per pass' if a.lines else ''}",
        fontsize=10,
    )
    fig.tight_layout()
    try:
        fig.savefig(out, format="png", dpi=110)
    except OSError as e:
        fail(f"cannot write {out}: {e.strerror}")
    for f, c in shown[:5]:
        print(f"{c * scale:12,.1f}  {100.0 * c / total:5.1f} %  {f}")
    print(f"printf inclusive: {share:.1f} % of {total:,} cycles")


if __name__ == "__main__":
    main()
