#!/usr/bin/python3
"""Plots what the firmware measured: the raw temperature-sensor readings and the same in degrees
Celsius against time, from a console-times CSV (virtual-board or firmware-host with
--console-times FILE), or against line numbers from a plain console log (a real board's).

The raw readings become degrees through the sensor's data-sheet relation
    V = raw / (2**bits - 1) * VDDA,   T = 25 + (V25 - V) / slope
with V25 1.43 V, slope 4.3 mV/degree, VDDA 3.3 V and 12 bits unless told otherwise.
"""

import argparse
import csv
import io
import re
import sys

READING = re.compile(r"^ADC T = (-?\d+)\s*$")
CALIBRATION = re.compile(r"^Cal = (-?\d+)\s*$")
CSV_HEADER = "ms,line"


class InputError(Exception):
    """Something wrong with the input, said in one line."""


class Sensor:
    def __init__(self, v25=1.43, slope_mv=4.3, vdda=3.3, bits=12):
        self.v25 = v25
        self.slope = slope_mv / 1000.0
        self.vdda = vdda
        self.full_scale = 2**bits - 1

    def celsius(self, raw):
        volts = raw / self.full_scale * self.vdda
        return 25.0 + (self.v25 - volts) / self.slope


class Run:
    """The readings of one run: positions (ms or line numbers), raw values, calibration factor."""

    def __init__(self, timed):
        self.timed = timed
        self.at = []
        self.raw = []
        self.calibration = None

    def take(self, position, text):
        text = text.rstrip("\r\n")
        if m := READING.match(text):
            self.at.append(position)
            self.raw.append(int(m.group(1)))
        elif m := CALIBRATION.match(text):
            self.calibration = int(m.group(1))


def read_run(text, name):
    """A console-times CSV (its first line is the header) or a plain console log."""
    lines = text.splitlines()
    if lines and lines[0].strip() == CSV_HEADER:
        run = Run(timed=True)
        rows = csv.reader(io.StringIO("\n".join(lines[1:])))
        last_ms = None
        for number, row in enumerate(rows, start=2):
            if len(row) != 2:
                raise InputError(f"{name}:{number}: not a row of two fields (ms,line)")
            try:
                ms = float(row[0])
            except ValueError:
                raise InputError(f"{name}:{number}: '{row[0]}' is not a time in ms") from None
            if ms != ms or ms < 0 or (last_ms is not None and ms < last_ms):
                raise InputError(f"{name}:{number}: the time {row[0]} goes backwards")
            last_ms = ms
            run.take(ms, row[1])
    else:
        run = Run(timed=False)
        for number, line in enumerate(lines, start=1):
            run.take(number, line)
    if not run.raw:
        raise InputError(f"{name}: no readings ('ADC T = N' lines) in it")
    return run


def parse_profile(text):
    """MS:C,MS:C,... as the programs' --temp-profile takes it."""
    points = []
    for point in text.split(","):
        try:
            ms, celsius = (float(part) for part in point.split(":"))
        except ValueError:
            raise InputError(f"--profile: '{point}' is not MS:C") from None
        if points and ms <= points[-1][0]:
            raise InputError(f"--profile: '{point}': the times must increase")
        points.append((ms, celsius))
    return points


def profile_line(points, end_ms):
    """The profile's corners from 0 to end_ms, the first and last temperatures held."""
    xs = [0.0] + [ms for ms, _ in points] + [max(end_ms, points[-1][0])]
    ys = [points[0][1]] + [c for _, c in points] + [points[-1][1]]
    return xs, ys


def plot(run, celsius, sensor, output, size_px, dpi, profile):
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    figure, (top, bottom) = pyplot.subplots(
        2, 1, sharex=True, figsize=(size_px[0] / dpi, size_px[1] / dpi), dpi=dpi
    )
    top.plot(run.at, run.raw, color="tab:blue", linewidth=1)
    top.set_ylabel("raw reading")
    top.grid(True, alpha=0.3)
    if profile:
        xs, ys = profile_line(profile, run.at[-1])
        bottom.plot(xs, ys, color="0.6", linewidth=5, alpha=0.5, label="die temperature (profile)")
    bottom.plot(run.at, celsius, color="tab:red", linewidth=1, label="from the readings")
    if profile:
        bottom.legend(loc="best")
    bottom.set_ylabel("°C")
    bottom.set_xlabel("virtual time (ms)" if run.timed else "console line")
    bottom.grid(True, alpha=0.3)
    factor = "not printed" if run.calibration is None else str(run.calibration)
    top.set_title(
        f"Temperature sensor, calibration factor {factor}  "
        f"(V25 {sensor.v25} V, {sensor.slope * 1000:g} mV/°C, VDDA {sensor.vdda} V)"
    )
    figure.tight_layout()
    figure.savefig(output, dpi=dpi)
    pyplot.close(figure)


def size(text):
    m = re.fullmatch(r"(\d+)x(\d+)", text)
    if not m or int(m.group(1)) < 100 or int(m.group(2)) < 100:
        raise argparse.ArgumentTypeError(f"'{text}' is not WIDTHxHEIGHT in pixels (100 or more)")
    return int(m.group(1)), int(m.group(2))


class Parser(argparse.ArgumentParser):
    def error(self, message):  # one line, not the usage block
        print(f"{self.prog}: {message}", file=sys.stderr)
        sys.exit(2)


def main(argv=None):
    parser = Parser(prog="plot_readings.py", description=__doc__.splitlines()[0])
    parser.add_argument("log", help="console-times CSV or plain console log ('-': standard input)")
    parser.add_argument("-o", "--output", default="readings.png", help="PNG to write")
    parser.add_argument("--profile", help="the run's --temp-profile, drawn beside the readings")
    parser.add_argument("--v25", type=float, default=1.43, help="sensor volts at 25 °C")
    parser.add_argument("--slope", type=float, default=4.3, help="mV per °C")
    parser.add_argument("--vdda", type=float, default=3.3, help="reference volts")
    parser.add_argument("--bits", type=int, default=12, help="converter resolution")
    parser.add_argument("--size", type=size, default=(1200, 700), help="WIDTHxHEIGHT pixels")
    args = parser.parse_args(argv)
    name = "standard input" if args.log == "-" else args.log
    try:
        if args.slope <= 0 or args.vdda <= 0 or not 6 <= args.bits <= 16:
            raise InputError("--slope and --vdda must be positive, --bits 6 to 16")
        if args.log == "-":
            text = sys.stdin.read()
        else:
            with open(args.log, encoding="utf-8", errors="replace") as f:
                text = f.read()
        run = read_run(text, name)
        profile = parse_profile(args.profile) if args.profile else None
    except OSError as e:
        print(f"plot_readings.py: cannot read {name}: {e.strerror}", file=sys.stderr)
        return 1
    except InputError as e:
        print(f"plot_readings.py: {e}", file=sys.stderr)
        return 1
    sensor = Sensor(args.v25, args.slope, args.vdda, args.bits)
    celsius = [sensor.celsius(r) for r in run.raw]
    try:
        plot(run, celsius, sensor, args.output, args.size, 100, profile)
    except OSError as e:
        print(f"plot_readings.py: cannot write {args.output}: {e.strerror}", file=sys.stderr)
        return 1
    print(
        f"{len(celsius)} readings: min {min(celsius):.2f} °C, "
        f"mean {sum(celsius) / len(celsius):.2f} °C, max {max(celsius):.2f} °C -> {args.output}"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
