#!/usr/bin/python3
"""Plots what the firmware measured: the raw temperature-sensor readings and the same in degrees
Celsius against time, from a console-times CSV (virtual-board or firmware-host with
--console-times FILE), or against line numbers from a plain console log (a real board's).

The raw readings become degrees through the sensor's data-sheet relation
    V = raw / (2**bits - 1) * VDDA,   T = 25 + (V25 - V) / slope
with V25 1.43 V, slope 4.3 mV/degree, VDDA 3.3 V and 12 bits unless told otherwise.

The picture is a PNG, written to exactly the file -o names. Numbers are decimals (25, -40,
1.43). Any bad input (an option, a row, a reading outside the converter's range, a file that
cannot be read or written) is one line on standard error and exit status 1.
"""

import argparse
import array
import csv
import io
import os
import re
import sys

READING = re.compile(r"^ADC T = (-?\d+)\s*$")
CALIBRATION = re.compile(r"^Cal = (-?\d{1,10})\s*$")
CSV_HEADER = "ms,line"
# As the programs read their numbers: a minus sign, digits, a point and digits.
DECIMAL = re.compile(r"-?\d+(\.\d+)?")
# The programs' row of a console line longer than they keep: "cut N", the bytes left out.
CUT = re.compile(r"cut [1-9]\d*")
SENSOR_RANGE = (-40.0, 125.0)
MAX_SIDE_PX = 5000


class InputError(Exception):
    """Something wrong with the input, said in one line."""


def decimal(text, what, least=None, most=None, above=None):
    """A decimal number within the bounds given, or an InputError that says why not."""
    if not DECIMAL.fullmatch(text):
        raise InputError(f"{what}: '{text[:40]}' is not a decimal number")
    value = float(text)
    if (
        value != value
        or value in (float("inf"), float("-inf"))
        or (least is not None and value < least)
        or (most is not None and value > most)
        or (above is not None and value <= above)
    ):
        bounds = []
        if above is not None:
            bounds.append(f"above {above:g}")
        if least is not None:
            bounds.append(f"at least {least:g}")
        if most is not None:
            bounds.append(f"at most {most:g}")
        raise InputError(f"{what}: {text[:40]} is out of range ({', '.join(bounds)})")
    return value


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
    """The readings of one run: positions (ms or line numbers), raw values, calibration factor.
    Kept as packed arrays: a run of millions of lines takes 16 bytes a reading."""

    def __init__(self, timed, full_scale=4095):
        self.timed = timed
        self.full_scale = full_scale
        self.positions = array.array("d")
        self.raw = array.array("d")
        self.calibration = None

    @property
    def at(self):
        """The positions as a list."""
        return list(self.positions)

    def take(self, position, text, where):
        text = text.rstrip("\r\n")
        if m := READING.match(text):
            digits = m.group(1)
            # Checked by length first: int() of thousands of digits is refused, or slow.
            if len(digits.lstrip("-")) > 10 or not 0 <= int(digits) <= self.full_scale:
                raise InputError(
                    f"{where}: the reading {digits[:20]}{'...' if len(digits) > 20 else ''} "
                    f"is outside the converter's 0 to {self.full_scale}"
                )
            self.positions.append(position)
            self.raw.append(int(digits))
        elif m := CALIBRATION.match(text):
            self.calibration = int(m.group(1))


def _rows(source, name, run):
    """The rows of a console-times CSV after its header, into `run`."""
    rows = csv.reader(source, strict=True)
    last_ms = None
    while True:
        try:
            row = next(rows)
        except StopIteration:
            return
        except csv.Error as e:
            where = f"{name}:{1 + rows.line_num}"
            if "field limit" in str(e):
                raise InputError(
                    f"{where}: a field longer than {csv.field_size_limit()} characters "
                    "(a row holds at most 4096 bytes of a console line)"
                ) from None
            raise InputError(f"{where}: not a CSV row ({e})") from None
        where = f"{name}:{1 + rows.line_num}"
        if len(row) != 2 and not (len(row) == 3 and CUT.fullmatch(row[2])):
            raise InputError(f"{where}: not a row of two fields (ms,line)")
        if not DECIMAL.fullmatch(row[0]):
            raise InputError(f"{where}: '{row[0][:40]}' is not a time in ms")
        ms = float(row[0])
        if ms in (float("inf"), float("-inf")) or ms < 0:
            raise InputError(f"{where}: '{row[0][:40]}' is not a time in ms")
        if last_ms is not None and ms < last_ms:
            raise InputError(f"{where}: the time {row[0]} goes backwards")
        last_ms = ms
        run.take(ms, row[1], where)


