#!/usr/bin/env python3
"""The OS device's own commands through kestrel-headless --keys, against
what the shell and its tools say about the same files:
- MKDIR, CD, PWD, REN, DEL, RMDIR against `test -d` and `ls`; CD.DO runs a
  script in its directory;
- ComPare against `cmp` (offset + 1 is cmp's byte, the line cmp's line, the
  EOF case at `stat -c %s` of the shorter file), letter case with and
  without /Case, FOUND() and TRACK.LINE(); COPY of 0 bytes and 1 MB against
  `cmp`;
- the DIR window in `LC_ALL=C ls -a --group-directories-first` order, DIR
  *.c as `find . -maxdepth 1 -name '*.c'`, 10,011 entries showing 10,010
  (found with WinFIND); PATH with DO, 31 directories;
- OS.Area against `sh -c`, OS.RETURN() against `sh -c '...; echo $?'`
  (exit codes and a signal), OS.Hidden leaving the input alone, OS.Window
  with a temporary directory whose name holds shell text;
- CLOCK.UNIX() against `date +%s`, CLOCK.DATE() against `date`;
- WinPOS places (cells and percentages), pages, WinCLEAR, WinTOP, WinFIND,
  the page list's double click;
- VERSION's panel and the software report (`uname -r`), QUIT and ABORT
  exit statuses, QUITDO.

    os_device.py KESTREL_HEADLESS"""
import os
import re
import stat
import subprocess
import sys
import tempfile
import time

SHARE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "share"))
FAILS = []


def check(ok, what):
    if not ok:
        FAILS.append(what)
        sys.stdout.write("FAIL " + what + "\n")


def run(binary, lines, cwd, tmp=None, rc=0):
    tmp = tmp or os.path.join(cwd, "tmp")
    os.makedirs(tmp, exist_ok=True)
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=tmp, LC_ALL="C")
    env.pop("KSXCONFIG", None)
    text = "\n".join(lines) + "\n"
    p = subprocess.run([binary, "--keys"], input=text.encode(), cwd=cwd, env=env, capture_output=True, timeout=300)
    check(p.returncode == rc, "exit status %d, expected %d (%s)" % (p.returncode, rc, lines[-1]))
    return p.stdout.decode(errors="replace").split("\n")


def sh(cmd, cwd):
    return subprocess.run(["sh", "-c", cmd], cwd=cwd, capture_output=True).stdout.decode(errors="replace")


def windows(out):
    """The windows of the @dumps: "number title" -> visible lines."""
    result, current = {}, None
    for line in out:
        m = re.match(r'window (\d+) "(.*)" \d+x\d+', line)
        if m:
            current = m.group(1) + " " + m.group(2)
            result[current] = []
        elif current is not None and line.startswith("  |"):
            result[current].append(line[3:])
        elif not line.startswith("  "):
            current = None
    return result


def files_and_dirs(binary, d):
    out = run(binary, ["MKDIR sub", "CD sub", "PWD", "CD ..", "PWD"], d)
    check(subprocess.run(["test", "-d", os.path.join(d, "sub")]).returncode == 0, "MKDIR: test -d")
    check(os.path.join(d, "sub") in out and out.count(d) >= 1, "CD/PWD show the directories: %r" % out[:4])
    open(os.path.join(d, "a.txt"), "w").write("text")
    run(binary, ["REN a.txt sub/b.txt", "MV sub/b.txt c.txt"], d)
    listing = sh("ls", d).split()
    check("c.txt" in listing and "a.txt" not in listing, "REN/MV against ls: %r" % listing)
    run(binary, ["DEL c.txt", "RMDIR sub"], d)
    listing = sh("ls -a", d).split()
    check("c.txt" not in listing and "sub" not in listing, "DEL/RMDIR against ls: %r" % listing)
    os.mkdir(os.path.join(d, "s2"))
    open(os.path.join(d, "s2", "x.cmm"), "w").write("PRINT OS.PWD()\nENDDO\n")
    out = run(binary, ["CD.DO s2/x.cmm"], d)
    check(os.path.join(d, "s2") in out, "CD.DO runs in the script's directory: %r" % out[:3])


