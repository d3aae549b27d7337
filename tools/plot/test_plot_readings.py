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

    def test_every_bad_input_is_one_line_and_status_one_and_writes_nothing(self):
        good = self.write("good.csv", 'ms,line\n1.0,"ADC T = 1748"\n')
        folder = os.path.join(self.dir.name, "folder")
        os.mkdir(folder)
        field = "x" * (128 * 1024 + 1)
        cases = [
            # what, the log's text (None: good.csv), the options, what the line says
            ("a full device", None, ["-o", "/dev/full"], "cannot write /dev/full: No space"),
            ("a folder", None, ["-o", folder], "Is a directory"),
            ("another picture format", None, ["-o", "x.xyz"], "the picture is a PNG"),
            ("a size too large", None, ["--size", "100000x100000"], "each 100 to 5000"),
            ("VDDA not a number", None, ["--vdda", "nan"], "--vdda: 'nan' is not a decimal"),
            ("V25 infinite", None, ["--v25", "inf"], "--v25: 'inf' is not a decimal"),
            ("a slope below zero", None, ["--slope", "-4.3"], "--slope: -4.3 is out of range"),
            ("a hex VDDA", None, ["--vdda", "0x3"], "is not a decimal"),
            ("too many bits", None, ["--bits", "40"], "--bits: '40'"),
            ("a profile time not a number", None, ["--profile", "nan:25"], "'nan:25' is not MS:C"),
            ("a profile time infinite", None, ["--profile", "0:25,inf:30"], "is not MS:C"),
            ("a profile too hot", None, ["--profile", "0:200"], "the temperature: 200 is out"),
            ("a 400-digit reading", 'ms,line\n1.0,"ADC T = ' + "9" * 400 + '"\n', [],
             ":2: the reading 99999999999999999999... is outside the converter's 0 to 4095"),
            ("a 5000-digit reading", 'ms,line\n1.0,"ADC T = ' + "9" * 5000 + '"\n', [],
             "is outside the converter's"),
            ("a reading below zero", 'ms,line\n1.0,"ADC T = -1"\n', [], "the reading -1 is"),
            ("a reading beyond 10 bits", 'ms,line\n1.0,"ADC T = 1748"\n', ["--bits", "10"],
             "outside the converter's 0 to 1023"),
            ("a field over 128 KiB", 'ms,line\n1.0,"' + field + '"\n', [], "a field longer than"),
            ("a quote never closed", 'ms,line\n1.0,"ADC T = 1748"\n2.0,"ADC T = 17\n', [],
             "not a CSV row"),
            ("a quote closed too late",
             'ms,line\n1.0,"ADC T = 1748\n2.0,"ADC T = 1748"\n3.0,"ADC T = 1748"\n', [],
             "not a CSV row"),
            ("an infinite time", 'ms,line\ninf,"ADC T = 1748"\n', [], "'inf' is not a time"),
            ("a time past a double", 'ms,line\n1e999,"ADC T = 1748"\n', [], "is not a time"),
            ("a time not a number", 'ms,line\nnan,"ADC T = 1748"\n', [], "is not a time"),
            ("a third field not a cut", 'ms,line\n1.0,"ADC T = 1",cut x\n', [], "two fields"),
        ]
        for what, text, options, says in cases:
            with self.subTest(what):
                log = good if text is None else self.write("bad.csv", text)
                before = set(os.listdir(self.dir.name)) | set(os.listdir("/dev"))
                if "-o" not in options:
                    options = options + ["-o", "bad.png"]
                r = self.run_tool(log, *options)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertTrue(r.stderr.startswith("plot_readings.py: "), r.stderr)
                self.assertIn(says, r.stderr)
                after = set(os.listdir(self.dir.name)) | set(os.listdir("/dev"))
                self.assertEqual(after - before, set(), "a file was written")
                self.assertFalse(os.path.exists(folder + ".png"))

    def test_the_picture_goes_exactly_where_o_says(self):
        good = self.write("good.csv", 'ms,line\n1.0,"ADC T = 1748"\n')
        for name in ("plain", "picture.PNG", os.path.join("sub", "x.png")):
            with self.subTest(name):
                os.makedirs(os.path.join(self.dir.name, "sub"), exist_ok=True)
                r = self.run_tool(good, "-o", name, "--size", "200x150")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(png_size(os.path.join(self.dir.name, name)), (200, 150))
                self.assertFalse(os.path.exists(os.path.join(self.dir.name, name + ".png")))

    def test_rows_with_any_byte_and_cut_rows_keep_every_reading(self):
        every_byte = "".join(chr(b) for b in range(256) if b not in (10, 34))
        text = (
            'ms,line\n1.0,"A\0B"\n2.0,"ADC T = 1748"\n2.5,"' + every_byte + '"\n'
            '3.0,"' + "\0" * 4096 + '",cut 36864\n3.5,"say ""hi""\r\n"\n4.0,"ADC T = 1454"\n'
        )
        csv = self.write("bytes.csv", text)
        r = self.run_tool(csv, "-o", "bytes.png")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("2 readings: min 29.97 °C", r.stdout)
        with open(csv, encoding="utf-8", errors="replace", newline="") as f:
            run = plot_readings.read_run(f, "bytes.csv")
        self.assertEqual(run.at, [2.0, 4.0])

    def test_help_says_the_whole_description(self):
        r = self.run_tool("--help")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("data-sheet relation", r.stdout)
        self.assertIn("is one line on standard error and exit status 1.\n", r.stdout)


if __name__ == "__main__":
    unittest.main()
