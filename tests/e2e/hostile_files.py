#!/usr/bin/env python3
"""Every command that writes a user's file, run against what can go wrong
with it: a full disk (a file-size limit stands in for it: writes past it
fail as a full disk's do), an interrupt in the middle of the write, and a
target that is not a regular file. Whatever happens, the old file and its
backup stay whole, nothing is left beside them, a non-regular target stays
what it was, and the program says what went wrong. Run normally, each
command replaces its file and (where it keeps one) the backup holds the old
content.

    hostile_files.py KESTREL_HEADLESS"""
import concurrent.futures
import os
import signal
import stat
import subprocess
import sys
import tempfile
import time

SHARE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "share"))

UP = "SYStem.CPU 7400\nSYStem.Up\n"
# A program that stays in a loop, so the trace has records to save.
LOOP = UP + "Data.Set 0x1000 %Long 0x48000000\nRegister.Set PC 0x1000\nStep 20.\n"

# name, commands before, the writing command ({t}: the target), target,
# whether the command keeps a backup (.bak).
WRITERS = [
    ("STOre", "", "STOre {t} SYStem", "t.cmm", True),
    ("HISTory.SAVE", 'PRINT "one"\nPRINT "two"\n', "HISTory.SAVE {t}", "t.log", True),
    ("LOG.OPEN", "", 'LOG.OPEN {t}\nPRINT "logged"\nLOG.CLOSE', "t.log", True),
    ("Data.SAVE.Binary", UP, "Data.SAVE.Binary {t} 0x0--0xFFF", "t.ad", True),
    ("PRinTer.FILE", UP, "PRinTer.FILE {t}\nWinPrint.Register", "t.lst", True),
    ("ZIP", "", "ZIP src.bin {t}", "t.gz", False),
    ("PACK", "", "PACK src.bin {t}", "t.pck", False),
    ("COPY", "", "COPY src.bin {t}", "t.bin", False),
    ("Onchip.SAVE", LOOP, "Onchip.SAVE {t}", "t.ad", True),
    ("ART.SAVE", LOOP, "ART.SAVE {t}", "t.ad", True),
]

OLD = bytes((i * 7) & 0xFF for i in range(4096))
OLD_BAK = b"the backup before\n"
SECONDS = 60
# The messages a writer shows (its key, or its text where the command shows
# the file error as text with the name).
MESSAGES = {"#FILE_ERRTOLARGE": "file too large", "#FILE_ERRNOTREG": "not a regular file"}


def says(out, key):
    return key in out or MESSAGES[key] + ", file " in out
# The file-size limit of the full-disk stand-in: less than any writer writes.
LIMIT = 16


def environment(cwd):
    tmp = os.path.join(cwd, "tmp")
    os.makedirs(tmp, 0o700, exist_ok=True)
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=tmp)
    env.pop("KSXCONFIG", None)
    return env


# The full-disk stand-in: writes past LIMIT bytes fail with EFBIG (SIGXFSZ
# ignored, so the write returns its error as on a full disk).
FULL_DISK = ["sh", "-c", 'trap "" XFSZ; exec prlimit --fsize=%d -- "$@"' % LIMIT, "sh"]


def run(binary, cwd, text, full=False, args=()):
    proc = subprocess.run((FULL_DISK if full else []) + [binary, "--keys"] + list(args), input=text.encode(),
                          cwd=cwd, env=environment(cwd), capture_output=True, timeout=SECONDS)
    return proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")


def leftovers(cwd):
    return [n for n in os.listdir(cwd) if n.startswith(".~")]


def bak_of(target):
    return os.path.splitext(target)[0] + ".bak"


def prepare(cwd, target, keeps_backup):
    with open(os.path.join(cwd, "src.bin"), "wb") as f:
        f.write(b"source data " * 400)
    with open(os.path.join(cwd, target), "wb") as f:
        f.write(OLD)
    if keeps_backup:
        with open(os.path.join(cwd, bak_of(target)), "wb") as f:
            f.write(OLD_BAK)