def cmp_report(a, b, cwd):
    p = subprocess.run(["cmp", a, b], cwd=cwd, capture_output=True, env=dict(os.environ, LC_ALL="C"))
    text = (p.stdout + p.stderr).decode()
    m = re.search(r"differ: (?:char|byte) (\d+), line (\d+)", text)
    if m:
        return int(m.group(1)), int(m.group(2))
    m = re.search(r"EOF on \S+ after (?:char|byte) (\d+)(?:, (?:in )?line (\d+))?", text)
    if m:
        return int(m.group(1)) + 1, int(m.group(2) or 1)
    if "which is empty" in text:
        return 1, 1
    return None


def compare_and_copy(binary, d):
    import random
    rng = random.Random(5)
    text = "".join("\n" if i % 53 == 52 else chr(97 + rng.randrange(26)) for i in range(9000))
    cases = {"mid": text[:4000] + "#" + text[4001:], "first": "#" + text[1:], "longer": text + "tail",
             "shorter": text[:5000]}
    open(os.path.join(d, "a"), "w").write(text)
    for name, body in cases.items():
        open(os.path.join(d, name), "w").write(body)
    open(os.path.join(d, "upper"), "w").write(text.upper())
    lines = []
    for name in cases:
        lines += ["CP a " + name, "PRINT FOUND() \" \" TRACK.LINE()"]
    lines += ["CP a upper", "PRINT FOUND()", "CP a upper /Case", "PRINT FOUND()"]
    out = [l for l in run(binary, lines, d) if l]
    for i, name in enumerate(cases):
        shown, found = out[2 * i], out[2 * i + 1]
        m = re.match(r"difference (\w+)/(\w+) found  at offset (\d+)\. line (\d+)\. column (\d+)\.", shown)
        want = cmp_report("a", name, d)
        check(m is not None and want is not None, "CP %s: %r" % (name, shown))
        if not m or not want:
            continue
        check(int(m.group(3)) + 1 == want[0] and int(m.group(4)) == want[1],
              "CP %s: %r, cmp says byte %d line %d" % (name, shown, want[0], want[1]))
        check(found.split() == ["TRUE", str(want[1])], "CP %s: FOUND() TRACK.LINE() %r" % (name, found))
        if name == "longer":
            size = int(sh("stat -c %s a", d))
            check(m.group(1) == "EOF" and int(m.group(3)) == size, "CP EOF at the shorter's size: %r" % shown)
    check(out[8].startswith("no difference found") and out[9] == "FALSE", "CP of an upper-cased copy: %r" % out[8:10])
    check(out[10].startswith("difference ") and out[11] == "TRUE", "CP /Case of an upper-cased copy: %r" % out[10:12])
    open(os.path.join(d, "empty"), "w").close()
    with open(os.path.join(d, "big"), "wb") as f:
        f.write(bytes(rng.randrange(256) for _ in range(1 << 20)))
    run(binary, ["COPY empty e2", "COPY big b2"], d)
    for a, b in (("empty", "e2"), ("big", "b2")):
        check(subprocess.run(["cmp", a, b], cwd=d).returncode == 0, "COPY %s: cmp" % a)


