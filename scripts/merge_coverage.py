#!/usr/bin/python3
"""Adds the board's coverage (lcov tracefiles that virtual-board --coverage wrote) to the host
suite's (a gcovr JSON file): a line's count is the sum of both, and the board's branches of a
line (its conditional instructions' two outcomes) come after the host's, so that the report shows
both. Only the files under the given folders are kept.

Usage: merge_coverage.py HOST.json OUT.json ROOT FOLDER,FOLDER,... BOARD.info...
"""

import json
import os
import sys


def board_files(path, root, folders):
    """{relative path: {line: [count, [branch counts]]}} of an lcov tracefile."""
    files, current = {}, None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition(":")
            if key == "SF":
                rel = os.path.relpath(value, root) if os.path.isabs(value) else value
                keep = any(rel.startswith(d) for d in folders)
                current = files.setdefault(rel, {}) if keep else None
            elif current is None:
                continue
            elif key == "DA":
                number, count = value.split(",")[:2]
                current.setdefault(int(number), [0, []])[0] += int(count)
            elif key == "BRDA":
                number, _, _, taken = value.split(",")
                current.setdefault(int(number), [0, []])[1].append(0 if taken == "-" else int(taken))
    return files


def main():
    host_path, out_path, root, folders = sys.argv[1:5]
    folders = [f.rstrip("/") + "/" for f in folders.split(",")]
    data = json.load(open(host_path))
    by_name = {f["file"]: f for f in data["files"]}
    for info in sys.argv[5:]:
        for name, lines in board_files(info, root, folders).items():
            record = by_name.get(name)
            if record is None:
                record = by_name[name] = {"file": name, "lines": [], "functions": []}
                data["files"].append(record)
            host_lines = {l["line_number"]: l for l in record["lines"]}
            for number, (count, branches) in lines.items():
                line = host_lines.get(number)
                if line is None:
                    line = host_lines[number] = {"line_number": number, "count": 0, "branches": [],
                                                 "gcovr/noncode": False, "gcovr/excluded": False}
                    record["lines"].append(line)
                line["count"] += count
                line["gcovr/noncode"] = False
                line["board_branches"] = [
                    a + b for a, b in zip(line.get("board_branches", [0] * len(branches)), branches)
                ]
    # The board's branches after the host's, counted over all board runs.
    for record in data["files"]:
        record["lines"].sort(key=lambda l: l["line_number"])
        for line in record["lines"]:
            for count in line.pop("board_branches", []):
                line["branches"].append({"count": count, "fallthrough": False, "throw": False})
    json.dump(data, open(out_path, "w"))


if __name__ == "__main__":
    main()
