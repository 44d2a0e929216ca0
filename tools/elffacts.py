#!/usr/bin/env python3
"""The facts of an ELF file as the outside tools see them, in the text form
of ksx-symdump (one record a line, sorted):

  section NAME START END      allocated sections (readelf -S), END inclusive
  label NAME START SIZE       nm -S --defined-only symbols with a value
                              (--zerosym: also those at 0); SIZE 0 for a point

  elffacts.py [--zerosym] [--tools PREFIX] FILE
  elffacts.py --dwarf [--tools PREFIX] FILE

With --dwarf the records of the debug information instead, from
readelf --debug-dump=info and --debug-dump=frames-interp:

  module NAME START END       compilation units with code (DW_AT_low_pc and
                              DW_AT_high_pc, else the hull of their functions);
                              NAME the base name without its extension
                              (".h", ".hpp" ... kept), the unit's whole name
                              when two units' names clash
  function NAME START END     subprograms with code (linkage name first; a
                              definition takes its declaration's name)
  variable NAME ADDRESS       variables located by DW_OP_addr
  local FUNCTION NAME PLACE FIRST LAST
                              locals at DW_OP_regN (PLACE rN) or DW_OP_fbreg
                              / DW_OP_bregN (rN+OFFSET): one line per span of
                              one CFA rule of the function when the frame base
                              is DW_OP_call_frame_cfa (or per entry of a
                              frame-base list)
  type NAME SIZE              named structures, classes and unions ("struct "
                              and the like before C names, the namespaces
                              before C++ names: "geo::Box")
  member TYPE INDEX NAME BITS BITSIZE
                              their members, base classes first ("<base>",
                              BITS "virtual" for a virtual base,
                              "static@ADDRESS" for a static member defined
                              at ADDRESS, else "static")
  method TYPE INDEX NAME ACCESS VIRTUAL VTABLE
                              their methods in order (VIRTUAL "virtual" or
                              "-", VTABLE the virtual-table index or "-")
  enumerator TYPE NAME VALUE

With --lines (--include: rows of every file, else of each unit's main
file) the rows of readelf --debug-dump=decodedline that make line records:

  line FILE LINE ADDRESS      is_stmt rows (FILE the base name), without
                              the end-of-sequence rows and without the
                              sequences that start at address 0

With --line-feed NAME the line table as the ELF loader reads it (each
unit's is_stmt rows of its main file, sequences at address 0 left out),
as rows of tests/support/symbol_feeder.h (tab-separated, in the order of
the line programs, not sorted):

  program NAME FILE
  module UNIT START END       the units with code (as --dwarf)
  source UNIT UNIT            each unit's main file, in its unit
  line UNIT START LINE 0 END  END start - 1 (unknown), except for the last
                              row of a sequence: the end of the sequence
                              - 1

With --frames the call-frame rows of readelf --debug-dump=frames-interp
(of .debug_frame, or of .eh_frame when there is none):

  frame ADDRESS cfa=rN+OFF REG=c+OFF ... REG=rN ...
                              per row of an FDE: the CFA and each register
                              saved at CFA + OFF or held in another register
                              ("ra" the return-address column); an FDE
                              without instructions has its CIE's row at its
                              start; FDEs at address 0 are left out

With --macros the defines of readelf --debug-dump=macro (.debug_macinfo
and .debug_macro, each listed unit once):

  macro NAME BODY             a define "NAME BODY" split at its first blank
                              (defines without a blank are left out)

With --ptype LIST (names separated by commas) gdb-multiarch's ptype of
each name, in the file alone (no process):

  ptype NAME
  type = ...                  gdb's answer, every line of it

With --ptype-offsets LIST the same from ptype/o (offsets and sizes).

With --access LIST (class names separated by commas) the accessibility
gdb-multiarch's ptype gives each class's bases, members and methods, in
their order:

  access NAME                 the class, then per entry
  base NAME ACCESS            (ACCESS public, protected or private)
  member NAME ACCESS          (static members too)
  method NAME ACCESS

PREFIX names the binutils (default powerpc-linux-gnu-; "llvm-" for the
LLVM tools). The DWARF issues add their records (modules, functions,
lines) from addr2line and gdb-multiarch -batch."""
import argparse
import subprocess
import sys


def run(cmd):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True).stdout


