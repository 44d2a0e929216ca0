#!/usr/bin/env python3
"""Reference comparison of the PowerPC simulator against qemu.

Builds small bare-metal PowerPC programs from assembler or C with the Debian
cross compiler, takes qemu's register trace of them (the -d cpu log of
qemu-ppc -cpu 7400 stepping one instruction per block, or qemu's GDB stub
stepped by gdb-multiarch for registers the log lacks), runs the same program
on the simulator through ksx-simtrace and compares both step by step on PC,
GPRs, CR, XER, LR and CTR, stopping at the first difference with the
instruction and the registers involved.

A program that defines ksx_store_area and ksx_store_area_end writes that
area to standard output when it ends under qemu; the simulator reads the
same area back through its back-end, and the two must have the same hash.

Programs mark what is compared with labels (see tools/simtrace/simtrace.cpp):
ksx_seed_* starts comparing from qemu's registers, ksx_free_* stops (set-up
code that only qemu runs, for instance the moves into CTR, LR, XER, CR and
FPSCR), ksx_div_<row>__* marks an instruction of a row of the divergence
list, where the simulator must differ from qemu, ksx_time_* an instruction
that reads the decrementer or the time base (the value read is not
compared). qemu's log includes the FPU: FPRs are compared bit for bit, FPSCR
under a mask (FPRF by default). C programs are compared from their first
instruction.

Exit codes: 0 match, 1 difference or harness failure, 77 a needed outside
tool is missing (ctest counts that as skipped).

VLE groups (kind vle, tools/ppcgen_vle.py) are pairs of programs: the VLE
program runs on the simulator's e200 core in VLE mode (ksx-simtrace --pairs),
its classic twin on qemu-ppc -cpu 7400, and the two are compared at every
pair boundary (labels ksx_pair_*); the VLE program then runs again free (go)
and must end with qemu's registers at ksx_free_end; the store area is
compared after both runs.

Subcommands:
  check   (--asm F | --c F | --gen KIND:GROUP) --simtrace PATH
          [--divergences TSV] [--keep DIR] [--cpu 7400|e500v2] [--seed N]
  build   SRC -o OUT [--text ADDR]
  trace   ELF -o OUT [--gdb] [--max N]
  routes  (--asm F | --c F)      qemu log and GDB stub give the same trace
  routes  --gen KIND --simtrace PATH
                                  the GDB route with every VR and VSCR at every
                                  step agrees with the simulator on the first
                                  cases of every group of KIND
  coverage --simtrace PATH        every instruction record has generated cases
  divergences TSV TESTDIR         every row is exercised or pinned by a test
  selftest --simtrace PATH        the harness reports an injected difference
  system  --asm F --simtrace PATH [--divergences TSV]
                                  a supervisor program (linked at 0x00100000,
                                  ending at ksx_end) against qemu-system-ppc
                                  -M ppce500 -cpu e500v2 through its GDB stub,
                                  with MSR and the special registers compared
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ppcgen  # noqa: E402

SKIP = 77
GCC = "powerpc-linux-gnu-gcc"
AS = "powerpc-linux-gnu-as"
LD = "powerpc-linux-gnu-ld"
NM = "powerpc-linux-gnu-nm"
OBJDUMP = "powerpc-linux-gnu-objdump"
QEMU = "qemu-ppc"
GDB = "gdb-multiarch"
DEFAULT_TEXT = 0x10000000
FIELDS = ["pc", "lr", "ctr", "xer", "cr", "msr"] + ["r%d" % i for i in range(32)]
COMPARED = [i for i, f in enumerate(FIELDS) if f != "msr"]
# The floating-point part of a record (qemu's log has it; the GDB route does
# not): FPSCR, then every FPR as its high and low word.
FP_FIELDS = ["fpscr"] + ["f%d%s" % (n, half) for n in range(32) for half in ("h", "l")]
ALL_FIELDS = FIELDS + FP_FIELDS
FPSCR = len(FIELDS)
# The vector part (the GDB route on an AltiVec core): VSCR, then every VR as
# four words, most significant first. GDB_SCRIPT reads "vrN" as four words.
VEC_FIELDS = ["vscr"] + ["vr%dw%d" % (n, w) for n in range(32) for w in range(4)]
VEC_GDB = ["vscr"] + ["vr%d" % n for n in range(32)]
# What of the FPSCR is compared by default: FPRF (the result class C and the
# condition code FPCC). The simulator keeps no exception bits.
FPRF = 0x0001F000
# Fields that count in real time on the reference: not compared. The
# instructions that read the decrementer or the time base are marked
# ksx_time_*: everything is compared there but the one register read.
TIME_FIELDS = {"decr", "tbl", "tbu"}
# SPE programs run on qemu-ppc -cpu e500v2, whose log shows every GPR as 64
# bits: the upper halves follow FIELDS (no floating-point part).
SPE_CPU = "e500v2"
UPPER_FIELDS = ["r%dh" % i for i in range(32)]
SPE_RECORD = FIELDS + UPPER_FIELDS

# The supervisor-level reference: qemu-system-ppc's e500v2 board stepped
# through its GDB stub, with these special registers beside FIELDS (gdb's
# names for them).
QEMU_SYSTEM = "qemu-system-ppc"
SYSTEM_TEXT = 0x00100000
SYSTEM_SPRS = (["srr0", "srr1", "csrr0", "csrr1"] + ["sprg%d" % n for n in range(8)]
               + ["pid", "decar", "ivpr", "dear", "esr", "tsr", "tcr", "mas0", "mas1", "mas2", "mas3", "mas4",
                  "hid0", "l1csr0", "pvr", "ivor4", "ivor6", "ivor8"])

CRT0 = """    .section .text.start,"ax"
    .globl _start
_start:
ksx_seed_start:
    bl main
    li r0,1
    li r3,0
    sc
"""
# For a vector C program with a store area: after main, code that only qemu
# runs writes the area to standard output.
CRT0_STORE = """    .section .text.start,"ax"
    .globl _start
_start:
ksx_seed_start:
    bl main
