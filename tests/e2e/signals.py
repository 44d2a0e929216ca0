#!/usr/bin/env python3
"""Signals to a headless run. A script writes a file through a channel,
opens the command log and waits a minute:
  - SIGTERM (and SIGHUP, SIGQUIT) end the program at once and in order: the
    file and the log hold every line written before the signal;
  - SIGINT is a user break: the script halts in its WAIT (as the break key
    halts it, without a message) and the program goes on reading its input.

A loaded machine may be slow to start the program and to end it, so the
limits are generous; the script's WAIT outlasts them, so a program that
ignores a signal still fails.

    signals.py PROGRAM [ARGS...]   (kestrel-headless, or kestrel with
                                   --input /dev/stdin)"""
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

SHARE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "share"))

# Seconds allowed for the program to start and reach the script's WAIT, and
# for it to end (or answer a break) once the signal is sent.
READY_SECONDS = 60
ANSWER_SECONDS = 30
# The script's WAIT: longer than ANSWER_SECONDS, so that only the signal can
# end it in time.
WAIT = "WAIT 60s"

JOB = """OPEN #1 out.txt /Create
WRITE #1 "first"
WRITE #1 "second"
LOG.OPEN session
PRINT "logged"
PRINT "ready"
%s
PRINT "after the wait"
WRITE #1 "after the wait"
ENDDO
""" % WAIT


def read_until(proc, want, seconds):
    """Standard output until a line equal to want; all lines read."""
    lines = []
    buf = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        r, _, _ = select.select([proc.stdout], [], [], 0.1)
        if not r:
            continue
        chunk = os.read(proc.stdout.fileno(), 4096)
        if not chunk:
            break
        buf += chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            lines.append(line.decode(errors="replace"))
            if lines[-1] == want:
                return lines
    return lines


def start(binary, cwd):
    """binary: the program and the arguments it needs before --keys."""
    with open(os.path.join(cwd, "job.cmm"), "w") as f:
        f.write(JOB)
    tmp = os.path.join(cwd, "tmp")
    os.makedirs(tmp, 0o700, exist_ok=True)
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=tmp)
    env.pop("KSXCONFIG", None)
    proc = subprocess.Popen(binary + ["--keys"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, cwd=cwd, env=env)
    proc.stdin.write(b"DO job.cmm\n")
    proc.stdin.flush()
    return proc


def ending_signal(binary, sig, failures):
    name = signal.Signals(sig).name
    with tempfile.TemporaryDirectory() as cwd:
        proc = start(binary, cwd)
        try:
            seen = read_until(proc, "ready", READY_SECONDS)
            if "ready" not in seen:
                failures.append("%s: the script did not start: %r" % (name, seen))
                return
            time.sleep(0.3)
            began = time.monotonic()
            proc.send_signal(sig)
            try:
                proc.wait(timeout=ANSWER_SECONDS)
            except subprocess.TimeoutExpired:
                failures.append("%s: the program did not end within %d s" % (name, ANSWER_SECONDS))
                return
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        out = open(os.path.join(cwd, "out.txt")).read()
        if out != "first\nsecond\n":
            failures.append("%s: out.txt holds %r" % (name, out))
        log = open(os.path.join(cwd, "session.log")).read()
        if 'PRINT "logged"' not in log or WAIT not in log or "after the wait" in log:
            failures.append("%s: session.log holds %r" % (name, log))


def user_break(binary, failures):
    with tempfile.TemporaryDirectory() as cwd:
        proc = start(binary, cwd)
        try:
            seen = read_until(proc, "ready", READY_SECONDS)
            if "ready" not in seen:
                failures.append("SIGINT: the script did not start: %r" % seen)
                return
            time.sleep(0.3)
            began = time.monotonic()
            proc.send_signal(signal.SIGINT)
            # The input goes on: a line typed after the break runs.
            proc.stdin.write(b"PRINT 6*7\n")
            proc.stdin.flush()
            seen = read_until(proc, "0x2A", ANSWER_SECONDS)
            took = time.monotonic() - began
            # The halted script does not go on by itself.
            time.sleep(0.5)
            proc.stdin.write(b"PRINT 7*7\n")
            proc.stdin.flush()
            seen += read_until(proc, "0x31", ANSWER_SECONDS)
            proc.stdin.close()
            try:
                rc = proc.wait(timeout=ANSWER_SECONDS)
            except subprocess.TimeoutExpired:
                failures.append("SIGINT: the program did not end within %d s of its input's end: %r"
                                % (ANSWER_SECONDS, seen))
                return
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        if "0x2A" not in seen or took > ANSWER_SECONDS:
            failures.append("SIGINT: after the break %r (%.1f s)" % (seen, took))
        if "after the wait" in seen:
            failures.append("SIGINT: the script went on: %r" % seen)
        if rc != 0:
            failures.append("SIGINT: exit code %d" % rc)


def main(binary):
    failures = []
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        ending_signal(binary, sig, failures)
    user_break(binary, failures)
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main([os.path.abspath(sys.argv[1])] + sys.argv[2:]))
