#!/usr/bin/env python3
"""Hostile input for kestrel-headless: damaged debug information, damaged
recordings and unusual scripts. Every run must end by itself within the
time limit, with status 0, no signal and no sanitizer report, and show the
right result or a clear message, never a made-up value.

Three tables of cases share the runner:
  TYPES       programs whose DWARF holds a hostile type (a cycle through a
              pointer, a typedef, a base class, an array element, a member
              by value ...) or a shape gcc emits (forward references,
              pointers to members), each loaded plain, with /PACK and with
              /FASTPACK and walked by every view that reads types
  RECORDINGS  recording files with damaged headers and records, loaded by
              each trace method and shown by the list, statistic, chart,
              DRAW and timing views
  SCRIPTS     script lines and runs that once ran away

The fixtures are generated here: the programs by powerpc-linux-gnu-gcc from
C and hand-written DWARF assembler (the TYPES table is skipped without the
cross compiler), the recordings and scripts by Python.

    hostile_input.py KESTREL_HEADLESS [TABLE ...]"""
import concurrent.futures
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SHARE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "share"))
TIME_LIMIT = 30
SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:")
CROSS = "powerpc-linux-gnu-gcc"


def run(binary, cwd, stdin_text, args=(), limit=TIME_LIMIT):
    """(status, output lines, standard error) of one run; status None when
    the run did not end within the limit."""
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=os.path.join(cwd, "tmp"), KSXSCREEN="HEADLESS")
    env.pop("KSXCONFIG", None)
    os.makedirs(env["KSXTMP"], mode=0o700, exist_ok=True)
    try:
        p = subprocess.run([binary, *args], input=stdin_text.encode(), cwd=cwd, env=env, capture_output=True,
                           timeout=limit)
    except subprocess.TimeoutExpired as e:
        return None, (e.stdout or b"").decode(errors="replace").split("\n"), (e.stderr or b"").decode(errors="replace")
    return p.returncode, p.stdout.decode(errors="replace").split("\n"), p.stderr.decode(errors="replace")


def judge(name, status, lines, err, want=(), unwanted=()):
    """The faults of one run, as text lines."""
    faults = []
    if status is None:
        faults.append("did not end within %d s" % TIME_LIMIT)
    elif status < 0:
        faults.append("ended by signal %d" % -status)
    elif status != 0:
        faults.append("exit status %d" % status)
    for mark in SANITIZER_MARKS:
        if mark in err:
            at = err.index(mark)
            faults.append("sanitizer report: " + err[max(0, at - 200):at + 600])
            break
    text = "\n".join(lines)
    for w in want:
        if callable(w):
            fault = w(lines)
            if fault:
                faults.append(fault)
        elif w not in text:
            faults.append("missing %r" % w)
    for u in unwanted:
        if u in text:
            faults.append("shows %r" % u)
    if faults:
        tail = "\n    ".join(lines[-15:])
        return ["FAIL %s: %s\n    %s" % (name, "; ".join(faults), tail)]
    return []


# --- debug information ---------------------------------------------------------------