ksx_free_end:
    li r0,4
    li r3,1
    lis r4,ksx_store_area@ha
    addi r4,r4,ksx_store_area@l
    lis r5,ksx_store_area_end@ha
    addi r5,r5,ksx_store_area_end@l
    subf r5,r4,r5
    sc
    li r0,1
    li r3,0
    sc
"""


class Failure(Exception):
    pass


def need(*tools):
    for t in tools:
        if shutil.which(t) is None:
            print("SKIP: %s not found (install it with tools/install-deps.sh)" % t)
            sys.exit(SKIP)


def check_main(name, tools, body):
    """The main() of a script that compares kestrel-headless with the cross
    tools: arguments HEADLESS [--keep DIR], the tools it needs (a missing
    one skips), a work directory (kept with --keep), body(args, workdir)
    giving the number of differences, and the summary line. Returns the
    exit status."""
    ap = argparse.ArgumentParser()
    ap.add_argument("headless")
    ap.add_argument("--keep")
    args = ap.parse_args()
    need(*tools)
    workdir = args.keep or tempfile.mkdtemp(prefix="ksx-%s-" % name)
    os.makedirs(workdir, exist_ok=True)
    failures = 0
    try:
        failures = body(args, workdir)
    except Failure as e:
        print("FAIL", e)
        failures += 1
    finally:
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)
    print("%s: %s" % (name, "ok" if failures == 0 else "%d difference(s)" % failures))
    return 1 if failures else 0


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if r.returncode != 0:
        raise Failure("%s failed (%d):\n%s%s" % (" ".join(cmd), r.returncode, r.stdout, r.stderr))
    return r.stdout


# --- building ---------------------------------------------------------------

def build(src, out, text=DEFAULT_TEXT, workdir=None, ldflags=(), cflags=(), libs=()):
    need(GCC)
    base = [GCC, "-nostdlib", "-static", "-Wa,-mregnames", "-Wl,-Ttext=0x%x" % text, "-Wl,--build-id=none"]
    base += list(ldflags)
    if src.endswith(".c"):
        with open(src) as f:
            source_text = f.read()
        crt0 = os.path.join(workdir or os.path.dirname(out), "ksx_crt0.S")
        # A program that includes altivec.h is built for the vector unit; when
        # it has a store area, the start-up code writes it out after main.
        altivec = "<altivec.h>" in source_text
        with open(crt0, "w") as f:
            f.write(CRT0_STORE if altivec and "ksx_store_area" in source_text else CRT0)
        vector = ["-maltivec"] if altivec else ["-mno-altivec"]
        run(base + ["-O2", "-ffreestanding", "-fno-builtin", "-mcpu=7400"] + vector + list(cflags) + ["-o", out, crt0, src]
            + list(libs))
    else:
        run(base + ["-o", out, src])
    return out


def symbols(elf):
    need(NM)
    table = {}
    for line in run([NM, elf]).splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def build_vle(src, out, text, data):
    """A VLE program: as -mvle, linked with its code and data at the given
    addresses."""
    need(AS, LD)
    run([AS, "-mvle", "-mregnames", "-o", out + ".o", src])
    run([LD, "-e", "_start", "--section-start=.text_vle=0x%x" % text, "--section-start=.data=0x%x" % data,
         "--build-id=none", "-o", out, out + ".o"])
    return out


def disassembly(elf, spe=False, vle=False):
    need(OBJDUMP)
    text = {}
    options = ["-M", "e500"] if spe else ["-M", "e200z4"] if vle else []
    for line in run([OBJDUMP, "-d"] + options + [elf]).splitlines():
        m = re.match(r"\s*([0-9a-f]+):\s+((?:[0-9a-f]{2} ){2,4})\s*(.*)", line)
        if m:
            text[int(m.group(1), 16)] = m.group(3).strip()
    return text


def marks(elf):
    """seed/free/div marks from the program's labels."""
    out = []
    for name, addr in sorted(symbols(elf).items(), key=lambda kv: kv[1]):
        if name.startswith("ksx_seed"):
            out.append(("seed", None, addr))
        elif name.startswith("ksx_free"):
            out.append(("free", None, addr))
        elif name.startswith("ksx_div_"):
            out.append(("div", name[len("ksx_div_"):].split("__")[0], addr))
        elif name.startswith("ksx_time"):
            out.append(("time", None, addr))
    return out


# --- reference traces ----------------------------------------------------------

def parse_qemu_log(text, upper=False):
    """Records of FIELDS, followed by FP_FIELDS when the log shows the FPU,
    or with upper by UPPER_FIELDS (the upper GPR halves of an SPE core)."""
    records = []
    cur = None
    high = None

    def finish():
        if cur is not None:
            rec = cur if cur[FPSCR] is not None and not upper else cur[:len(FIELDS)]
            if upper:
                rec = rec + high
            if None in rec:
                raise Failure("incomplete record in qemu log near NIP %08x" % (cur[0] or 0))
            records.append(rec)

    for line in text.splitlines():
        if line.startswith("NIP "):
            finish()
            cur = [None] * len(ALL_FIELDS)
            high = [None] * 32
            m = re.match(r"NIP (\w+)\s+LR (\w+) CTR (\w+) XER (\w+)", line)
            if not m:
                raise Failure("unreadable qemu log line: " + line)
            for i, v in enumerate(m.groups()):
                cur[i] = int(v, 16) & 0xFFFFFFFF
        elif cur is None:
            continue
        elif line.startswith("MSR "):
            cur[5] = int(line.split()[1], 16) & 0xFFFFFFFF
        elif line.startswith("GPR"):
            first = int(line[3:5])
            for k, v in enumerate(line[5:].split()):
                cur[6 + first + k] = int(v, 16) & 0xFFFFFFFF
                high[first + k] = int(v, 16) >> 32
        elif line.startswith("CR "):
            cur[4] = int(line.split()[1], 16) & 0xFFFFFFFF
        elif line.startswith("FPR"):
            first = int(line[3:5])
            for k, v in enumerate(line[5:].split()):
                bits = int(v, 16)
                at = FPSCR + 1 + 2 * (first + k)
                cur[at], cur[at + 1] = bits >> 32, bits & 0xFFFFFFFF
        elif line.startswith("FPSCR"):
            cur[FPSCR] = int(line.split()[1], 16) & 0xFFFFFFFF
    finish()
    if records and len({len(r) for r in records}) != 1:
        raise Failure("qemu log records differ in their fields")
    return records