def dir_window(binary, d):
    for n in ("b.c", "a.c", "Z.h", ".hidden.c", "x.txt"):
        open(os.path.join(d, n), "w").close()
    for n in ("sub", "Adir", ".cfg"):
        os.mkdir(os.path.join(d, n))
    out = run(binary, ["DIR", "@dump"], d)
    shown = []
    for l in windows(out).get("0 ", []):
        shown += l.split()
    want = sh("LC_ALL=C ls -a --group-directories-first", d).split()
    check(shown == want, "DIR order %r, ls says %r" % (shown, want))
    # A click selects an entry: its information line and the edit field on
    # it.
    out = run(binary, ["DIR", "@click 0 0 0", "@dump"], d)
    check('  edit 0,0 "."' in out, "a click starts the edit field on '.': %r" % out)
    check(any(l.startswith("message: ") and l.endswith(" directory") for l in out),
          "a click shows the information line of '.': %r" % out)
    out = run(binary, ["DIR *.c", "@dump"], d)
    shown = []
    for l in windows(out).get("0 ", []):
        shown += l.split()
    want = [os.path.basename(x) for x in sh("find . -maxdepth 1 -name '*.c'", d).split()]
    check(sorted(shown) == sorted(want), "DIR *.c %r, find says %r" % (shown, want))
    many = os.path.join(d, "many")
    os.mkdir(many)
    # 10,011 entries with "." and "..": the host lists them in name order,
    # so the last one read is f10007.
    for i in range(10009):
        open(os.path.join(many, "f%05d" % i), "w").close()
    check(len(os.listdir(many)) + 2 == 10011, "10,011 entries")
    out = run(binary, ["DIR many", "WinFIND \"f10007\"", "PRINT FOUND()", "WinFIND \"f10008\"", "PRINT FOUND()"], d)
    check([l for l in out if l in ("TRUE", "FALSE")] == ["TRUE", "FALSE"],
          "DIR of 10,011 entries shows 10,010: %r" % out[-6:])
    # WinFIND pages through the window showing its progress (screen
    # message 61 with the text "Seaching...") as the view moves on.
    few = os.path.join(d, "few")
    os.mkdir(few)
    for i in range(600):
        open(os.path.join(few, "f%05d" % i), "w").close()
    trace = os.path.join(d, "find.trace")
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=os.path.join(d, "tmp"), LC_ALL="C")
    env.pop("KSXCONFIG", None)
    os.makedirs(env["KSXTMP"], exist_ok=True)
    subprocess.run([binary, "--keys", "--trace", trace], input=b'DIR\nWinFIND "f00590"\n', cwd=few, env=env,
                   capture_output=True, timeout=300)
    tag = "3d"
    text = b"Seaching...".hex()
    values = [int(l[4:6], 16) for l in open(trace).read().splitlines()
              if l.startswith("> " + tag) and l[6:].startswith(text)]
    check(len(values) >= 3 and values == sorted(values) and values[-1] > values[0],
          "WinFIND shows growing progress: %r" % values)
    os.makedirs(os.path.join(d, "t", "lib"))
    open(os.path.join(d, "t", "lib", "s.cmm"), "w").write('PRINT "on the path"\nENDDO\n')
    out = run(binary, ["PATH t/lib", "DO s.cmm", "PATH " + " ".join("d%d" % i for i in range(31))], d)
    check("on the path" in out, "PATH then DO finds the script: %r" % out)
    check(any("#com_tmspath" in l for l in out), "31 directories give #com_tmspath: %r" % out)
    # A wildcard in a file name opens "Browse Files": the command runs with
    # the name chosen (the next input line), and not at all without one.
    open(os.path.join(d, "w1.cmm"), "w").write('PRINT "w1 ran"\nENDDO\n')
    out = run(binary, ["DO w*.cmm", "w1.cmm", "DO w*.cmm", "", 'PRINT "end"'], d)
    check(out.count("w1 ran") == 1 and "end" in out, "Browse Files chooses the script, or nothing: %r" % out)