def sections(prefix, path):
    out = []
    for line in run([prefix + "readelf", "-S", "-W", path]).splitlines():
        if "]" not in line or not line.lstrip().startswith("["):
            continue
        rest = line.split("]", 1)[1].split()
        if len(rest) < 7 or rest[0] == "NULL" or rest[0] == "Name":
            continue
        name, _type, addr, _off, size = rest[:5]
        flags = rest[6] if not rest[6].isdigit() else ""
        if "A" not in flags:
            continue
        start = int(addr, 16)
        end = (start + int(size, 16) - 1) & 0xFFFFFFFF
        out.append("section %s %08x %08x" % (name, start, end))
    return out


def labels(prefix, path, zerosym):
    out = []
    for line in run([prefix + "nm", "-S", "--defined-only", path]).splitlines():
        w = line.split()
        if len(w) == 4:
            value, size, name = int(w[0], 16), int(w[1], 16), w[3]
        elif len(w) == 3:
            value, size, name = int(w[0], 16), 0, w[2]
        else:
            continue
        if value == 0 and not zerosym:
            continue
        out.append("label %s %08x %08x" % (name, value, size))
    return out


def dies(prefix, path):
    """The entries of readelf --debug-dump=info as dicts: offset, depth, tag,
    attrs (name -> text after the colon)."""
    import re
    out = []
    head = re.compile(r"^\s*<(\d+)><([0-9a-f]+)>: Abbrev Number: (\d+)(?: \((\w+)\))?")
    attr = re.compile(r"^\s*<[0-9a-f]+>\s+(DW_AT_\w+|Unknown AT value: \w+)\s*:\s?(.*)$")
    cur = None
    cu = 0
    version = 0
    for line in run([prefix + "readelf", "--debug-dump=info", "-W", path]).splitlines():
        m = re.search(r"Compilation Unit @ offset (?:0x)?([0-9a-f]+)", line)
        if m:
            cu = int(m.group(1), 16)
            continue
        m = re.match(r"^\s+Version:\s+(\d+)", line)
        if m:
            version = int(m.group(1))
            continue
        m = head.match(line)
        if m:
            cur = None
            if m.group(3) == "0":
                continue
            cur = {"depth": int(m.group(1)), "off": int(m.group(2), 16), "tag": m.group(4) or "", "a": {}, "cu": cu,
                   "version": version}
            out.append(cur)
            continue
        m = attr.match(line)
        if m and cur is not None:
            v = m.group(2).strip()
            form = ""
            if v.startswith("(") and ") " in v:
                form, v = v[1:].split(") ", 1)
            cur["a"][m.group(1)] = v
            cur["a"][m.group(1) + "/form"] = form
    return out


def text_of(v):
    """A string attribute's text ("(indirect string, offset: 0x..): text")."""
    if v.startswith("(") and "): " in v:
        return v.split("): ", 1)[1]
    return v


def number(v):
    if v.startswith("(index") and "): " in v:
        v = v.split("): ", 1)[1]
    return int(v.split()[0], 0)


def address_tables(prefix, path):
    """readelf --debug-dump=addr: per unit offset, its address table."""
    import re
    tables = {}
    cur = None
    for line in run([prefix + "readelf", "--debug-dump=addr", "-W", path]).splitlines():
        m = re.search(r"For compilation unit at offset (?:0x)?([0-9a-f]+)", line)
        if m:
            cur = tables.setdefault(int(m.group(1), 16), [])
            continue
        m = re.match(r"^\s+(\d+):\s+([0-9a-f]+)", line)
        if m and cur is not None:
            cur.append(int(m.group(2), 16))
    return tables


def ref(v):
    return int(v.strip("<>").split()[0], 16)


def cfa_rows(prefix, path):
    """readelf --debug-dump=frames-interp: per FDE (start, end, rows) with
    rows [(address, register, offset)] of its CFA column."""
    import re
    fdes = []
    cur = None
    fde = re.compile(r"FDE cie=\w+ pc=([0-9a-f]+)\.\.([0-9a-f]+)")
    row = re.compile(r"^([0-9a-f]{8})\s+(\S+)")
    for line in run([prefix + "readelf", "--debug-dump=frames-interp", "-W", path]).splitlines():
        m = fde.search(line)
        if m:
            cur = (int(m.group(1), 16), int(m.group(2), 16), [])
            fdes.append(cur)
            continue
        m = row.match(line)
        if m and cur is not None:
            cfa = m.group(2)
            mm = re.match(r"r(\d+)\+(-?\d+)$", cfa)
            if mm:
                cur[2].append((int(m.group(1), 16), int(mm.group(1)), int(mm.group(2))))
            else:
                cur[2].append((int(m.group(1), 16), None, 0))
    return fdes


