#!/usr/bin/env python3
"""Writes the seed conversations of the GDB client's fuzz target
(tests/fuzz/gdb_packet_fuzz.cpp) that a misbehaving stub holds: replies cut
short, empty, of odd length, console packets instead of the reply, escaped
bytes, a bare run-length marker, a reply longer than asked, a stale packet
before the reply, noise instead of
the acknowledgement, an exit reply to a step, silence after the "+".

Each seed is the request byte of the target, then the bytes the stub sends.
    gdb_fuzz_seeds.py [CORPUS_DIR]   (default: tests/fuzz/gdb_packet_corpus)"""
import os
import sys

READ_1 = 0x02       # memory read of 1 byte
READ_301 = 0x12     # memory read of 301 bytes (two m packets)
ATTACH = 0x00
STEP = 0x08


def frame(payload):
    body = payload.encode("latin-1") if isinstance(payload, str) else payload
    return b"$" + body + b"#%02x" % (sum(body) & 0xFF)


def mem(a, n):
    return bytes(((a + i) & 0xFF) ^ 0x5A for i in range(n)).hex()


SEEDS = {
    "short_reply": (READ_301, b"+" + frame(mem(0x1000, 1)) + b"+" + frame(mem(0x1001, 198)) +
                    b"+" + frame(mem(0x10C7, 102))),
    "empty_reply": (READ_1, b"+" + frame("")),
    "odd_reply": (READ_1, b"+" + frame("5")),
    "console_instead": (READ_1, b"+" + frame("O" + b"console\n".hex())),
    "console_first": (READ_1, b"+" + frame("O" + b"hello\n".hex()) + frame(mem(0x1000, 1))),
    "escaped_digit": (READ_1, b"+" + frame(b"}" + bytes([ord("5") ^ 0x20]) + b"a")),
    "bare_rle_marker": (READ_1, b"+" + frame("5a*")),
    "long_reply": (READ_1, b"+" + frame(mem(0x1000, 3))),
    "stale_before_reply": (READ_1, b"+" + frame("00") + frame(mem(0x1000, 1))),
    "junk_for_ack": (READ_1, b"x" * 200),
    "silent_after_ack": (READ_1, b"+"),
    "exit_on_step": (STEP, b"+" + frame("W00")),
    "attach_then_silent": (ATTACH, b"+" + frame("T0540:10000000;") + b"+"),
    "attach_cut_mid_reply": (ATTACH, b"+" + frame("T0540:10000000;") + b"+$T05"),
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "tests", "fuzz", "gdb_packet_corpus")
    os.makedirs(out, exist_ok=True)
    for name, (request, stream) in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes([request]) + stream)
    return 0


if __name__ == "__main__":
    sys.exit(main())
