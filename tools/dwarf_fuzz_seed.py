#!/usr/bin/env python3
"""Writes a seed of the DWARF fuzz targets from an ELF file: a flags byte,
then each debug section (in the order of dwarf_section_id) as a 2-byte
big-endian length and its bytes (sections over 65,535 bytes are cut).

  dwarf_fuzz_seed.py [--tools PREFIX] [--flags N] ELF OUT"""
import argparse
import os
import subprocess
import sys
import tempfile

ORDER = [".debug_info", ".debug_abbrev", ".debug_str", ".debug_loc", ".debug_ranges", ".debug_rnglists",
         ".debug_loclists", ".debug_str_offsets", ".debug_addr", ".debug_line_str", ".debug_frame", ".eh_frame",
         ".debug_line", ".debug_macinfo", ".debug_macro"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tools", default="powerpc-linux-gnu-")
    ap.add_argument("--flags", type=int, default=0)
    ap.add_argument("elf")
    ap.add_argument("out")
    a = ap.parse_args()
    blob = bytearray([a.flags])
    with tempfile.TemporaryDirectory() as d:
        for name in ORDER:
            path = os.path.join(d, name.strip("."))
            r = subprocess.run([a.tools + "objcopy", "--dump-section", "%s=%s" % (name, path), a.elf,
                                os.path.join(d, "x")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            data = open(path, "rb").read()[:65535] if r.returncode == 0 and os.path.exists(path) else b""
            blob += len(data).to_bytes(2, "big") + data
    open(a.out, "wb").write(bytes(blob))
    return 0


if __name__ == "__main__":
    sys.exit(main())