def loc_lists(prefix, path):
    """readelf --debug-dump=loc (DWARF 2 to 4 lists): offset -> entries
    [(begin, end, expression text)] up to the end of the list."""
    import re
    entries = []
    row = re.compile(r"^\s+([0-9a-f]{8}) (?:([0-9a-f]{8}) ([0-9a-f]{8}) (\(.*\))|<End of list>)")
    for line in run([prefix + "readelf", "--debug-dump=loc", "-W", path]).splitlines():
        m = row.match(line)
        if m:
            entries.append((int(m.group(1), 16), m.group(2) and int(m.group(2), 16), m.group(3) and
                            int(m.group(3), 16), m.group(4)))
    lists = {}
    for i, (off, _b, _e, _x) in enumerate(entries):
        out = []
        for (_o, b, e, x) in entries[i:]:
            if b is None:
                break
            out.append((b, e, x))
        lists[off] = out
    return lists


def map_register(n):
    if n < 32:
        return n
    if n < 64:
        return n + 32
    if n == 108:
        return 36
    if n <= 1123:
        return 37
    return n - 1028


def dwarf_facts(prefix, path, module_names=True):
    import re
    import os.path
    ents = dies(prefix, path)
    by_off = {e["off"]: e for e in ents}
    out = []
    frames = None
    lists = None
    addrs = None

    def code_range(e):
        a = e["a"]
        if "DW_AT_low_pc" in a and "DW_AT_high_pc" in a:
            lo = number(a["DW_AT_low_pc"])
            hi = number(a["DW_AT_high_pc"])
            if a["DW_AT_high_pc/form"] != "addr":
                hi += lo
            return (lo, hi) if hi > lo else None
        return None

    def name_of(e, seen=0):
        a = e["a"]
        for k in ("DW_AT_linkage_name", "DW_AT_MIPS_linkage_name", "DW_AT_name"):
            if k in a:
                return text_of(a[k])
        for k in ("DW_AT_specification", "DW_AT_abstract_origin"):
            if k in a and seen < 8 and ref(a[k]) in by_off:
                return name_of(by_off[ref(a[k])], seen + 1)
        return None

    unit = None
    unit_funcs = []
    stack = []       # (depth, entry)
    units = []
    for e in ents:
        while stack and stack[-1][0] >= e["depth"]:
            stack.pop()
        stack.append((e["depth"], e))
        if e["tag"] == "DW_TAG_compile_unit":
            unit = e
            unit_funcs = []
            units.append((e, unit_funcs))
            continue
        func = None
        scope = None     # the innermost enclosing entry with code: the live range
        for _d, s in reversed(stack[:-1]):
            if scope is None and s["tag"] in ("DW_TAG_subprogram", "DW_TAG_lexical_block",
                                              "DW_TAG_inlined_subroutine"):
                if code_range(s):
                    scope = s
                elif "DW_AT_ranges" in s["a"]:
                    scope = "ranges"    # a hull of range lists: not compared
            if s["tag"] == "DW_TAG_subprogram":
                func = s
                break
        if e["tag"] == "DW_TAG_subprogram":
            r = code_range(e)
            n = name_of(e)
            if r and n and (r[0] != 0):
                out.append("function %s %08x %08x" % (n, r[0], r[1] - 1))
                unit_funcs.append(r)
        elif e["tag"] in ("DW_TAG_variable", "DW_TAG_formal_parameter"):
            loc = e["a"].get("DW_AT_location", "")
            n = name_of(e)
            if not n:
                continue
            m = re.search(r"\(DW_OP_addr: ([0-9a-f]+)\)$", loc)
            mx = re.search(r"\(DW_OP_addrx <(?:0x)?([0-9a-f]+)>\)$", loc)
            if mx and e["tag"] == "DW_TAG_variable":
                if addrs is None:
                    addrs = address_tables(prefix, path)
                table = addrs.get(e["cu"], [])
                i = int(mx.group(1), 16)
                if i < len(table) and table[i]:
                    out.append("variable %s %08x" % (n, table[i]))
                continue
            if m and e["tag"] == "DW_TAG_variable":
                if int(m.group(1), 16):
                    out.append("variable %s %08x" % (n, int(m.group(1), 16)))
                continue
            if func is None or code_range(func) is None or scope == "ranges":
                continue
            fr = code_range(scope) if scope is not None else code_range(func)
            fname = name_of(func)
            m = re.search(r"\(DW_OP_reg(\d+) \(r\d+\)\)$", loc)
            if m:
                out.append("local %s %s r%d %08x %08x" % (fname, n, int(m.group(1)), fr[0], fr[1] - 1))
                continue
            m = re.search(r"\(DW_OP_breg(\d+) \(r\d+\): (-?\d+)\)$", loc)
            if m:
                out.append("local %s %s r%d%+d %08x %08x" % (fname, n, int(m.group(1)), int(m.group(2)), fr[0],
                                                              fr[1] - 1))
                continue
            m = re.search(r"\(DW_OP_fbreg: (-?\d+)\)$", loc)
            if not m:
                continue
            off = int(m.group(1))
            base = func["a"].get("DW_AT_frame_base", "")
            mb = re.search(r"\(DW_OP_breg(\d+) \(r\d+\): (-?\d+)\)$", base) or \
                re.search(r"\(DW_OP_reg(\d+) \(r\d+\)\)$", base)
            if mb:
                out.append("local %s %s r%d%+d %08x %08x" % (fname, n, int(mb.group(1)), off, fr[0], fr[1] - 1))
                continue
            if "(location list)" in base:
                if lists is None:
                    lists = loc_lists(prefix, path)
                spans = []
                for b, en, x in lists.get(number(base), []):
                    mm = re.search(r"^\(DW_OP_breg(\d+) \(r\d+\): (-?\d+)\)$", x)
                    if not mm:
                        continue
                    reg, o = int(mm.group(1)), int(mm.group(2))
                    if spans and spans[-1][1] == b and spans[-1][2:] == (reg, o):
                        spans[-1] = (spans[-1][0], en, reg, o)
                    else:
                        spans.append((b, en, reg, o))
                for b, en, reg, o in spans:
                    b, en = max(b, fr[0]), min(en, fr[1])
                    if en > b:
                        out.append("local %s %s r%d%+d %08x %08x" % (fname, n, reg, o + off, b, en - 1))
                continue
            if "DW_OP_call_frame_cfa" not in base:
                continue
            if frames is None:
                frames = cfa_rows(prefix, path)
            fnr = code_range(func)
            fde = next((f for f in frames if f[0] <= fnr[0] < f[1]), None)
            if fde is None:
                continue
            rows = fde[2]
            spans = []
            for i, (addr, reg, o) in enumerate(rows):
                end = rows[i + 1][0] if i + 1 < len(rows) else fde[1]
                addr, end = max(addr, fr[0]), min(end, fr[1])
                if reg is None or end <= addr:
                    continue
                if spans and spans[-1][1] == addr and spans[-1][2:] == (map_register(reg), o):
                    spans[-1] = (spans[-1][0], end, map_register(reg), o)
                else:
                    spans.append((addr, end, map_register(reg), o))
            for b, en, reg, o in spans:
                out.append("local %s %s r%d%+d %08x %08x" % (fname, n, reg, o + off, b, en - 1))
    # Named structures, classes, unions and enumerations with their members.
    c_langs = {"1", "2", "12", "29", "44"}
    cu_lang, cu_clang = {}, set()
    for e in ents:
        if e["tag"] == "DW_TAG_compile_unit":
            cu_lang[e["cu"]] = e["a"].get("DW_AT_language", "0").split()[0]
            if "clang version" in e["a"].get("DW_AT_producer", ""):
                cu_clang.add(e["cu"])
    children = {}
    parent = {}
    stack2 = []
    for e in ents:
        while stack2 and stack2[-1]["depth"] >= e["depth"]:
            stack2.pop()
        if stack2:
            children.setdefault(stack2[-1]["off"], []).append(e)
            parent[e["off"]] = stack2[-1]
        stack2.append(e)

    # "a::b::" for the named namespaces an entry lies in: a type in a
    # namespace is known by its qualified name.
    def namespaces_of(e):
        p = ""
        up = parent.get(e["off"])
        while up is not None:
            if up["tag"] == "DW_TAG_namespace" and "DW_AT_name" in up["a"]:
                p = text_of(up["a"]["DW_AT_name"]) + "::" + p
            up = parent.get(up["off"])
        return p
    # Static members: the address of the definition that names each
    # declaration (DW_AT_specification, DW_OP_addr).
    static_at = {}
    for e in ents:
        a = e["a"]
        if e["tag"] == "DW_TAG_variable" and "DW_AT_specification" in a and "DW_OP_addr:" in a.get("DW_AT_location", ""):
            static_at[ref(a["DW_AT_specification"])] = int(a["DW_AT_location"].split("DW_OP_addr:")[1].split(")")[0], 16)
    seen_types = set()
    by_off = {e["off"]: e for e in ents}
    for e in ents:
        kind = {"DW_TAG_structure_type": "struct", "DW_TAG_class_type": "class", "DW_TAG_union_type": "union",
                "DW_TAG_enumeration_type": "enum"}.get(e["tag"])
        a = e["a"]
        if not kind or "DW_AT_name" not in a or "DW_AT_declaration" in a:
            continue
        n = text_of(a["DW_AT_name"])
        if cu_lang.get(e["cu"]) in c_langs:
            n = kind + " " + n
        else:
            n = namespaces_of(e) + n
        kids = children.get(e["off"], [])
        if kind == "enum":
            for k in kids:
                if k["tag"] == "DW_TAG_enumerator":
                    v = k["a"]["DW_AT_const_value"].split()[0]
                    val = int(v, 0)
                    if k["a"].get("DW_AT_const_value/form") != "sdata":
                        val = val & 0xFFFFFFFF
                        val = val - (1 << 32) if val >= 1 << 31 else val
                    out.append("enumerator %s %s %d" % (n, text_of(k["a"]["DW_AT_name"]), val))
            continue
        if n in seen_types:
            continue
        seen_types.add(n)
        members = [k for k in kids if k["tag"] == "DW_TAG_inheritance"] + \
                  [k for k in kids if k["tag"] in ("DW_TAG_member", "DW_TAG_variable")]
        rows = []
        for k in members:
            ka = k["a"]
            loc = ka.get("DW_AT_data_member_location")
            if k["tag"] == "DW_TAG_variable" and (kind == "union" or "DW_AT_location" in ka):
                continue
            if loc is None and "DW_AT_data_bit_offset" not in ka and kind != "union" and k["tag"] != "DW_TAG_inheritance":
                # A static member (DWARF 5: a variable), where its
                # definition is.
                if "DW_AT_name" in ka and ("DW_AT_declaration" in ka or "DW_AT_external" in ka):
                    at = static_at.get(k["off"])
                    rows.append((text_of(ka["DW_AT_name"]), "static@%08x" % at if at is not None else "static", 0))
                continue
            bits = 0
            if loc is not None:
                form = ka.get("DW_AT_data_member_location/form", "")
                if "block" not in form and form != "exprloc":
                    bits = int(loc.split()[0], 0) * 8
                elif "DW_OP_plus_uconst" in loc and ";" not in loc:
                    bits = int(loc.split("DW_OP_plus_uconst:")[1].strip(" )"), 0) * 8
                else:
                    bits = "virtual"
            if "DW_AT_data_bit_offset" in ka:
                bits = int(ka["DW_AT_data_bit_offset"].split()[0], 0)
            elif "DW_AT_bit_offset" in ka and "DW_AT_bit_size" in ka and bits != "virtual":
                bits += int(ka["DW_AT_bit_offset"].split()[0], 0)
            size = int(ka["DW_AT_bit_size"].split()[0], 0) if "DW_AT_bit_size" in ka else 0
            name = "<base>" if k["tag"] == "DW_TAG_inheritance" else text_of(ka.get("DW_AT_name", ""))
            rows.append((name, bits, size))
        # A virtual base that g++ places through the virtual table is linked
        # to the table pointer: the named member at offset 0, else a hidden
        # "__P_" + base name member there, after the others (our finish).
        for i, k in enumerate(members[:len(rows)]):
            if rows[i][1] != "virtual" or rows[i][0] != "<base>":
                continue
            holder = next((r[0] for r in rows if r[0] != "<base>" and r[0] and r[1] == 0 and r[2] == 0), None)
            if holder is None:
                base = by_off.get(ref(k["a"]["DW_AT_type"]), {"a": {}})["a"]
                holder = "__P_" + text_of(base.get("DW_AT_name", ""))
                rows.append((holder, 0, 0))
            rows[i] = ("<base>", "virtual@" + holder, rows[i][2])
        methods = []
        for k in kids:
            ka = k["a"]
            if k["tag"] != "DW_TAG_subprogram" or "DW_AT_name" not in ka:
                continue
            acc = ka.get("DW_AT_accessibility", "").split()
            # Without the attribute: public in DWARF 2 units; from DWARF 3
            # on (and in clang's units of any version) private in classes,
            # public in structures.
            dwarf3 = k["version"] >= 3 or k["cu"] in cu_clang
            default = "private" if kind == "class" and dwarf3 else "public"
            access = {"1": "public", "2": "protected", "3": "private"}.get(acc[0] if acc else "", default)
            virtual = "virtual" if ka.get("DW_AT_virtuality", "0").split()[0] not in ("0", "") else "-"
            vt = ka.get("DW_AT_vtable_elem_location", "")
            index = "-"
            if "DW_OP_constu:" in vt:
                index = str(int(vt.split("DW_OP_constu:")[1].split(")")[0].split(";")[0], 0))
            elif vt and "(" not in vt:
                index = str(int(vt.split()[0], 0))
            methods.append((text_of(ka["DW_AT_name"]), access, virtual, index))
        out.append("type %s %d" % (n, int(a.get("DW_AT_byte_size", "0").split()[0], 0) if rows or methods else 0))
        for i, (name, bits, size) in enumerate(rows):
            out.append("member %s %03d %s %s %d" % (n, i, name, bits, size))
        for i, (name, access, virtual, index) in enumerate(methods):
            out.append("method %s %03d %s %s %s %s" % (n, i, name, access, virtual, index))
    # Module names: the base name cut before its extension (header
    # extensions stay); names that clash take the unit's full name.
    shown, cut_count = [], {}

    def base_of(n):
        b = re.split(r"[/\\:\]>]", n)[-1] if not (n.startswith("<") and n.endswith(">")) else n
        return b.split(";")[0]

    for u, funcs in units:
        n = text_of(u["a"].get("DW_AT_name", "unnamed"))
        base = re.split(r"[/\\:\]>]", n)[-1] if not (n.startswith("<") and n.endswith(">")) else n
        base = base.split(";")[0]
        dot = base.rfind(".")
        cut = base[:dot] if dot > 0 and base[dot:] not in (".h", ".H", ".inl", ".hpp", ".hxx") else base
        r = code_range(u)
        if "DW_AT_low_pc" in u["a"] and r is not None and r[0] == 0 and "DW_AT_language" in u["a"]:
            continue   # discarded code: the unit's module goes
        cut_count[cut] = cut_count.get(cut, 0) + 1
        if r is None and funcs:
            r = (min(f[0] for f in funcs), max(f[1] for f in funcs))
        shown.append((cut, n, r))
    for cut, n, r in shown:
        if r and r[0]:
            name = (n if cut_count[cut] > 1 else cut).replace("\\", "/") if module_names else base_of(n)
            out.append("module %s %08x %08x" % (name, r[0], r[1] - 1))
    return merged(prefix, path, out, [u for u, _ in units])