def host_programs(binary, d):
    out = run(binary, ["OS.Area printf 'a\\nb\\nc'"], d)
    want = sh("printf 'a\\nb\\nc'", d).split("\n")
    check(out[:3] == want, "OS.Area %r, sh says %r" % (out[:3], want))
    cmds = ["exit 0", "exit 3", "exit 255", "kill -9 $$"]
    lines = []
    for c in cmds:
        lines += ["OS.Hidden " + c, "PRINT OS.RETURN()"]
    got = [str(int(l, 16)) for l in run(binary, lines, d) if l]
    for c, g in zip(cmds, got):
        want = sh("sh -c '%s'; echo $?" % c, d).strip()
        check(g == want, "OS.RETURN() after %s: %s, the shell says %s" % (c, g, want))
    out = run(binary, ["OS.Hidden cat", 'PRINT "still here"'], d)
    check("still here" in out, "OS.Hidden cat leaves the input alone: %r" % out)
    tmp = os.path.join(d, "q'$(touch pwned)")
    os.mkdir(tmp)
    open(os.path.join(d, "listed"), "w").close()
    out = run(binary, ["OS.Window ls", "@dump"], d, tmp=tmp)
    shown = "\n".join(sum(windows(out).values(), []))
    check("listed" in shown, "OS.Window shows ls: %r" % shown[:200])
    check(not os.path.exists(os.path.join(d, "pwned")) and not os.path.exists(os.path.join(tmp, "pwned")),
          "no shell text of KSXTMP ran")


def clock(binary, d):
    out = run(binary, ["PRINT CLOCK.UNIX()", "PRINT CLOCK.DATE()"], d)
    now = int(sh("date +%s", d))
    check(abs(int(out[0].rstrip(".")) - now) <= 2, "CLOCK.UNIX() %s, date +%%s %d" % (out[0], now))
    check(out[1] == sh("LC_ALL=C date '+%-d. %b %Y'", d).strip(), "CLOCK.DATE() %r" % out[1])


def window_commands(binary, d):
    out = run(binary, ["WinPOS 10. 5. 80. 20.", "AREA.view", "@dump geometry"], d)
    check("window 0 at 10,5 size 80x20" in out, "WinPOS 10. 5. 80. 20.: %r" % out)
    # The free area is measured by a window over all of it (minus 4 in
    # each size); half of it is the lower half.
    out = run(binary, ["WinPOS 0% 0% 100% 100%", "AREA.view", "@dump geometry", "WinCLEAR",
                       "WinPOS 0% 50% 100% 50%", "AREA.view", "@dump geometry"], d)
    places = [tuple(map(int, m.groups())) for m in
              (re.match(r"window 0 at (\d+),(\d+) size (\d+)x(\d+)", l) for l in out) if m]
    check(len(places) == 2, "WinPOS percentages: %r" % out)
    if len(places) == 2:
        cols, lines = places[0][2] + 4, places[0][3] + 4
        half = (lines * 50 * 2 + 1) // 200
        check(places[1] == (0, half, cols - 4, half - 4), "WinPOS 0%% 50%% 100%% 50%%: %r of %dx%d" % (places[1], cols, lines))
    out = run(binary, ["WinPAGE.List", "@dclick 0 0 1", "@dump"], d)
    check("pages: P000 [P001]" in out, "a double click below the page list creates a page: %r" % out[:8])
    out = run(binary, ["ZERO", "ZERO 1000s", "@wait 0.3s", "@dump"], d)
    zero = [l for l in out if l.startswith("  |") and l.endswith("s")]
    check(len(zero) == 2 and -1000 < float(zero[0][3:-1]) < -990, "ZERO 1000s moves the zero point: %r" % zero)
    lines = ["WinPAGE.Create p%d" % i for i in range(21)] + ["WinPAGE.Create last"]
    out = run(binary, ["AREA.view"] + lines, d)
    check(any("#com_invpage" in l for l in out), "the 22nd page: %r" % out[-3:])
    out = run(binary, ["WinResist.AREA.view", "WinPOS ,,,,,, KEEP", "PMACRO.LIST", "WinCLEAR", "@dump",
                       "WinTOP nosuch", "PRINT FOUND()"], d)
    titles = list(windows(out))
    check(len(titles) == 1 and titles[0].startswith("0 "), "WinCLEAR keeps the WinResist window: %r" % titles)
    check("FALSE" in out, "WinTOP nosuch leaves FOUND() FALSE")
    out = run(binary, ['PRINT "one marker"', 'PRINT "two marker"', "AREA.view", 'WinFIND "marker"',
                       'WinFIND "marker"', "@dump"], d)
    found = [l for l in out if l.endswith(" found.") and l.startswith('"')]
    check(found == ['"marker" found.', '"marker" found.'], "WinFIND twice: %r" % found)


