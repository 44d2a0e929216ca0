#!/usr/bin/env python3
"""Runs one end-to-end case: tests/e2e/NAME.in is fed to kestrel-headless
and its standard output compared with NAME.out.

Optional files beside it:
  NAME.args  arguments for kestrel-headless (one line, split like a shell)
  NAME.rc    the expected exit status (default 0)
  NAME.env   environment settings, one NAME=VALUE per line
  NAME.err   the expected standard error (compared exactly when present)
  NAME.dir/  files copied into the current directory before the run
  NAME.build the programs of programs/build.py to build into that directory
             before the run (names on one line); the case is skipped (exit
             77) where the cross compilers are missing
  NAME.fixtures files that generators write at build time (the target
             test_fixtures), named on one line relative to the folder
             KSXFIXTURES names, copied into that directory before the run
  NAME.expect/  files the run must leave in its directory: each is compared
             line by line with the file of the same path there; an expected
             line "@ANY@" matches any one line (a date, say); so does one of NAME.out,
             and a dump's "message: TEXT" line also matches the cleared
             "message: " (see CLEARED_MESSAGE)
The program runs in a fresh temporary directory (its current directory and
KSXTMP), with KSXSYS pointing at the source tree's share/. In .args, .env,
.out and .err the text @SRC@ stands for the e2e folder, @CWD@ for that
directory and @SHARE@ for the share/ folder KSXSYS points at. Arguments
after CASE go to the program before those of .args (the desktop program's
--input /dev/stdin)."""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile


# The message line of a dump: a sticky message is cleared by the first
# window event more than a second after it was shown, so on a loaded
# machine the line may be empty where the expectation still shows the
# message. The message itself is also printed on a line of its own when it
# is shown, which stays checked.
CLEARED_MESSAGE = "message: "


def line_matches(w, g):
    return w == "@ANY@" or w == g or (w.startswith(CLEARED_MESSAGE) and g == CLEARED_MESSAGE)


def lines_match(want, got):
    return len(want) == len(got) and all(line_matches(w, g) for w, g in zip(want, got))


def compare_expected_files(expect_dir, cwd):
    ok = True
    for root, _, files in os.walk(expect_dir):
        for name in sorted(files):
            want_path = os.path.join(root, name)
            rel = os.path.relpath(want_path, expect_dir)
            got_path = os.path.join(cwd, rel)
            want = open(want_path, encoding="utf-8").read().split("\n")
            if not os.path.exists(got_path):
                sys.stdout.write("--- missing file " + rel + "\n")
                ok = False
                continue
            got = open(got_path, encoding="utf-8", errors="replace").read().split("\n")
            if not lines_match(want, got):
                ok = False
                sys.stdout.write("--- expected file " + rel + "\n" + "\n".join(want) + "\n" +
                                 "--- actual file " + rel + "\n" + "\n".join(got) + "\n")
    return ok


def main(binary, case, extra_args=()):
    base = case[:-3]
    here = os.path.dirname(os.path.abspath(case))
    src_share = os.path.normpath(os.path.join(here, "..", "..", "share"))
    with tempfile.TemporaryDirectory() as cwd:
        tmp = os.path.join(cwd, "tmp")
        os.mkdir(tmp, 0o700)
        if os.path.isdir(base + ".dir"):
            shutil.copytree(base + ".dir", cwd, dirs_exist_ok=True)
        if os.path.exists(base + ".fixtures"):
            folder = os.environ.get("KSXFIXTURES", "")
            for name in open(base + ".fixtures").read().split():
                path = os.path.join(folder, name)
                if not folder or not os.path.exists(path):
                    sys.stdout.write("fixture %s not built (target test_fixtures)\n" % path)
                    return 1
                shutil.copy(path, cwd)
        if os.path.exists(base + ".build"):
            built = subprocess.run([sys.executable, os.path.join(here, "programs", "build.py"), cwd] +
                                   open(base + ".build").read().split(), capture_output=True, text=True)
            sys.stdout.write(built.stdout + built.stderr)
            if built.returncode != 0:
                return built.returncode
        subst = lambda s: s.replace("@SRC@", here).replace("@CWD@", cwd).replace("@SHARE@", src_share)
        args = list(extra_args)
        if os.path.exists(base + ".args"):
            args += shlex.split(subst(open(base + ".args").read().strip()))
        expected_rc = 0
        if os.path.exists(base + ".rc"):
            expected_rc = int(open(base + ".rc").read().strip())
        env = dict(os.environ, KSXSYS=src_share, KSXTMP=tmp)
        env.pop("KSXCONFIG", None)
        if os.path.exists(base + ".env"):
            for line in open(base + ".env").read().splitlines():
                if "=" in line:
                    k, v = line.split("=", 1)
                    env[k] = subst(v)
        with open(case, "rb") as stdin:
            proc = subprocess.run([binary] + args, stdin=stdin, cwd=cwd, env=env,
                                  capture_output=True, timeout=120)
        out = proc.stdout.decode("utf-8", "replace")
        expected = subst(open(base + ".out", encoding="utf-8").read()) if os.path.exists(base + ".out") else ""
        ok = True
        if not lines_match(expected.split("\n"), out.split("\n")):
            ok = False
            sys.stdout.write("--- expected stdout\n" + expected + "--- actual stdout\n" + out)
        if proc.returncode != expected_rc:
            ok = False
            sys.stdout.write(f"exit status {proc.returncode}, expected {expected_rc}\n")
        err = proc.stderr.decode("utf-8", "replace")
        if os.path.exists(base + ".err"):
            expected_err = subst(open(base + ".err", encoding="utf-8").read())
            if err != expected_err:
                ok = False
                sys.stdout.write("--- expected stderr\n" + expected_err)
        if os.path.isdir(base + ".expect"):
            ok = compare_expected_files(base + ".expect", cwd) and ok
        if not ok:
            sys.stdout.write("--- stderr\n" + err)
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