def itanium_producer(p):
    """A producer of the Itanium C++ ABI: GNU C... of major 3 or more, clang."""
    import re
    if "clang version" in p:
        return True
    m = re.match(r"GNU C\S* (\d+)", p)
    return bool(m) and int(m.group(1)) >= 3


def merged(prefix, path, out, units):
    """The loader's merge of functions with the symbol table's labels: one
    function per address (the first); it takes the name of the first label
    (readelf -s order) at its start: any label when an Itanium-ABI producer
    made a unit, else one that begins with the function's name (cut before
    its parameter list) or with "__" (one '_' less for "___"). Locals name
    the function by its new name."""
    first = {}
    for line in run([prefix + "readelf", "-sW", path]).splitlines():
        w = line.split()
        if len(w) < 8 or not w[0].endswith(":") or w[3] not in ("NOTYPE", "OBJECT", "FUNC") or w[6] == "UND":
            continue
        value = int(w[1], 16)
        if value:
            first.setdefault(value, w[7])
    itanium = any(itanium_producer(text_of(u["a"].get("DW_AT_producer", ""))) for u in units)
    seen, renamed, result = set(), {}, []
    for line in out:
        if not line.startswith("function "):
            continue
        _, name, start, end = line.split()
        if start in seen:
            continue
        seen.add(start)
        label = first.get(int(start, 16))
        new = name
        if label:
            cut = name
            if cut.endswith((")", "t")) and "(" in cut:
                cut = cut[:cut.index("(")]
            elif cut.endswith(">") and "<" in cut:
                cut = cut[:cut.index("<")]
            if itanium or label.startswith(cut):
                new = label
            elif label.startswith("__"):
                new = label[1:] if label.startswith("___") else label
        renamed.setdefault(name, set()).add(new)
        result.append("function %s %s %s" % (new, start, end))
    for line in out:
        if line.startswith("function "):
            continue
        if line.startswith("local "):
            w = line.split(" ", 2)
            names = renamed.get(w[1], {w[1]})
            if len(names) == 1:
                line = "local %s %s" % (next(iter(names)), w[2])
        result.append(line)
    return result


