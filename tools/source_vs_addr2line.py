#!/usr/bin/env python3
"""Y.SOURCEFILE and Y.SOURCELINE against powerpc-linux-gnu-addr2line.

tests/loaders/dwarf/lines/main.c and other.c are built with
powerpc-linux-gnu-gcc at -O0 with -gdwarf-2 and -gdwarf-5, at -O2 with
-gdwarf-4 and with -gdwarf-5 -gno-as-loc-support (compiler-written line
table) (--all: DWARF 2 to 5 and 4 and 5 compiler-written, each at -O0 and
-O2), loaded into the simulator with Data.LOAD.Elf by
kestrel-headless, and at every address where one of readelf's is_stmt rows
of a unit's main file starts (and no row of another file or line starts
there too), the file name and line the two functions give equal
addr2line's (its file's last component) when the program is loaded with
/MultiLine (every record of a line kept).

Where rows of several lines start at one address, addr2line names the last
row there; the line sort orders the records of one address by line and the
lookup answers the first of them, so there (with /MultiLine) the wanted
answer is the lowest line of the main file's is_stmt rows at the address.

Loaded without it, the line sort keeps one record per line (the lowest
address): a line's later records (a for loop's increment and condition)
join the record before them in address order, so there the two functions
give that record's line, and addr2line's everywhere else.

Optimised code starts rows that are not is_stmt at the address of an
is_stmt row: addr2line names the last row there, the line records (is_stmt
rows only) the is_stmt one, which is then the answer wanted.

  source_vs_addr2line.py HEADLESS [--all]

Exit 77 (skipped) when the cross tools are missing."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import elffacts  # noqa: E402

SRC = os.path.normpath(os.path.join(HERE, "..", "tests", "loaders", "dwarf", "lines"))
FLAGS = ["-nostdlib", "-static", "-ffreestanding", "-fno-builtin", "-Wl,-Ttext=0x10000000", "-Wl,--build-id=none"]
# Compiler-written line tables: -gno-as-loc-support.
NO_AS = "-gno-as-loc-support"
BUILDS = [("-O0", "-gdwarf-2"), ("-O0", "-gdwarf-5"), ("-O2", "-gdwarf-4"), ("-O2", "-gdwarf-5 " + NO_AS)]
ALL = [(o, g) for o in ("-O0", "-O2") for g in ("-gdwarf-2", "-gdwarf-3", "-gdwarf-4", "-gdwarf-5",
                                                  "-gdwarf-4 " + NO_AS, "-gdwarf-5 " + NO_AS)]


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        sys.exit("%s failed:\n%s%s" % (" ".join(cmd), r.stdout, r.stderr))
    return r.stdout


def plain_rows(elf):
    """Where readelf's rows that are not is_stmt start: {address: {file:line}}."""
    import re
    row = re.compile(r"^(\S+)\s+(\d+)\s+(0x[0-9a-f]+)(?:\s+(\d+))?\s*$")
    out = {}
    for line in run(["powerpc-linux-gnu-readelf", "--debug-dump=decodedline", "-W", elf]).splitlines():
        m = row.match(line)
        if m:
            out.setdefault(int(m.group(3), 16), set()).add("%s:%s" % (os.path.basename(m.group(1)), m.group(2)))
    return out


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    headless = sys.argv[1]
    builds = ALL if "--all" in sys.argv[2:] else BUILDS
    if not shutil.which("powerpc-linux-gnu-gcc") or not shutil.which("powerpc-linux-gnu-addr2line"):
        print("SKIP: powerpc cross tools not installed")
        return 77
    failures = 0
    with tempfile.TemporaryDirectory() as d:
        for name in ("main.c", "other.c", "twice.h"):
            shutil.copy(os.path.join(SRC, name), os.path.join(d, name))
        env = dict(os.environ, KSXTMP=d)
        for opt, dbg in builds:
            elf = os.path.join(d, "prog%s%s.elf" % (opt, dbg.replace(" ", "")))
            run(["powerpc-linux-gnu-gcc"] + FLAGS + [opt] + dbg.split() + ["-o", elf, "main.c", "other.c"], cwd=d)
            stmt_rows = elffacts.line_rows("powerpc-linux-gnu-", elf, True)
            every = [int(r.split()[3], 16) for r in stmt_rows]
            main_rows = {int(r.split()[3], 16) for r in elffacts.line_rows("powerpc-linux-gnu-", elf, False)}
            addresses = sorted(a for a in main_rows if every.count(a) == 1)
            wanted = []
            for line in run(["powerpc-linux-gnu-addr2line", "-e", elf] + ["%x" % a for a in addresses]).splitlines():
                where = line.split(" (discriminator")[0]
                file, _, number = where.rpartition(":")
                wanted.append("%s:%s" % (os.path.basename(file), number if number != "?" else "0"))
            # Optimised code: where a row that is not is_stmt starts at the
            # address of the one is_stmt row after it, addr2line names the
            # last row, the records (is_stmt rows only) the is_stmt one.
            plain = plain_rows(elf)
            stmt_at = {int(r.split()[3], 16): "%s:%s" % (r.split()[1], r.split()[2]) for r in stmt_rows}
            stmt_answers = 0
            for i, a in enumerate(addresses):
                if wanted[i] != stmt_at[a] and wanted[i] in plain.get(a, set()):
                    wanted[i] = stmt_at[a]
                    stmt_answers += 1
            # The records the default line sort keeps: each (file, line)'s
            # lowest address; a later one answers as the kept record before it.
            rows = sorted((int(r.split()[3], 16), r.split()[1], r.split()[2])
                          for r in elffacts.line_rows("powerpc-linux-gnu-", elf, False))
            kept, seen = [], set()
            for a, file, number in rows:
                if (file, number) not in seen:
                    seen.add((file, number))
                    kept.append((a, "%s:%s" % (file, number)))
            folded = []
            for a, theirs in zip(addresses, wanted):
                before = [w for k, w in kept if k <= a]
                folded.append(before[-1] if before and all(k != a for k, _ in kept) else theirs)
            # Where rows of several lines start at one address the line sort
            # orders the records there by line and the lookup answers the
            # first: the lowest line of the main file's is_stmt rows
            # (addr2line names the last row there instead).
            lowest = {}
            for r in elffacts.line_rows("powerpc-linux-gnu-", elf, False):
                a, file, number = int(r.split()[3], 16), r.split()[1], int(r.split()[2])
                if every.count(a) > 1 and (a not in lowest or number < lowest[a][1]):
                    lowest[a] = (file, number)
            shared = sorted(lowest)
            lowest_want = ["%s:%d" % lowest[a] for a in shared]
            shared_tool = []
            if shared:
                for line in run(["powerpc-linux-gnu-addr2line", "-e", elf] + ["%x" % a for a in shared]).splitlines():
                    file, _, number = line.split(" (discriminator")[0].rpartition(":")
                    shared_tool.append("%s:%s" % (os.path.basename(file), number))
            for option, at, want in (("/MultiLine", addresses + shared, wanted + lowest_want),
                                     ("", addresses, folded)):
                script = ["SYStem.CPU 7400", "SYStem.Up", ("Data.LOAD.Elf " + elf + " " + option).strip()]
                script += ["PRINT \"@ \" Y.SOURCEFILE(P:0x%x) \":\" FORMAT.DECIMAL(1,Y.SOURCELINE(P:0x%x))" % (a, a)
                           for a in at]
                r = subprocess.run([headless, "--keys"], input="\n".join(script) + "\n", capture_output=True,
                                   text=True, env=env, cwd=d)
                got = [l[2:].strip() for l in r.stdout.splitlines() if l.startswith("@ ")]
                got = ["%s:%s" % (os.path.basename(g.rpartition(":")[0]), g.rpartition(":")[2]) for g in got]
                tag = "%s %s %s" % (opt, dbg, option or "(default)")
                if r.returncode != 0 or len(got) != len(at):
                    failures += 1
                    print("%s: %d answers for %d addresses (rc %d):\n%s%s" % (tag, len(got), len(at),
                                                                          r.returncode, r.stdout[-2000:],
                                                                          r.stderr[-2000:]))
                    continue
                for a, ours, theirs, tool in zip(at, got, want, wanted + shared_tool):
                    # (tool: addr2line's answer, or the is_stmt row's, above.)
                    if ours != theirs:
                        failures += 1
                        print("%s %08x: Y.SOURCEFILE/Y.SOURCELINE %s, want %s (addr2line %s)" %
                              (tag, a, ours, theirs, tool))
                print("%s: %d addresses (%d where rows of several lines start), %d folded, "
                      "%d is_stmt where addr2line names a later row" %
                      (tag, len(at), len(at) - len(addresses), sum(1 for x, y in zip(want, wanted) if x != y),
                       stmt_answers))
    print("%d differences" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
