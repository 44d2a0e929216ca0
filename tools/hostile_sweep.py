#!/usr/bin/env python3
"""A hostile sweep of kestrel-headless beyond the fixed tables of
tests/e2e/hostile_*.py, drawn from a seed so that every finding can be
replayed:

  types   random graphs of DWARF types (pointers, typedefs, qualifiers,
          structs, unions, classes with bases, arrays, sets, enums, member
          pointers, references, function types, declarations), cycles
          included, each loaded plain, with /PACK and /FASTPACK and walked
          by every view that reads types
  peers   a GDB stub (tools/gdb-mock) whose replies are spoilt at random
          (--mutate), alone or with a fault of its own; the run must end in
          time, and a value read must be the stub's memory or no value
  disks   every writer of a user's file on a full disk that fills at a
          drawn size (a file-size limit stands in for it)

Each try must end within its limit, without a signal or a sanitizer report;
the file writers must keep the old file whole and leave nothing beside it.
Prints the tries, the clean ones and each fault with its seed.

    hostile_sweep.py KESTREL_HEADLESS [--tries N] [--seed S] [--jobs J] [PART ...]

CI runs a fixed sample (tests/CMakeLists.txt); long sweeps run from here."""
import argparse
import concurrent.futures
import importlib.util
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "tests", "e2e")


