#!/usr/bin/env python3
"""ELF files with DWARF version 1 debugging information (".debug" entries,
".line" tables, ".debug_srcinfo"/".debug_sfnames"), written from a small
description. No compiler writes DWARF 1 any more; these files stand in for
the old compilers' output. The output is deterministic: one description
gives the same bytes every time.

  gen_dwarf1.py --list
  gen_dwarf1.py CASE OUT.elf [--facts OUT.txt] [--lines OUT.txt [--include]]
                [--seed OUT.bin]
  gen_dwarf1.py --describe DESC.json OUT.elf [...]
  gen_dwarf1.py CASE OUT.elf --asm OUT.S [...]
  gen_dwarf1.py --show CASE
  gen_dwarf1.py --from-elf BUILD.elf --asm OUT.S [--description OUT.json]
                [--seed OUT.bin [--include]]

--asm writes the same program as assembler source for the cross assembler
(powerpc-linux-gnu-as, big-endian): .text and .data, and the debug
sections as data in which every sibling and type reference is a label the
assembler resolves (a relocation against .debug that the link applies);
`powerpc-linux-gnu-ld -Ttext TEXT -Tdata DATA -e TEXT` places it as the
ELF file is placed.

--from-elf reads what a compiler's DWARF 2 build says (readelf, through
tools/elffacts.py; see describe_build) and writes with --asm the debug
sections alone: assembled and linked with the same program's objects
built without debug information, the code lies where the build's does and
the DWARF 1 sections describe it as the DWARF 2 ones did.

--facts writes what the file holds in the text form of `ksx-symdump
--dwarf` (module, function, variable, type, member, enumerator and local
lines, sorted), --lines that of `ksx-symdump --lines` (with --include: the
files the source information names, as a load with /INCLUDE reads them).
--seed writes the debug sections in the input layout of the dwarf1 fuzz
target: a flags byte (bit 0 little-endian, bit 1 GLOBTYPES, bit 2 ZEROSYM,
bit 3 INCLUDE), then .debug, .line, .debug_srcinfo and .debug_sfnames, each
as a 2-byte big-endian length and its bytes.

A description (a dict; CASES below are examples):
  text, data            start addresses of .text and .data
  units                 compilation units, each with
    name, comp_dir, language ("C89", "C++", a number), producer
    low, high           the unit's range (high: first address after it)
    addr_form           "class" or "vle": the unit's addresses in that vendor
                        form (a class byte also heads its line table)
    lines               [(line, address)] or [(file, line, address)]: one
                        .line entry each, in order; a file name other than
                        the unit's starts a source-information pair
    stray               indexes of line entries that get a 0x4E800020 word
                        written ahead of them
    entries             nested entries (dicts) below the unit
  macinfo               [(type, line, text)]: .debug_macinfo entries (type 3
                        takes a file number for its text, type 4 neither),
                        ended by a 0 byte
  An entry: tag (name without TAG_), name, type, children and per tag
    subroutines: low, high, linkage (vendor linkage-name attribute),
                 addr_form ("class" vendor form 9, "vle" form 10)
    variables:   addr (static), reg (a register), based (reg, offset),
                 start_scope
    structure_type / union_type / class_type: byte_size, children of
                 member {name, type, offset, bit_offset, bit_size} and
                 inheritance {type, offset}
    enumeration_type: byte_size, values [(name, value)]
    ptr_to_member_type: type (the member's), containing (a type "@ID")
    set_type:    type (the element's), byte_size
    array_type:  dims [(lower, upper)], element (a type)
    lexical_block: low, high
    label:       low
    raw:         a length word and bytes written as they are (padding)
    misplaced:   a zero byte written ahead of the (one-byte) tag
    extra:       [(attribute name, form, value)] written after the others
  A type is a base type name ("int", "char", "unsigned int", "double" ...),
  "@ID" for the entry with that id, and "*" or "&" before either for a
  pointer or reference to it.
"""
import argparse
import json
import os
import struct
import sys

# --- DWARF 1 numbers ---------------------------------------------------------------------

TAGS = {
    "array_type": 0x01, "class_type": 0x02, "entry_point": 0x03, "enumeration_type": 0x04,
    "formal_parameter": 0x05, "global_subroutine": 0x06, "global_variable": 0x07, "label": 0x0a,
    "lexical_block": 0x0b, "local_variable": 0x0c, "member": 0x0d, "pointer_type": 0x0f,
    "reference_type": 0x10, "compile_unit": 0x11, "structure_type": 0x13, "subroutine": 0x14,
    "subroutine_type": 0x15, "typedef": 0x16, "union_type": 0x17, "unspecified_parameters": 0x18,
    "inheritance": 0x1c, "inlined_subroutine": 0x1d, "ptr_to_member_type": 0x1f, "set_type": 0x20,
    "with_stmt": 0x22,
}
FORM_ADDR, FORM_REF, FORM_BLOCK2, FORM_BLOCK4, FORM_DATA2, FORM_DATA4, FORM_DATA8, FORM_STRING = range(1, 9)
AT = {
    "sibling": 0x0010 | FORM_REF, "location": 0x0020 | FORM_BLOCK2, "name": 0x0030 | FORM_STRING,
    "fund_type": 0x0050 | FORM_DATA2, "mod_fund_type": 0x0060 | FORM_BLOCK2,
    "user_def_type": 0x0070 | FORM_REF, "mod_u_d_type": 0x0080 | FORM_BLOCK2,
    "subscr_data": 0x00a0 | FORM_BLOCK2, "byte_size": 0x00b0 | FORM_DATA4,
    "bit_offset": 0x00c0 | FORM_DATA2, "bit_size": 0x00d0 | FORM_DATA4,
    "element_list": 0x00f0 | FORM_BLOCK4, "stmt_list": 0x0100 | FORM_DATA4,
    "low_pc": 0x0110 | FORM_ADDR, "high_pc": 0x0120 | FORM_ADDR, "language": 0x0130 | FORM_DATA4,
    "comp_dir": 0x01b0 | FORM_STRING, "containing_type": 0x01d0 | FORM_REF, "producer": 0x0250 | FORM_STRING,
    "start_scope": 0x02c0 | FORM_DATA4, "linkage": 0x2000 | FORM_STRING, "src_info": 0x8010 | FORM_DATA4,
}
OP_REG, OP_BASEREG, OP_ADDR, OP_CONST, OP_DEREF2, OP_DEREF4, OP_ADD = range(1, 8)
# Access and virtuality: attributes of an empty string.
AT_PRIVATE, AT_PROTECTED, AT_PUBLIC, AT_VIRTUAL = (0x0240 | 8, 0x0260 | 8, 0x0280 | 8, 0x0300 | 8)
MOD_POINTER, MOD_REFERENCE = 1, 2
FMT_FT_C_C, FMT_ET = 0x0, 0x8
LANGUAGES = {"C89": 1, "C": 2, "C++": 4}
# Fundamental types: code, size.
FUND = {
    "char": (0x01, 1), "signed char": (0x02, 1), "unsigned char": (0x03, 1), "short": (0x04, 2),
    "unsigned short": (0x06, 2), "int": (0x07, 4), "unsigned int": (0x09, 4), "long": (0x0a, 4),
    "unsigned long": (0x0c, 4), "float": (0x0e, 4), "double": (0x0f, 8), "void": (0x14, 0),
    "long long": (0x8008, 8), "unsigned long long": (0x8208, 8),
    "long double": (0x10, 8), "_Bool": (0x15, 1),
}
# The names gcc gives its base types, as names of FUND.
GCC_BASE = {
    "short int": "short", "short unsigned int": "unsigned short", "long int": "long",
    "long unsigned int": "unsigned long", "long long int": "long long",
    "long long unsigned int": "unsigned long long", "bool": "_Bool", "wchar_t": "int",
}
STRAY = 0x4E800020

