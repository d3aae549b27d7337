#!/usr/bin/env python3
"""Writes the chip's register description (the SVD format IDEs read to show registers by name)
from the firmware's own definitions: the register blocks of device/mcu.h (one record per block,
a cell per register, a comment with its offset and purpose), their base addresses from
device/memory_map.h, and the bit constants REGISTERBLOCK_REGISTER_FIELD as each register's
fields.

Usage: make_svd.py DEVICE_DIR OUTPUT.svd
"""
import re
import sys
from xml.sax.saxutils import escape

CELL_BITS = {"Reg32": 32, "Reg8": 8}


def fail(message):
    print(f"make_svd.py: {message}", file=sys.stderr)
    sys.exit(1)


def region_bases(memory_map):
    """The named addresses of memory_map.h: region bases and the blocks inside them."""
    values = {}
    for name, base in re.findall(r"inline constexpr Region (k\w+)\{\"[^\"]*\", (0x[0-9A-Fa-f]+)u",
                                 memory_map):
        values[name] = int(base, 16)
    for name, expr in re.findall(r"inline constexpr std::uint32_t (k\w+) = ([^;]+);", memory_map):
        m = re.fullmatch(r"(k\w+)(?:\.base)?(?: \+ (0x[0-9A-Fa-f]+)u)?|(0x[0-9A-Fa-f]+)u", expr)
        if not m:
            fail(f"cannot read memory_map.h's {name} = {expr}")
        values[name] = int(m[3], 16) if m[3] else values[m[1]] + int(m[2] or "0", 16)
    return values


def blocks(mcu):
    """Each register record: its registers in order, (name, offset, bits, description)."""
    records = {}
    for type_name, body in re.findall(r"struct (\w+_TypeDef) \{\n(.*?)\n\};", mcu, re.S):
        offset, registers = 0, []
        for line in body.splitlines():
            m = re.match(r"\s*(Reg32|Reg8) (\w+)(?:\[(\d+)\])?;\s*(?://\s*(?:0x[0-9A-Fa-f]+)?\s*(.*))?$",
                         line)
            if not m:
                fail(f"cannot read the line of {type_name}: {line.strip()}")
            cell, name, count, description = m[1], m[2], m[3], (m[4] or "").strip()
            bits = CELL_BITS[cell]
            for i in range(int(count) if count else 1):
                if not name.startswith("RESERVED"):
                    registers.append((f"{name}{i}" if count else name, offset, bits, description))
                offset += bits // 8
        records[type_name] = (registers, offset)
    return records


def instances(mcu, regions):
    """(peripheral name, record type, base address), in the order mcu.h defines them."""
    base_of = {}
    for name, expr in re.findall(r"inline constexpr std::uint32_t (\w+_BASE) = memory_map::(k\w+)(?:\.base)?;",
                                 mcu):
        base_of[name] = regions[expr]
    found = []
    for name, type_name, base in re.findall(r"#define (\w+) \(block_at<(\w+_TypeDef)>\((\w+)\)\)", mcu):
        if base not in base_of:
            fail(f"no base address for {name} ({base})")
        found.append((name, type_name, base_of[base]))
    return found


def fields(mcu):
    """Bit constants by name: NAME -> mask, for masks of one run of bits."""
    masks = {}
    for name, value in re.findall(r"inline constexpr std::uint32_t (\w+) = (0x[0-9A-Fa-f]+)u;", mcu):
        mask = int(value, 16)
        if name.endswith("_Msk"):
            name = name[: -len("_Msk")]
        elif name in masks:
            continue  # the field's _Msk form is the mask
        low = mask & -mask
        if mask and ((mask + low) & mask) == 0:
            masks[name] = mask
        else:
            masks.pop(name, None)  # a value (a key), not a field
    return masks


