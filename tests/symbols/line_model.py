#!/usr/bin/env python3
"""Independent model of the line table: how a program's line records are
sorted and their ranges closed, how the programs' records are merged into
the one address-ordered table, and what the per-file step (GENLINES) makes
of them; for the symbol tests.

Reads a case file: the feeder's rows (tests/support/symbol_feeder.h; only
the program, module, source and line rows are read; a line row without an
end has an unknown one) after two settings:

  gap HEX        the gap limit (0x1000, or 0x400000 with CCOMP)
  options HEX    the line options of every program's sort (2: several
                 records of one line kept; 0x20: ranges run forward)

Prints the table after the programs' load finish, then after the per-file
step of every source file, then the record a lookup answers at every
address that several rows share:

  sorted
  START END FILE LINE COLUMN          (loader's line and column)
  generated
  START END FILE FIRST LAST           (first and last source line covered)
  answer ADDRESS FILE FIRST LAST

Numbers in hexadecimal, FILE as PROGRAM:PATH (programs counted from 1).
An order the rules leave open (two records that neither the address nor
the tie-break tells apart, yet differ) is printed as "ambiguous ..." and
the model exits with status 1: a fixture must not depend on it.

The rules, as the symbol database's developer states them:
- Program sort: start address, then line, then column, then load order
  (so of two records of equal start, line and column the one loaded
  second gives the file of the one that stays). Range closing over
  neighbours A, B (gap limit G): equal start, line and column: B is a
  duplicate, A takes B's line, column and file. Equal start otherwise: A's
  end becomes start - 1, then with C the first later record of another
  start: same file: C.start - 1 when C is less than G away; other files:
  the end of A's module when that lies in [A.start, C.start), else C.start
  - 1 when less than G away, else the end of the group's last record when
  not below A's end. Another start and A's end unknown (start - 1): the
  same with B for C, else unknown. The last record with an unknown end
  takes its module's end when that lies less than 256 bytes above its
  start, and so do the records before it of the same start.
- Table merge: all programs' records ordered by start; equal starts: same
  file by line and column, other files by their modules' starts, then the
  modules' creation order; a group of equal starts takes the largest end
  of its records. Then one pass over neighbours of equal start: of two
  files the pair swaps when the record before it has the second one's
  file; of one file (with the records before and after it in that file
  too) it swaps when that makes the line sequence smoother.
- Per-file step, one file after another in the order their first records
  stand in the table: the file's records sorted by line, then start; the
  first covers lines 1 to its own (forward: its own line only); each next
  record with another line covers the lines after the last kept one up to
  its own (forward: the kept one is extended up to the line before); the
  same line again is kept with the same range only with option 2, else
  dropped. The kept records go back into the table from the index of the
  file's first record: a record goes before the table entry whose start
  is higher, or equal when the record placed just before was also one of
  the file's; the file's old entries leave the table. Then every entry
  from the file's first index up to ten entries past its last one whose
  end + 1 is not the next entry's start closes, together with all entries
  of its start, at the next other start - 1 when that start is at most
  the file's old last end + 1 and less than 256 above the entry's end (a
  start at or below the end, where the entry's range overlaps the next
  one's, is not above it), or
  else takes the end of the last entry of its start.
"""
import functools
import sys

MASK = 0xFFFFFFFF


class Module:
    def __init__(self, start, end, serial):
        self.start, self.end, self.serial = start, end, serial


class Record:
    def __init__(self, start, line, column, file, end=None):
        self.start = start
        self.end = (start - 1) & MASK if end is None else end
        self.line = line
        self.column = column
        self.file = file  # (program, path) or None
        self.first = self.last = None  # after the per-file step

    def unknown(self):
        return self.end == (self.start - 1) & MASK