def pipes(binary, d):
    """PipeWRITE into a FIFO that `cat` reads; `echo` into a FIFO that
    PipeREAD splits into macros; bad pipe numbers."""
    lines = ["INTERCOM.PipeOPEN #0 ff /Create /Write", 'INTERCOM.PipeWRITE #0 "hello pipe"', "@wait 1.5s",
             "INTERCOM.PipeCLOSE #0", "INTERCOM.PipeOPEN #0x4 gg /Create /Read", "@wait 1.5s",
             "DO rd.cmm", "INTERCOM.PipeCLOSE #4", "INTERCOM.PipeCLOSE #4",
             "INTERCOM.PipeOPEN #5 x", "INTERCOM.PipeOPEN #a x", "INTERCOM.PING nosuch:20000",
             "INTERCOM nosuch:1 PRINT 1"]
    open(os.path.join(d, "rd.cmm"), "w").write('INTERCOM.PipeREAD #4 &a &b\nPRINT "&a" "|" "&b"\nENDDO\n')
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=os.path.join(d, "tmp"), LC_ALL="C")
    os.makedirs(os.path.join(d, "tmp"), exist_ok=True)
    p = subprocess.Popen([binary, "--keys"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         cwd=d, env=env)
    p.stdin.write(("\n".join(lines) + "\n").encode())
    p.stdin.close()

    def fifo(name):
        # 30 s at most: the program may be slow to get there on a loaded machine.
        for _ in range(1500):
            path = os.path.join(d, name)
            if os.path.exists(path) and stat.S_ISFIFO(os.stat(path).st_mode):
                return True
            time.sleep(0.02)
        return False

    check(fifo("ff"), "PipeOPEN /Create makes a FIFO")
    got = subprocess.run(["cat", "ff"], cwd=d, capture_output=True, timeout=30).stdout.decode()
    check(got == "hello pipe", "cat reads what PipeWRITE wrote: %r" % got)
    check(fifo("gg"), "PipeOPEN /Create /Read makes a FIFO")
    subprocess.run(["sh", "-c", "echo one two > gg"], cwd=d, timeout=30)
    out = p.stdout.read().decode(errors="replace").split("\n")
    p.wait(timeout=60)
    check("one|two" in out, "PipeREAD splits echo's line into macros: %r" % out)
    check(out.count("#pra_pipenopen") == 1, "closing a closed pipe: %r" % out)
    check(len([l for l in out if l.startswith("##cbf_serror")]) == 2, "#5 and #a are no pipes: %r" % out)
    check(out.count("#win_icnnf") == 2, "an unknown peer: %r" % out)


def version_and_quit(binary, d):
    out = run(binary, ["VERSION", "@dump", "VERSION.SOFTWARE", "@dump"], d)
    text = "\n".join(out)
    check("Build 4943" in text, "VERSION shows the build")
    check(sh("uname -r", d).strip() in text, "VERSION.SOFTWARE holds uname -r")
    run(binary, ["QUIT 3", 'PRINT "not reached"'], d, rc=3)
    run(binary, ["ABORT 5"], d, rc=5)
    open(os.path.join(d, "bye.cmm"), "w").write('PRINT "quitdo ran"\nQUIT 4\n')
    out = run(binary, ["SETUP.QUITDO bye.cmm", "QUIT 1"], d, rc=4)
    check("quitdo ran" in out, "the QUITDO script runs: %r" % out)
    out = run(binary, ["SETUP.QUITDO gone.cmm", "QUIT 6"], d, rc=6)


def main(binary):
    for part in (files_and_dirs, compare_and_copy, dir_window, host_programs, clock, window_commands, pipes,
                 version_and_quit):
        with tempfile.TemporaryDirectory() as d:
            d = os.path.realpath(d)
            part(binary, d)
    sys.stdout.write("%d passed, %d failed\n" % (1 if not FAILS else 0, 1 if FAILS else 0))
    return 1 if FAILS else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
