#!/usr/bin/env python3
"""At the end of the input, what only the user could end ends as at a user
break. Each script below would run forever in an interactive session; fed
through a pipe it must stop by itself (as the break key stops it: the
script halts where it is) and the program must end with status 0. A script
that ends on its own still runs to its end after the input ended, and one
that loops by its own logic (GOTO, WHILE) runs on until a signal stops it.

    user_gone.py KESTREL_HEADLESS"""
import os
import signal
import subprocess
import sys
import tempfile
import time

SHARE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "share"))

# name: (script, line that must appear, line that must not)
CASES = {
    "wait": ('PRINT "waiting"\nWAIT\nPRINT "not reached"\n', "waiting", "not reached"),
    "wait_condition": ('PRINT "waiting"\nWAIT 1==2\nPRINT "not reached"\n', "waiting", "not reached"),
    "repeat": ('&n=0\nRePeaT\n(\n  &n=&n+1\n)\nPRINT "not reached"\n', None, "not reached"),
    "restart": ('PRINT "again"\nWAIT 1ms\nDO\n', "again", None),
    "run_self": ('PRINT "again"\nWAIT 1ms\nRUN restart_run.cmm\n', "again", None),
    "error_loop": ('ON ERROR GOTO retry\nretry:\nWAIT 1ms\nNOSUCH.COMMAND\nPRINT "not reached"\n', None,
                   "not reached"),
}

FINITE = '&n=0\nWHILE &n<20000.\n(\n  &n=&n+1\n)\nPRINT "finished " &n\n'

# Loops of the script's own logic: whether they end cannot be told, so the
# end of the input leaves them running; SIGTERM ends the program.
OWN_LOOPS = {
    "goto_loop": 'PRINT "looping"\nl:\nGOTO l\n',
    "while_loop": 'PRINT "looping"\nWHILE 1==1\n(\n)\n',
}
# Seconds the loop must still run after the input ended, and the limit for
# the end after SIGTERM (generous: a loaded machine is slow).
STILL_RUNNING = 2
END_SECONDS = 30


def own_loop(binary, cwd, env, name):
    """The faults of one loop's run, or None."""
    proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            cwd=cwd, env=env)
    proc.stdin.write(("DO %s.cmm\n" % name).encode())
    proc.stdin.close()
    proc.stdin = None
    out = b""
    while b"looping" not in out:
        chunk = os.read(proc.stdout.fileno(), 4096)
        if not chunk:
            break
        out += chunk
    time.sleep(STILL_RUNNING)
    if proc.poll() is not None:
        return "ended after the end of the input (status %d): %r" % (proc.returncode, out[-200:])
    proc.send_signal(signal.SIGTERM)
    try:
        proc.communicate(timeout=END_SECONDS)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        return "SIGTERM did not end it"
    if proc.returncode != 128 + signal.SIGTERM:
        return "status %d after SIGTERM" % proc.returncode
    return None


def run(binary, cwd, env, name):
    proc = subprocess.run([binary], input=("DO %s.cmm\n" % name).encode(), cwd=cwd, env=env,
                          capture_output=True, timeout=60)
    return proc.returncode, proc.stdout.decode(errors="replace").split("\n")


def main(binary):
    failures = 0
    with tempfile.TemporaryDirectory() as cwd:
        tmp = os.path.join(cwd, "tmp")
        os.mkdir(tmp, 0o700)
        for name, (text, _, _) in CASES.items():
            with open(os.path.join(cwd, name + ".cmm"), "w") as f:
                f.write(text)
        with open(os.path.join(cwd, "restart_run.cmm"), "w") as f:
            f.write(CASES["run_self"][0])
        with open(os.path.join(cwd, "finite.cmm"), "w") as f:
            f.write(FINITE)
        env = dict(os.environ, KSXSYS=SHARE, KSXTMP=tmp)
        env.pop("KSXCONFIG", None)
        for name, (_, seen, unseen) in CASES.items():
            try:
                rc, lines = run(binary, cwd, env, "restart_run" if name == "run_self" else name)
            except subprocess.TimeoutExpired:
                print("FAIL %s: the batch run did not end" % name)
                failures += 1
                continue
            if rc != 0 or (seen and seen not in lines) or (unseen and unseen in lines):
                print("FAIL %s: status %d, output %r" % (name, rc, lines[-12:]))
                failures += 1
        for name, text in OWN_LOOPS.items():
            with open(os.path.join(cwd, name + ".cmm"), "w") as f:
                f.write(text)
            fault = own_loop(binary, cwd, env, name)
            if fault:
                print("FAIL %s: %s" % (name, fault))
                failures += 1
        rc, lines = run(binary, cwd, env, "finite")
        if rc != 0 or "finished 20000." not in lines and "finished 0x4E20" not in lines:
            print("FAIL finite: a script that ends by itself must run to its end: %d %r" % (rc, lines[-5:]))
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1])))