def content(cwd, name):
    try:
        with open(os.path.join(cwd, name), "rb") as f:
            return f.read()
    except OSError:
        return None


def sound_run(rc, err):
    """No signal, no sanitizer report."""
    return rc >= 0 and "runtime error" not in err and "Sanitizer" not in err


def check_normal(binary, failures):
    for name, before, command, target, keeps_backup in WRITERS:
        with tempfile.TemporaryDirectory() as cwd:
            prepare(cwd, target, keeps_backup)
            rc, out, err = run(binary, cwd, before + command.format(t=target) + "\n")
            new = content(cwd, target)
            if not sound_run(rc, err) or new in (None, OLD) or leftovers(cwd):
                failures.append("%s: not written (rc %d, left %r): %s %s" % (name, rc, leftovers(cwd), out, err))
            elif keeps_backup and content(cwd, bak_of(target)) != OLD:
                failures.append("%s: the backup does not hold the old file" % name)


def check_full_disk(binary, failures):
    for name, before, command, target, keeps_backup in WRITERS:
        with tempfile.TemporaryDirectory() as cwd:
            prepare(cwd, target, keeps_backup)
            rc, out, err = run(binary, cwd, before + command.format(t=target) + '\nPRINT "after"\n', True)
            problems = []
            if not sound_run(rc, err):
                problems.append("rc %d %s" % (rc, err[-300:]))
            if content(cwd, target) != OLD:
                problems.append("the old file changed")
            if keeps_backup and content(cwd, bak_of(target)) != OLD_BAK:
                problems.append("the backup changed")
            if leftovers(cwd):
                problems.append("left behind %r" % leftovers(cwd))
            if not says(out, "#FILE_ERRTOLARGE") or "after" not in out:
                problems.append("no clear message: %r" % out[-400:])
            if problems:
                failures.append("%s on a full disk: %s" % (name, "; ".join(problems)))


def check_not_regular(binary, failures):
    for name, before, command, target, keeps_backup in WRITERS:
        with tempfile.TemporaryDirectory() as cwd:
            prepare(cwd, "x", False)
            os.mkfifo(os.path.join(cwd, target))
            rc, out, err = run(binary, cwd, before + command.format(t=target) + '\nPRINT "after"\n')
            st = os.lstat(os.path.join(cwd, target))
            problems = []
            if not sound_run(rc, err):
                problems.append("rc %d %s" % (rc, err[-300:]))
            if not stat.S_ISFIFO(st.st_mode):
                problems.append("the FIFO was replaced")
            if os.path.exists(os.path.join(cwd, bak_of(target))):
                problems.append("the FIFO was renamed to the backup")
            if not says(out, "#FILE_ERRNOTREG") or "after" not in out:
                problems.append("no clear message: %r" % out[-400:])
            if problems:
                failures.append("%s to a FIFO: %s" % (name, "; ".join(problems)))


# Long writes interrupted by a signal: the target keeps its old content and
# nothing is left beside it; SIGTERM ends the program with status 143,
# SIGINT stops the command and the input goes on.
INTERRUPTED = [
    ("Data.SAVE.Binary", UP, "Data.SAVE.Binary big.ad 0x0--0x7FFFFFFF", "big.ad"),
    ("COPY", "", "COPY huge.bin big.ad", "big.ad"),
    ("ZIP", "", "ZIP huge.bin big.ad", "big.ad"),
]


