#!/usr/bin/env python3
"""Writes the task-definition file of the task-definition trace case
(osaware_taskdef_trace.dir/demo.ksx): a name hook that calls the tasks
0x100 and 0x200 "init" and "shell"; a trace hook whose per-record code
answers the writes to the running-task word at 0x2000 (the written value
is the task) and whose marker code writes the task line; a switch hook
that watches that word (the written value is the task switched to); and a
state hook that makes a write there the running state of its task.

  make_taskdef.py OUT"""
import struct
import sys

MAGIC = b"kestrel task definition" + b" " * 7 + b"\x1a"


def op8(op, b1, o, imm):
    return struct.pack("<BBHI", op, b1, o, imm)


def load_imm(v):
    return op8(0x30, 0, 0, v)


def load_var(o):
    return op8(0x32, 0, o, 0)


def save_var(o):
    return struct.pack("<BBH", 0x33, 0, o)


def branch_ne(distance, imm):
    return op8(0x10, 3, distance & 0xFFFF, imm)


def trace_field(n):
    return op8(0x22, 1, 0, n)


def text_word(s):
    return struct.unpack("<I", s.ljust(4, b"\0"))[0]


END = b"\x00"
RETURN = b"\x3f"


def name_hook():
    # var[0] holds the magic; the name is left at the start of the area.
    init = load_imm(text_word(b"init")) + save_var(0) + END
    shell = load_imm(text_word(b"shel")) + save_var(0) + load_imm(text_word(b"l")) + save_var(4) + END
    none = load_imm(0) + save_var(0) + END
    code = load_var(0)
    first = branch_ne(8 + len(init), 0x100)
    second_at = len(code) + len(first) + len(init)
    second = branch_ne(8 + len(shell), 0x200)
    out = code + first + init + second + shell + none
    assert out[second_at:second_at + 8] == second
    return out


def trace_hook():
    # The start code only leaves its continuation behind its RETURN.
    nothing = load_imm(0) + save_var(0) + END
    found = trace_field(3) + save_var(4) + load_imm(1) + save_var(0) + RETURN
    marker = b"\x43" + b"--- running " + b"\0" + load_var(4) + bytes([0x40, 15, 12]) + END
    test = trace_field(1)
    skip = branch_ne(8 + len(found) + len(marker), 0x2000)
    return RETURN + test + skip + found + marker + nothing


def switch_hook():
    # The start code fills the switch record: a range of 4 bytes at 0x2000
    # with 0x2000 as both watched addresses. Per record the written value
    # is the task; one record consumed.
    start = (load_imm(4) + save_var(0) + load_imm(0x2000) + save_var(4) + save_var(8) + save_var(12) + RETURN)
    return start + trace_field(3) + save_var(0) + load_imm(1) + END


def state_hook():
    # Per record: a write to 0x2000 makes its value the running task
    # (state 1); any other record carries no state (no record consumed).
    found = trace_field(3) + save_var(0) + load_imm(1) + save_var(4) + END
    nothing = load_imm(0) + END
    skip = branch_ne(8 + len(found), 0x2000)
    return RETURN + trace_field(1) + skip + found + nothing


def record(kind, body):
    return struct.pack("<BBH4x", kind, 0, 8 + len(body)) + body


def main(out):
    data = MAGIC + b"\0" + bytes([0]) + b"\0" * 7
    assert len(data) == 40
    data += (record(3, name_hook()) + record(8, trace_hook()) + record(9, switch_hook()) + record(10, state_hook()) +
             record(0, b""))
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