# Abbreviations every hostile program uses (DWARF 4, 4-byte addresses).
# code: (tag, children, [(attribute, form)])
ABBREVS = {
    1: (0x11, 1, [(0x03, 0x08), (0x13, 0x0B)]),                            # compile_unit: name, language
    2: (0x24, 0, [(0x03, 0x08), (0x0B, 0x0B), (0x3E, 0x0B)]),              # base_type: name, size, encoding
    3: (0x0F, 0, [(0x0B, 0x0B), (0x49, 0x13)]),                            # pointer_type: size, type
    4: (0x13, 1, [(0x03, 0x08), (0x0B, 0x0B)]),                            # structure_type: name, size
    5: (0x0D, 0, [(0x03, 0x08), (0x49, 0x13), (0x38, 0x0B)]),              # member: name, type, offset
    6: (0x34, 0, [(0x03, 0x08), (0x49, 0x13), (0x3F, 0x19), (0x02, 0x18)]),  # global variable
    7: (0x01, 1, [(0x49, 0x13)]),                                          # array_type: element type
    8: (0x21, 0, [(0x2F, 0x0B)]),                                          # subrange_type: upper bound
    9: (0x02, 1, [(0x03, 0x08), (0x0B, 0x0B)]),                            # class_type: name, size
    10: (0x1C, 0, [(0x49, 0x13), (0x38, 0x0B)]),                           # inheritance: type, offset
    11: (0x16, 0, [(0x03, 0x08), (0x49, 0x13)]),                           # typedef: name, type
    12: (0x26, 0, [(0x49, 0x13)]),                                         # const_type
    13: (0x35, 0, [(0x49, 0x13)]),                                         # volatile_type
    14: (0x20, 0, [(0x49, 0x13), (0x0B, 0x0B)]),                           # set_type: type, size
    15: (0x17, 1, [(0x03, 0x08), (0x0B, 0x0B)]),                           # union_type: name, size
    16: (0x2E, 1, [(0x03, 0x08), (0x11, 0x01), (0x12, 0x06), (0x40, 0x18)]),  # subprogram
    17: (0x34, 0, [(0x03, 0x08), (0x49, 0x13), (0x02, 0x18)]),             # local variable
    18: (0x1F, 0, [(0x49, 0x13), (0x1D, 0x13)]),                           # ptr_to_member_type
    19: (0x10, 0, [(0x0B, 0x0B), (0x49, 0x13)]),                           # reference_type
    20: (0x04, 1, [(0x03, 0x08), (0x0B, 0x0B), (0x49, 0x13)]),             # enumeration_type with a type
    21: (0x28, 0, [(0x03, 0x08), (0x1C, 0x0B)]),                           # enumerator
    22: (0x15, 1, [(0x49, 0x13)]),                                         # subroutine_type: return type
    23: (0x13, 0, [(0x03, 0x08), (0x3C, 0x19)]),                           # structure declaration
    24: (0x05, 0, [(0x49, 0x13)]),                                         # formal_parameter
    25: (0x21, 0, [(0x49, 0x13), (0x2F, 0x0B)]),                           # subrange_type: type, upper bound
}


def abbrev_asm():
    out = ['  .section .debug_abbrev,"",@progbits']
    for code, (tag, children, attrs) in ABBREVS.items():
        parts = [code, tag, children] + [x for a in attrs for x in a] + [0, 0]
        out.append("  .uleb128 " + ", ".join(str(p) for p in parts))
    out.append("  .byte 0")
    return "\n".join(out)


def die(code, *values):
    """One entry: its abbreviation and attribute values in order. A value is
    a label (a reference: "@L"), a string ('"text"'), a number (data1), an
    address ("addr:SYMBOL"), an expression ("expr:B B ..."), a data4 number
    ("d4:N") or a present flag (None)."""
    out = ["  .uleb128 %d" % code]
    for v in values:
        if v is None:
            continue
        if isinstance(v, int):
            out.append("  .byte %d" % v)
        elif v.startswith("@"):
            out.append("  .4byte %s-.Lcu" % v[1:])
        elif v.startswith('"'):
            out.append("  .asciz %s" % v)
        elif v.startswith("addr:"):
            out.append("  .4byte %s" % v[5:])
        elif v.startswith("d4:"):
            out.append("  .4byte %s" % v[3:])
        elif v.startswith("expr:"):
            b = v[5:].split()
            out.append("  .uleb128 %d" % len(b))
            out.append("  .byte " + ", ".join(b))
    return "\n".join(out)


def label(name, text):
    return "%s:\n%s" % (name, text)


def var(name, type_label, at=None):
    """A global variable at the symbol of the same name, or at the symbol
    `at` (DW_OP_addr)."""
    return "\n".join([die(6, '"%s"' % name, "@" + type_label, None), "  .uleb128 5", "  .byte 3",
                      "  .4byte %s" % (at or name)])


def program_asm(entries):
    return "\n".join([
        abbrev_asm(),
        '  .section .debug_info,"",@progbits',
        ".Lcu: .4byte .Lend-.Lcu-4",
        "  .2byte 4",
        "  .4byte 0",
        "  .byte 4",
        die(1, '"hostile.c"', 12),
        label(".Lint", die(2, '"int"', 4, 5)),
        label(".Lchar", die(2, '"char"', 1, 6)),
        *entries,
        "  .byte 0",
        ".Lend:",
        ""])


