#!/usr/bin/python3
"""Tests of plot_profile.py: a small profile's picture and printf's share, and bad inputs."""

import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "plot_profile.py")

# main: 10 own, calls printf (own 20) which calls putc (own 30); SysTick's frame 40.
PROFILE = """# callgrind format
events: Cycles
totals: 100

fl=m.c
fn=main
1 10
cfl=m.c
cfn=printf
calls=2 5
2 50

fl=p.c
fn=printf
5 20
cfl=p.c
cfn=putc
calls=4 9
6 30

fl=p.c
fn=putc
9 30

fl=???
fn=exception 15 (SysTick)
0 40
"""


class PlotProfileTest(unittest.TestCase):
    def run_tool(self, *args):
        return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True)

    def test_picture_and_printf_share(self):
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "p.out")
            with open(src, "w") as f:
                f.write(PROFILE)
            r = self.run_tool(src, "-o", os.path.join(d, "p.png"), "--lines", "2")
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(d, "p.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            self.assertIn("printf inclusive: 50.0 % of 100 cycles", r.stdout)
            self.assertIn("20.0   40.0 %  exception 15 (SysTick)", r.stdout)

    def test_bad_inputs_are_one_line_and_status_1(self):
        with tempfile.TemporaryDirectory() as d:
            not_profile = os.path.join(d, "x.txt")
            with open(not_profile, "w") as f:
                f.write("hello\n")
            for args in ([not_profile, "-o", os.path.join(d, "a.png")],
                         [os.path.join(d, "missing"), "-o", os.path.join(d, "a.png")],
                         [not_profile, "-o", os.path.join(d, "a.jpg")]):
                r = self.run_tool(*args)
                self.assertEqual(r.returncode, 1, args)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)


if __name__ == "__main__":
    unittest.main()
