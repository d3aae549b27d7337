#!/usr/bin/python3
"""Every figure of the project in one report: the image's size by memory region (from the size
report of the link), and the speed figures the benchmarks print with --json (host-bench,
board-bench). ./bench at the top of the project builds what this needs and runs it.

A figure is one row of FIGURES: the key its source reports it under, its group, its label (None:
shown only beside another figure), its unit, and optionally the key of the figure it is a part of
(printed beside it, with the share). To add one, make the source report the key and add the row.
In --json each figure has a label that reads on its own: its row's, or the one in JSON_LABELS
where the row's needs the rows around it (or it has none).
"""

import argparse
import datetime
import json
import os
import platform
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (key, group, label, unit[, of]). The groups print in this order.
FIGURES = [
    ("image_flash_bytes", "image", "flash", "B", "image_flash_capacity_bytes"),
    ("image_flash_capacity_bytes", "image", None, "B"),
    ("image_flash_vectors_bytes", "image", "  vector table", "B"),
    ("image_flash_code_bytes", "image", "  code and constants", "B"),
    ("image_flash_data_image_bytes", "image", "  initialised data's image", "B"),
    ("image_ram_data_bytes", "image", "RAM: initialised data", "B", "image_ram_data_capacity_bytes"),
    ("image_ram_data_capacity_bytes", "image", None, "B"),
    ("image_ram_stack_bytes", "image", "RAM: stack", "B", "image_ram_stack_capacity_bytes"),
    ("image_ram_stack_capacity_bytes", "image", None, "B"),
    ("image_ram_heap_bytes", "image", "RAM: heap (the C library's streams)", "B", "image_ram_heap_capacity_bytes"),
    ("image_ram_heap_capacity_bytes", "image", None, "B"),
    ("image_ram_zero_data_bytes", "image", "RAM: zero-initialised data", "B", "image_ram_zero_data_capacity_bytes"),
    ("image_ram_zero_data_capacity_bytes", "image", None, "B"),
    ("image_ram_bytes", "image", "RAM in all, stack and heap whole", "B", "image_ram_capacity_bytes"),
    ("image_ram_capacity_bytes", "image", None, "B"),
    ("board_instructions_per_line", "board", "instructions per sampling pass (one line)", ""),
    ("board_instructions_converting_per_pass", "board", "  converting (start to printf)", "", "board_instructions_per_line"),
    ("board_instructions_waiting_per_pass", "board", "    the poll waiting for the converter", "", "board_instructions_converting_per_pass"),
    ("board_instructions_working_per_pass", "board", "    the rest (start, poll, result)", "", "board_instructions_converting_per_pass"),
    ("board_instructions_printing_per_line", "board", "  printing the line (printf to start)", "", "board_instructions_per_line"),
    ("board_semihosting_calls_per_line", "board", "semihosting calls per line", ""),
    ("board_lines_per_s", "board", "lines per second", "/s"),
    ("board_mips", "board", "instructions per second", "million/s"),
    ("board_observed_mips", "board", "  with --coverage and --profile", "million/s"),
    ("board_observed_lines_per_s", "board", "  lines per second with them", "/s"),
    ("board_observed_slowdown", "board", "  slower with them by (median of turns)", "x"),
    ("board_real_time_ratio", "board", "virtual time per host second", "s/s"),
    ("board_chip_speed_ratio", "board", "of a 72 MHz chip's instructions/s", "x"),
    ("engine_memory_mips", "board", "bare engine, loop with SRAM load and store", "million/s"),
    ("engine_memory_callbacks_mips", "board", "  the same, SRAM through callbacks", "million/s"),
    ("engine_callbacks_of_ram_ratio", "board", "  callbacks of the engine's own RAM", "x"),
    ("board_loop_mips", "board", "board on the same loop", "million/s"),
    ("board_of_engine_memory_pct", "board", "board of the bare engine on the same loop", "%"),
    ("engine_register_mips", "board", "bare engine, registers-only loop", "million/s"),
    ("board_of_engine_register_pct", "board", "board of the registers-only loop", "%"),
    ("board_startup_virtual_ms", "board", "reset to the first sample, virtual", "ms"),
    ("host_samples_per_s", "host", "samples per second, console to /dev/null", "/s"),
    ("host_accesses_per_pass", "host", "register accesses per sampling pass", ""),
    ("host_virtual_us_per_sample", "host", "virtual time per sample", "us"),
    ("host_startup_virtual_ms", "host", "reset to the first sample, virtual", "ms"),
]

# Labels in --json for the figures whose row label leans on the rows around it, or which have none.
JSON_LABELS = {
    "image_flash_capacity_bytes": "flash of the chip",
    "image_flash_vectors_bytes": "flash: vector table",
    "image_flash_code_bytes": "flash: code and constants",
    "image_flash_data_image_bytes": "flash: initialised data's image",
    "image_ram_data_capacity_bytes": "RAM region for initialised data",
    "image_ram_stack_capacity_bytes": "RAM region for the stack",
    "image_ram_heap_capacity_bytes": "RAM region for the heap",
    "image_ram_zero_data_capacity_bytes": "RAM region for zero-initialised data",
    "image_ram_capacity_bytes": "RAM of the chip, every region",
    "board_instructions_converting_per_pass": "instructions per pass converting (start to printf)",
    "board_instructions_waiting_per_pass": "instructions per pass polling for the converter",
    "board_instructions_working_per_pass": "instructions per pass converting, not polling",
    "board_instructions_printing_per_line": "instructions per line printing (printf to start)",
    "engine_memory_callbacks_mips": "bare engine, loop with SRAM load and store through callbacks",
    "engine_callbacks_of_ram_ratio": "bare engine, speed with SRAM through callbacks over its own RAM's",
    "board_chip_speed_ratio": "board's instructions per second over a 72 MHz chip's",
}

