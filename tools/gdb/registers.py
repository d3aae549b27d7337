# gdb pretty-printers for the firmware's register cells (device/reg.h): a register prints as its
# value in hex, so that a whole block reads as `{ISR = 0x00000000, IER = 0x00000000, CR = ...}`
# instead of `{ISR = {value_ = 0}, ...}`. Load it before connecting:
#   gdb-multiarch -x tools/gdb/registers.py -ex 'target remote :3333' build/target-debug/firmware.elf
import re

import gdb
import gdb.printing


class RegisterCellPrinter:
    """A register cell: its value, in hex digits of its own width."""

    def __init__(self, value):
        self.value = value

    def to_string(self):
        digits = 2 * self.value.type.strip_typedefs().sizeof
        return "0x%0*x" % (digits, int(self.value["value_"]))


def build_printers():
    printers = gdb.printing.RegexpCollectionPrettyPrinter("firmware-registers")
    printers.add_printer("RegCell", r"^RegCell<.*>$", RegisterCellPrinter)
    return printers


gdb.printing.register_pretty_printer(gdb.current_objfile(), build_printers(), replace=True)