def register_fields(prefix, register, block_registers, masks):
    """The fields of one register: PREFIX_REGISTER_FIELD, or for registers R1..Rn with none of
    their own and no register R in the block, PREFIX_R_FIELD (ADC_OFR_OFFSET of OFR1..OFR4); a
    field inside a wider one of the same register (a bit of a code) is left out."""
    own = {}
    stem = f"{prefix}_{register}_"
    if not any(name.startswith(stem) for name in masks):
        general = re.sub(r"\d+$", "", register)
        if general != register and general not in block_registers:
            stem = f"{prefix}_{general}_"
    for name, mask in masks.items():
        if name.startswith(stem) and not name.endswith("_FIELD"):
            own[name[len(stem):]] = mask
    return [(n, m) for n, m in own.items()
            if not any(o != m and (m & o) == m for o in own.values())]


def peripheral_prefix(type_name):
    return type_name.removesuffix("_TypeDef").removesuffix("_Common")


def svd(peripherals, records, masks):
    out = ['<?xml version="1.0" encoding="utf-8"?>',
           '<device schemaVersion="1.3">',
           "  <name>tempsense_mcu</name>",
           "  <version>1.0</version>",
           "  <description>The temperature-sensor board's microcontroller: the registers the "
           "firmware defines (generated from device/mcu.h)</description>",
           "  <cpu>",
           "    <name>CM4</name>",
           "    <revision>r0p1</revision>",
           "    <endian>little</endian>",
           "    <mpuPresent>false</mpuPresent>",
           "    <fpuPresent>true</fpuPresent>",
           "    <nvicPrioBits>4</nvicPrioBits>",
           "    <vendorSystickConfig>false</vendorSystickConfig>",
           "  </cpu>",
           "  <addressUnitBits>8</addressUnitBits>",
           "  <width>32</width>",
           "  <size>32</size>",
           "  <access>read-write</access>",
           "  <peripherals>"]
    for name, type_name, base in peripherals:
        registers, size = records[type_name]
        out += ["    <peripheral>",
                f"      <name>{name}</name>",
                f"      <baseAddress>0x{base:08X}</baseAddress>",
                "      <addressBlock>",
                "        <offset>0x0</offset>",
                f"        <size>0x{size:X}</size>",
                "        <usage>registers</usage>",
                "      </addressBlock>",
                "      <registers>"]
        for reg, offset, bits, description in registers:
            out += ["        <register>",
                    f"          <name>{reg}</name>",
                    f"          <description>{escape(description or reg)}</description>",
                    f"          <addressOffset>0x{offset:X}</addressOffset>",
                    f"          <size>{bits}</size>"]
            reg_fields = register_fields(peripheral_prefix(type_name), reg,
                                         {r[0] for r in registers}, masks)
            if reg_fields:
                out.append("          <fields>")
                for field, mask in sorted(reg_fields, key=lambda f: f[1] & -f[1]):
                    low = (mask & -mask).bit_length() - 1
                    out += ["            <field>",
                            f"              <name>{field}</name>",
                            f"              <bitOffset>{low}</bitOffset>",
                            f"              <bitWidth>{bin(mask).count('1')}</bitWidth>",
                            "            </field>"]
                out.append("          </fields>")
            out.append("        </register>")
        out += ["      </registers>", "    </peripheral>"]
    out += ["  </peripherals>", "</device>", ""]
    return "\n".join(out)


def main():
    if len(sys.argv) != 3:
        fail("usage: make_svd.py DEVICE_DIR OUTPUT.svd")
    device, output = sys.argv[1], sys.argv[2]
    try:
        mcu = open(f"{device}/mcu.h", encoding="utf-8").read()
        memory_map = open(f"{device}/memory_map.h", encoding="utf-8").read()
    except OSError as e:
        fail(f"cannot read {e.filename}: {e.strerror}")
    regions = region_bases(memory_map)
    records = blocks(mcu)
    text = svd(instances(mcu, regions), records, fields(mcu))
    try:
        with open(output, "w", encoding="utf-8") as f:
            f.write(text)
    except OSError as e:
        fail(f"cannot write {output}: {e.strerror}")


if __name__ == "__main__":
    main()