# Every word of the program's variable v points at v itself: a pointer
# read from it leads back to it. Every word of to_zero points at memory
# that holds 0.
C_CODE = ("void *v[16] = {&v, &v, &v, &v, &v, &v, &v, &v, &v, &v, &v, &v, &v, &v, &v, &v};\n"
          "void *to_zero[4] = {(void *)0x100, (void *)0x100, (void *)0x100, (void *)0x100};\n"
          "int callee(int x) { return x + 1; }\n"
          "int main(void) { volatile int k = 0; for (;;) { k = callee(k); } }\n")


def end():
    return "  .byte 0"


# name: (debug entries, extra commands, wanted output)
TYPES = {
    "pointer_to_itself": ([label(".Lp", die(3, 4, "@.Lp")), var("v", ".Lp")], [], ()),
    # The same type, the pointer's value leading to memory that holds 0.
    "pointer_to_itself_then_null": ([label(".Lp", die(3, 4, "@.Lp")), var("v", ".Lp", "to_zero")], [], ()),
    "pointer_loop": ([label(".Lp", die(3, 4, "@.Lq")), label(".Lq", die(3, 4, "@.Lp")), var("v", ".Lp")], [], ()),
    "typedef_of_itself": ([label(".Lt", die(11, '"T"', "@.Lt")), var("v", ".Lt")], [], ()),
    "typedef_loop": ([label(".Lt", die(11, '"T"', "@.Lu")), label(".Lu", die(11, '"U"', "@.Lt")), var("v", ".Lt")],
                     [], ()),
    "const_volatile_loop": ([label(".Lc", die(12, "@.Lw")), label(".Lw", die(13, "@.Lc")), var("v", ".Lc")], [], ()),
    "class_its_own_base": ([label(".Lc", die(9, '"C"', 8)), die(10, "@.Lc", 0), die(5, '"x"', "@.Lint", 4), end(),
                            var("v", ".Lc")], [], ()),
    "base_loop": ([label(".La", die(9, '"A"', 8)), die(10, "@.Lb", 0), end(),
                   label(".Lb", die(9, '"B"', 8)), die(10, "@.La", 0), die(5, '"y"', "@.Lint", 4), end(),
                   var("v", ".La")], [], ()),
    "member_of_own_type": ([label(".Ls", die(4, '"S"', 8)), die(5, '"s"', "@.Ls", 0), die(5, '"x"', "@.Lint", 4),
                            end(), var("v", ".Ls")], [], ()),
    "array_of_itself": ([label(".La", die(7, "@.La")), die(8, 3), end(), var("v", ".La")], [], ()),
    "array_struct_loop": ([label(".La", die(7, "@.Ls")), die(8, 1), end(),
                           label(".Ls", die(4, '"S"', 16)), die(5, '"a"', "@.La", 0), end(), var("v", ".Ls")], [], ()),
    "subrange_of_array": ([label(".La", die(7, "@.Lint")), die(25, "@.La", 3), end(), var("v", ".La")], [], ()),
    "list_in_memory": ([label(".Ln", die(4, '"node"', 8)), die(5, '"next"', "@.Lp", 0), die(5, '"x"', "@.Lint", 4),
                        end(), label(".Lp", die(3, 4, "@.Ln")), var("v", ".Ln")],
                       ["Var.CHAIN v v.next", "@dump", "WinCLEAR", "Var.FixedCHAIN v v.next", "@dump", "WinCLEAR"],
                       ()),
    "set_member": ([label(".Lset", die(14, "@.Lint", 16)), label(".Ls", die(4, '"S"', 64)),
                    die(5, '"m"', "@.Lset", 0), end(), var("v", ".Ls")], [], ()),
    "set_of_itself": ([label(".Lset", die(14, "@.Lset", 16)), var("v", ".Lset")], [], ()),
    "enum_of_itself": ([label(".Le", die(20, '"E"', 4, "@.Le")), die(21, '"ONE"', 1), end(), var("v", ".Le")],
                       [], ()),
    "member_pointer_of_itself": ([label(".Lm", die(18, "@.Lm", "@.Lm")), var("v", ".Lm")], [], ()),
    "reference_to_itself": ([label(".Lr", die(19, 4, "@.Lr")), var("v", ".Lr")], [], ()),
    "function_returning_itself": ([label(".Lf", die(22, "@.Lp")), die(24, "@.Lp"), end(),
                                   label(".Lp", die(3, 4, "@.Lf")), var("v", ".Lp")], [], ()),
    "union_of_itself": ([label(".Lu", die(15, '"U"', 8)), die(5, '"u"', "@.Lu", 0), die(5, '"x"', "@.Lint", 0),
                         end(), var("v", ".Lu")], [], ()),
    # gcc's forward references: a declaration used through a pointer, the
    # definition later in the unit.
    "declared_then_defined": ([label(".Ld", die(23, '"S"', None)), label(".Lp", die(3, 4, "@.Ld")),
                               label(".Lh", die(4, '"H"', 8)), die(5, '"p"', "@.Lp", 0), die(5, '"n"', "@.Lint", 4),
                               end(), label(".Ls", die(4, '"S"', 8)), die(5, '"a"', "@.Lint", 0),
                               die(5, '"b"', "@.Lint", 4), end(), var("v", ".Lh")], [], ()),
}