def read_case(path):
    gap, options = 0x1000, 0
    programs = []  # [{"modules": {name: Module}, "sources": {path: module}, "lines": [...]}]
    serial = 0
    for text in open(path):
        f = text.rstrip("\n").split("\t")
        if not f or not f[0] or f[0].startswith("#"):
            continue
        kind = f[0]
        if kind == "gap":
            gap = int(f[1], 16)
        elif kind == "options":
            options = int(f[1], 16)
        elif kind == "program":
            serial += 1
            programs.append({"modules": {"-": Module(MASK, 0, serial)}, "sources": {}, "lines": []})
        elif kind == "module":
            serial += 1
            programs[-1]["modules"][f[1]] = Module(int(f[2], 16), int(f[3], 16), serial)
        elif kind == "source":
            p = programs[-1]
            p["sources"][f[2]] = p["modules"].get(f[1], p["modules"]["-"])
        elif kind == "line":
            p = programs[-1]
            if f[1] in p["sources"]:
                end = int(f[5], 16) if len(f) > 5 and f[5] else None
                p["lines"].append((f[1], int(f[2], 16), int(f[3], 16), int(f[4], 16), end))
    return gap, options, programs


def fail(what):
    print("ambiguous " + what)
    sys.exit(1)


def close_program(records, gap, module_of):
    """Sorts one program's records and closes their ranges."""
    # Records of equal start, line and column keep their load order.
    r = sorted(records, key=lambda t: (t.start, t.line, t.column))
    out = []
    i = 0
    while i < len(r):
        a = r[i]
        j = i + 1
        while j < len(r) and (r[j].start, r[j].line, r[j].column) == (a.start, a.line, a.column):
            a.file = r[j].file
            j += 1
        out.append(a)
        if j == len(r):
            break
        b = r[j]
        mend = module_of(a.file).end
        if b.start == a.start:
            a.end = (a.start - 1) & MASK
            k = j
            while k < len(r) and r[k].start == a.start:
                k += 1
            if k < len(r):
                c = r[k]
                if c.file == a.file:
                    if c.start - a.start < gap:
                        a.end = c.start - 1
                elif a.start <= mend < c.start:
                    a.end = mend
                elif c.start - a.start < gap:
                    a.end = c.start - 1
                elif r[k - 1].end >= a.end:
                    a.end = r[k - 1].end
        elif a.unknown():
            if b.file == a.file:
                if b.start - a.start < gap:
                    a.end = b.start - 1
            elif a.start <= mend < b.start:
                a.end = mend
            elif b.start - a.start < gap:
                a.end = b.start - 1
        i = j
    if out:
        last = out[-1]
        mend = module_of(last.file).end
        if last.unknown() and last.start <= mend < last.start + 256:
            for rec in reversed(out):
                if rec.start != last.start:
                    break
                if rec.unknown():
                    rec.end = mend
    return out


def merge_table(table, module_of):
    def tie(a, b):
        if a.start != b.start:
            return -1 if a.start < b.start else 1
        if a.file == b.file:
            ka, kb = (a.line, a.column), (b.line, b.column)
            if ka == kb:
                fail("table sort at %x" % a.start)
            return -1 if ka < kb else 1
        ma, mb = module_of(a.file), module_of(b.file)
        ka, kb = (ma.start, ma.serial), (mb.start, mb.serial)
        if ka == kb:
            fail("table sort at %x (two files of one module)" % a.start)
        return -1 if ka < kb else 1
    table.sort(key=functools.cmp_to_key(tie))
    i = 0
    while i < len(table):
        j = i
        while j < len(table) and table[j].start == table[i].start:
            j += 1
        end = max(t.end for t in table[i:j])
        for t in table[i:j]:
            t.end = end
        i = j
    for i in range(len(table) - 1):
        a, b = table[i], table[i + 1]
        if a.start != b.start:
            continue
        if a.file != b.file:
            if i > 0 and table[i - 1].file == b.file:
                table[i], table[i + 1] = b, a
            continue
        if i == 0 or i + 2 >= len(table):
            continue
        prev, nxt = table[i - 1], table[i + 2]
        if prev.file != a.file or nxt.file != a.file:
            continue
        if b.line - prev.line < b.line - a.line and nxt.line - a.line < b.line - a.line:
            table[i], table[i + 1] = b, a