def read_run(source, name, full_scale=4095):
    """A console-times CSV (its first line is the header) or a plain console log, from a text
    stream opened with newline='' (or the whole text)."""
    if isinstance(source, str):
        source = io.StringIO(source, newline="")
    first = source.readline()
    if first.strip() == CSV_HEADER:
        run = Run(timed=True, full_scale=full_scale)
        _rows(source, name, run)
    else:
        run = Run(timed=False, full_scale=full_scale)
        if first:
            run.take(1, first, f"{name}:1")
        for number, line in enumerate(source, start=2):
            run.take(number, line, f"{name}:{number}")
    if not run.raw:
        raise InputError(f"{name}: no readings ('ADC T = N' lines) in it")
    return run


def parse_profile(text):
    """MS:C,MS:C,... as the programs' --temp-profile takes it."""
    points = []
    for point in text.split(","):
        parts = point.split(":")
        if len(parts) != 2 or not all(DECIMAL.fullmatch(p) for p in parts):
            raise InputError(f"--profile: '{point[:40]}' is not MS:C")
        ms = decimal(parts[0], f"--profile: '{point}': the time", least=0)
        celsius = decimal(parts[1], f"--profile: '{point}': the temperature", *SENSOR_RANGE)
        if points and ms <= points[-1][0]:
            raise InputError(f"--profile: '{point}': the times must increase")
        points.append((ms, celsius))
    return points


def profile_line(points, end_ms):
    """The profile's corners from 0 to end_ms, the first and last temperatures held."""
    xs = [0.0] + [ms for ms, _ in points] + [max(end_ms, points[-1][0])]
    ys = [points[0][1]] + [c for _, c in points] + [points[-1][1]]
    return xs, ys


def envelope(xs, ys, columns):
    """A line of at most about 2 * columns points that draws as the whole one does that wide: of
    each stretch of points, its lowest and its highest, in their order."""
    import numpy

    x = numpy.asarray(xs, dtype=float)
    y = numpy.asarray(ys, dtype=float)
    per = len(x) // columns
    if per < 4:
        return x, y
    whole = len(x) // per * per
    stretches = y[:whole].reshape(-1, per)
    lowest = stretches.argmin(axis=1)
    highest = stretches.argmax(axis=1)
    base = numpy.arange(len(stretches)) * per
    picked = numpy.column_stack(
        (base + numpy.minimum(lowest, highest), base + numpy.maximum(lowest, highest))
    ).ravel()
    picked = numpy.concatenate((picked, numpy.arange(whole, len(x))))
    return x[picked], y[picked]