# Commands every program of TYPES goes through: the value in each view, the
# type in each view that shows types; once for each way of loading it.
TYPE_COMMANDS = [
    "Var.PRINT v",
    "Var.PRINT %Open v",
    "Var.PRINT %Open %Recursive v",
    "Var.PRINT *v",
    "Var.PRINT sizeof(v)",
    "Var.View %Open v",
    "@dump",
    "WinCLEAR",
    "Var.TYPE %Recursive v",
    "Var.INFO v",
    "Var.Watch v",
    "@dump",
    "WinCLEAR",
    "sYmbol.INFO v",
    "@dump",
    "WinCLEAR",
    "sYmbol.Browse.Type",
    "@dump",
    "WinCLEAR",
    "sYmbol.Browse.Class",
    "@dump",
    "WinCLEAR",
    "sYmbol.CLASS",
    "@dump",
    "WinCLEAR",
]


def type_script(elf, loads=("", " /PACK", " /FASTPACK"), commands=TYPE_COMMANDS, extra=()):
    lines = ["SYStem.CPU 7400", "SYStem.Up"]
    for option in loads:
        lines.append("Data.LOAD.Elf %s%s" % (elf, option))
        lines += list(commands) + list(extra)
    lines.append('PRINT "types done"')
    return "\n".join(lines) + "\n"


def build_program(cwd, name, entries):
    c = os.path.join(cwd, name + ".c")
    s = os.path.join(cwd, name + ".s")
    with open(c, "w") as f:
        f.write(C_CODE)
    with open(s, "w") as f:
        f.write(program_asm(entries))
    out = os.path.join(cwd, name + ".elf")
    subprocess.run([CROSS, "-O0", "-fno-pic", "-nostdlib", "-static", "-no-pie", "-Wl,-e,main", "-Wl,-Ttext=0x10000",
                    "-Wa,--noexecstack", c, s, "-o", out], check=True, capture_output=True)
    return out


# A struct with a pointer to a member, as g++ -g writes it: the member
# pointer's containing type is a forward reference completed later.
MEMBER_POINTER_CPP = """struct S { int a; int b; };
struct Holder { int S::*pm; int tag; };
Holder gh = { &S::b, 7 };
int main() { for (;;) { gh.tag++; } }
"""