def per_file(records, options):
    """The file's records (address order) get their line ranges; returns
    the kept ones in address order."""
    forward = options & 0x20
    by_line = sorted(records, key=lambda r: (r.line, r.start))
    old = {id(r): r.line for r in by_line}
    a = by_line[0]
    a.first = a.line if forward else 1
    a.last = a.line
    kept = [a]
    for b in by_line[1:]:
        if old[id(b)] != old[id(a)]:
            if forward:
                a.last = old[id(b)] - 1
                b.first = old[id(b)]
            else:
                b.first = a.last + 1
            b.last = old[id(b)]
            a = b
            kept.append(b)
        elif options & 2:
            b.first, b.last = a.first, a.last
            a = b
            kept.append(b)
        else:
            b.first, b.last = a.first, a.last
            b.file = None
    ids = {id(k) for k in kept}
    return [r for r in records if id(r) in ids]


def load_file(table, file, options):
    first = next(i for i, t in enumerate(table) if t.file == file)
    last = max(i for i, t in enumerate(table) if t.file == file)
    collected = [t for t in table if t.file == file]
    bound = (table[last].end + 1) & MASK
    window = last + 10
    fresh = per_file(collected, options)
    merged = table[:first]
    n = 0
    last_new = False
    for e in table[first:]:
        while n < len(fresh) and (fresh[n].start < e.start or (fresh[n].start == e.start and last_new)):
            merged.append(fresh[n])
            n += 1
            last_new = True
        if e.file is None or e.file == file:
            continue
        merged.append(e)
        last_new = False
    merged.extend(fresh[n:])
    table[:] = merged
    for i in range(first, min(window + 1, len(table) - 1)):
        e, nxt = table[i], table[i + 1]
        if (e.end + 1) & MASK == nxt.start:
            continue
        group = [t for t in table if t.start == e.start]
        later = next((t.start for t in table[i + 1:] if t.start != e.start), None)
        # Unsigned: a later start at or below the entry's end is not above it.
        if later is not None and later <= bound and (later - e.end) & MASK < 256:
            end = later - 1
        else:
            end = group[-1].end
        for t in group:
            t.end = end


def main():
    gap, options, programs = read_case(sys.argv[1])
    modules = {}
    table = []
    for number, p in enumerate(programs, 1):
        for path, module in p["sources"].items():
            modules[(number, path)] = module
        records = [Record(start, line, column, (number, path), end) for path, start, line, column, end in p["lines"]]
        table.extend(close_program(records, gap, lambda f: modules[f]))
    merge_table(table, lambda f: modules[f])

    def name(f):
        return "%d:%s" % f if f else "-"
    print("sorted")
    for t in table:
        print("%x %x %s %x %x" % (t.start, t.end, name(t.file), t.line, t.column))
    files = []
    for t in table:
        if t.file not in files:
            files.append(t.file)
    for f in files:
        load_file(table, f, options)
    print("generated")
    for t in table:
        print("%x %x %s %x %x" % (t.start, t.end, name(t.file), t.first, t.last))
    shared = {}
    for number, p in enumerate(programs, 1):
        for _, start, _, _, _ in p["lines"]:
            shared[start] = shared.get(start, 0) + 1
    for address in sorted(a for a, n in shared.items() if n > 1):
        t = lookup(table, address)
        if t:
            print("answer %x %s %x %x" % (address, name(t.file), t.first, t.last))
        else:
            print("answer %x none" % address)


def lookup(table, address):
    """The first record of the greatest start at or below the address,
    when it holds the address (always at its own start)."""
    below = [i for i, t in enumerate(table) if t.start <= address]
    if not below:
        return None
    t = table[next(i for i in below if table[i].start == table[below[-1]].start)]
    if address == t.start or t.start <= address <= t.end:
        return t if t.file else None
    return None


if __name__ == "__main__":
    main()
