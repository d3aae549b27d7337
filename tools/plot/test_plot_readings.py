#!/usr/bin/python3
"""The plot tool as a user runs it: degrees from raw readings, refused inputs, the PNG's size."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "plot_readings.py")
sys.path.insert(0, HERE)

import plot_readings  # noqa: E402


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", head[16:24])


class Tool(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def run_tool(self, *args):
        return subprocess.run(
            [sys.executable, TOOL, *args], capture_output=True, text=True, cwd=self.dir.name
        )

    def test_data_sheet_relation_gives_degrees(self):
        sensor = plot_readings.Sensor()
        self.assertAlmostEqual(sensor.celsius(1748), 30.0, delta=0.1)
        self.assertAlmostEqual(sensor.celsius(1454), 85.0, delta=0.1)
        self.assertAlmostEqual(plot_readings.Sensor(v25=1.52).celsius(1748), 50.9, delta=0.1)
        self.assertAlmostEqual(plot_readings.Sensor(bits=10).celsius(437), 30.0, delta=0.3)

    def test_csv_run_prints_the_range_and_writes_a_png_of_the_size_asked(self):
        csv = self.write(
            "run.csv",
            'ms,line\n2.5,"Cal = 69 "\n2.6,"ADC T = 1748"\n2.7,"ADC T = 1454"\n'
            '2.8,"ADC T = 1748"\n',
        )
        for args, size in (((), (1200, 700)), (("--size", "640x480"), (640, 480))):
            with self.subTest(args=args):
                out = os.path.join(self.dir.name, "run.png")
                r = self.run_tool(csv, "-o", out, "--profile", "0:25,3:85", *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("3 readings: min 29.97 °C, mean 48.33 °C, max 85.06 °C", r.stdout)
                self.assertEqual(png_size(out), size)

    def test_plain_log_is_plotted_against_line_numbers(self):
        log = self.write("board.log", "Open On-Chip Debugger\nCal = 70 \r\nADC T = 1748\r\n" * 2)
        r = self.run_tool(log, "-o", "log.png")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("2 readings: min 29.97 °C", r.stdout)
        run = plot_readings.read_run(open(log).read(), "board.log")
        self.assertEqual((run.at, run.calibration, run.timed), ([3, 6], 70, False))

    def test_bad_input_is_refused_with_one_line_and_no_png(self):
        cases = {
            "a row of three fields": 'ms,line\n1.0,"ADC T = 1",x\n',
            "a time that is no number": 'ms,line\nsoon,"ADC T = 1748"\n',
            "a time going backwards": 'ms,line\n2.0,"ADC T = 1748"\n1.0,"ADC T = 1748"\n',
            "no readings": 'ms,line\n1.0,"Cal = 69 "\n',
            "an empty log": "",
        }
        for what, text in cases.items():
            with self.subTest(what):
                r = self.run_tool(self.write("bad.csv", text), "-o", "bad.png")
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertTrue(r.stderr.startswith("plot_readings.py: "), r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.dir.name, "bad.png")))
        good = self.write("good.csv", 'ms,line\n1.0,"ADC T = 1748"\n')
        for args in (("--profile", "5:30,1:40"), ("--size", "10x10"), ("--bogus",), ()):
            with self.subTest(args=args):
                r = self.run_tool(*(args + (good,) if args else ("nosuch.csv",)))
                self.assertIn(r.returncode, (1, 2), r.stdout)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)


if __name__ == "__main__":
    unittest.main()