def type_cases(binary, cwd):
    if not shutil.which(CROSS):
        print("TYPES skipped: %s not installed" % CROSS)
        return []
    jobs = []
    for name, (entries, extra, want) in TYPES.items():
        elf = build_program(cwd, name, entries)
        jobs.append((name, type_script(os.path.basename(elf), extra=extra), want + ("types done",), ()))
    # The local variable of an array type whose element is itself, seen in
    # the frame of a stopped program.
    local = [label(".La", die(7, "@.La")), die(8, 3), end(),
             die(16, '"callee"', "addr:callee", "d4:0x2c", "expr:0x6f"),
             die(17, '"a"', "@.La", "expr:0x91 8"), end()]
    elf = build_program(cwd, "local_array_of_itself", local)
    # A typed WAIT does not wait: the script waits for the stop.
    with open(os.path.join(cwd, "stopped.cmm"), "w") as f:
        f.write("WAIT !STATE.RUN() 2s\nENDDO\n")
    jobs.append(("local_array_of_itself",
                 type_script(os.path.basename(elf), loads=("",), commands=[
                     "Break.Set callee", "Go", "DO stopped.cmm", "Var.Local", "Var.Local %Open",
                     "Var.View %Open a", "@dump", "Frame.view /Locals", "@dump"]),
                 ("types done",), ()))
    cpp = os.path.join(cwd, "member_pointer.cpp")
    with open(cpp, "w") as f:
        f.write(MEMBER_POINTER_CPP)
    subprocess.run(["powerpc-linux-gnu-g++", "-g", "-O0", "-fno-pic", "-fno-exceptions", "-fno-rtti", "-nostdlib",
                    "-static", "-no-pie", "-Wl,-e,main", "-Wl,-Ttext=0x10000", cpp, "-o",
                    os.path.join(cwd, "member_pointer.elf")], check=True, capture_output=True)
    jobs.append(("member_pointer_gpp",
                 type_script("member_pointer.elf", commands=[
                     "Var.PRINT gh", "Var.PRINT %Open gh", "Var.View %Open gh", "@dump", "WinCLEAR",
                     "sYmbol.INFO gh", "sYmbol.Browse.Type", "@dump", "WinCLEAR"]),
                 ("types done", "tag = 7"), ()))
    return jobs


# --- recordings ------------------------------------------------------------------------

def magic(text):
    return text.encode().ljust(30, b" ") + b"\x1a\x00"


def method_header(count, last, record_size, reference=0, first_byte6=0):
    h = bytearray(32)
    h[6] = first_byte6
    h[8:12] = struct.pack("<I", record_size)
    h[12:16] = struct.pack("<I", count)
    h[16:20] = struct.pack("<I", last & 0xFFFFFFFF)
    h[20:24] = struct.pack("<I", reference & 0xFFFFFFFF)
    return bytes(h)


# The trace methods that load a recording of the shared layout: method,
# magic text, record size, offset of the time stamp in a record.
METHODS = [
    ("Onchip", "kestrel onchip data", 48, None),
    ("SNOOPer", "kestrel snoop data", 32, 24),
    ("ART", "kestrel art data", 408, None),
    ("LA", "kestrel LA data", 48, None),
    ("LOGGER", "kestrel logger data", 32, 24),
]

# Damaged headers: name, (count, last record number, reference), and the
# time stamps of the records (None: zero records) for the methods whose
# records carry one.
RECORDINGS = {
    "last_at_largest": (1, 0x7FFFFFFF, 0, None),
    "three_end_at_largest": (3, 0x7FFFFFFF, 0, None),
    "first_at_smallest": (2, -0x7FFFFFFF, 0, None),
    "count_past_numbers": (4, -0x7FFFFFFE, 0, None),
    "reference_far_away": (2, 1, -0x7FFFFFF0, None),
    "far_apart_times": (2, 1, 0, [-0x7000000000000000, 0x7000000000000000]),
    "times_at_the_edges": (3, 2, 0, [-0x8000000000000000 + 1, 0, 0x7FFFFFFFFFFFFFFF]),
    "times_going_back": (3, 2, 0, [0x7FFFFFFFFFFF0000, -5, 0x7FFFFFFFFFFF0000]),
}

VIEWS = ["List /FILE", "STATistic.Func /FILE", "Chart /FILE", "Chart.sYmbol /FILE", "DRAW /FILE", "TIMING /FILE",
         "STATistic.TREE /FILE", "STATistic.LINKage /FILE"]


def recording_cases(binary, cwd):
    jobs = []
    for rec_name, (count, last, reference, times) in RECORDINGS.items():
        for method, text, size, time_at in METHODS:
            if times is not None and time_at is None:
                continue
            body = bytearray(size * count)
            if times:
                for i, t in enumerate(times):
                    body[i * size + time_at:i * size + time_at + 8] = struct.pack("<q", t)
            file_name = "%s_%s.ad" % (rec_name, method)
            with open(os.path.join(cwd, file_name), "wb") as f:
                f.write(magic(text) + method_header(count, last, size, reference, 9 if method == "Onchip" else 0)
                        + bytes(body))
            lines = ["SYStem.CPU 7400", "SYStem.Up", "%s.LOAD %s" % (method, file_name)]
            for view in VIEWS:
                lines += ["%s.%s" % (method, view), "@dump", "WinCLEAR"]
            lines.append('PRINT "recording done"')
            jobs.append(("%s/%s" % (rec_name, method), "\n".join(lines) + "\n", ("recording done",), ()))
    return jobs