def qemu_run(elf, workdir, cpu="7400"):
    """qemu's trace of the program and what the program wrote to its
    standard output (bytes). On the SPE core (SPE_CPU) the records carry the
    upper GPR halves instead of the FPU."""
    need(QEMU)
    log = os.path.join(workdir, "qemu.log")
    spe = cpu == SPE_CPU
    r = subprocess.run([QEMU, "-cpu", cpu, "-singlestep", "-d", "cpu,nochain" if spe else "cpu,fpu,nochain", "-D",
                        log, elf],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if r.returncode != 0:
        raise Failure("qemu-ppc ended with %d running %s:\n%s"
                      % (r.returncode, elf, r.stderr.decode(errors="replace")))
    with open(log) as f:
        records = parse_qemu_log(f.read(), upper=spe)
    if not records:
        raise Failure("qemu-ppc logged no instruction for " + elf)
    return records, r.stdout


def qemu_trace(elf, workdir):
    return qemu_run(elf, workdir)[0]


# Steps the program through qemu's GDB stub and writes one line of register
# words per instruction: at most max lines, ending after the line whose PC is
# end (-1: no end address); in user mode also when the process is gone.
GDB_SCRIPT = r"""
import gdb
gdb.execute("set architecture %(arch)s", to_string=True)
gdb.execute("target remote 127.0.0.1:%(port)d", to_string=True)
names = %(names)r
with open(%(out)r, "w") as out:
    for n in range(%(max)d):
        try:
            if %(user)r and not gdb.selected_inferior().pid:
                break
            values = []
            for r in names:
                if r.startswith("vr") and r[2:].isdigit():
                    v = gdb.parse_and_eval("$" + r + ".v4_int32")
                    values += [int(v[i]) & 0xFFFFFFFF for i in range(4)]
                else:
                    values.append(int(gdb.parse_and_eval("$" + r)) & 0xFFFFFFFF)
        except gdb.error:
            break
        out.write(" ".join("%%08x" %% v for v in values) + "\n")
        if values[0] == %(end)d:
            break
        try:
            gdb.execute("stepi", to_string=True)
        except gdb.error:
            break
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stepped_trace(elf, qemu_cmd, arch, names, workdir, stem, max_steps, end=-1, user=False):
    """Records of names, one per instruction of elf, from the qemu that
    qemu_cmd(port) starts with its GDB stub on that loopback port, stepped
    by gdb-multiarch (see GDB_SCRIPT)."""
    out = os.path.join(workdir, stem + ".trace")
    script = os.path.join(workdir, stem + "_step.py")
    qemu = qemu_cmd(0)[0]
    for _ in range(3):
        port = free_port()
        if os.path.exists(out):
            os.remove(out)
        with open(script, "w") as f:
            f.write(GDB_SCRIPT % {"arch": arch, "port": port, "names": names, "out": out, "max": max_steps,
                                  "end": end, "user": user})
        q = subprocess.Popen(qemu_cmd(port), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        try:
            # gdb retries the connection until qemu listens (the stub takes
            # one connection only, so nothing else may probe the port).
            g = subprocess.run([GDB, "-nx", "-batch", "-ex", "set tcp connect-timeout 20", "-x", script, elf],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)
        finally:
            if q.poll() is None:
                q.kill()
            q.wait()
        if g.returncode != 0 or not os.path.exists(out):
            if q.returncode not in (0, -9):
                continue  # qemu could not listen on the port: try another
            raise Failure("gdb-multiarch failed:\n" + g.stdout + g.stderr)
        with open(out) as f:
            return [[int(w, 16) for w in line.split()] for line in f if line.strip()]
    raise Failure(qemu + " did not start its GDB stub")


def gdb_trace(elf, workdir, max_steps=20000, vector=False):
    """The same trace through qemu's GDB stub, stepped by gdb-multiarch; with
    vector, VEC_FIELDS follow FIELDS."""
    need(QEMU, GDB)
    return stepped_trace(elf, lambda port: [QEMU, "-cpu", "7400", "-g", str(port), elf],
                         "powerpc:7400" if vector else "powerpc:common", FIELDS + (VEC_GDB if vector else []),
                         workdir, "gdb", max_steps, user=True)


def system_trace(elf, workdir, end, max_steps=4000):
    """Records of FIELDS + SYSTEM_SPRS, one per instruction from the entry
    to the address end, from qemu-system-ppc's e500v2 board stepped through
    its GDB stub (listening on the loopback address only)."""
    need(QEMU_SYSTEM, GDB)
    records = stepped_trace(elf, lambda port: [QEMU_SYSTEM, "-M", "ppce500", "-cpu", "e500v2", "-nographic",
                                               "-display", "none", "-net", "none", "-monitor", "none", "-serial",
                                               "null", "-S", "-gdb", "tcp:127.0.0.1:%d" % port, "-kernel", elf],
                            "powerpc:e500", FIELDS + SYSTEM_SPRS, workdir, "system", max_steps, end=end)
    if not records or records[-1][0] != end:
        raise Failure("qemu-system-ppc did not reach ksx_end (last pc %08x)" % (records[-1][0] if records else 0))
    return records


def write_trace(path, records, fields=None):
    fields = fields or (ALL_FIELDS[:len(records[0])] if records else FIELDS)
    with open(path, "w") as f:
        f.write("# ksx-trace " + " ".join(fields) + "\n")
        for r in records:
            f.write(" ".join("%08x" % v for v in r) + "\n")


# --- the simulator side -----------------------------------------------------------

def sim_trace(simtrace, elf, ref_path, marks_path, area=None, cpu=None):
    """The simulator's step lines, and with an area (address, length) the
    area's bytes as the back-end reads them at the end."""
    cmd = [simtrace, "--elf", elf, "--ref", ref_path, "--marks", marks_path]
    if cpu:
        cmd += ["--cpu", cpu]
    if area:
        cmd += ["--area", "0x%x" % area[0], str(area[1])]
    out = run(cmd, timeout=600)
    lines = []
    store = None
    for line in out.splitlines():
        if line.startswith("#") or not line.strip() or line.startswith("area "):
            continue
        parts = line.split()
        if parts[0] == "bytes":
            store = bytes.fromhex(parts[1] if len(parts) > 1 else "")
            continue
        lines.append((int(parts[0]), parts[1], [int(w, 16) for w in parts[2:]]))
    if area:
        return lines, store
    return lines


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def store_area(elf):
    """(address, length) of the program's store area, or None."""
    syms = symbols(elf)
    if "ksx_store_area" in syms and "ksx_store_area_end" in syms:
        length = syms["ksx_store_area_end"] - syms["ksx_store_area"]
        if length > 0:
            return syms["ksx_store_area"], length
    return None


def compare_store_area(area, qemu_bytes, sim_bytes, notes=(), rows=None):
    """The store area qemu wrote out against the one the back-end read.
    notes: (offset, length, text, divergence row or None) of slots whose
    case is named when they differ (the vector cases: vD, then VSCR); a
    slot of a divergence row may differ, and its row is then added to rows."""
    if len(qemu_bytes) != area[1]:
        raise Failure("qemu wrote %d bytes of the %d-byte store area" % (len(qemu_bytes), area[1]))
    if sim_bytes is None or len(sim_bytes) != area[1]:
        raise Failure("ksx-simtrace did not read the store area back")
    if notes:
        qemu_bytes, sim_bytes = bytearray(qemu_bytes), bytearray(sim_bytes)
        for at, length, text, row in notes:
            q, m = qemu_bytes[at:at + length], sim_bytes[at:at + length]
            if q == m:
                continue
            if row:
                rows.add(row)
                sim_bytes[at:at + length] = q  # the rest of the area must still match
                continue
            def vectors(b):
                return " ".join(b[i:i + 4].hex() for i in range(0, len(b), 4))
            raise Failure("first vector difference, %s\n  qemu:      %s\n  simulator: %s\n"
                          "  (vD, then the VSCR vector mfvscr gives)" % (text, vectors(q), vectors(m)))
    if fnv1a64(qemu_bytes) != fnv1a64(sim_bytes):
        at = next(i for i in range(area[1]) if qemu_bytes[i] != sim_bytes[i])
        raise Failure("store area hash differs: first at %08x: qemu %s, simulator %s"
                      % (area[0] + at, qemu_bytes[at:at + 8].hex(), sim_bytes[at:at + 8].hex()))
    return fnv1a64(sim_bytes)


# --- comparison ---------------------------------------------------------------------

def involved_registers(text):
    regs = []
    for name in re.findall(r"\b(r\d+|cr\d|lr|ctr)\b", text.split(None, 1)[1] if " " in text else ""):
        if name not in regs:
            regs.append(name)
    return regs


class Fields:
    """What a comparison looks at: the record's field names, the FPSCR
    mask, and whether MSR counts (only for the supervisor reference)."""
    def __init__(self, names=None, fpscr_mask=FPRF, msr=False):
        self.names = names
        self.fpscr_mask = fpscr_mask
        self.msr = msr

    def of(self, record):
        return self.names or ALL_FIELDS[:len(record)]


def compared_fields(record, words, fields):
    """(index, reference value, simulator value) of every compared field."""
    out = []
    for i, name in enumerate(fields.of(record)):
        if i >= len(words) or name in TIME_FIELDS or (name == "msr" and not fields.msr):
            continue
        if name == "fpscr":
            out.append((i, record[i] & fields.fpscr_mask, words[i] & fields.fpscr_mask))
        else:
            out.append((i, record[i], words[i]))
    return out


def describe(records, index, sim_words, dis, reason, fields=None):
    fields = fields or Fields()
    names = fields.of(records[index])
    before = records[index - 1]
    after = records[index]
    pc = before[0]
    insn = dis.get(pc, "?")
    lines = ["%s after the instruction at %08x: %s" % (reason, pc, insn)]
    regs = involved_registers(insn)
    for name in ("cr", "xer", "lr", "ctr"):
        if name not in regs:
            regs.append(name)
    lines.append("  before: " + "  ".join("%s=%08x" % (n, before[FIELDS.index(n)])
                                           for n in regs if n in FIELDS))
    fp_regs = [n for n in re.findall(r"\bf(\d+)\b", insn.split(None, 1)[1] if " " in insn else "")]
    if fp_regs and len(before) >= len(ALL_FIELDS) and "fpscr" in names:
        lines.append("  before: " + "  ".join(
            "f%s=%08x%08x" % (n, before[FPSCR + 1 + 2 * int(n)], before[FPSCR + 2 + 2 * int(n)]) for n in fp_regs)
            + "  fpscr=%08x" % before[FPSCR])
    lines.append("  %-6s %-10s %-10s" % ("reg", "qemu", "simulator"))
    for i, ref, sim in compared_fields(after, sim_words, fields):
        if ref != sim:
            lines.append("  %-6s %08x   %08x" % (names[i], ref, sim))
    return "\n".join(lines)


def compare(records, sim_lines, dis, fields=None):
    """Returns (steps compared, divergence rows that differed) or raises.
    FPRs are compared whole, FPSCR under the mask, time fields not at all;
    a time step may differ in one general register (the value it read)."""
    fields = fields or Fields()
    steps = 0
    rows = set()
    for index, tag, words in sim_lines:
        if index <= 0 or index >= len(records):
            raise Failure("simulator line for record %d outside the reference trace" % index)
        ref = records[index]
        diffs = [(r, s) for _, r, s in compared_fields(ref, words, fields) if r != s]
        if tag == "time":
            gprs = {i for i, r, s in compared_fields(ref, words, fields) if r != s and 6 <= i < len(FIELDS)}
            if len(gprs) <= 1:
                diffs = [(r, s) for i, r, s in compared_fields(ref, words, fields) if r != s and i not in gprs]
        if tag.startswith("stop:"):
            raise Failure(describe(records, index, words, dis,
                                   "simulator stopped (stop_cause %s)" % tag[5:], fields))
        if tag.startswith("div:"):
            row = tag[4:]
            if not diffs:
                raise Failure(describe(records, index, words, dis,
                                       "divergence row %s no longer differs from qemu" % row, fields)
                              + "\n  (the row says why the simulator is right there; see the divergence list)")
            rows.add(row)
            continue
        steps += 1
        if diffs:
            raise Failure(describe(records, index, words, dis, "first difference", fields))
    return steps, rows


def read_divergences(path):
    rows = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            cols = line.rstrip("\n").split("\t")
            if len(cols) != 5:
                raise Failure("%s: a row needs 5 columns: %s" % (path, line.strip()))
            rows[cols[0]] = {"insn": cols[1], "case": cols[2], "check": cols[3], "reason": cols[4]}
    return rows


def check_program(src_kind, src, simtrace, workdir, divergences=None, gen_group=None, cpu="7400"):
    text = DEFAULT_TEXT
    ldflags = ("-Wa,-me500",) if cpu == SPE_CPU else ()
    fpscr_mask = FPRF
    if gen_group:
        program = ppcgen.generate(gen_group)
        fpscr_mask = program.fpscr_mask
        cpu = program.cpu
        ldflags = ("-Wa,-me500",) if cpu == SPE_CPU else ()
        src = os.path.join(workdir, "gen_%s.S" % gen_group.replace(":", "_"))
        with open(src, "w") as f:
            f.write(program.source)
        text = program.text
        ldflags = tuple(program.ldflags) + ldflags
    elf = build(src, os.path.join(workdir, "prog"), text, workdir, ldflags)
    records, qemu_out = qemu_run(elf, workdir, cpu)
    spe = cpu == SPE_CPU
    area = store_area(elf)
    ref_path = os.path.join(workdir, "ref.trace")
    write_trace(ref_path, records, SPE_RECORD if spe else None)
    marks_path = os.path.join(workdir, "marks")
    m = marks(elf)
    if not any(k in ("seed", "div") for k, _, _ in m):
        raise Failure("the program marks nothing to compare (no ksx_seed_ label)")
    with open(marks_path, "w") as f:
        for kind, row, addr in m:
            f.write("%s %s%08x\n" % (kind, row + " " if row else "", addr))
    sim_cpu = "e500" if spe else None
    if area:
        sim_lines, sim_store = sim_trace(simtrace, elf, ref_path, marks_path, area, sim_cpu)
    else:
        sim_lines = sim_trace(simtrace, elf, ref_path, marks_path, cpu=sim_cpu)
    fields = Fields(names=SPE_RECORD) if spe else Fields(fpscr_mask=fpscr_mask)
    steps, rows = compare(records, sim_lines, disassembly(elf, spe), fields)
    area_text = ""
    if area:
        h = compare_store_area(area, qemu_out, sim_store, program.store_notes if gen_group else (), rows)
        area_text = ", store area of %d bytes matches (fnv1a64 %016x)" % (area[1], h)
    if steps == 0 and not rows:
        raise Failure("no step was compared")
    if divergences is not None and gen_group:
        table = read_divergences(divergences)
        for row in rows:
            if row not in table:
                raise Failure("divergence row %s is not in %s" % (row, divergences))
        expected = set(ppcgen.divergence_rows(gen_group))
        missing = expected - rows
        if missing:
            raise Failure("divergence rows not exercised: " + ", ".join(sorted(missing)))
    print("%s: %d steps match qemu, %d records, divergence rows seen: %s%s"
          % (gen_group or os.path.basename(src), steps, len(records), ", ".join(sorted(rows)) or "none",
             area_text))


# --- VLE programs against their classic twins ------------------------------------

def boundaries(syms):
    """Address -> name of the pair boundaries of a program."""
    return {a: n for n, a in syms.items() if n.startswith("ksx_pair_")}


def same_word(q, s, classic_labels, vle_labels):
    """A word agrees when it is equal, or when it is the address of a label
    in the classic program and of the same label in the VLE program."""
    return q == s or (q in classic_labels and vle_labels.get(classic_labels[q]) == s)


def instructions_between(dis, start, end):
    return "; ".join(dis[a] for a in sorted(dis) if start <= a < end) or "?"


def check_twins(group, simtrace, workdir, seed=13, corrupt=None):
    """corrupt (the selftest): (boundary index, field index) of qemu's
    records to change before the comparison."""
    program = ppcgen.generate(group, seed)
    classic_src = os.path.join(workdir, "twin_%s.S" % group)
    vle_src = os.path.join(workdir, "vle_%s.S" % group)
    with open(classic_src, "w") as f:
        f.write(program.source)
    with open(vle_src, "w") as f:
        f.write(program.vle_source)
    classic = build(classic_src, os.path.join(workdir, "twin"), program.text, workdir, tuple(program.ldflags))
    vle = build_vle(vle_src, os.path.join(workdir, "vle"), program.text, ppcgen_vle_data())
    records, qemu_out = qemu_run(classic, workdir)
    csyms, vsyms = symbols(classic), symbols(vle)
    cb = boundaries(csyms)
    reference = [(cb[r[0]], list(r[:len(FIELDS)])) for r in records if r[0] in cb]
    if corrupt:
        reference[corrupt[0]][1][corrupt[1]] ^= 0x10
    marks_path = os.path.join(workdir, "pairs")
    with open(marks_path, "w") as f:
        for name, addr in sorted(vsyms.items(), key=lambda kv: kv[1]):
            if name.startswith("ksx_pair_"):
                f.write("pair %s %08x\n" % (name, addr))
        f.write("end %08x\n" % vsyms["ksx_free_end"])
    area = store_area(classic)
    cmd = [simtrace, "--cpu", "e200", "--elf", vle, "--pairs", marks_path, "--limit", str(4 * len(records) + 1000)]
    if area:
        if store_area(vle) != area:
            raise Failure("the store areas of the two programs differ in place")
        cmd += ["--area", "0x%x" % area[0], str(area[1])]
    out = run(cmd, timeout=600)
    sim = []
    sim_stores = []  # the store area after the stepped run, then after the free run
    for line in out.splitlines():
        if line.startswith("#") or not line.strip() or line.startswith("area "):
            continue
        parts = line.split()
        if parts[0] == "bytes":
            sim_stores.append(bytes.fromhex(parts[1] if len(parts) > 1 else ""))
            continue
        sim.append((parts[0], [int(w, 16) for w in parts[1:]]))
    free_run = [words for name, words in sim if name == "go"]
    sim = [(name, words) for name, words in sim if name != "go"]
    classic_labels = {a: n for n, a in csyms.items() if n.startswith("ksx_")}
    vle_labels = {n: a for n, a in vsyms.items() if n.startswith("ksx_")}
    cdis, vdis = disassembly(classic), disassembly(vle, vle=True)
    compared = [i for i in COMPARED if i != 0]

    def case_text(name, record, words):
        n = int(name.split("_")[2])
        lines = ["case %d (%s), at the boundary %s:" % (n, program.cases.get(n, "?"), name)]
        vin, cin = vsyms.get("ksx_pair_%d_in" % n), csyms.get("ksx_pair_%d_in" % n)
        vout = min([a for k, a in vsyms.items() if k.startswith("ksx_pair_%d_" % n) and a > (vin or 0)] or [vin or 0])
        cout = min([a for k, a in csyms.items() if k.startswith("ksx_pair_%d_" % n) and a > (cin or 0)] or [cin or 0])
        if vin is not None:
            lines.append("  VLE:     " + instructions_between(vdis, vin, max(vout, vin + 2)))
            lines.append("  classic: " + instructions_between(cdis, cin, max(cout, cin + 4)))
        before = [r for nm, r in reference if nm == "ksx_pair_%d_in" % n]
        if before:
            lines.append("  before:  " + " ".join("%s=%08x" % (FIELDS[i], before[0][i]) for i in compared
                                                  if before[0][i] != 0 or i < 6))
        if record is not None and words is not None:
            lines.append("  %-6s %-10s %-10s" % ("reg", "qemu", "simulator"))
            for i in compared:
                if not same_word(record[i], words[i], classic_labels, vle_labels):
                    lines.append("  %-6s %08x   %08x" % (FIELDS[i], record[i], words[i]))
        return "\n".join(lines)

    for k in range(max(len(reference), len(sim))):
        if k >= len(sim) or k >= len(reference):
            where = reference[k][0] if k < len(reference) else sim[k][0]
            raise Failure("the simulator reached %d pair boundaries, qemu %d; first unmatched: %s\n%s"
                          % (len(sim), len(reference), where, case_text(where, None, None)
                             if where.startswith("ksx_pair_") else ""))
        (qname, record), (sname, words) = reference[k], sim[k]
        if sname.startswith("stop:") or sname == "limit":
            raise Failure("the simulator stopped (%s) before the boundary %s\n%s"
                          % (sname, qname, case_text(qname, record, words)))
        if sname != qname:
            raise Failure("the simulator reached %s where qemu reached %s (a branch went the other way)\n%s"
                          % (sname, qname, case_text(qname, record, words)))
        if any(not same_word(record[i], words[i], classic_labels, vle_labels) for i in compared):
            raise Failure("first difference between the VLE program and its classic twin, " +
                          case_text(qname, record, words))
    # The free run (go) ends on se_illegal at ksx_free_end with the
    # registers qemu has at the classic program's ksx_free_end.
    end = [r for r in records if r[0] == csyms["ksx_free_end"]]
    if not free_run or not end:
        raise Failure("the free run or qemu did not reach ksx_free_end")
    words = free_run[0]
    if words[0] != vsyms["ksx_free_end"] or any(not same_word(end[0][i], words[i], classic_labels, vle_labels)
                                                for i in compared):
        raise Failure("the free-running VLE program (go) ends at %08x (ksx_free_end is %08x) with registers other "
                      "than qemu's at ksx_free_end: %s" % (words[0], vsyms["ksx_free_end"], ", ".join(
                          "%s %08x/%08x" % (FIELDS[i], end[0][i], words[i]) for i in compared
                          if not same_word(end[0][i], words[i], classic_labels, vle_labels))))
    area_text = ""
    if area:
        if len(sim_stores) != 2:
            raise Failure("ksx-simtrace did not read the store area back after both runs")
        compare_store_area(area, qemu_out, sim_stores[0])
        h = compare_store_area(area, qemu_out, sim_stores[1])
        area_text = ", store area of %d bytes matches after both runs (fnv1a64 %016x)" % (area[1], h)
    if not reference:
        raise Failure("no pair boundary was compared")
    print("%s: %d pair boundaries of %d cases match (VLE stepped on the simulator, classic twin on qemu), "
          "so does the free run's end%s" % (group, len(reference), program.n, area_text))


def ppcgen_vle_data():
    import ppcgen_vle
    return ppcgen_vle.TWIN_DATA


# --- subcommands ----------------------------------------------------------------------

def with_workdir(args, fn):
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        return fn(args.keep)
    with tempfile.TemporaryDirectory(prefix="ppcref.") as d:
        return fn(d)


def cmd_check(args):
    need(GCC, QEMU, NM, OBJDUMP)
    if args.gen:
        kind, _, group = args.gen.partition(":")
        if kind not in ppcgen.kinds():
            raise Failure("unknown generator " + kind)
        groups = ppcgen.groups(kind) if group in ("", "all") else [group]
        for g in groups:
            if g not in ppcgen.groups(kind):
                raise Failure("no group %s of %s" % (g, kind))
        for g in groups:
            if kind == "vle":
                with_workdir(args, lambda d, g=g: check_twins(g, args.simtrace, d, args.seed))
                continue
            with_workdir(args, lambda d, g=g: check_program("gen", None, args.simtrace, d,
                                                           args.divergences, gen_group=g))
        return 0
    src = args.asm or args.c
    if not src:
        raise Failure("check needs --asm, --c or --gen")
    with_workdir(args, lambda d: check_program("src", src, args.simtrace, d, args.divergences, cpu=args.cpu))
    return 0


def cmd_system(args):
    """A supervisor-level program against qemu-system-ppc's e500v2."""
    need(GCC, NM, OBJDUMP, QEMU_SYSTEM, GDB)

    def go(d):
        elf = build(args.asm, os.path.join(d, "prog"), SYSTEM_TEXT, d)
        syms = symbols(elf)
        if "ksx_end" not in syms:
            raise Failure("a system program ends at the label ksx_end")
        records = system_trace(elf, d, syms["ksx_end"])
        names = FIELDS + SYSTEM_SPRS
        ref_path = os.path.join(d, "ref.trace")
        write_trace(ref_path, records, names)
        marks_path = os.path.join(d, "marks")
        m = marks(elf)
        with open(marks_path, "w") as f:
            for kind, row, addr in m:
                f.write("%s %s%08x\n" % (kind, row + " " if row else "", addr))
        out = run([args.simtrace, "--cpu", "e500", "--elf", elf, "--ref", ref_path, "--marks", marks_path],
                  timeout=600)
        sim_lines = []
        for line in out.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            parts = line.split()
            sim_lines.append((int(parts[0]), parts[1], [int(w, 16) for w in parts[2:]]))
        steps, rows = compare(records, sim_lines, disassembly(elf), Fields(names, msr=True))
        if steps == 0:
            raise Failure("no step was compared")
        if args.divergences:
            table = read_divergences(args.divergences)
            for row in rows:
                if row not in table:
                    raise Failure("divergence row %s is not in %s" % (row, args.divergences))
        expected = {row for kind, row, _ in m if kind == "div"}
        if expected - rows:
            raise Failure("divergence rows not exercised: " + ", ".join(sorted(expected - rows)))
        print("%s: %d steps match qemu-system-ppc (e500v2), %d records, divergence rows seen: %s"
              % (os.path.basename(args.asm), steps, len(records), ", ".join(sorted(rows)) or "none"))
    with_workdir(args, go)
    return 0


def cmd_build(args):
    build(args.src, args.o, int(args.text, 0), os.path.dirname(os.path.abspath(args.o)),
          cflags=args.cflags.split() if args.cflags else ())
    return 0


def cmd_trace(args):
    def go(d):
        records = gdb_trace(args.elf, d, args.max) if args.gdb else qemu_trace(args.elf, d)
        write_trace(args.o, records)
    with_workdir(args, go)
    return 0


def vector_routes(args):
    """The GDB route with every VR and VSCR at every step, for a program with
    the first cases of every group of a generator kind, against the
    simulator stepped from the same seeds."""
    need(GCC, QEMU, GDB, NM, OBJDUMP)

    def go(d):
        program = ppcgen.routes_program(args.gen)
        src = os.path.join(d, "routes_%s.S" % args.gen)
        with open(src, "w") as f:
            f.write(program.source)
        elf = build(src, os.path.join(d, "prog"), program.text, d, program.ldflags)
        names = FIELDS + VEC_FIELDS
        records = gdb_trace(elf, d, 200000, vector=True)
        if not records or len(records[0]) != len(names):
            raise Failure("the GDB route gave no vector registers")
        ref_path = os.path.join(d, "ref.trace")
        write_trace(ref_path, records, names)
        marks_path = os.path.join(d, "marks")
        with open(marks_path, "w") as f:
            for kind, row, addr in marks(elf):
                f.write("%s %s%08x\n" % (kind, row + " " if row else "", addr))
        sim_lines = sim_trace(args.simtrace, elf, ref_path, marks_path)
        steps, rows = compare(records, sim_lines, disassembly(elf), Fields(names))
        if steps == 0:
            raise Failure("no step was compared")
        print("%s: the GDB route's VRs and VSCR agree with the simulator on %d steps (%d cases of %d groups), "
              "divergence rows seen: %s" % (args.gen, steps, program.n, len(ppcgen.groups(args.gen)),
                                            ", ".join(sorted(rows)) or "none"))
    with_workdir(args, go)
    return 0


def cmd_routes(args):
    if args.gen:
        return vector_routes(args)
    need(GCC, QEMU, GDB)

    def go(d):
        src = args.asm or args.c
        elf = build(src, os.path.join(d, "prog"), DEFAULT_TEXT, d)
        log = [r[:len(FIELDS)] for r in qemu_trace(elf, d)]
        stepped = gdb_trace(elf, d, len(log) + 10)
        if len(stepped) != len(log):
            raise Failure("qemu log has %d records, GDB stepping %d" % (len(log), len(stepped)))
        for n, (a, b) in enumerate(zip(log, stepped)):
            if a != b:
                diff = ", ".join("%s %08x/%08x" % (FIELDS[i], a[i], b[i]) for i in range(len(FIELDS)) if a[i] != b[i])
                raise Failure("record %d differs between the qemu log and GDB stepping: %s" % (n, diff))
        print("%s: qemu log and GDB stepping agree on %d records" % (os.path.basename(src), len(log)))
    with_workdir(args, go)
    return 0


def cmd_coverage(args):
    listed = run([args.simtrace, "--list-insns"]).split("\n")
    names = set()
    for line in listed:
        parts = line.split()
        if len(parts) == 4 and not int(parts[3], 16) & 0x1000:  # sif_unimplemented
            names.add(parts[0])
    covered = set()
    for g in ppcgen.groups():
        covered |= set(ppcgen.generate(g).covers)
    unit_only = set(ppcgen.UNIT_ONLY)
    system = set(ppcgen.SYSTEM_COVERS)
    missing = sorted(names - covered - unit_only - system)
    unknown = sorted((covered | unit_only | system) - names)
    if missing or unknown:
        raise Failure("records without generated cases: %s; generated names without a record: %s"
                      % (", ".join(missing) or "none", ", ".join(unknown) or "none"))
    print("every instruction record is covered: %d by qemu programs, %d by the e500 programs (%s), "
          "%d by unit tests only (%s)"
          % (len(names & covered), len(system - covered), ", ".join(sorted(system - covered)),
             len(unit_only), ", ".join(sorted(unit_only))))
    return 0


def cmd_divergences(args):
    table = read_divergences(args.tsv)
    sources = ""
    for name in sorted(os.listdir(args.testdir)):
        if name.endswith(".cpp"):
            with open(os.path.join(args.testdir, name)) as f:
                sources += f.read()
    generated = set()
    for g in ppcgen.groups():
        generated |= set(ppcgen.divergence_rows(g))
    # The hand-written reference programs mark their divergence cases too.
    ref_dir = os.path.join(args.testdir, "ref")
    if os.path.isdir(ref_dir):
        for name in sorted(os.listdir(ref_dir)):
            if name.endswith(".S"):
                with open(os.path.join(ref_dir, name)) as f:
                    generated |= set(re.findall(r"^ksx_div_(\w+?)__\w*:", f.read(), re.M))
    problems = []
    for row, r in table.items():
        if r["check"] == "trace":
            if row not in generated:
                problems.append("row %s: no generated case exercises it" % row)
        elif r["check"].startswith("unit:"):
            test = r["check"][5:]
            if not re.search(r"\b%s\b" % re.escape(test.split(".")[-1]), sources):
                problems.append("row %s: test %s not found in %s" % (row, test, args.testdir))
        else:
            problems.append("row %s: check must be trace or unit:TEST" % row)
        if not r["reason"].strip():
            problems.append("row %s: no reason given" % row)
    for row in generated - set(table):
        problems.append("generated divergence case %s has no row" % row)
    if problems:
        raise Failure("\n".join(problems))
    print("%d divergence rows, each exercised or pinned by a test" % len(table))
    return 0


def cmd_selftest(args):
    """The comparison must catch a wrong register and name the instruction."""
    need(GCC, QEMU, NM, OBJDUMP)

    def go(d):
        src = os.path.join(d, "t.S")
        with open(src, "w") as f:
            f.write(ppcgen.SELFTEST_PROGRAM)
        elf = build(src, os.path.join(d, "prog"), DEFAULT_TEXT, d)
        records = qemu_trace(elf, d)
        dis = disassembly(elf)
        target = symbols(elf)["selftest_victim"]
        # Corrupt r5 in the record after the victim instruction.
        hit = [i for i in range(1, len(records)) if records[i - 1][0] == target]
        if not hit:
            raise Failure("selftest victim not reached")
        good = [list(r) for r in records]
        records[hit[0]][FIELDS.index("r5")] ^= 0x10
        ref_path = os.path.join(d, "ref.trace")
        write_trace(ref_path, records)
        marks_path = os.path.join(d, "marks")
        with open(marks_path, "w") as f:
            for kind, row, addr in marks(elf):
                f.write("%s %s%08x\n" % (kind, row + " " if row else "", addr))
        try:
            compare(records, sim_trace(args.simtrace, elf, ref_path, marks_path), dis)
        except Failure as e:
            text = str(e)
            if "first difference" not in text or "%08x" % target not in text or "r5" not in text:
                raise Failure("the report does not name the instruction and register:\n" + text)
            print("the injected difference is reported:\n" + text)
        else:
            raise Failure("a corrupted reference record was not noticed")
        # And the uncorrupted trace matches.
        write_trace(ref_path, good)
        compare(good, sim_trace(args.simtrace, elf, ref_path, marks_path), dis)
        # The VLE twin comparison catches a changed register at a pair
        # boundary and names the case.
        try:
            check_twins("vle_branch", args.simtrace, d, corrupt=(41, FIELDS.index("r5")))
        except Failure as e:
            text = str(e)
            if "first difference" not in text or "case " not in text or "r5" not in text:
                raise Failure("the twin report does not name the case and register:\n" + text)
            print("the injected twin difference is reported:\n" + text)
        else:
            raise Failure("a corrupted twin boundary was not noticed")
    with_workdir(args, go)
    return 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    c = sub.add_parser("check")
    c.add_argument("--asm")
    c.add_argument("--c")
    c.add_argument("--gen")
    c.add_argument("--simtrace", required=True)
    c.add_argument("--divergences")
    c.add_argument("--keep")
    c.add_argument("--cpu", default="7400", choices=["7400", SPE_CPU],
                   help="qemu's CPU for --asm and --c (e500v2: SPE, upper GPR halves compared)")
    c.add_argument("--seed", type=int, default=13, help="the operands' seed of a VLE group (another sample)")
    b = sub.add_parser("build")
    b.add_argument("src")
    b.add_argument("-o", required=True)
    b.add_argument("--text", default=hex(DEFAULT_TEXT))
    b.add_argument("--cflags", help="compiler options after the default ones (e.g. \"-O0 -g\")")
    t = sub.add_parser("trace")
    t.add_argument("elf")
    t.add_argument("-o", required=True)
    t.add_argument("--gdb", action="store_true")
    t.add_argument("--max", type=int, default=20000)
    t.add_argument("--keep")
    r = sub.add_parser("routes")
    r.add_argument("--asm")
    r.add_argument("--c")
    r.add_argument("--gen", help="a generator kind: its groups' first cases through the GDB route with VRs")
    r.add_argument("--simtrace")
    r.add_argument("--keep")
    v = sub.add_parser("coverage")
    v.add_argument("--simtrace", required=True)
    sy = sub.add_parser("system")
    sy.add_argument("--asm", required=True)
    sy.add_argument("--simtrace", required=True)
    sy.add_argument("--divergences")
    sy.add_argument("--keep")
    dv = sub.add_parser("divergences")
    dv.add_argument("tsv")
    dv.add_argument("testdir")
    s = sub.add_parser("selftest")
    s.add_argument("--simtrace", required=True)
    s.add_argument("--keep")
    args = p.parse_args()
    handlers = {"check": cmd_check, "build": cmd_build, "trace": cmd_trace, "routes": cmd_routes,
                "coverage": cmd_coverage, "divergences": cmd_divergences, "selftest": cmd_selftest,
                "system": cmd_system}
    try:
        return handlers[args.cmd](args)
    except Failure as e:
        print("FAIL: " + str(e))
        return 1
    except subprocess.TimeoutExpired as e:
        print("FAIL: timed out: %s" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