def line_rows(prefix, path, include):
    """The is_stmt rows of readelf --debug-dump=decodedline."""
    import os
    import re
    row = re.compile(r"^(\S+)\s+(\d+|-)\s+(0x[0-9a-f]+)(?:\s+(\d+))?(?:\s+(x))?\s*$")
    out = set()
    main = None
    sequence = []
    at_start = True
    for line in run([prefix + "readelf", "--debug-dump=decodedline", "-W", path]).splitlines():
        m = re.match(r"^CU: (.*):$", line)
        if m:
            main = os.path.basename(m.group(1))
            continue
        m = row.match(line)
        if not m or m.group(1) == "File":
            continue
        name, number, address, stmt = os.path.basename(m.group(1)), m.group(2), int(m.group(3), 16), m.group(5)
        if at_start:
            drop = address == 0
            at_start = False
        if number == "-":
            if not drop:
                out.update(sequence)
            sequence = []
            at_start = True
            continue
        if stmt and (include or name == main):
            sequence.append("line %s %d %08x" % (name, int(number), address))
    return sorted(out)


def line_feed_rows(prefix, path, name):
    """The units and their line rows in load order, with the ends that the
    end of each sequence gives its last row."""
    import os
    import re
    row = re.compile(r"^(\S+)\s+(\d+|-)\s+(0x[0-9a-f]+)(?:\s+(\d+))?(?:\s+(x))?\s*$")
    # The units by their file names (the rows name files, not modules).
    modules = [l.split() for l in dwarf_facts(prefix, path, module_names=False) if l.startswith("module ")]
    out = ["program\t%s\t%s" % (name, path)]
    for _, unit, start, end in modules:
        out.append("module\t%s\t%x\t%x" % (unit, int(start, 16), int(end, 16)))
    for _, unit, _, _ in modules:
        out.append("source\t%s\t%s" % (unit, unit))
    main = None
    sequence = []     # [start, line, end] of the kept rows
    drop = False
    at_start = True
    for line in run([prefix + "readelf", "--debug-dump=decodedline", "-W", path]).splitlines():
        m = re.match(r"^CU: (.*):$", line)
        if m:
            main = os.path.basename(m.group(1))
            continue
        m = row.match(line)
        if not m or m.group(1) == "File":
            continue
        file, number, address, stmt = os.path.basename(m.group(1)), m.group(2), int(m.group(3), 16), m.group(5)
        if at_start:
            drop = address == 0
            at_start = False
        if number == "-":
            if sequence and ((address - 1) & 0xFFFFFFFF) > sequence[-1][2]:
                sequence[-1][2] = (address - 1) & 0xFFFFFFFF
            if not drop:
                for start, n, end in sequence:
                    out.append("line\t%s\t%x\t%x\t0\t%x" % (main, start, n, end))
            sequence = []
            at_start = True
            continue
        if stmt and file == main:
            sequence.append([address, int(number), (address - 1) & 0xFFFFFFFF])
    return out


