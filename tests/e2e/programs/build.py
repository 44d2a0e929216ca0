#!/usr/bin/env python3
"""Builds the PowerPC programs that end-to-end cases load, from the sources
beside this script, with the cross compilers of the test machine.

  build.py DIR NAME...   writes the program of each NAME (NAME.elf) into DIR,
                         and its sources where its cases show them

The compilers run in a scratch folder whose name the debug information
replaces by SOURCE_DIR, so a program is the same file on every machine and
holds no folder of the machine it was built on. A case names its programs
in tests/e2e/CASE.build.

Exit codes: 0 built, 1 a compiler failed, 2 an unknown program, 77 the
cross compilers are missing."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GCC = "powerpc-linux-gnu-gcc"
GXX = "powerpc-linux-gnu-g++"
# The folder the programs' debug information names: one that exists on no
# test machine, so sources are found through the debugger's own rules.
SOURCE_DIR = "/src/kestrel"

# What the line reference programs share: freestanding at 0x10000, pages
# of 4 KiB, no optimisation.
LINES_FLAGS = ["-O0", "-mcpu=7400", "-ffreestanding", "-nostdlib", "-static", "-no-pie", "-Wl,-Ttext=0x10000",
               "-Wl,--build-id=none", "-Wl,-z,max-page-size=0x1000", "-Wl,-z,common-page-size=0x1000"]

# C++ firmware: freestanding at 0x10000000 (where qemu-ppc runs it too).
CXX_FIRMWARE_FLAGS = ["-g", "-mcpu=7400", "-fno-exceptions", "-fno-rtti", "-fno-asynchronous-unwind-tables",
                      "-ffreestanding", "-nostdlib", "-static", "-no-pie", "-Wl,-Ttext=0x10000000",
                      "-Wl,--build-id=none", "-Wa,--noexecstack"]


def freestanding(name, cpu, sections=(), cflags=()):
    """The run that builds NAME.elf from NAME.c for CPU: optimised, small
    data off, freestanding at 0x10000 with pages of 4 KiB; SECTIONS adds
    linker options that place sections of its own."""
    return [GCC, "-O1", "-G0", "-fno-pic", "-mcpu=" + cpu] + list(cflags) + \
        ["-ffreestanding", "-nostdlib", "-static", "-no-pie", "-Wl,-Ttext=0x10000"] + list(sections) + \
        ["-Wl,--build-id=none", "-Wl,-z,max-page-size=0x1000", "-o", name + ".elf", name + ".c"]


# Each program: its sources and the compiler runs that make NAME.elf from
# them (in the scratch folder; @WORK@ in a run stands for that folder).
PROGRAMS = {
    # busy() and light() in a loop, freestanding at 0x10000 (PERF cases).
    "perf": (["perf_target.c"], [
        [GCC, "-mcpu=7400", "-g", "-O1", "-ffreestanding", "-nostdlib", "-static", "-Wl,-Ttext=0x10000",
         "-Wl,-z,max-page-size=0x100", "-Wl,--build-id=none", "perf_target.c", "-o", "perf.elf"],
    ]),
    # work() calling cold() and the hot() behind it (PERF sample sources).
    "perf_calls": (["perf_calls.c"], [
        [GCC, "-mcpu=7400", "-g", "-O1", "-ffreestanding", "-nostdlib", "-static", "-Wl,-Ttext=0x10000",
         "-Wl,-z,max-page-size=0x100", "-Wl,--build-id=none", "-fno-reorder-functions", "perf_calls.c",
         "-o", "perf_calls.elf"],
    ]),
    # C++ classes, an enum, statics and a loop (symbol list and info cases).
    "prog": (["prog.cpp"], [
        [GXX, "-O0", "-g", "-gdwarf-4", "-nostdlib", "-static", "-fno-exceptions", "-fno-rtti",
         "-fno-asynchronous-unwind-tables", "-Wl,-N", "-Wl,--build-id=none", "-Wl,-Ttext=0x10000",
         "-o", "prog.elf", "prog.cpp"],
    ]),
    # A C++ unit and a C unit with DWARF (type browser cases).
    "types": (["types.cpp", "cpart.c"], [
        [GXX, "-g", "-O0", "-fno-pic", "-fno-exceptions", "-fno-rtti", "-fno-asynchronous-unwind-tables",
         "-c", "types.cpp", "-o", "types.o"],
        [GCC, "-g", "-O0", "-fno-pic", "-fno-asynchronous-unwind-tables", "-c", "cpart.c", "-o", "cpart.o"],
        [GXX, "-nostdlib", "-static", "-no-pie", "-Wl,-n", "-Wl,--build-id=none", "-Wl,-e,main",
         "-Wl,-Ttext=0x10000", "-Wl,-Tdata=0x11000", "types.o", "cpart.o", "-o", "types.elf"],
    ]),
    # Line references (line_refs, break_symbols, load_go cases): leaf() with
    # a header's static function; the header's code comes first in "first",
    # last in "last" (DWARF 4, its folder named relative), in the middle in
    # "mid5" (DWARF 5, the line table written by gcc itself).
    "first": (["lines.c", "helper.h"], [
        [GCC, "-g"] + LINES_FLAGS + ["-o", "first.elf", "lines.c"],
    ]),
    "last": (["lines_last.c", "helper.h"], [
        [GCC, "-gdwarf-4", "-fdebug-prefix-map=@WORK@=."] + LINES_FLAGS + ["-o", "last.elf", "lines_last.c"],
    ]),
    "mid5": (["lines_mid.c", "helper.h"], [
        [GCC, "-gdwarf-5", "-gno-as-loc-support"] + LINES_FLAGS + ["-o", "mid5.elf", "lines_mid.c"],
    ]),
    # A program that talks through the simulator's debug data channel
    # (TERM.METHOD DCC cases).
    "dcc": (["dcc_echo.s"], [
        [GCC, "-nostdlib", "-static", "-no-pie", "-Wl,-Ttext=0x10000", "-Wl,-Tdata=0x11000", "-Wl,--build-id=none",
         "-o", "dcc.elf", "dcc_echo.s"],
    ]),
    # Records over the debug data channel, the host's echoed (FDX cases).
    "fdx_dcc": (["fdx_dcc.s"], [
        [GCC, "-nostdlib", "-static", "-no-pie", "-Wl,-Ttext=0x10000", "-Wl,-Tdata=0x11000", "-Wl,--build-id=none",
         "-o", "fdx_dcc.elf", "fdx_dcc.s"],
    ]),
    # Echoes the records of its FDX in-buffer into its out-buffer and sends
    # a trace record for each (FDX buffer cases; shared with the unit
    # tests' program folder).
    "fdx_echo": (["../../trace/programs/fdx_echo.c"], [
        [GCC, "-nostdlib", "-static", "-ffreestanding", "-g", "-O1", "-Wl,--build-id=none", "-o", "fdx_echo.elf",
         "fdx_echo.c"],
    ]),
    # Logs its own program flow through the LOGGER, one record a run
    # (LOGGER FlowTrace cases).
    "logger_flow": (["logger_flow.s"], [
        [GCC, "-nostdlib", "-static", "-no-pie", "-Wl,-Ttext=0x10000", "-Wl,-Tdata=0x11000", "-Wl,--build-id=none",
         "-o", "logger_flow.elf", "logger_flow.s"],
    ]),
    # A loop with a call and a taken branch, integer only (flow trace cases
    # of every core family).
    "flowloop": (["flowloop.c"], [
        freestanding("flowloop", "403", ["-Wl,--section-start=.vectors=0x10C00"], ["-msoft-float"]),
    ]),
    # A known call graph (function analysis cases): recursion and a function
    # called from two places; runs under qemu-ppc too.
    "funcflow": (["funcflow.c", "freestanding.h"], [
        [GCC, "-g"] + LINES_FLAGS + ["-fno-inline", "-o", "funcflow.elf", "funcflow.c"],
    ]),
    # The same call graph with a function entered by a jump, and two
    # variables of an enumeration and a character type.
    "funcjump": (["funcjump.c", "freestanding.h"], [
        [GCC, "-g"] + LINES_FLAGS + ["-fno-inline", "-o", "funcjump.elf", "funcjump.c"],
    ]),
    # A PPC440 program that maps itself with its TLB and takes a system
    # call, a data storage and a decrementer interrupt through IVPR and the
    # IVORs (sim_440_vectors).
    "booke_vectors": (["booke_vectors.c", "freestanding.h"], [
        freestanding("booke_vectors", "440", ["-Wl,--section-start=.ro_page=0x30000"]),
    ]),
    # A buffer cleared block by block with dcbz, freestanding at 0x10000.
    "dcbz_clear": (["dcbz_clear.c", "freestanding.h"], [
        freestanding("dcbz_clear", "7400"),
    ]),
    # A PPC405 program whose system-call and program handlers stand at
    # EVPR's prefix plus the fixed offsets (sim_405_vectors).
    "evpr_vectors": (["evpr_vectors.c", "freestanding.h"], [
        freestanding("evpr_vectors", "405", ["-Wl,--section-start=.evpr_program=0x20700",
                                             "-Wl,--section-start=.evpr_syscall=0x20C00"]),
    ]),
    # A PPC405 program whose PIT, FIT and watchdog handlers stand at EVPR's
    # prefix plus the timers' offsets (sim_405_timers).
    "timers_405": (["timers_405.c", "freestanding.h"], [
        freestanding("timers_405", "405", ["-Wl,--section-start=.evpr_timers=0x21000"]),
    ]),
    # A Book E program whose FIT and critical watchdog handlers IVOR11 and
    # IVOR12 select (sim_booke_timers).
    "timers_booke": (["timers_booke.c", "freestanding.h"], [
        freestanding("timers_booke", "powerpc"),
    ]),
    # A PPC440 program whose FIT and critical watchdog handlers IVOR11 and
    # IVOR12 select, mapped by its own TLB entry (sim_440_timers).
    "timers_440": (["timers_440.c"], [
        [GCC, "-O1", "-G0", "-fno-pic", "-mcpu=440", "-ffreestanding", "-nostdlib", "-static", "-no-pie",
         "-Wl,-Ttext=0x10000", "-Wl,--build-id=none", "-Wl,-z,max-page-size=0x1000", "-o", "timers_440.elf",
         "timers_440.c"],
    ]),
    # A Book E program whose system-call handler IVPR and IVOR8 select,
    # called twice (onchip_booke_events).
    "booke_events": (["booke_events.c", "freestanding.h"], [
        freestanding("booke_events", "powerpc"),
    ]),
    # Eight stores, eight loads and one store at known addresses, no stack
    # (bus analyser cases).
    "traffic": (["traffic.c"], [
        [GCC, "-O1", "-G0", "-fno-pic", "-mcpu=7400", "-ffreestanding", "-nostdlib", "-static", "-no-pie",
         "-Wl,-Ttext=0x10000", "-Wl,-Tdata=0x11000", "-Wl,--build-id=none", "-o", "traffic.elf", "traffic.c"],
    ]),
    # A buffer copied by the MPC55xx DMA engine, no stack (DMA trace cases).
    "dma_copy": (["dma_copy.c", "freestanding.h"], [
        [GCC, "-O1", "-G0", "-fno-pic", "-mcpu=powerpc", "-ffreestanding", "-nostdlib", "-static", "-no-pie",
         "-Wl,-Ttext=0x10000", "-Wl,--build-id=none", "-o", "dma_copy.elf", "dma_copy.c"],
    ]),
    # A leaf function whose parameters arrive in registers, optimised so
    # its debug information says so at the entry (function tag cases).
    "tag": (["tag_target.c"], [
        [GCC, "-gdwarf-4", "-O1", "-fno-pic", "-mcpu=7400", "-ffreestanding", "-nostdlib", "-static", "-no-pie", "-Wl,-Ttext=0x10000",
         "-Wl,--build-id=none", "-Wl,-z,max-page-size=0x1000", "-o", "tag.elf", "tag_target.c"],
    ]),
    # Calls, a loop and a global the loop writes (CTS cases).
    "cts": (["cts_target.c"], [
        [GCC, "-gdwarf-4"] + LINES_FLAGS + ["-o", "cts.elf", "cts_target.c"],
    ]),
    # An OS-awareness extension (OS awareness cases): code from address 0,
    # wrapped into an extension file NAME.ksx beside NAME.elf.
    # leaf() with an always-inlined helper between its lines (HLL steps).
    "inline_step": (["inline_step.c"], [
        [GCC, "-g"] + LINES_FLAGS + ["-o", "inline_step.elf", "inline_step.c"],
    ]),
    # A realistic program with inlined calls, optimised (frame cases).
    "pipeline": (["pipeline.c"], [
        [GCC, "-g", "-O2", "-mcpu=7400", "-ffreestanding", "-nostdlib", "-static", "-no-pie", "-Wl,-Ttext=0x10000",
         "-Wl,--build-id=none", "-Wl,-z,max-page-size=0x1000", "-o", "pipeline.elf", "pipeline.c"],
    ]),
    # A C++ firmware program (classes, an interface, templates, a lambda, a
    # static function), at -O0 and optimised, as firmware is built (no
    # exceptions, no run-time type information); runs under qemu-ppc too.
    "motor": (["motor.cpp", "cxx_start.S"], [
        [GXX] + CXX_FIRMWARE_FLAGS + ["-O0", "-o", "motor.elf", "cxx_start.S", "motor.cpp"],
    ]),
    "motor_o2": (["motor.cpp", "cxx_start.S"], [
        [GXX] + CXX_FIRMWARE_FLAGS + ["-O2", "-o", "motor_o2.elf", "cxx_start.S", "motor.cpp"],
    ]),
    "osext": (["osext.s"], [
        [GCC, "-nostdlib", "-static", "-no-pie", "-Wl,-Ttext=0", "-Wl,--build-id=none", "-Wl,-e,_start",
         "-o", "osext.elf", "osext.s"],
        ["powerpc-linux-gnu-objcopy", "-O", "binary", "-j", ".text", "osext.elf", "osext.text"],
    ]),
}

# Programs that are extensions: their text goes into an extension file.
EXTENSIONS = {"osext"}

# Where an extension's data image lives (three words of answers the
# extension writes); the stack lies below it.
EXTENSION_DATA = 0x10000


def extension_file(name, text):
    """The extension file of a program's text: the header (magic, version,
    name, lengths, data address, entry 0, heap start), the text, an empty
    data image and the end mark, numbers big-endian."""
    def be(v, n):
        return v.to_bytes(n, "big")
    data = bytes(12)
    head = b"KSXM\0" + b"003"
    head += bytes(54 - len(head))
    head += name.encode()[:17].ljust(18, b"\0")
    head += b"tl" + be(len(text), 4) + b"dl" + be(len(data), 4) + be(0, 2) + be(EXTENSION_DATA, 4)
    head += b"ep" + be(0, 4) + b"hs" + be(EXTENSION_DATA + len(data) + 4096, 4) + be(0, 2)
    return head + b"TEXT" + text + b"DATA" + data + b"KSXE"


# Programs whose cases show their source lines: the sources go beside the
# program, where the debugger finds them by name.
SOURCES_SHOWN = {"perf", "first", "cts", "motor", "motor_o2"}


def build(name, out_dir):
    sources, runs = PROGRAMS[name]
    with tempfile.TemporaryDirectory() as work:
        for s in sources:
            shutil.copy(os.path.join(HERE, s), work)
        prefix_map = "-fdebug-prefix-map=%s=%s" % (work, SOURCE_DIR)
        for cmd in runs:
            # A program's own map comes later and so wins over this one.
            cmd = [cmd[0]] + ([prefix_map] if cmd[0] in (GCC, GXX) else []) + \
                [a.replace("@WORK@", work) for a in cmd[1:]]
            r = subprocess.run(cmd, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if r.returncode != 0:
                sys.stdout.write(" ".join(cmd) + "\n" + r.stdout)
                return 1
        shutil.copy(os.path.join(work, name + ".elf"), out_dir)
        if name in EXTENSIONS:
            with open(os.path.join(work, name + ".text"), "rb") as f:
                text = f.read()
            text += bytes(-len(text) % 4)
            with open(os.path.join(out_dir, name + ".ksx"), "wb") as f:
                f.write(extension_file(name, text))
        if name in SOURCES_SHOWN:
            for s in sources:
                shutil.copy(os.path.join(HERE, s), out_dir)
    return 0


def main(argv):
    if len(argv) < 2:
        sys.stdout.write(__doc__)
        return 2
    out_dir, names = argv[0], argv[1:]
    unknown = [n for n in names if n not in PROGRAMS]
    if unknown:
        sys.stdout.write("unknown program %s\n" % " ".join(unknown))
        return 2
    if not shutil.which(GCC) or not shutil.which(GXX):
        sys.stdout.write("SKIP: %s or %s not installed\n" % (GCC, GXX))
        return 77
    for n in names:
        if build(n, out_dir) != 0:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