GROUPS = {
    "image": "image",
    "board": "virtual board, real image, console to /dev/null",
    "host": "host program, console to /dev/null",
}

SIZE_LINE = re.compile(r"^size: \S+ (RAM regions|[A-Z_]+): (\d+) of (\d+) bytes(.*)$")
FLASH_PARTS = {".vectors": "vectors", ".text": "code", ".data image": "data_image"}


class BenchError(Exception):
    pass


def image_figures(elf, linker_script):
    """The size report of the link, as figures."""
    r = subprocess.run(
        ["cmake", f"-DELF={elf}", "-DOBJDUMP=arm-none-eabi-objdump",
         f"-DLINKER_SCRIPT={linker_script}", "-P",
         os.path.join(ROOT, "startup", "size_report.cmake")],
        capture_output=True, text=True,
    )
    if r.returncode != 0:
        why = (r.stderr.strip().splitlines() or ["no output"])[-1].strip()
        raise BenchError(f"the size report of {elf} failed: {why}")
    figures = {}
    for line in (r.stdout + r.stderr).splitlines():
        m = SIZE_LINE.match(line.strip())
        if not m:
            continue
        region, used, size, rest = m.groups()
        name = "ram" if region == "RAM regions" else region.lower()
        figures[f"image_{name}_bytes"] = int(used)
        figures[f"image_{name}_capacity_bytes"] = int(size)
        if region == "FLASH":
            for part in rest.split(":", 1)[-1].split(","):
                section, _, count = part.strip().rpartition(" ")
                if section in FLASH_PARTS:
                    figures[f"image_flash_{FLASH_PARTS[section]}_bytes"] = int(count)
    return figures


def bench_figures(program, *args):
    r = subprocess.run([program, "--json", *map(str, args)], capture_output=True, text=True)
    if r.returncode != 0:
        raise BenchError(f"{os.path.basename(program)} failed: {r.stderr.strip()}")
    try:
        return json.loads(r.stdout)
    except json.JSONDecodeError:
        raise BenchError(f"{os.path.basename(program)} printed no JSON object") from None


def machine():
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{cpu}, {os.cpu_count()} cores, {platform.system()} {platform.release()}"


def fmt(value, unit):
    if isinstance(value, int) or abs(value) >= 100:
        text = f"{value:,.0f}".replace(",", " ")
    elif abs(value) >= 10:
        text = f"{value:.1f}"
    else:
        text = f"{value:.2f}"
    return f"{text} {unit}".rstrip()


def row_text(values, value_key, unit, of):
    text = fmt(values[value_key], unit)
    if of:
        whole = values[of]
        share = f" ({100.0 * values[value_key] / whole:.1f} %)" if whole else ""
        text += f" of {fmt(whole, unit)}{share}"
    return text


def main(argv=None):
    p = argparse.ArgumentParser(prog="bench", description="every figure of the project")
    p.add_argument("--json", action="store_true", help="one JSON object instead of the table")
    p.add_argument("--quick", action="store_true", help="short runs (checks, not figures)")
    p.add_argument("--build", default=os.path.join(ROOT, "build"), help="the build folders")
    p.add_argument("--image", help="the image (default: BUILD/target/firmware.elf)")
    p.add_argument("--bench-dir", help="the benchmarks (default: BUILD/host/benchmarks)")
    args = p.parse_args(argv)
    image = args.image or os.path.join(args.build, "target", "firmware.elf")
    bench = args.bench_dir or os.path.join(args.build, "host", "benchmarks")

    host_samples, board_samples = (20_000, 2_000) if args.quick else (2_000_000, 100_000)
    try:
        values = image_figures(image, os.path.join(ROOT, "startup", "firmware.ld"))
        values |= bench_figures(os.path.join(bench, "board-bench"), board_samples)
        values |= bench_figures(os.path.join(bench, "host-bench"), host_samples)
    except (BenchError, OSError) as e:
        print(f"bench: {e}", file=sys.stderr)
        return 1
    missing = [key for key, *_ in FIGURES if key not in values]
    if missing:
        print(f"bench: no figure for {', '.join(missing)}", file=sys.stderr)
        return 1

    when = datetime.datetime.now().astimezone().isoformat(timespec="seconds")
    if args.json:
        figures = {}
        for key, group, label, unit, *of in FIGURES:
            figures[key] = {"value": values[key], "unit": unit, "group": group,
                            "label": JSON_LABELS.get(key) or label.strip()}
            if of:
                figures[key]["of"] = of[0]
        print(json.dumps({"machine": machine(), "date": when,
                          "samples": {"host": values.get("host_samples"),
                                      "board": values.get("board_samples")},
                          "figures": figures}, indent=2))
        return 0
    print(f"{machine()}, {when}")
    width = max(len(row[2] or "") for row in FIGURES) + 2
    for group, title in GROUPS.items():
        samples = values.get(f"{group}_samples")
        heading = f"{title} ({os.path.relpath(image)})" if group == "image" else title
        print(f"\n{heading}" + (f", {samples} samples" if samples else ""))
        for key, g, label, unit, *of in FIGURES:
            if g == group and label:
                print(f"  {label:<{width}}{row_text(values, key, unit, of[0] if of else None)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