# --- cases ---------------------------------------------------------------------------------

# A C unit and a C++ unit with what the reader turns into records.
BASIC = {
    "text": 0x10000, "data": 0x20000,
    "units": [
        {
            "name": "/src/app/main.c", "comp_dir": "/src/app", "language": "C89", "producer": "gen_dwarf1 C",
            "low": 0x10000, "high": 0x10100,
            "lines": [(10, 0x10000), (11, 0x10008), (12, 0x10010), (14, 0x10020), (30, 0x10080), (31, 0x10090)],
            "entries": [
                {"tag": "structure_type", "id": "point", "name": "point", "byte_size": 12, "children": [
                    {"tag": "member", "name": "x", "type": "int", "offset": 0},
                    {"tag": "member", "name": "y", "type": "int", "offset": 4},
                    {"tag": "member", "name": "flags", "type": "unsigned int", "offset": 8,
                     "byte_size": 4, "bit_offset": 3, "bit_size": 5},
                ]},
                {"tag": "union_type", "id": "word", "name": "word", "byte_size": 4, "children": [
                    {"tag": "member", "name": "u", "type": "unsigned int", "offset": 0},
                    {"tag": "member", "name": "c", "type": "char", "offset": 0},
                ]},
                {"tag": "enumeration_type", "id": "color", "name": "color", "byte_size": 4,
                 "values": [("RED", 0), ("GREEN", 1), ("BLUE", 7), ("BLACK", -1)]},
                {"tag": "array_type", "id": "grid", "dims": [(0, 3), (0, 9)], "element": "short"},
                {"tag": "typedef", "id": "point_t", "name": "point_t", "type": "@point"},
                {"tag": "global_variable", "name": "origin", "type": "@point_t", "addr": 0x20000},
                {"tag": "global_variable", "name": "table", "type": "@grid", "addr": 0x20010},
                {"tag": "global_variable", "name": "cursor", "type": "*@point", "addr": 0x20060},
                {"tag": "global_variable", "name": "shade", "type": "@color", "addr": 0x20064},
                {"tag": "local_variable", "name": "counter", "type": "unsigned long", "addr": 0x20068},
                {"tag": "global_subroutine", "name": "main", "type": "int", "low": 0x10000, "high": 0x10080,
                 "children": [
                     {"tag": "formal_parameter", "name": "argc", "type": "int", "reg": 3},
                     {"tag": "formal_parameter", "name": "argv", "type": "**char", "based": (1, 24)},
                     {"tag": "local_variable", "name": "i", "type": "int", "reg": 31},
                     {"tag": "local_variable", "name": "p", "type": "@point", "based": (1, 8)},
                     {"tag": "local_variable", "name": "calls", "type": "int", "addr": 0x2006c},
                     {"tag": "lexical_block", "low": 0x10020, "high": 0x10060, "children": [
                         {"tag": "local_variable", "name": "w", "type": "@word", "based": (1, 16),
                          "start_scope": 8},
                     ]},
                     {"tag": "label", "name": "again", "low": 0x10040},
                 ]},
                {"tag": "subroutine", "name": "helper", "low": 0x10080, "high": 0x10100, "children": [
                    {"tag": "formal_parameter", "name": "x", "type": "double", "reg": 33},
                ]},
            ],
        },
        {
            "name": "shapes.cc", "comp_dir": "/src/lib", "language": "C++", "producer": "gen_dwarf1 C++",
            "low": 0x10100, "high": 0x10180,
            "lines": [(5, 0x10100), (6, 0x10110), (8, 0x10140)],
            "entries": [
                {"tag": "structure_type", "id": "base", "name": "Base", "byte_size": 4, "children": [
                    {"tag": "member", "name": "id", "type": "int", "offset": 0},
                ]},
                {"tag": "class_type", "id": "circle", "name": "Circle", "byte_size": 12, "children": [
                    {"tag": "inheritance", "type": "@base", "offset": 0},
                    {"tag": "member", "name": "r", "type": "double", "offset": 4},
                ]},
                {"tag": "global_variable", "name": "unit_circle", "type": "@circle", "addr": 0x20080},
                {"tag": "global_subroutine", "name": "area", "linkage": "_Z4areaRK6Circle", "type": "double",
                 "low": 0x10100, "high": 0x10180, "children": [
                     {"tag": "formal_parameter", "name": "c", "type": "&@circle", "reg": 3},
                 ]},
            ],
        },
    ],
}

# The edge rows: padding and misplaced bytes between entries, a name of
# 5,000 characters, vendor address forms, vendor attributes skipped by
# form, an entry the reader does not know with children (read in the
# scope around it), a function type
# whose parameters are not read, stray words in the line table, a unit
# whose source information names a header and the two vendor frame values
# of a function (its saved registers and frame size under GHS/GHILLS).
EDGES = {
    "text": 0x10000, "data": 0x20000,
    "units": [
        {
            "name": "edge.c", "comp_dir": "/src/edges", "language": "C", "producer": "gen_dwarf1 edges",
            "low": 0x10000, "high": 0x10100,
            "lines": [("edge.c", 1, 0x10000), ("edge.c", 2, 0x10010), ("edge.h", 40, 0x10020),
                      ("edge.h", 41, 0x10030), ("edge.c", 3, 0x10040), ("edge.c", 9, 0x100c0)],
            "stray": [1, 4],
            "entries": [
                {"tag": "raw", "length": 6, "bytes": [0, 0]},           # length 6, tag 0
                {"tag": "raw", "length": 0, "bytes": []},               # length 0
                {"tag": "raw", "length": 5, "bytes": [0xAA]},           # padding of 5
                {"tag": "global_variable", "name": "shifted", "type": "int", "addr": 0x20000,
                 "misplaced": True},
                {"tag": "global_variable", "name": "n" * 5000, "type": "char", "addr": 0x20004},
                {"tag": "subroutine_type", "id": "handler", "type": "int", "children": [
                    {"tag": "formal_parameter", "name": "ignored", "type": "int", "reg": 3},
                ]},
                {"tag": "global_variable", "name": "on_event", "type": "*@handler", "addr": 0x20008},
                {"tag": "with_stmt", "children": [
                    {"tag": "global_variable", "name": "hidden", "type": "int", "addr": 0x2000c},
                ]},
                {"tag": "global_variable", "name": "vendor", "type": "int", "addr": 0x20010,
                 "extra": [(0x0095, FORM_DATA2, 1), (0x01c3, FORM_BLOCK2, [1, 2, 3]), (0x0404, FORM_BLOCK4, [9] * 7),
                           (0x0417, FORM_DATA8, 0x1122334455667788), (0x0428, FORM_STRING, "text"),
                           (0x2836, FORM_DATA4, 0x41), (0x2866, FORM_DATA4, 0x10)]},
                {"tag": "global_subroutine", "name": "classed", "low": 0x10000, "high": 0x10080, "addr_form": "class",
                 "children": [
                     {"tag": "local_variable", "name": "k", "type": "int", "reg": 30},
                 ]},
                {"tag": "global_subroutine", "name": "plain_vle", "low": 0x10080, "high": 0x100c0,
                 "addr_form": "vle"},
                {"tag": "global_subroutine", "name": "no_code", "low": 0, "high": 0},
                {"tag": "global_subroutine", "name": "tail", "low": 0x100c0, "high": 0x10100,
                 "extra": [(0x2836, FORM_DATA4, 0xE0000001), (0x2866, FORM_DATA4, 0x30)]},
                {"tag": "global_variable", "name": "at_zero", "type": "int", "addr": 0},
            ],
        },
    ],
}

