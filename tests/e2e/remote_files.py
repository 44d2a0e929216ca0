#!/usr/bin/env python3
"""A session with a REMOTE= section whose host and file services come from
tools/remote_host.py on a free UDP port of 127.0.0.1, serving a folder of
its own as "/":
- OPEN/READ/CLOSE read a file of the served folder, OPEN/WRITE/CLOSE and
  STOre write into it (nothing lands in the instance's own folder),
  Data.LOAD.Binary loads a file of it into the simulator's memory, DIR
  lists it, MKDIR and CD move in it;
- names that climb out of the folder, absolute or with "..", and a link
  that leads out of it are refused: the outside file's text never shows;
- OS.ENV() reads the environment variables the remote host offers (--env,
  a value of its own or given), and any other name as not set, whatever
  the remote host's own environment holds;
- TERM.METHOD COM opens a serial port of the remote host by the name its
  --serial offers (a pseudo-terminal here): TERM.Out's bytes come out of
  it; a name not offered cannot be opened ("terminal failed");
- the system folder is the one the remote host's --system names inside its
  folder: OS.PSD() names it and "~~/" names reach its files; a --system
  outside the folder is refused at the start;
- the remote host ends with the session (the instance disconnects);
- with no remote host the instance ends by itself with its message.

    remote_files.py KESTREL_HEADLESS"""
import os
import select
import socket
import subprocess
import sys
import tempfile
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
SHARE = os.path.normpath(os.path.join(HERE, "..", "..", "share"))
TOOL = os.path.normpath(os.path.join(HERE, "..", "..", "tools", "remote_host.py"))
FAILS = []