def check_interrupted(binary, failures):
    for name, before, command, target in INTERRUPTED:
        for sig in (signal.SIGTERM, signal.SIGINT):
            with tempfile.TemporaryDirectory() as cwd:
                with open(os.path.join(cwd, target), "wb") as f:
                    f.write(OLD)
                with open(os.path.join(cwd, "huge.bin"), "wb") as f:
                    f.truncate(3 << 30)  # sparse: costs no disk
                proc = subprocess.Popen([binary, "--keys"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, cwd=cwd, env=environment(cwd))
                proc.stdin.write((before + 'PRINT "go"\n' + command + '\nPRINT "after"\n').encode())
                proc.stdin.flush()
                out = b""
                end = time.monotonic() + SECONDS
                while b"go\n" not in out and time.monotonic() < end:
                    chunk = os.read(proc.stdout.fileno(), 4096)
                    if not chunk:
                        break
                    out += chunk
                # The write is under way once its file has grown.
                while time.monotonic() < end and not [n for n in leftovers(cwd)
                                                      if os.path.getsize(os.path.join(cwd, n)) > 65536]:
                    time.sleep(0.05)
                proc.send_signal(sig)
                try:
                    rest, err = proc.communicate(timeout=SECONDS)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.communicate()
                    failures.append("%s %s: the program did not end" % (name, sig.name))
                    continue
                out = (out + rest).decode(errors="replace")
                want_rc = 128 + signal.SIGTERM if sig == signal.SIGTERM else 0
                problems = []
                if proc.returncode != want_rc or not sound_run(proc.returncode, err.decode(errors="replace")):
                    problems.append("rc %d" % proc.returncode)
                if content(cwd, target) != OLD:
                    problems.append("the old file changed")
                if leftovers(cwd):
                    problems.append("left behind %r" % leftovers(cwd))
                if sig == signal.SIGINT and "after" not in out:
                    problems.append("the input did not go on: %r" % out[-300:])
                if problems:
                    failures.append("%s %s: %s" % (name, sig.name, "; ".join(problems)))


def check_autostore_link(binary, failures):
    """AUTOSTORE's default file is private: a link planted in a shared
    temporary folder is never written through, and the file is mode 0600."""
    with tempfile.TemporaryDirectory() as cwd:
        shared = os.path.join(cwd, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        victim = os.path.join(cwd, "victim.txt")
        with open(victim, "w") as f:
            f.write("VICTIM DATA\n")
        env = environment(cwd)
        del env["KSXTMP"]
        env.pop("TEMP", None)
        env["TMP"] = shared
        # Planted where the shared folder itself would hold the file, and in
        # the private folder inside it.
        os.symlink(victim, os.path.join(shared, "ksxstore.cmm"))
        private = os.path.join(shared, "ksx-%d" % os.getuid())
        os.mkdir(private, 0o700)
        os.symlink(victim, os.path.join(private, "ksxstore.cmm"))
        proc = subprocess.run([binary, "--keys"], input=b"SETUP.BAK OFF\nAUTOSTORE , HISTory\nQUIT\n", cwd=cwd,
                              env=env, capture_output=True, timeout=SECONDS)
        if open(victim).read() != "VICTIM DATA\n":
            failures.append("AUTOSTORE wrote through a planted link")
        if not sound_run(proc.returncode, proc.stderr.decode(errors="replace")):
            failures.append("AUTOSTORE with a planted link: rc %d" % proc.returncode)
        # Without the link the file is written, private.
        os.unlink(os.path.join(private, "ksxstore.cmm"))
        subprocess.run([binary, "--keys"], input=b"AUTOSTORE , HISTory\nQUIT\n", cwd=cwd, env=env,
                       capture_output=True, timeout=SECONDS)
        made = os.path.join(private, "ksxstore.cmm")
        if not os.path.isfile(made) or stat.S_IMODE(os.stat(made).st_mode) != 0o600:
            failures.append("AUTOSTORE's file is missing or not private")
        if sorted(os.listdir(shared)) != sorted(["ksx-%d" % os.getuid(), "ksxstore.cmm"]) or \
                not os.path.islink(os.path.join(shared, "ksxstore.cmm")):
            failures.append("AUTOSTORE wrote into the shared folder itself: %r" % os.listdir(shared))


def check_setup_color(binary, failures):
    """SETUP.COLOR rewrites the configuration named with -c, never cut; the
    installation's own configuration is left alone."""
    config = "SCREEN=HEADLESS\n\nOS=\nID=t\n" + "".join("; pad %02d\n" % i for i in range(40)) + "\nQXI=\nSIM\n"
    with tempfile.TemporaryDirectory() as cwd:
        with open(os.path.join(cwd, "c.ksx"), "w") as f:
            f.write(config)
        rc, out, err = run(binary, cwd, "SETUP.COLOR 1. 10. 20. 30.\nPRINT \"after\"\n", True, ["-c", "c.ksx"])
        if open(os.path.join(cwd, "c.ksx")).read() != config or leftovers(cwd) or "after" not in out:
            failures.append("SETUP.COLOR on a full disk: %r %r" % (out[-300:], leftovers(cwd)))
        rc, out, err = run(binary, cwd, "SETUP.COLOR 1. 10. 20. 30.\n", False, ["-c", "c.ksx"])
        text = open(os.path.join(cwd, "c.ksx")).read()
        if "PALETTE" not in text.upper() or not text.startswith("SCREEN=HEADLESS"):
            failures.append("SETUP.COLOR did not keep the colours: %r" % text[:200])
        rc, out, err = run(binary, cwd, "PRINT \"started\"\n", False, ["-c", "c.ksx"])
        if rc != 0 or "started" not in out:
            failures.append("the configuration SETUP.COLOR wrote does not start: %r %r" % (out, err))
    with tempfile.TemporaryDirectory() as cwd:
        share_config = os.path.join(SHARE, "config.ksx")
        before = open(share_config, "rb").read()
        rc, out, err = run(binary, cwd, "SETUP.COLOR 1. 10. 20. 30.\n")
        if open(share_config, "rb").read() != before:
            open(share_config, "wb").write(before)
            failures.append("SETUP.COLOR rewrote the installation's configuration")
        if "#setup_colsession" not in out:
            failures.append("SETUP.COLOR on the installation's configuration said nothing: %r" % out)


def check_page_printer(binary, failures):
    """The page printer's file (KSXPRINTER) on a full disk keeps its old
    content and leaves nothing beside it; written normally it is replaced
    by the page."""
    for full in (True, False):
        with tempfile.TemporaryDirectory() as cwd:
            with open(os.path.join(cwd, "config.ksx"), "w") as f:
                f.write("SCREEN=HEADLESS\n\nOS=\nID=ksx\n\nPRINTER=WINDOWS\n\n")
            prepare(cwd, "page.ps", False)
            env = dict(environment(cwd), KSXPRINTER=os.path.join(cwd, "page.ps"))
            proc = subprocess.run((FULL_DISK if full else []) + [binary, "--keys"], cwd=cwd, env=env,
                                  input=b"WinPOS 0. 0. 50. 3.\nDUMP src.bin /WIDTH 4.\nWinPRT\nOK\n",
                                  capture_output=True, timeout=SECONDS)
            out, err = proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")
            page = content(cwd, "page.ps")
            problems = []
            if not sound_run(proc.returncode, err):
                problems.append("rc %d %s" % (proc.returncode, err[-300:]))
            if leftovers(cwd):
                problems.append("left behind %r" % leftovers(cwd))
            if full and (page != OLD or "#prt_error" not in out):
                problems.append("the old file changed or no message: %r" % out[-300:])
            if not full and not (page or b"").startswith(b"%!PS"):
                problems.append("the page was not written: %r" % out[-300:])
            if problems:
                failures.append("page printer%s: %s" % (" on a full disk" if full else "", "; ".join(problems)))


def main(binary):
    failures = []
    # Each check works in folders of its own: they run side by side.
    checks = (check_normal, check_full_disk, check_not_regular, check_interrupted, check_autostore_link,
              check_setup_color, check_page_printer)
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(checks)) as pool:
        for f in [pool.submit(c, binary, failures) for c in checks]:
            f.result()
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1])))