CASES = {"basic": BASIC, "edges": EDGES}

# --- writing -------------------------------------------------------------------------------


def uleb(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        out.append(b | (0x80 if v else 0))
        if not v:
            return bytes(out)


class Writer:
    def __init__(self, desc, little=False):
        self.desc = desc
        self.e = "<" if little else ">"
        self.debug = bytearray()
        self.line = bytearray()
        self.srcinfo = bytearray()
        self.sfnames = bytearray()
        self.macinfo = bytearray()
        self.ids = {}            # id -> .debug offset
        self.ref_fixups = []     # (position, id)
        self.sibling_fixups = []
        self.ref_labels = []     # (position, .debug offset), both kinds resolved

    def u16(self, v):
        return struct.pack(self.e + "H", v & 0xFFFF)

    def u32(self, v):
        return struct.pack(self.e + "I", v & 0xFFFFFFFF)

    # Types as attribute bytes.
    def type_attr(self, type_text, pos_base):
        mods = []
        while type_text[0] in "*&":
            mods.append(MOD_POINTER if type_text[0] == "*" else MOD_REFERENCE)
            type_text = type_text[1:]
        if type_text.startswith("@"):
            if not mods:
                self.ref_fixups.append((pos_base + 2, type_text[1:]))
                return self.u16(AT["user_def_type"]) + self.u32(0)
            body = bytes(mods)
            self.ref_fixups.append((pos_base + 4 + len(body), type_text[1:]))
            return self.u16(AT["mod_u_d_type"]) + self.u16(len(body) + 4) + body + self.u32(0)
        code = FUND[type_text][0]
        if not mods:
            return self.u16(AT["fund_type"]) + self.u16(code)
        body = bytes(mods) + self.u16(code)
        return self.u16(AT["mod_fund_type"]) + self.u16(len(body)) + body

    def location(self, e):
        if "reg" in e:
            b = bytes([OP_REG]) + self.u32(e["reg"])
        elif "based" in e:
            r, off = e["based"]
            b = bytes([OP_BASEREG]) + self.u32(r) + bytes([OP_CONST]) + self.u32(off) + bytes([OP_ADD])
        elif "offset" in e:
            b = bytes([OP_CONST]) + self.u32(e["offset"]) + bytes([OP_ADD])
        else:
            b = bytes([OP_ADDR]) + self.u32(e["addr"])
        return self.u16(AT["location"]) + self.u16(len(b)) + b

    def address(self, name, value, form):
        at = AT[name] & 0xFFF0
        if form == "class":
            return self.u16(at | 9) + bytes([0x80]) + self.u32(value)
        if form == "vle":
            return self.u16(at | 10) + self.u32(value)
        return self.u16(at | FORM_ADDR) + self.u32(value)

    def string(self, name, text):
        return self.u16(AT[name]) + text.encode() + b"\0"

    def entry(self, e, unit):
        tag = e["tag"]
        start = len(self.debug)
        if tag == "raw":
            self.debug += self.u32(e["length"]) + bytes(e["bytes"])
            return
        if "id" in e:
            self.ids[e["id"]] = start
        shift = 1 if e.get("misplaced") else 0
        body = bytearray()
        pos = start + 6 + shift        # attributes start here
        body += self.u16(AT["sibling"])
        sibling_at = pos + 2
        body += self.u32(0)
        if tag == "compile_unit":
            body += self.string("name", unit["name"])
            lang = unit.get("language", "C89")
            body += self.u16(AT["language"]) + self.u32(LANGUAGES.get(lang, lang) if isinstance(lang, str) else lang)
            form = unit.get("addr_form")
            body += self.address("low_pc", unit["low"], form) + self.address("high_pc", unit["high"], form)
            body += self.u16(AT["stmt_list"]) + self.u32(unit["_line_offset"])
            if "comp_dir" in unit:
                body += self.string("comp_dir", unit["comp_dir"])
            body += self.string("producer", unit.get("producer", "gen_dwarf1"))
            if unit.get("_srcinfo") is not None:
                body += self.u16(AT["src_info"]) + self.u32(unit["_srcinfo"])
        else:
            if "name" in e:
                body += self.string("name", e["name"])
            if "linkage" in e:
                body += self.string("linkage", e["linkage"])
            if "type" in e:
                body += self.type_attr(e["type"], pos + len(body))
            if "containing" in e:
                self.ref_fixups.append((pos + len(body) + 2, e["containing"][1:]))
                body += self.u16(AT["containing_type"]) + self.u32(0)
            if tag in ("structure_type", "union_type", "class_type", "enumeration_type", "set_type"):
                body += self.u16(AT["byte_size"]) + self.u32(e.get("byte_size", 0))
            if tag == "member" and "bit_size" in e:
                body += self.u16(AT["byte_size"]) + self.u32(e["byte_size"])
                body += self.u16(AT["bit_offset"]) + self.u16(e["bit_offset"])
                body += self.u16(AT["bit_size"]) + self.u32(e["bit_size"])
            if tag == "enumeration_type":
                items = b"".join(self.u32(v) + n.encode() + b"\0" for n, v in e["values"])
                body += self.u16(AT["element_list"]) + self.u32(len(items)) + items
            if tag == "array_type":
                sub = bytearray()
                for lo, hi in e["dims"]:
                    sub += bytes([FMT_FT_C_C]) + self.u16(FUND["int"][0]) + self.u32(lo) + self.u32(hi)
                sub += bytes([FMT_ET])
                inner = self.type_attr(e["element"], pos + len(body) + 4 + len(sub))
                sub += inner
                body += self.u16(AT["subscr_data"]) + self.u16(len(sub)) + sub
            if "low" in e:
                body += self.address("low_pc", e["low"], e.get("addr_form"))
            if "high" in e:
                body += self.address("high_pc", e["high"], e.get("addr_form"))
            if tag in ("member", "inheritance") or any(k in e for k in ("reg", "based", "addr")):
                if tag in ("member", "inheritance"):
                    body += self.location({"offset": e.get("offset", 0)})
                else:
                    body += self.location(e)
            if "start_scope" in e:
                body += self.u16(AT["start_scope"]) + self.u32(e["start_scope"])
            for name, form, value in e.get("extra", []):
                body += self.u16(name)
                if form == FORM_DATA2:
                    body += self.u16(value)
                elif form == FORM_DATA8:
                    body += struct.pack(self.e + "Q", value)
                elif form == FORM_STRING:
                    body += value.encode() + b"\0"
                elif form == FORM_BLOCK2:
                    body += self.u16(len(value)) + bytes(value)
                elif form == FORM_BLOCK4:
                    body += self.u32(len(value)) + bytes(value)
                else:
                    body += self.u32(value)
        length = 6 + shift + len(body)
        # A misplaced zero byte ahead of a one-byte tag reads as the same
        # three bytes in either byte order.
        head = self.u32(length) + (b"\0\0" + bytes([TAGS[tag]]) if shift else self.u16(TAGS[tag]))
        self.debug += head + body
        for child in e.get("children", []):
            self.entry(child, unit)
        if e.get("children"):
            # The children end with an entry of length 4.
            self.debug += self.u32(4)
        self.sibling_fixups.append((sibling_at, len(self.debug)))

    def lines_of(self, unit):
        rows = [r if len(r) == 3 else (None, r[0], r[1]) for r in unit.get("lines", [])]
        stray = set(unit.get("stray", []))
        start = len(self.line)
        # A unit whose addresses carry a class byte (vendor form 9) has one
        # in its table's header too.
        classed = unit.get("addr_form") == "class"
        head = 9 if classed else 8
        table = bytearray()
        offsets = []
        for i, (_, line, addr) in enumerate(rows):
            if i in stray:
                table += self.u32(STRAY)
            offsets.append(start + head + len(table))
            table += self.u32(line) + self.u16(0xFFFF) + self.u32(addr - unit["low"])
        table += self.u32(0) + self.u16(0xFFFF) + self.u32(unit["high"] - unit["low"])
        self.line += self.u32(head + len(table)) + (b"\x80" if classed else b"") + self.u32(unit["low"]) + table
        unit["_line_offset"] = start
        # Source information: one pair where the file changes.
        files = [f for f, _, _ in rows]
        own = os.path.basename(unit["name"])
        if any(f not in (None, own) for f in files):
            unit["_srcinfo"] = len(self.srcinfo)
            record = self.u32(start) + self.u32(0) + bytes(14 if classed else 12)
            previous = object()
            for i, f in enumerate(files):
                f = f or own
                if f != previous:
                    name_at = len(self.sfnames)
                    self.sfnames += f.encode() + b"\0"
                    record += self.u32(offsets[i]) + self.u32(name_at)
                    previous = f
            record += self.u32(0xFFFFFFFF)
            self.srcinfo += record
        else:
            unit["_srcinfo"] = None

    def build(self):
        for unit in self.desc["units"]:
            self.lines_of(unit)
        for kind, line, text in self.desc.get("macinfo", []):
            self.macinfo += bytes([kind])
            if kind == 3:            # start_file: line, file number
                self.macinfo += uleb(line) + uleb(text)
            elif kind != 4:          # end_file has no operands
                self.macinfo += uleb(line) + text.encode() + b"\0"
        if self.desc.get("macinfo"):
            self.macinfo += b"\0"
        for unit in self.desc["units"]:
            self.entry({"tag": "compile_unit", "children": unit.get("entries", [])}, unit)
        for at, value in self.sibling_fixups:
            self.debug[at:at + 4] = self.u32(value)
            self.ref_labels.append((at, value))
        for at, ident in self.ref_fixups:
            self.debug[at:at + 4] = self.u32(self.ids[ident])
            self.ref_labels.append((at, self.ids[ident]))


def asm_file(w, desc, code=True):
    """Assembler source of the program: code and data (without `code` none:
    the debug sections of a program whose code comes from elsewhere), then
    .debug with its references as labels, .line and the source information
    as bytes."""
    if w.e != ">":
        raise ValueError("--asm writes big-endian programs only")
    out = ["# Written by tools/gen_dwarf1.py: DWARF 1 debugging information as data."]
    if not code:
        out.append("\t.section .note.GNU-stack,\"\",@progbits")
    if code:
        text_addr = desc["text"]
        text_end = max(u["high"] for u in desc["units"])
        out += ["\t.text", "\t.rept %d" % ((text_end - text_addr) // 4), "\tnop", "\t.endr",
                "\t.data", "\t.space 0x100"]

    def data(name, blob, refs=()):
        out.append("\t.section %s,\"\",@progbits" % name)
        targets = sorted({v for _, v in refs})
        at_ref = dict(refs)
        labels = set(targets)
        pos = 0
        chunk = []

        def flush():
            for i in range(0, len(chunk), 16):
                out.append("\t.byte " + ",".join("0x%02x" % b for b in chunk[i:i + 16]))
            chunk.clear()
        while pos < len(blob):
            if pos in labels:
                flush()
                out.append(".Ld%s_%x:" % (name[1:].replace(".", "_"), pos))
            if pos in at_ref:
                flush()
                out.append("\t.4byte .Ld%s_%x" % (name[1:].replace(".", "_"), at_ref[pos]))
                pos += 4
                continue
            chunk.append(blob[pos])
            pos += 1
        flush()
        # A reference to the section's end (the last unit's sibling).
        if len(blob) in labels:
            out.append(".Ld%s_%x:" % (name[1:].replace(".", "_"), len(blob)))
    data(".debug", bytes(w.debug), w.ref_labels)
    data(".line", bytes(w.line))
    if w.srcinfo:
        data(".debug_srcinfo", bytes(w.srcinfo))
        data(".debug_sfnames", bytes(w.sfnames))
    if w.macinfo:
        data(".debug_macinfo", bytes(w.macinfo))
    return "\n".join(out) + "\n"


def elf_file(w, desc):
    """The ELF file: .text and .data in two segments, then the debug
    sections and the section-name table."""
    e = w.e
    text_addr, data_addr = desc["text"], desc["data"]
    text_end = max(u["high"] for u in desc["units"])
    text = b"".join(struct.pack(e + "I", 0x60000000) for _ in range((text_end - text_addr) // 4))
    data = bytes(0x100)
    sections = [(".text", 1, 6, text_addr, text), (".data", 1, 3, data_addr, data),
                (".debug", 1, 0, 0, bytes(w.debug)), (".line", 1, 0, 0, bytes(w.line))]
    if w.srcinfo:
        sections += [(".debug_srcinfo", 1, 0, 0, bytes(w.srcinfo)), (".debug_sfnames", 1, 0, 0, bytes(w.sfnames))]
    if w.macinfo:
        sections.append((".debug_macinfo", 1, 0, 0, bytes(w.macinfo)))
    names = bytearray(b"\0")
    name_at = []
    for s in sections + [(".shstrtab",)]:
        name_at.append(len(names))
        names += s[0].encode() + b"\0"
    sections.append((".shstrtab", 3, 0, 0, bytes(names)))
    ehsize, phentsize, shentsize = 52, 32, 40
    phnum = 2
    offset = ehsize + phnum * phentsize
    placed = []
    body = bytearray()
    for s in sections:
        pad = (-offset) % 4
        body += bytes(pad)
        offset += pad
        placed.append(offset)
        body += s[4]
        offset += len(s[4])
    pad = (-offset) % 4
    body += bytes(pad)
    shoff = offset + pad
    ident = b"\x7fELF" + bytes([1, 1 if e == "<" else 2, 1]) + bytes(9)
    header = ident + struct.pack(e + "HHIIIIIHHHHHH", 2, 20, 1, text_addr, ehsize, shoff, 0, ehsize, phentsize,
                                 phnum, shentsize, len(sections) + 1, len(sections))
    phdrs = b""
    for i in (0, 1):
        s = sections[i]
        phdrs += struct.pack(e + "IIIIIIII", 1, placed[i], s[3], s[3], len(s[4]), len(s[4]), 5 if i == 0 else 6, 4)
    shdrs = bytes(shentsize)
    for i, s in enumerate(sections):
        shdrs += struct.pack(e + "IIIIIIIIII", name_at[i], s[1], s[2], s[3], placed[i], len(s[4]), 0, 0,
                             4 if s[1] == 1 else 1, 0)
    return header + phdrs + bytes(body) + shdrs


# --- a compiler's build as a description ----------------------------------------------------


# DW_LANG_C_plus_plus and its later versions.
CPLUSPLUS_LANGUAGES = (0x4, 0x1a, 0x21, 0x2b)
# The type entries describe_build writes.
WRITTEN_TYPES = ("DW_TAG_typedef", "DW_TAG_structure_type", "DW_TAG_union_type", "DW_TAG_class_type",
                 "DW_TAG_enumeration_type", "DW_TAG_array_type", "DW_TAG_subroutine_type")


def describe_build(elf, prefix="powerpc-linux-gnu-"):
    """The description of what a DWARF 2 build's debug information says
    (readelf --debug-dump=info and =decodedline, read by tools/elffacts.py),
    as DWARF 1 can say it: per unit its name, directory, language, producer,
    range and is_stmt line rows; its types (typedefs, structures, unions,
    enumerations, arrays, function types; pointers, references and
    qualifiers as modifiers), functions with code, blocks, labels and
    variables. Locations: DW_OP_addr, DW_OP_regN, DW_OP_bregN and
    DW_OP_fbreg on a frame base of one register, or the longest
    register-relative span of a frame-base list (the frame pointer of the
    body); other locations (lists, the call-frame address) leave the
    variable out. Register and frame locals live over their whole scope
    (AT_start_scope 0). Inlined copies and functions without code are left
    out."""
    import re
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import elffacts
    ents = elffacts.dies(prefix, elf)
    by_off = {e["off"]: e for e in ents}
    children, roots, stack, parent = {}, [], [], {}
    for e in ents:
        while stack and stack[-1]["depth"] >= e["depth"]:
            stack.pop()
        (children.setdefault(stack[-1]["off"], []) if stack else roots).append(e)
        if stack:
            parent[e["off"]] = stack[-1]
        stack.append(e)
    lists = {}
    first_label = {}
    for line in elffacts.run([prefix + "readelf", "-sW", elf]).splitlines():
        w = line.split()
        if len(w) >= 8 and w[0].endswith(":") and w[3] in ("FUNC", "NOTYPE", "OBJECT") and w[6] != "UND" and \
                int(w[1], 16):
            first_label.setdefault(int(w[1], 16), w[7])
    # Static members: the definition that names each declaration.
    defined_at = {}
    for e in ents:
        m = re.search(r"\(DW_OP_addr: ([0-9a-f]+)\)$", e["a"].get("DW_AT_location", ""))
        if e["tag"] == "DW_TAG_variable" and "DW_AT_specification" in e["a"] and m:
            defined_at[int(re.match(r"<(?:0x)?([0-9a-f]+)>", e["a"]["DW_AT_specification"]).group(1), 16)] = e

    def ref(v):
        return int(re.match(r"<(?:0x)?([0-9a-f]+)>", v).group(1), 16)

    def attr(e, name):
        return e["a"].get("DW_AT_" + name)

    # The attributes by which a definition points at its declaration.
    decl_links = ("DW_AT_specification", "DW_AT_abstract_origin")

    def decl_link(e, which=decl_links):
        """The first of the declaration links the entry carries, or None."""
        for k in which:
            if e["a"].get(k) is not None:
                return e["a"][k]
        return None

    def code_range(e):
        lo, hi = attr(e, "low_pc"), attr(e, "high_pc")
        if lo is None or hi is None:
            return None
        lo, hi = elffacts.number(lo), elffacts.number(hi)
        if e["a"].get("DW_AT_high_pc/form") != "addr":
            hi += lo
        return (lo, hi) if hi > lo and lo else None

    def name_of(e, seen=0):
        for k in ("linkage_name", "MIPS_linkage_name", "name"):
            if attr(e, k) is not None:
                return elffacts.text_of(attr(e, k))
        for k in decl_links:
            link = decl_link(e, (k,))
            if link is not None and seen < 8 and ref(link) in by_off:
                return name_of(by_off[ref(link)], seen + 1)
        return None

    def ident(off):
        return "d%x" % off

    def type_text(e, seen=0):
        """The type an entry's DW_AT_type names, as the generator writes types."""
        t = attr(e, "type")
        if t is None or seen > 30:
            return "void"
        target = by_off.get(ref(t))
        if target is None:
            return "void"
        tag = target["tag"]
        if tag == "DW_TAG_base_type":
            name = elffacts.text_of(attr(target, "name") or "int")
            name = GCC_BASE.get(name, name)
            if name not in FUND:
                size = int((attr(target, "byte_size") or "4").split()[0], 0)
                name = {1: "char", 2: "short", 8: "long long"}.get(size, "int")
            return name
        if tag in ("DW_TAG_const_type", "DW_TAG_volatile_type", "DW_TAG_restrict_type"):
            return type_text(target, seen + 1)
        if tag == "DW_TAG_pointer_type":
            return "*" + type_text(target, seen + 1)
        if tag in ("DW_TAG_reference_type", "DW_TAG_rvalue_reference_type"):
            return "&" + type_text(target, seen + 1)
        if tag in WRITTEN_TYPES and not attr(target, "declaration"):
            return "@" + ident(target["off"])
        # What DWARF 1 has no entry for here (pointers to members, types
        # only declared): a word.
        return "int"

    def offset_of(e):
        loc = attr(e, "data_member_location")
        if loc is None:
            return 0
        m = re.search(r"DW_OP_plus_uconst: (\d+)", loc)
        return int(m.group(1)) if m else int(loc.split()[0], 0)

    def place(e, function):
        """The generator's location keys of a variable, or None."""
        loc = attr(e, "location") or ""
        m = re.search(r"\(DW_OP_addr: ([0-9a-f]+)\)$", loc)
        if m:
            return {"addr": int(m.group(1), 16)} if int(m.group(1), 16) else None
        m = re.search(r"\(DW_OP_reg(\d+) \([rf]\d+\)\)$", loc)
        if m:
            return {"reg": int(m.group(1)), "start_scope": 0}
        m = re.search(r"\(DW_OP_breg(\d+) \(r\d+\): (-?\d+)\)$", loc)
        if m:
            return {"based": (int(m.group(1)), int(m.group(2))), "start_scope": 0}
        m = re.search(r"\(DW_OP_fbreg: (-?\d+)\)$", loc)
        if not m or function is None:
            return None
        off = int(m.group(1))
        base = attr(function, "frame_base") or ""
        mb = re.search(r"\(DW_OP_breg(\d+) \(r\d+\): (-?\d+)\)$", base)
        if mb:
            return {"based": (int(mb.group(1)), int(mb.group(2)) + off), "start_scope": 0}
        mb = re.search(r"\(DW_OP_reg(\d+) \(r\d+\)\)$", base)
        if mb:
            return {"based": (int(mb.group(1)), off), "start_scope": 0}
        if "(location list)" in base:
            if not lists:
                lists.update(elffacts.loc_lists(prefix, elf))
            spans = []
            for b, end, x in lists.get(elffacts.number(base), []):
                mm = re.search(r"^\(DW_OP_breg(\d+) \(r\d+\): (-?\d+)\)$", x)
                if mm:
                    spans.append((end - b, int(mm.group(1)), int(mm.group(2))))
            if spans:
                _, reg, o = max(spans)
                return {"based": (reg, o + off), "start_scope": 0}
        return None

    def method(k, kind):
        """A method of a class: name, result, access, virtual-table slot."""
        entry = {"tag": "global_subroutine", "name": elffacts.text_of(k["a"]["DW_AT_name"])}
        if attr(k, "type") is not None and type_text(k) != "void":
            entry["type"] = type_text(k)
        acc = (attr(k, "accessibility") or "").split()
        default = "3" if kind == "DW_TAG_class_type" and k["version"] >= 3 else "1"
        extra = [({"1": AT_PUBLIC, "2": AT_PROTECTED, "3": AT_PRIVATE}[acc[0] if acc else default], FORM_STRING, "")]
        if attr(k, "virtuality") and attr(k, "virtuality").split()[0] != "0":
            extra.append((AT_VIRTUAL, FORM_STRING, ""))
            m = re.search(r"DW_OP_constu: (\d+)", attr(k, "vtable_elem_location") or "")
            if m:
                extra.append((AT["location"], FORM_BLOCK2, [OP_CONST] + list(struct.pack(">I", 4 * int(m.group(1))))))
        entry["extra"] = extra
        return entry

    # "a::b::" for the named namespaces an entry lies in.
    def namespaces_of(e):
        p = ""
        up = parent.get(e["off"])
        while up is not None:
            if up["tag"] == "DW_TAG_namespace" and "DW_AT_name" in up["a"]:
                p = elffacts.text_of(up["a"]["DW_AT_name"]) + "::" + p
            up = parent.get(up["off"])
        return p

    def convert(e, function, out):
        tag, a = e["tag"], e["a"]
        if tag == "DW_TAG_namespace":
            # DWARF 1 has no namespaces: their entries stand in the unit,
            # the structures, unions and enumerations by their qualified
            # names (the names they are known by).
            for k in children.get(e["off"], []):
                convert(k, function, out)
            return
        if tag in WRITTEN_TYPES and attr(e, "declaration"):
            return
        kids = children.get(e["off"], [])
        name = elffacts.text_of(a["DW_AT_name"]) if "DW_AT_name" in a else None
        if name and tag in ("DW_TAG_structure_type", "DW_TAG_union_type", "DW_TAG_class_type",
                            "DW_TAG_enumeration_type"):
            name = namespaces_of(e) + name
        if tag == "DW_TAG_typedef":
            out.append({"tag": "typedef", "id": ident(e["off"]), "name": name, "type": type_text(e)})
        elif tag in ("DW_TAG_structure_type", "DW_TAG_union_type", "DW_TAG_class_type"):
            entry = {"tag": tag[7:], "id": ident(e["off"]),
                     "byte_size": int((attr(e, "byte_size") or "0").split()[0], 0), "children": []}
            if name:
                entry["name"] = name
            for k in kids:
                if k["tag"] == "DW_TAG_member" and attr(k, "data_member_location") is not None or \
                        k["tag"] == "DW_TAG_member" and tag == "DW_TAG_union_type":
                    m = {"tag": "member", "type": type_text(k), "offset": offset_of(k)}
                    if "DW_AT_name" in k["a"]:
                        m["name"] = elffacts.text_of(k["a"]["DW_AT_name"])
                    if attr(k, "bit_size") is not None:
                        m["bit_size"] = int(attr(k, "bit_size").split()[0], 0)
                        m["bit_offset"] = int((attr(k, "bit_offset") or "0").split()[0], 0)
                        m["byte_size"] = int((attr(k, "byte_size") or "4").split()[0], 0)
                    entry["children"].append(m)
                elif k["tag"] == "DW_TAG_member" and "DW_AT_name" in k["a"] and (
                        attr(k, "declaration") or attr(k, "external")):
                    # A static member, named by its definition's symbol.
                    m = {"tag": "member", "type": type_text(k), "name": elffacts.text_of(k["a"]["DW_AT_name"])}
                    if k["off"] in defined_at and name_of(defined_at[k["off"]]):
                        m["linkage"] = name_of(defined_at[k["off"]])
                    entry["children"].append(m)
                elif k["tag"] == "DW_TAG_subprogram" and "DW_AT_name" in k["a"]:
                    entry["children"].append(method(k, tag))
                elif k["tag"] == "DW_TAG_inheritance":
                    base = {"tag": "inheritance", "type": type_text(k), "offset": offset_of(k)}
                    if attr(k, "virtuality") and attr(k, "virtuality").split()[0] != "0":
                        base["extra"] = [(AT_VIRTUAL, FORM_STRING, "")]
                    entry["children"].append(base)
                elif k["tag"] not in ("DW_TAG_member", "DW_TAG_subprogram", "DW_TAG_variable"):
                    convert(k, function, out)      # a nested type: beside the structure
            out.append(entry)
        elif tag == "DW_TAG_enumeration_type":
            values = []
            for k in kids:
                if k["tag"] == "DW_TAG_enumerator":
                    v = int(k["a"]["DW_AT_const_value"].split()[0], 0)
                    if k["a"].get("DW_AT_const_value/form") != "sdata":
                        v &= 0xFFFFFFFF
                        v = v - (1 << 32) if v >= 1 << 31 else v
                    values.append((elffacts.text_of(k["a"]["DW_AT_name"]), v))
            entry = {"tag": "enumeration_type", "id": ident(e["off"]), "values": values,
                     "byte_size": int((attr(e, "byte_size") or "4").split()[0], 0)}
            if name:
                entry["name"] = name
            out.append(entry)
        elif tag == "DW_TAG_array_type":
            dims = []
            for k in kids:
                if k["tag"] == "DW_TAG_subrange_type":
                    lo = int((attr(k, "lower_bound") or "0").split()[0], 0)
                    if attr(k, "upper_bound") is not None:
                        hi = int(attr(k, "upper_bound").split()[0], 0)
                    elif attr(k, "count") is not None:
                        hi = lo + int(attr(k, "count").split()[0], 0) - 1
                    else:
                        hi = -2
                    dims.append((lo, hi))
            out.append({"tag": "array_type", "id": ident(e["off"]), "dims": dims or [(0, -2)],
                        "element": type_text(e)})
        elif tag == "DW_TAG_subroutine_type":
            entry = {"tag": "subroutine_type", "id": ident(e["off"])}
            if attr(e, "type") is not None:
                entry["type"] = type_text(e)
            out.append(entry)
        elif tag == "DW_TAG_subprogram":
            r = code_range(e)
            name = name_of(e)
            if not r or not name:
                return
            # A definition of a declaration (a method, an inlined copy)
            # takes the declaration's type and linkage.
            decl = e
            for _ in range(8):
                link = decl_link(decl)
                if attr(decl, "type") is not None or attr(decl, "external") or not link or ref(link) not in by_off:
                    break
                decl = by_off[ref(link)]
            entry = {"tag": "global_subroutine" if attr(e, "external") or attr(decl, "external") else "subroutine",
                     "name": name, "low": r[0], "high": r[1], "children": []}
            if attr(decl, "type") is not None and type_text(decl) != "void":
                entry["type"] = type_text(decl)
            for k in kids:
                convert(k, e, entry["children"])
            out.append(entry)
        elif tag == "DW_TAG_lexical_block":
            r = code_range(e)
            if r:
                entry = {"tag": "lexical_block", "low": r[0], "high": r[1], "children": []}
                for k in kids:
                    convert(k, function, entry["children"])
                out.append(entry)
            else:
                for k in kids:
                    convert(k, function, out)
        elif tag in ("DW_TAG_variable", "DW_TAG_formal_parameter"):
            name = name_of(e)
            where = place(e, function)
            if not name or where is None:
                return
            if function is None:
                link = decl_link(e, decl_links[:1])
                declared = by_off.get(ref(link)) if link else e
                kind = "global_variable" if attr(declared or e, "external") else "local_variable"
            else:
                kind = "formal_parameter" if tag == "DW_TAG_formal_parameter" else "local_variable"
            entry = {"tag": kind, "name": name, "type": type_text(e)}
            entry.update(where)
            out.append(entry)
        elif tag == "DW_TAG_label" and attr(e, "low_pc") is not None and name:
            out.append({"tag": "label", "name": name, "low": elffacts.number(attr(e, "low_pc"))})

    # C++ functions take the first symbol-table name at their address as
    # their linkage name (the build has none for static functions and the
    # compiler's own), as a DWARF 1 compiler wrote the mangled name beside
    # the source name; static members take their definitions' names.
    def mangled(items):
        for x in items:
            if x["tag"] in ("global_subroutine", "subroutine") and x.get("low") in first_label:
                x["linkage"] = first_label[x["low"]]
            mangled(x.get("children", []))

    units = []
    for cu in roots:
        if cu["tag"] != "DW_TAG_compile_unit":
            continue
        entries = []
        for k in children.get(cu["off"], []):
            convert(k, None, entries)
        if int((attr(cu, "language") or "1").split()[0], 0) in CPLUSPLUS_LANGUAGES:
            mangled(entries)
        lang = int((attr(cu, "language") or "1").split()[0], 0)
        unit = {"name": elffacts.text_of(attr(cu, "name") or "unnamed"), "language": lang,
                "producer": elffacts.text_of(attr(cu, "producer") or "")[:200], "entries": entries,
                "lines": [], "_range": code_range(cu)}
        if attr(cu, "comp_dir") is not None:
            unit["comp_dir"] = elffacts.text_of(attr(cu, "comp_dir"))
        # The unit's range: its own, else the hull of its functions.
        spans = []

        def hull(items):
            for x in items:
                if x.get("low") and x.get("high"):
                    spans.append((x["low"], x["high"]))
                hull(x.get("children", []))
        hull(entries)
        if unit["_range"]:
            spans.append(unit["_range"])
        unit["_spans"] = spans
        units.append(unit)
    # Line rows: each sequence of readelf's decoded rows goes to the unit
    # whose range holds its first address (sequences at 0 are discarded code).
    row = re.compile(r"^(\S+)\s+(\d+|-)\s+(0x[0-9a-f]+)(?:\s+(\d+))?(?:\s+(x))?\s*$")
    sequence = []

    def place_sequence():
        if sequence and sequence[0][2]:
            first = sequence[0][2]
            for unit in units:
                if any(lo <= first < hi for lo, hi in unit["_spans"]):
                    unit["lines"] += [r for r in sequence if r[3]]
                    unit["_spans"].append((first, max(first + 1, sequence[-1][2])))
                    break
        sequence.clear()
    for line in elffacts.run([prefix + "readelf", "--debug-dump=decodedline", "-W", elf]).splitlines():
        m = row.match(line)
        if not m or m.group(1) == "File":
            continue
        if m.group(2) == "-":
            sequence.append((None, 0, int(m.group(3), 16), False))
            place_sequence()
            continue
        sequence.append((os.path.basename(m.group(1)), int(m.group(2)), int(m.group(3), 16), bool(m.group(5))))
    place_sequence()
    for unit in units:
        spans = unit.pop("_spans")
        unit.pop("_range")
        if not spans:
            spans = [(0, 0)]
        unit["low"] = min(lo for lo, _ in spans)
        unit["high"] = max(hi for _, hi in spans)
        unit["lines"] = [(f, n, a) for f, n, a, _ in unit["lines"]]
    units = [u for u in units if u["low"]]
    return {"units": units}


# --- facts ----------------------------------------------------------------------------------


def fund_size(type_text):
    return FUND[type_text][1] if type_text in FUND else 0


def facts_of(desc, little=False):
    """What a load of the file must hold, in ksx-symdump --dwarf lines."""
    out = []
    generated = [0]

    def kept(name):
        if len(name) >= 4079:
            generated[0] += 1
            return "@%d" % generated[0]
        return name

    # Module names: cut before the extension (header extensions stay);
    # names that clash keep the whole unit name.
    def cut(name):
        base = os.path.basename(name)
        dot = base.rfind(".")
        return base[:dot] if dot > 0 and base[dot:] not in (".h", ".H", ".inl", ".hpp", ".hxx") else base
    cuts = [cut(u["name"]) for u in desc["units"]]
    for unit in desc["units"]:
        c_unit = unit.get("language", "C89") in ("C89", "C", 1, 2, 12)
        module = cut(unit["name"]) if cuts.count(cut(unit["name"])) == 1 else unit["name"]
        out.append("module %s %08x %08x" % (module, unit["low"], unit["high"] - 1))
        ids = {}

        typedefs = []

        def aggregate(name, e):
            members = e.get("children", [])
            out.append("type %s %d" % (name, e["byte_size"] if members else 0))
            ordered = [m for m in members if m["tag"] == "inheritance"] + \
                      [m for m in members if m["tag"] == "member"]
            for i, m in enumerate(ordered):
                base = m["tag"] == "inheritance"
                bits = m.get("offset", 0) * 8 + (m.get("bit_offset", 0) if "bit_size" in m else 0)
                # Bit-field widths count from the low end in
                # little-endian programs (negative).
                width = m.get("bit_size", 0) * (-1 if little else 1)
                out.append("member %s %03d %s %d %d" % (name, i, "<base>" if base else m["name"], bits, width))

        def walk(entries, function=None, scope=None):
            for e in entries:
                if "id" in e:
                    ids[e["id"]] = e
                tag = e["tag"]
                if tag == "typedef":
                    typedefs.append(e)
                elif tag in ("structure_type", "union_type", "class_type"):
                    prefix = {"structure_type": "struct ", "union_type": "union "}.get(tag, "") if c_unit else ""
                    aggregate(prefix + e["name"], e)
                elif tag == "enumeration_type":
                    name = ("enum " if c_unit else "") + e["name"]
                    for n, v in e["values"]:
                        out.append("enumerator %s %s %d" % (name, n, v))
                elif tag in ("global_subroutine", "subroutine"):
                    if e["low"] and e["high"] >= e["low"]:
                        name = e.get("linkage", e.get("name"))
                        out.append("function %s %08x %08x" % (name, e["low"], e["high"] - 1))
                        # A result that is no structure: the "return" local
                        # in r3 over the function's last instruction.
                        result = e.get("type")
                        if result and result != "void" and not (result.startswith("@") and ids.get(
                                result[1:], {}).get("tag") in ("structure_type", "union_type", "class_type")):
                            out.append("local %s return r3 %08x %08x" % (name, e["high"] - 4, e["high"] - 1))
                        walk(e.get("children", []), name, (e["low"], e["high"] - 1))
                elif tag == "lexical_block":
                    walk(e.get("children", []), function, (e["low"], e["high"] - 1))
                elif tag in ("global_variable", "local_variable", "formal_parameter"):
                    name = kept(e["name"])
                    if "addr" in e:
                        if e["addr"] or tag == "formal_parameter":
                            if e["addr"]:
                                out.append("variable %s %08x" % (name, e["addr"]))
                    elif function is not None:
                        if "reg" in e:
                            r = e["reg"]
                            place = "r%d" % (r if r < 32 else r + 32 if r < 64 else r)
                        else:
                            place = "r%d%+d" % (e["based"][0], e["based"][1])
                        first = scope[0] + e.get("start_scope", 0)
                        argument = tag == "formal_parameter" and "reg" in e and 3 <= e["reg"] <= 9
                        if "start_scope" not in e and not argument:
                            first = scope[0] + 4
                        out.append("local %s %s %s %08x %08x" % (function, name, place, first, scope[1]))
                elif tag not in ("subroutine_type",):
                    # An entry the reader does not know opens no scope:
                    # its children belong to the scope around it.
                    walk(e.get("children", []), function, scope)
                # A function type's children are passed over.

        walk(unit.get("entries", []))
        # The load's finish makes a typedef a copy of the type its chain
        # ends at, under its own name.
        for e in typedefs:
            target = e.get("type", "")
            for _ in range(30):
                if not target.startswith("@") or ids.get(target[1:], {}).get("tag") != "typedef":
                    break
                target = ids[target[1:]].get("type", "")
            t = ids.get(target[1:]) if target.startswith("@") else None
            if t and t["tag"] in ("structure_type", "union_type", "class_type"):
                aggregate(e["name"], t)
    return sorted(out)


def lines_of(desc, include):
    out = set()
    for unit in desc["units"]:
        own = os.path.basename(unit["name"])
        for row in unit.get("lines", []):
            f, line, addr = row if len(row) == 3 else (None, row[0], row[1])
            out.add("line %s %d %08x" % ((f or own) if include else own, line, addr))
    return sorted(out)


def seed_of(w, flags=0):
    out = bytearray([flags])
    for b in (w.debug, w.line, w.srcinfo, w.sfnames):
        b = bytes(b)[:0xFFFF]
        out += struct.pack(">H", len(b)) + b
    return bytes(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("case", nargs="?")
    ap.add_argument("out", nargs="?")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--describe")
    ap.add_argument("--facts")
    ap.add_argument("--lines")
    ap.add_argument("--include", action="store_true")
    ap.add_argument("--seed")
    ap.add_argument("--little", action="store_true", help="little-endian file")
    ap.add_argument("--asm", help="also write the program as assembler source")
    ap.add_argument("--show", action="store_true", help="print the case's description as JSON")
    ap.add_argument("--from-elf", help="describe this DWARF 2 build (write its debug sections with --asm)")
    ap.add_argument("--description", help="with --from-elf: also write the description as JSON")
    ap.add_argument("--tools", default="powerpc-linux-gnu-", help="binutils prefix (default %(default)s)")
    a = ap.parse_args()
    if a.from_elf:
        if not a.asm:
            ap.print_usage()
            return 2
        desc = describe_build(a.from_elf, a.tools)
        w = Writer(desc)
        w.build()
        with open(a.asm, "w") as f:
            f.write(asm_file(w, desc, code=False))
        if a.description:
            with open(a.description, "w") as f:
                json.dump(desc, f, indent=1)
        if a.seed:
            with open(a.seed, "wb") as f:
                f.write(seed_of(w, 8 if a.include else 0))
        return 0
    if a.list:
        print("\n".join(sorted(CASES)))
        return 0
    if a.show:
        print(json.dumps(CASES[a.case]))
        return 0
    if a.describe:
        with open(a.describe) as f:
            desc = json.load(f)
        out = a.case if a.out is None else a.out
    else:
        if a.case not in CASES or a.out is None:
            ap.print_usage()
            return 2
        desc = json.loads(json.dumps(CASES[a.case]))   # a copy
        out = a.out
    w = Writer(desc, little=a.little)
    w.build()
    with open(out, "wb") as f:
        f.write(elf_file(w, desc))
    if a.asm:
        with open(a.asm, "w") as f:
            f.write(asm_file(w, desc))
    if a.facts:
        with open(a.facts, "w") as f:
            f.write("".join(l + "\n" for l in facts_of(desc, a.little)))
    if a.lines:
        with open(a.lines, "w") as f:
            f.write("".join(l + "\n" for l in lines_of(desc, a.include)))
    if a.seed:
        with open(a.seed, "wb") as f:
            f.write(seed_of(w, (1 if a.little else 0) | (8 if a.include else 0)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