# --- scripts -----------------------------------------------------------------------------

def count_of(line, n):
    """A check that the output holds the line exactly n times."""
    def check(lines):
        got = lines.count(line)
        return None if got == n else "%r %d times, not %d" % (line, got, n)
    return check


def script_cases(binary, cwd):
    jobs = []
    # A NUL byte inside a script line hides nothing behind it.
    head = b'PRINT "a"\x00'
    with open(os.path.join(cwd, "nul.cmm"), "wb") as f:
        f.write(head + b"B" * (4198 - len(head)) + b'PRINT "INJECTED"\nPRINT "after"\nENDDO\n')
    jobs.append(("nul_byte_in_line", "DO nul.cmm\nPRINT \"end\"\n", ("end",), ("INJECTED", "after")))
    # RePeaT with a command, in a script and typed: every pass runs.
    with open(os.path.join(cwd, "repeat.cmm"), "w") as f:
        f.write('RePeaT 300. PRINT "r"\nPRINT "after"\nENDDO\n')
    jobs.append(("repeat_in_script", "DO repeat.cmm\n", (count_of("r", 300), "after"), ("parse stack",)))
    jobs.append(("repeat_typed", 'RePeaT 7. PRINT "t"\n', (count_of("t", 7),), ()))
    # A WAIT that never holds, with a line queued behind its script.
    with open(os.path.join(cwd, "wait.cmm"), "w") as f:
        f.write('WAIT 1==0\nPRINT "after wait"\nENDDO\n')
    jobs.append(("wait_then_queued_line", "DO wait.cmm\nPRINT \"queued\"\n", ("queued",), ("after wait",)))
    # File names typed as arguments feed no argument history; an address
    # and a range typed as arguments feed theirs.
    with open(os.path.join(cwd, "empty.cmm"), "w") as f:
        f.write("ENDDO\n")
    saved = os.path.join(cwd, "named_history.cmm")

    def argument_histories(lines):
        try:
            with open(saved) as f:
                kept = [t.strip() for t in f.read().split("\n") if t.split()[:1] == ["HISTORY.SET"]
                        and t.split()[1:2] != ["CMD"] and t.split()[1:2] != ["FILE"]]
        except OSError:
            return "no history file written"
        if [t for t in kept if "named_arg" in t or "empty" in t]:
            return "a file name in an argument history: %r" % kept
        if kept != ['HISTORY.SET ADDRESS "0x2000"', 'HISTORY.SET ADDRESS "0x1000"', 'HISTORY.SET RANGE "0x0--0xF"']:
            return "the typed address and range are not kept in their histories: %r" % kept
        return None
    jobs.append(("file_names_no_argument_history",
                 "SYStem.CPU 7400\nSYStem.Up\nData.SAVE.Binary named_arg.bin 0x0--0xF\nDO empty.cmm\n"
                 "Data.LOAD.Binary named_arg.bin 0x2000\nData.dump 0x1000\nSTOre named_history.cmm HISTory\n",
                 (argument_histories,), ()))
    # The update rate "unlimited" leaves the idle loop waiting for input.
    jobs.append(("urate_unlimited", "SETUP.URATE 0\n@wait 300ms\nPRINT \"still reading\"\nQUIT\n",
                 ("still reading",), ()))
    return jobs


TABLES = {"types": type_cases, "recordings": recording_cases, "scripts": script_cases}


def main(binary, names):
    failures = []
    tries = 0
    with tempfile.TemporaryDirectory() as cwd:
        jobs = []
        for name in names or TABLES:
            jobs += [(name + ":" + j[0],) + j[1:] for j in TABLES[name](binary, cwd)]
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            runs = {pool.submit(run, binary, cwd, stdin): (name, want, unwanted)
                    for name, stdin, want, unwanted in jobs}
            for done in concurrent.futures.as_completed(runs):
                name, want, unwanted = runs[done]
                status, lines, err = done.result()
                tries += 1
                failures += judge(name, status, lines, err, want, unwanted)
    for f in sorted(failures):
        print(f)
    print("%d runs, %d failed" % (tries, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1]), sys.argv[2:]))