def check(ok, what):
    if not ok:
        FAILS.append(what)
        sys.stdout.write("FAIL " + what + "\n")
    return ok


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def instance(binary, cwd, port, lines, timeout=120):
    with open(os.path.join(cwd, "remote.ksx"), "w") as f:
        f.write("SCREEN=HEADLESS\n\nOS=\nID=remote\n\nQXI=\nSIM\n\nREMOTE=NETASSIST\nPORT=%d\n" % port)
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=os.path.join(cwd, "tmp"), LC_ALL="C")
    os.makedirs(env["KSXTMP"], exist_ok=True)
    env.pop("KSXCONFIG", None)
    text = "\n".join(lines) + "\n"
    return subprocess.run([binary, "--keys", "-c", "remote.ksx"], input=text.encode(), cwd=cwd, env=env,
                          capture_output=True, timeout=timeout)


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as top:
        cwd = os.path.join(top, "local")
        root = os.path.join(top, "served")
        os.makedirs(cwd)
        os.makedirs(os.path.join(root, "sub"))
        os.makedirs(os.path.join(root, "sys"))
        with open(os.path.join(root, "sys", "sysfile.txt"), "w") as f:
            f.write("system folder line\n")
        with open(os.path.join(root, "system.cmm"), "w") as f:
            f.write('PRINT "psd [" OS.PSD() "]"\nOPEN #5 ~~/sysfile.txt /Read\nREAD #5 %LINE &y\n'
                    'PRINT "system [&y]"\nCLOSE #5\n')
        with open(os.path.join(root, "data.txt"), "w") as f:
            f.write("served line one\nserved line two\n")
        with open(os.path.join(root, "code.bin"), "wb") as f:
            f.write(bytes([0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0]))
        with open(os.path.join(top, "secret.txt"), "w") as f:
            f.write("outside secret\n")
        os.symlink(os.path.join(top, "secret.txt"), os.path.join(root, "leak.txt"))
        os.symlink("../../secret.txt", os.path.join(root, "sub", "up.txt"))

        port = free_port()
        log = os.path.join(top, "remote.log")
        host_env = dict(os.environ, KSX_REMOTE_OWN="its own value", KSX_REMOTE_HIDDEN="not offered")
        master, slave = os.openpty()
        tty.setraw(slave)
        host = subprocess.Popen([sys.executable, TOOL, "--root", root, "--port", str(port), "--log", log,
                                 "--env", "KSX_REMOTE_GIVEN=given value", "--env", "KSX_REMOTE_OWN",
                                 "--serial", "REMOTECOM=" + os.ttyname(slave), "--system", "sys"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=host_env)
        try:
            script = [
                "OPEN #1 data.txt /Read",
                "READ #1 %LINE &l",
                'PRINT "read [&l]"',
                "READ #1 %LINE &l",
                'PRINT "read [&l]"',
                "CLOSE #1",
                "OPEN #2 out.txt /Create",
                'WRITE #2 "written through the remote host"',
                "CLOSE #2",
                'PRINT "script done"',
            ]
            with open(os.path.join(root, "session.cmm"), "w") as f:
                f.write("\n".join(script) + "\n")
            # Each way out of the folder in a script of its own: the error
            # ends it before its PRINT.
            escapes = {
                "leak": ["OPEN #3 leak.txt /Read", "READ #3 %LINE &s", 'PRINT "escaped [&s]"'],
                "up": ["OPEN #3 sub/up.txt /Read", "READ #3 %LINE &s", 'PRINT "escaped [&s]"'],
                "climb": ["OPEN #3 ../secret.txt /Read", "READ #3 %LINE &s", 'PRINT "escaped [&s]"'],
                "over": ["OPEN #4 leak.txt /Create", 'WRITE #4 "overwritten"', "CLOSE #4", 'PRINT "escaped"'],
                "load": ["Data.LOAD.Binary /sub/up.txt 0x2000", 'PRINT "escaped"'],
            }
            for name, body in escapes.items():
                with open(os.path.join(root, name + ".cmm"), "w") as f:
                    f.write("\n".join(body) + "\n")
            lines = [
                "DO session.cmm",
                "DO leak.cmm",
                "DO up.cmm",
                "DO climb.cmm",
                "DO over.cmm",
                "DO load.cmm",
                "DO system.cmm",
                "SYStem.Up",
                "Data.LOAD.Binary code.bin 0x1000",
                'PRINT "loaded " %Hex Data.Long(D:0x1000) " " %Hex Data.Long(D:0x1004)',
                "STOre kept.cmm Break",
                "MKDIR made",
                "CD made",
                "PWD",
                "CD /",
                "DIR *.txt",
                'PRINT "env [" OS.ENV(KSX_REMOTE_GIVEN) "|" OS.ENV(KSX_REMOTE_OWN) "|" OS.ENV(KSX_REMOTE_HIDDEN) "]"',
                "@dump",
                "TERM.METHOD COM REMOTECOM 115200.",
                "TERM",
                'TERM.Out "through the remote port"',
                "WinCLEAR",
                "TERM.METHOD COM %s 9600." % os.ttyname(slave),
                "TERM",
                "@dump",
            ]
            p = instance(binary, cwd, port, lines)
            out = p.stdout.decode(errors="replace")
            err = p.stderr.decode(errors="replace")
            check(p.returncode == 0, "session ends well (%d): %s" % (p.returncode, err[-400:]))
            check("read [served line one]" in out and "read [served line two]" in out, "OPEN/READ a served file")
            written = os.path.join(root, "out.txt")
            check(os.path.exists(written) and open(written).read().startswith("written through the remote host"),
                  "OPEN/WRITE into the served folder")
            check(not os.path.exists(os.path.join(cwd, "out.txt")), "nothing written into the local folder")
            check("loaded 12345678 9ABCDEF0" in out.replace("0x", ""), "Data.LOAD.Binary of a served file")
            check(os.path.exists(os.path.join(root, "kept.cmm")), "STOre into the served folder")
            check(os.path.isdir(os.path.join(root, "made")), "MKDIR in the served folder")
            check("/made" in out, "PWD after CD shows the served folder's name")
            check("outside secret" not in out and "escaped" not in out, "the outside file's text never shows")
            check(out.count("#FILE_ERRACCESS") >= 4, "links out of the folder are refused: access denied")
            check(open(os.path.join(top, "secret.txt")).read() == "outside secret\n", "the outside file is untouched")
            check("data.txt" in out and "out.txt" in out, "DIR lists the served folder")
            check("KSXTMP directory not accessible" not in out, "the local temporary folder is not looked for remotely")
            check("script done" in out, "a script of the served folder runs (DO)")
            check("env [given value|its own value|]" in out, "OS.ENV() reads only the offered variables")
            check("psd [/sys]" in out and "system [system folder line]" in out,
                  "the remote host's system folder: %r" % [l for l in out.splitlines() if "psd" in l or "system [" in l])
            got = b""
            end = time.monotonic() + 10
            while b"through the remote port" not in got and time.monotonic() < end:
                if select.select([master], [], [], 0.2)[0]:
                    got += os.read(master, 256)
            check(got == b"through the remote port", "TERM.Out through the remote host's port: %r" % got)
            check("terminal failed" in out, "a port the remote host does not offer cannot be opened: %r" % out[-600:])
            try:
                host.wait(timeout=15)
            except subprocess.TimeoutExpired:
                check(False, "remote host ends with the session")
        finally:
            if host.poll() is None:
                host.kill()
                host.wait()
            os.close(master)
            os.close(slave)

        # A system folder outside the served folder is refused.
        for outside in ("..", "/../local", "nowhere"):
            r = subprocess.run([sys.executable, TOOL, "--root", root, "--system", outside, "--wait", "1"],
                               capture_output=True, timeout=30)
            check(r.returncode == 2 and b"no folder inside" in r.stderr,
                  "--system %s is refused (%d)" % (outside, r.returncode))

        # No remote host: the wait for its connect ends in time, with its
        # message and exit code 2.
        start = time.monotonic()
        p = instance(binary, cwd, free_port(), ['PRINT "never"'], timeout=120)
        err = p.stderr.decode(errors="replace")
        check(p.returncode == 2, "no remote host: exit code 2 (%d)" % p.returncode)
        check("REMOTE SYNCHRONISATION FAILED" in err, "no remote host: its message (%r)" % err[-200:])
        check(time.monotonic() - start < 100, "no remote host: the wait ends in time")
    if FAILS:
        return 1
    sys.stdout.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