def load(name):
    found = importlib.util.spec_from_file_location(name, os.path.join(E2E, name + ".py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


hostile_input = load("hostile_input")
hostile_files = load("hostile_files")
hostile_peers = load("hostile_peers")

# --- types ---------------------------------------------------------------------------------

NODES = 5


def type_graph(rng):
    """The debug entries of a random type graph and the variable v of one of
    its types. A reference is to any node (itself too) or a base type."""
    labels = [".Ln%d" % i for i in range(rng.randint(1, NODES))]

    def ref():
        return "@" + rng.choice(labels + [".Lint", ".Lchar"])

    def small():
        return rng.choice([0, 1, 3, 4, 8, 16, 255])

    def member(name):
        return hostile_input.die(5, '"%s"' % name, ref(), small())

    entries = []
    for label in labels:
        kind = rng.randrange(16)
        if kind == 0:
            entries.append(hostile_input.label(label, hostile_input.die(3, 4, ref())))
        elif kind == 1:
            entries.append(hostile_input.label(label, hostile_input.die(11, '"T%s"' % label[3:], ref())))
        elif kind == 2:
            entries.append(hostile_input.label(label, hostile_input.die(rng.choice([12, 13]), ref())))
        elif kind in (3, 4):
            code = 4 if kind == 3 else 15
            entries.append(hostile_input.label(label, hostile_input.die(code, '"S%s"' % label[3:], small())))
            entries += [member("m%d" % i) for i in range(rng.randint(0, 3))]
            entries.append(hostile_input.end())
        elif kind == 5:
            entries.append(hostile_input.label(label, hostile_input.die(9, '"C%s"' % label[3:], small())))
            entries += [hostile_input.die(10, ref(), small()) for _ in range(rng.randint(1, 2))]
            entries += [member("x%d" % i) for i in range(rng.randint(0, 2))]
            entries.append(hostile_input.end())
        elif kind == 6:
            entries.append(hostile_input.label(label, hostile_input.die(7, ref())))
            entries += [hostile_input.die(rng.choice([8, 8, 25]), *([small()] if rng.random() < 0.5 else
                                                                  [ref(), small()]))
                        for _ in range(rng.randint(0, 2))]
            entries.append(hostile_input.end())
        elif kind == 7:
            entries.append(hostile_input.label(label, hostile_input.die(14, ref(), small())))
        elif kind == 8:
            entries.append(hostile_input.label(label, hostile_input.die(20, '"E%s"' % label[3:], small(), ref())))
            entries += [hostile_input.die(21, '"K%d"' % i, i) for i in range(rng.randint(0, 2))]
            entries.append(hostile_input.end())
        elif kind == 9:
            entries.append(hostile_input.label(label, hostile_input.die(18, ref(), ref())))
        elif kind == 10:
            entries.append(hostile_input.label(label, hostile_input.die(19, 4, ref())))
        elif kind == 11:
            entries.append(hostile_input.label(label, hostile_input.die(22, ref())))
            entries += [hostile_input.die(24, ref()) for _ in range(rng.randint(0, 2))]
            entries.append(hostile_input.end())
        elif kind == 12:
            entries.append(hostile_input.label(label, hostile_input.die(23, '"D%s"' % label[3:], None)))
        elif kind == 13:
            entries.append(hostile_input.label(label, hostile_input.die(25, ref(), small())))
        else:
            entries.append(hostile_input.label(label, hostile_input.die(2, '"b%s"' % label[3:], small(),
                                                                         rng.choice([1, 2, 4, 5, 6, 7, 8]))))
    entries.append(hostile_input.var("v", rng.choice(labels), rng.choice([None, "to_zero"])))
    return entries


def type_try(binary, work, seed):
    rng = random.Random(seed)
    cwd = os.path.join(work, "types-%d" % seed)
    os.makedirs(cwd)
    try:
        elf = hostile_input.build_program(cwd, "t", type_graph(rng))
    except Exception:  # the assembler refused the drawn graph: no try
        return None
    status, lines, err = hostile_input.run(binary, cwd, hostile_input.type_script(os.path.basename(elf)))
    faults = hostile_input.judge("types seed %d" % seed, status, lines, err, ("types done",))
    shutil.rmtree(cwd, ignore_errors=True)
    return faults


# --- peers ---------------------------------------------------------------------------------

# Faults a spoilt stub may play besides; none most often. (A stale packet
# before the reply is not among them: whether the reply behind it has come
# yet when the client looks depends on the machine's load.)
PEER_EXTRAS = [[], [], [], ["--m-reply", "short"], ["--m-reply", "escape"], ["--m-reply", "console-first"],
               ["--bad-checksum", "2"], ["--silent-after", "4"], ["--close-after", "5"],
               ["--packet-first"], ["--no-p"], ["--refuse-z0"], ["--exit-on-step"]]
PEER_SCRIPT = ('SYStem.Mode Attach\nPRINT "A:" Data.Long(D:0x1000)\nRegister.Set R3 0x1234\nStep\n'
               'PRINT "B:" Data.Long(D:0x1004)\nData.Set D:0x2000 %Long 0x11223344\nPRINT "C:" Data.Long(D:0x2000)\n'
               'Break.Set 0x10000010\nGo\nBreak\nPRINT "after"\n')
# What the stub's memory holds there (--pattern), and what was written (a
# write the spoilt stub never took leaves its pattern).
PEER_VALUES = {"A": ("0x5A5B5859",), "B": ("0x5E5F5C5D",), "C": ("0x11223344", "0x5A5B5859")}


def peer_try(binary, work, seed):
    rng = random.Random(seed)
    options = ["--pattern", "--mutate", "%d:%.2f" % (seed, rng.choice([0.05, 0.2, 0.5, 1.0]))]
    options += rng.choice(PEER_EXTRAS)
    mock = hostile_peers.Mock(options)
    cwd = os.path.join(work, "peers-%d" % seed)
    os.makedirs(cwd)
    faults = []
    try:
        hostile_peers.config(cwd, "GDB 127.0.0.1:%d" % mock.port)
        p = hostile_peers.Program(binary, cwd, ["-c", "c.ksx"])
        p.type(PEER_SCRIPT)
        rc = p.finish(2 * hostile_peers.LIMIT)
        if rc is None:
            faults.append("did not end")
        elif not p.sound(rc):
            faults.append("rc %r %s" % (rc, p.err.decode(errors="replace")[-400:]))
        for line in p.lines:
            m = re.match(r"^([ABC]):(0x[0-9A-F]+)$", line)
            if m and m.group(2) not in PEER_VALUES[m.group(1)]:
                faults.append("made-up value %r" % line)
    finally:
        mock.close()
        shutil.rmtree(cwd, ignore_errors=True)
    return ["peers seed %d (%s): %s" % (seed, " ".join(options), f) for f in faults]


# --- disks ---------------------------------------------------------------------------------

# The writers of hostile_files and more: name, commands before, the writing
# command ({t}: the target), target, whether a backup is kept.
UP = hostile_files.UP
LOOP = hostile_files.LOOP
MORE_WRITERS = [
    ("STOre SNOOP", "", "STOre {t} SNOOP", "t.cmm", True),
    ("STOre HISTory", 'PRINT "x"\n', "STOre {t} HISTory", "t.cmm", True),
    ("Data.SAVE.S3record", UP, "Data.SAVE.S3record {t} 0x0--0x3FFF", "t.s3", True),
    ("Data.SAVE.IntelHex", UP, "Data.SAVE.IntelHex {t} 0x0--0x3FFF", "t.hex", True),
    ("Data.SAVE.Binary large", UP, "Data.SAVE.Binary {t} 0x0--0xFFFFF", "t.ad", True),
    ("OPEN WRITE", "", 'OPEN #1 {t} /Create\nWRITE #1 "one line of text"\nCLOSE #1', "t.txt", False),
    ("Trace.SAVE", LOOP, "Trace.SAVE {t}", "t.ad", True),
]


def disk_try(binary, work, seed):
    rng = random.Random(seed)
    writers = hostile_files.WRITERS + MORE_WRITERS
    name, before, command, target, keeps_backup = writers[seed % len(writers)]
    limit = rng.choice([0, 1, 15, 16, 511, 4095, 4096, 16383, 16384, 16385, 65536, 1 << 20])
    cwd = os.path.join(work, "disks-%d" % seed)
    os.makedirs(cwd)
    try:
        hostile_files.prepare(cwd, target, keeps_backup)
        full = ["sh", "-c", 'trap "" XFSZ; exec prlimit --fsize=%d -- "$@"' % limit, "sh"]
        proc = subprocess.run(full + [binary, "--keys"], input=(before + command.format(t=target) +
                                                                '\nPRINT "after"\n').encode(),
                              cwd=cwd, env=hostile_files.environment(cwd), capture_output=True,
                              timeout=hostile_files.SECONDS)
        out, err = proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")
        faults = []
        if not hostile_files.sound_run(proc.returncode, err):
            faults.append("rc %d %s" % (proc.returncode, err[-300:]))
        new = hostile_files.content(cwd, target)
        # Either the whole new file took the old one's place, or the old
        # one is still there.
        if new != hostile_files.OLD and (new is None or len(new) > limit):
            faults.append("the target holds %s bytes past the limit" % (None if new is None else len(new)))
        if keeps_backup and hostile_files.content(cwd, hostile_files.bak_of(target)) not in (
                hostile_files.OLD_BAK, hostile_files.OLD):
            faults.append("the backup was spoilt")
        if hostile_files.leftovers(cwd):
            faults.append("left behind %r" % hostile_files.leftovers(cwd))
        if "after" not in out:
            faults.append("the input did not go on: %r" % out[-300:])
        if new == hostile_files.OLD and not hostile_files.says(out, "#FILE_ERRTOLARGE"):
            faults.append("the old file kept without a message: %r" % out[-300:])
    except subprocess.TimeoutExpired:
        faults = ["did not end"]
    finally:
        shutil.rmtree(cwd, ignore_errors=True)
    return ["disks seed %d (%s, limit %d): %s" % (seed, name, limit, f) for f in faults]


PARTS = {"types": type_try, "peers": peer_try, "disks": disk_try}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("binary")
    ap.add_argument("parts", nargs="*", default=list(PARTS))
    ap.add_argument("--tries", type=int, default=20, help="tries per part")
    ap.add_argument("--seed", type=int, default=1, help="the first seed")
    ap.add_argument("--jobs", type=int, default=2)
    a = ap.parse_args()
    binary = os.path.abspath(a.binary)
    if "types" in a.parts and not shutil.which(hostile_input.CROSS):
        print("types skipped: %s not installed" % hostile_input.CROSS)
        a.parts = [p for p in a.parts if p != "types"]
    faults, tries, clean = [], 0, 0
    with tempfile.TemporaryDirectory() as work, concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        runs = [pool.submit(PARTS[part], binary, work, seed)
                for part in a.parts for seed in range(a.seed, a.seed + a.tries)]
        for run in concurrent.futures.as_completed(runs):
            found = run.result()
            if found is None:
                continue
            tries += 1
            clean += not found
            faults += found
    for f in sorted(faults):
        print("FAIL " + f)
    print("%d tries, %d clean" % (tries, clean))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