def render(run, celsius, sensor, size_px, dpi, profile):
    """The picture as PNG bytes."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    figure, (top, bottom) = pyplot.subplots(
        2, 1, sharex=True, figsize=(size_px[0] / dpi, size_px[1] / dpi), dpi=dpi
    )
    top.plot(*envelope(run.positions, run.raw, size_px[0]), color="tab:blue", linewidth=1)
    top.set_ylabel("raw reading")
    top.grid(True, alpha=0.3)
    if profile:
        xs, ys = profile_line(profile, run.positions[-1])
        bottom.plot(xs, ys, color="0.6", linewidth=5, alpha=0.5, label="die temperature (profile)")
    bottom.plot(
        *envelope(run.positions, celsius, size_px[0]),
        color="tab:red",
        linewidth=1,
        label="from the readings",
    )
    if profile:
        bottom.legend(loc="best")
    bottom.set_ylabel("°C")
    bottom.set_xlabel("virtual time (ms)" if run.timed else "console line")
    bottom.grid(True, alpha=0.3)
    factor = "not printed" if run.calibration is None else str(run.calibration)
    top.set_title(
        f"Temperature sensor, calibration factor {factor}  "
        f"(V25 {sensor.v25:g} V, {sensor.slope * 1000:g} mV/°C, VDDA {sensor.vdda:g} V)"
    )
    figure.tight_layout()
    picture = io.BytesIO()
    figure.savefig(picture, format="png", dpi=dpi)
    pyplot.close(figure)
    return picture.getvalue()


def plot(run, celsius, sensor, output, size_px, dpi, profile):
    """Writes the picture to exactly `output`."""
    picture = render(run, celsius, sensor, size_px, dpi, profile)
    with open(output, "wb") as f:
        f.write(picture)


def size(text):
    m = re.fullmatch(r"(\d{1,6})x(\d{1,6})", text)
    if not m or not all(100 <= int(side) <= MAX_SIDE_PX for side in m.groups()):
        raise argparse.ArgumentTypeError(
            f"'{text[:40]}' is not WIDTHxHEIGHT in pixels (each 100 to {MAX_SIDE_PX})"
        )
    return int(m.group(1)), int(m.group(2))


def output_name(text):
    suffix = os.path.splitext(text)[1]
    if not text or (suffix and suffix.lower() != ".png"):
        raise argparse.ArgumentTypeError(
            f"'{text[:40]}': the picture is a PNG (a name ending in .png, or without a suffix)"
        )
    return text


class Parser(argparse.ArgumentParser):
    def error(self, message):  # one line, not the usage block
        print(f"{self.prog}: {message}", file=sys.stderr)
        sys.exit(1)


def main(argv=None):
    parser = Parser(
        prog="plot_readings.py",
        description=__doc__,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("log", help="console-times CSV or plain console log ('-': standard input)")
    parser.add_argument(
        "-o", "--output", type=output_name, default="readings.png", help="PNG to write"
    )
    parser.add_argument("--profile", help="the run's --temp-profile, drawn beside the readings")
    parser.add_argument("--v25", default="1.43", help="sensor volts at 25 °C")
    parser.add_argument("--slope", default="4.3", help="mV per °C")
    parser.add_argument("--vdda", default="3.3", help="reference volts")
    parser.add_argument("--bits", default="12", help="converter resolution, 6 to 16")
    parser.add_argument(
        "--size", type=size, default=(1200, 700), help=f"WIDTHxHEIGHT pixels, 100 to {MAX_SIDE_PX}"
    )
    args = parser.parse_args(argv)
    name = "standard input" if args.log == "-" else args.log
    try:
        if not re.fullmatch(r"\d{1,2}", args.bits) or not 6 <= int(args.bits) <= 16:
            raise InputError(f"--bits: '{args.bits[:40]}' is not a whole number from 6 to 16")
        sensor = Sensor(
            decimal(args.v25, "--v25", above=0, most=100),
            decimal(args.slope, "--slope", above=0, most=1000),
            decimal(args.vdda, "--vdda", above=0, most=100),
            int(args.bits),
        )
        profile = parse_profile(args.profile) if args.profile else None
        if args.log == "-":
            source = io.TextIOWrapper(sys.stdin.buffer, encoding="utf-8", errors="replace", newline="")
            run = read_run(source, name, sensor.full_scale)
        else:
            with open(args.log, encoding="utf-8", errors="replace", newline="") as source:
                run = read_run(source, name, sensor.full_scale)
    except OSError as e:
        print(f"plot_readings.py: cannot read {name}: {e.strerror}", file=sys.stderr)
        return 1
    except InputError as e:
        print(f"plot_readings.py: {e}", file=sys.stderr)
        return 1
    try:
        import numpy

        celsius = sensor.celsius(numpy.frombuffer(run.raw, dtype=float))
        plot(run, celsius, sensor, args.output, args.size, 100, profile)
    except OSError as e:
        print(f"plot_readings.py: cannot write {args.output}: {e.strerror}", file=sys.stderr)
        return 1
    except ImportError:
        print(
            f"plot_readings.py: {sys.executable} has no matplotlib: run the tool on /usr/bin/python3 "
            "with Debian's python3-matplotlib",
            file=sys.stderr,
        )
        return 1
    print(
        f"{len(celsius)} readings: min {celsius.min():.2f} °C, "
        f"mean {celsius.mean():.2f} °C, max {celsius.max():.2f} °C -> {args.output}"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
