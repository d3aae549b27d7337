#!/usr/bin/python3
"""The report of every figure, short runs: --json is one JSON object with each figure present and
a plausible number, and the table names each figure."""

import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import report  # noqa: E402

IMAGE, BENCH_DIR = sys.argv[1], sys.argv[2]


def run(*args):
    return subprocess.run(
        [sys.executable, os.path.join(HERE, "report.py"), "--quick", "--image", IMAGE,
         "--bench-dir", BENCH_DIR, *args],
        capture_output=True, text=True,
    )


class Report(unittest.TestCase):
    def test_json_holds_every_figure(self):
        r = run("--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        doc = json.loads(r.stdout)
        self.assertTrue(doc["machine"] and doc["date"])
        figures = doc["figures"]
        self.assertEqual(set(figures), {row[0] for row in report.FIGURES})
        for key, fig in figures.items():
            with self.subTest(key):
                self.assertIsInstance(fig["value"], (int, float))
                self.assertGreater(fig["value"], 0)
        self.assertEqual(figures["host_accesses_per_pass"]["value"], 39.0)  # ISR polled through a conversion
        self.assertEqual(figures["board_semihosting_calls_per_line"]["value"], 1.0)
        # Averages over the passes, each rounded to a tenth.
        self.assertAlmostEqual(
            figures["board_instructions_converting_per_pass"]["value"]
            + figures["board_instructions_printing_per_line"]["value"],
            figures["board_instructions_per_line"]["value"],
            delta=0.2,
        )
        self.assertLessEqual(figures["image_flash_bytes"]["value"],
                             figures["image_flash_capacity_bytes"]["value"])

    def test_json_labels_read_on_their_own(self):
        r = run("--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        seen = {}
        for key, fig in json.loads(r.stdout)["figures"].items():
            with self.subTest(key):
                label = fig["label"]
                self.assertTrue(label and label == label.strip())
                self.assertNotIn("_", label, "a key, not a label")
                self.assertNotIn((fig["group"], label), seen, "two figures of a group, one label")
                seen[(fig["group"], label)] = key

    def test_table_names_each_shown_figure_and_a_missing_image_is_one_line(self):
        r = run()
        self.assertEqual(r.returncode, 0, r.stderr)
        for _, _, label, *_ in report.FIGURES:
            if label:
                self.assertIn(label, r.stdout)
        bad = subprocess.run(
            [sys.executable, os.path.join(HERE, "report.py"), "--quick", "--image",
             "/nonexistent.elf", "--bench-dir", BENCH_DIR],
            capture_output=True, text=True,
        )
        self.assertEqual(bad.returncode, 1)
        self.assertEqual(bad.stderr.count("\n"), 1, bad.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
