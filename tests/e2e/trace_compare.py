#!/usr/bin/env python3
"""Runs kestrel-headless on an input with `--trace`, then reads the trace
with the independent decoder (tools/screen_decode.py --at-dumps): every
@dump of the program must equal the decoder's dump at the same mark. Also
checks that between two @dumps with only empty lines between them no window
content (message 31) travels.

    trace_compare.py KESTREL_HEADLESS INPUT"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DECODER = os.path.normpath(os.path.join(HERE, "..", "..", "tools", "screen_decode.py"))
sys.path.insert(0, os.path.dirname(DECODER))
import screen_decode  # noqa: E402


def packets_between_dumps(trace_path):
    """The packets between each pair of consecutive dump marks."""
    groups, current, seen = [], [], False
    for line in open(trace_path):
        if line.startswith("# @dump"):
            if seen:
                groups.append(current)
            current, seen = [], True
        elif line.startswith(">"):
            current.append(bytes.fromhex(line[1:].strip()))
    return groups


def main(binary, case):
    share = os.path.normpath(os.path.join(HERE, "..", "..", "share"))
    with tempfile.TemporaryDirectory() as cwd:
        tmp = os.path.join(cwd, "tmp")
        os.mkdir(tmp, 0o700)
        trace = os.path.join(cwd, "screen.trace")
        env = dict(os.environ, KSXSYS=share, KSXTMP=tmp)
        env.pop("KSXCONFIG", None)
        with open(case, "rb") as stdin:
            run = subprocess.run([binary, "--trace", trace], stdin=stdin, cwd=cwd, env=env,
                                 capture_output=True, timeout=120)
        if run.returncode != 0:
            sys.stdout.write("kestrel-headless failed:\n" + run.stderr.decode("utf-8", "replace"))
            return 1
        if b"screen packet dropped" in run.stderr:
            sys.stdout.write("the program's reader dropped a packet:\n" + run.stderr.decode())
            return 1
        dec = subprocess.run([sys.executable, DECODER, "--at-dumps", trace], capture_output=True, timeout=120)
        if dec.returncode != 0 or dec.stderr:
            sys.stdout.write("decoder failed:\n" + dec.stderr.decode("utf-8", "replace"))
            return 1
        mine, theirs = run.stdout.decode("latin-1"), dec.stdout.decode("latin-1")
        if mine != theirs:
            sys.stdout.write("--- @dump\n" + mine + "--- decoder\n" + theirs)
            return 1
        if mine.count("message:") < 2:
            sys.stdout.write("the input needs at least two @dump lines\n")
            return 1
        quiet = quiet_segments(case)
        for i, group in enumerate(packets_between_dumps(trace)):
            if i >= len(quiet) or not quiet[i]:
                continue
            for p in group:
                if 31 in scan_opcodes(p):
                    sys.stdout.write("window content between two dumps: %s\n" % p.hex())
                    return 1
    return 0


def quiet_segments(case):
    """For each pair of consecutive @dump lines of the input: whether only
    empty lines stand between them (nothing ran that could change a window)."""
    segments, current, seen = [], True, False
    for line in open(case, encoding="utf-8").read().splitlines():
        if line.startswith("@dump"):
            if seen:
                segments.append(current)
            current, seen = True, True
        elif line.strip():
            current = False
    return segments


def scan_opcodes(packet):
    """The opcodes of a packet's messages, as the independent decoder reads them."""
    screen = screen_decode.Screen()
    screen.feed(packet)
    return screen.opcodes


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