def frame_rows(prefix, path):
    """The rows of readelf --debug-dump=frames-interp as frame lines."""
    import re
    text = run([prefix + "readelf", "--debug-dump=frames-interp", "-W", path])
    parts = re.split(r"^Contents of the (\S+) section:$", text, flags=re.M)
    sections = dict(zip(parts[1::2], parts[2::2]))
    body = sections.get(".debug_frame", sections.get(".eh_frame", ""))
    out = set()
    cie_rows = {}
    entry = None   # ("cie", offset) or ("fde", start, cie)
    names = []
    rows = []

    def row_text(address, cfa, values):
        regs = " ".join("%s=%s" % (n, v) for n, v in values if v[:1] in ("c", "r"))
        return ("frame %08x cfa=%s %s" % (address, cfa, regs)).rstrip()

    def close():
        if entry is None:
            return
        if entry[0] == "cie":
            if rows:
                cie_rows[entry[1]] = rows[-1]
        elif entry[1] != 0:
            if rows:
                for r in rows:
                    out.add(row_text(*r))
            elif entry[2] in cie_rows:
                _, cfa, values = cie_rows[entry[2]]
                out.add(row_text(entry[1], cfa, values))

    for line in body.splitlines():
        m = re.match(r"^([0-9a-f]+) [0-9a-f]+ ([0-9a-f]+) (CIE|FDE)(?: cie=([0-9a-f]+) pc=([0-9a-f]+)\.\.)?", line)
        if m:
            close()
            rows = []
            names = []
            if m.group(3) == "CIE":
                entry = ("cie", int(m.group(1), 16))
            else:
                entry = ("fde", int(m.group(5), 16), int(m.group(4), 16))
            continue
        w = line.split()
        if not w:
            continue
        if w[0] == "LOC":
            names = w[2:]
            continue
        if names is not None and re.match(r"^[0-9a-f]{8}$", w[0]) and len(w) >= 2:
            rows.append((int(w[0], 16), w[1], list(zip(names, w[2:]))))
    close()
    return sorted(out)


def macro_defines(prefix, path):
    """The defines of readelf --debug-dump=macro, duplicates kept."""
    import re
    out = []
    for line in run([prefix + "readelf", "--debug-dump=macro", "-W", path]).splitlines():
        m = re.match(r"^\s*(?:DW_MACRO_define\w*|DW_MACINFO_define) - lineno ?: \d+ macro : (.*)$", line)
        if not m:
            continue
        text = m.group(1)
        if " " in text:
            name, body = text.split(" ", 1)
            out.append("macro %s %s" % (name, body))
    return out


def ptype_texts(path, names, command="ptype"):
    """gdb-multiarch -batch's ptype (or ptype/o) of each name: "ptype
    NAME" and gdb's lines after it."""
    mark = "@@elffacts@@"
    args = ["gdb-multiarch", "-nx", "-batch", "-ex", "set width 0", "-ex", "set height 0"]
    for n in names:
        args += ["-ex", "echo " + mark + "\\n", "-ex", command + " " + n]
    args += ["-ex", "echo " + mark + "\\n", path]
    out = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    parts = out.split(mark + "\n")[1:]
    lines = []
    for n, part in zip(names, parts):
        lines.append("ptype " + n)
        lines += part.rstrip("\n").split("\n")
    return lines


def access_rows(path, names):
    """The --access lines from gdb's ptype of each class."""
    import re
    texts = ptype_texts(path, names)
    out = []
    i = 0
    for n in names:
        while i < len(texts) and texts[i] != "ptype " + n:
            i += 1
        i += 1
        out.append("access " + n)
        if i >= len(texts):
            continue
        head = re.match(r"type = (class|struct) [^:{]*?(?: : (.*))? \{$", texts[i])
        if not head:
            continue
        for base in (head.group(2) or "").split(", "):
            if base:
                words = base.split()
                out.append("base %s %s" % (words[-1], words[0]))
        section = "private" if head.group(1) == "class" else "public"
        for line in texts[i + 1:]:
            text = line.strip()
            if text == "}":
                break
            if text in ("public:", "protected:", "private:"):
                section = text[:-1]
                continue
            if not text.endswith(";"):
                continue
            text = re.sub(r" : \d+;$", ";", text)
            call = re.search(r"([~\w]+)\(", text)
            if call and "(*" not in text:
                out.append("method %s %s" % (call.group(1), section))
                continue
            if "(*" in text:
                names_in = re.findall(r"\w+", text.split("(*", 1)[1])[:1]
            else:
                names_in = re.findall(r"\w+", re.sub(r"\[\d*\]", "", text))[-1:]
            if names_in:
                out.append("member %s %s" % (names_in[0], section))
        i += 1
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--zerosym", action="store_true")
    ap.add_argument("--dwarf", action="store_true")
    ap.add_argument("--lines", action="store_true")
    ap.add_argument("--include", action="store_true")
    ap.add_argument("--frames", action="store_true")
    ap.add_argument("--line-feed", metavar="NAME")
    ap.add_argument("--macros", action="store_true")
    ap.add_argument("--ptype")
    ap.add_argument("--ptype-offsets")
    ap.add_argument("--access")
    ap.add_argument("--tools", default="powerpc-linux-gnu-")
    ap.add_argument("file")
    a = ap.parse_args()
    if a.ptype or a.ptype_offsets:
        # In the order asked, not sorted.
        names = [n for n in (a.ptype or a.ptype_offsets).split(",") if n]
        lines = ptype_texts(a.file, names, "ptype/o" if a.ptype_offsets else "ptype")
        sys.stdout.write("".join(l + "\n" for l in lines))
        return 0
    if a.access:
        rows = access_rows(a.file, [n for n in a.access.split(",") if n])
        sys.stdout.write("".join(l + "\n" for l in rows))
        return 0
    if a.line_feed:
        sys.stdout.write("".join(l + "\n" for l in line_feed_rows(a.tools, a.file, a.line_feed)))
        return 0
    if a.macros:
        lines = macro_defines(a.tools, a.file)
    elif a.frames:
        lines = frame_rows(a.tools, a.file)
    elif a.lines:
        lines = line_rows(a.tools, a.file, a.include)
    elif a.dwarf:
        lines = dwarf_facts(a.tools, a.file)
    else:
        lines = sections(a.tools, a.file) + labels(a.tools, a.file, a.zerosym)
    sys.stdout.write("".join(l + "\n" for l in sorted(lines)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
