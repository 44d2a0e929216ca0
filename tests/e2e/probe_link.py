#!/usr/bin/env python3
"""The probe path end to end: kestrel-headless through the QXI= section's
Ethernet link to ksx-probe-emu, whose debug module the built-in simulator
serves, against the same session on the SIM back-end.

  probe_link.py KESTREL_HEADLESS PROBE_EMU

1. The session (SYStem.Up, Data.LOAD.Elf of the cross-compiled "first"
   program, Break.Set, Go, Step, the register window, Var.PRINT) on SIM and
   over the link give the same windows and lines.
2. The same over a link that loses, duplicates and reorders 10 % of the
   probe's datagrams each (and corrupts some): the same answers; and the
   same over the USB link (the emulator's packet socket standing in for the
   probe's pipes, named by KSX_USB_PROBE).
3. IFCONFIG shows the retries of a lossy link, IFTEST /LATENCY measures,
   PROfile RETRY opens the counter's window; PROfile SEND draws the
   counter's samples as graphic columns.
4. IFTEST /WARP takes the stream depth the trace set-up asked the link for
   and receives the probe's stream blocks (type 0x19 datagrams, some
   reordered); with NOWARP there is no stream and no warp result.
5. With the emulator killed mid-session the lost probe is reported, the
   system goes Down, and the program ends on its own (no hang).

Exit status 77 (skipped) where the cross compilers are missing."""
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SHARE = os.path.normpath(os.path.join(HERE, "..", "..", "share"))

CPU = "7400"
SESSION = [
    "SYStem.CPU " + CPU,
    "SYStem.Up",
    "Data.LOAD.Elf first.elf",
    "Break.Set leaf",
    "Go",
    "WAIT !STATE.RUN() 20s",
    "WinPOS 0. 0. 80. 20.",
    "Register.view",
    "@dump",
    "Var.PRINT y",
    "Step",
    "Step",
    "@dump",
    "Go",
    "WAIT !STATE.RUN() 20s",
    "Var.PRINT y",
    "PRINT Y.FUNCTION(R(PC))",
    "Data.dump 0x10000--0x1003F /Long",
    "@dump",
    "PRINT STATE.RUN()",
]


def fail(text):
    print("FAIL " + text)
    sys.exit(1)


def environment(work, **extra):
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp, 0o700, exist_ok=True)
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=tmp)
    for k in ("KSXCONFIG", "DISPLAY", "WAYLAND_DISPLAY", "KSX_DEBUG_PROBE", "KSX_USB_PROBE"):
        env.pop(k, None)
    env.update(extra)
    return env


def write_config(work, name, qxi_lines):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write("SCREEN=HEADLESS\n\nOS=\nID=ksx\n\nQXI=\n" + "\n".join(qxi_lines) + "\n")
    return path


def screen_lines(text):
    # The status line and the softkeys name the back-end, and what the
    # message line still shows at a dump depends on how long the waits
    # took; the windows and the printed lines are the answers.
    return [l for l in text.splitlines() if not l.startswith(("status:", "softkeys:", "message:"))]


def run_session(binary, work, config, **extra):
    p = subprocess.run([binary, "-c", config], input="\n".join(SESSION) + "\n", cwd=work, env=environment(work, **extra),
                       capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        fail("kestrel-headless: status %d\n%s%s" % (p.returncode, p.stdout, p.stderr[-2000:]))
    return screen_lines(p.stdout)


class Emulator:
    # cpu None: the emulator's own choice (an in-circuit emulator's pod part).
    def __init__(self, program, work, *faults, cpu=CPU):
        self.log = os.path.join(work, "emu.log")
        if os.path.exists(self.log):
            os.remove(self.log)
        chosen = ["--cpu", cpu] if cpu else []
        self.p = subprocess.Popen([program, "--log", self.log] + chosen + list(faults), stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, cwd=work, env=environment(work), text=True)
        line = self.p.stdout.readline()
        if not line.startswith("port "):
            self.stop()
            fail("ksx-probe-emu did not start: %r" % line)
        self.port = int(line.split()[1])

    def log_text(self):
        with open(self.log) as f:
            return f.read()

    def stop(self):
        if self.p.poll() is None:
            self.p.kill()
        self.p.wait()


def probe_config(work, emulator):
    return write_config(work, "probe.ksx", ["NODE=127.0.0.1", "PORT=%d" % emulator.port, "PACKLEN=1024"])


def compare(want, got, what):
    if want != got:
        fail("%s differs from the SIM back-end\n--- SIM\n%s\n--- %s\n%s" % (what, "\n".join(want), what,
                                                                           "\n".join(got)))


def lost_probe(binary, emu_program, work):
    emulator = Emulator(emu_program, work)
    config = probe_config(work, emulator)
    p = subprocess.Popen([binary, "-c", config], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, cwd=work, env=environment(work), text=True)
    try:
        p.stdin.write("SYStem.CPU " + CPU + "\nSYStem.Up\nData.LOAD.Elf first.elf\nPRINT \"loaded\"\n")
        p.stdin.flush()
        seen = []
        while True:
            line = p.stdout.readline()
            if not line:
                fail("kestrel-headless ended before the load:\n" + "".join(seen))
            seen.append(line)
            if line.strip() == "loaded":
                break
        emulator.stop()
        started = time.monotonic()
        out, _ = p.communicate(input="Register.Set PC 0x10000\nStep\nPRINT \"up \" SYStem.Up()\n", timeout=120)
    except subprocess.TimeoutExpired:
        p.kill()
        fail("kestrel-headless hangs after the probe went away")
    finally:
        emulator.stop()
    took = time.monotonic() - started
    lines = out.splitlines()
    if not any("Communication with KESTREL failed" in l for l in lines):
        fail("the lost probe is not reported:\n" + out)
    if "up FALSE()" not in [l.strip() for l in lines] and "up FALSE" not in [l.strip() for l in lines]:
        fail("the system is not Down after the probe went away:\n" + out)
    return took


def link_diagnostics(binary, emu_program, work):
    """IFCONFIG shows the retries of a lossy link; IFTEST /LATENCY measures."""
    emulator = Emulator(emu_program, work, "--drop", "0.1", "--seed", "3")
    try:
        p = subprocess.run([binary, "-c", probe_config(work, emulator)],
                           input="SYStem.Up\nData.LOAD.Elf first.elf\nIFCONFIG\n@dump\nIFTEST /LATENCY\nPROfile RETRY\n@dump\n", cwd=work,
                           env=environment(work), capture_output=True, text=True, timeout=300)
    finally:
        emulator.stop()
    # Each label or row button of the IFCONFIG panel, and the text after it.
    controls = re.findall(r'^  control \d+ \d+ "([^"]*)"(?: \[state \d+(?: "([^"]*)")?\])?$', p.stdout, re.M)
    rows = {}
    for (label, _), (_, text) in zip(controls, controls[1:]):
        if label.strip() in ("retries", "resyncs", "send packets", "configuration:"):
            rows.setdefault(label.strip(), text)
    if not rows.get("retries", "0").isdigit() or int(rows.get("retries", "0")) == 0:
        fail("IFCONFIG shows no retries over a lossy link:\n" + p.stdout)
    if rows.get("configuration:") != "100BT" or int(rows.get("send packets", "0")) == 0:
        fail("IFCONFIG does not show the probe's link:\n" + p.stdout)
    if not re.search(r"^latency: \d+usec$", p.stdout, re.M):
        fail("IFTEST /LATENCY gave no latency:\n" + p.stdout)
    if not re.search(r"^  \|RETRY  total: \d+  scale: \d+", p.stdout, re.M):
        fail("PROfile RETRY shows no counter window:\n" + p.stdout)


def profile_columns(binary, emu_program, work):
    """PROfile SEND, sampled once a second while the main loop's driver
    requests go on, draws its samples as columns of graphic cells."""
    emulator = Emulator(emu_program, work)
    try:
        p = subprocess.run([binary, "-c", probe_config(work, emulator)],
                           input="SYStem.Up\nPROfile SEND\n@wait 1200ms\n@wait 1200ms\n@wait 300ms\n@dump\n",
                           cwd=work, env=environment(work), capture_output=True, text=True, timeout=300)
    finally:
        emulator.stop()
    windows = re.split(r"^window \d+ ", p.stdout, flags=re.M)
    send = [w for w in windows if re.search(r"^  \|SEND  total: [1-9]\d*  scale: \d+", w, re.M)]
    if not send or not re.search(r"^  graphic \d+,\d+ [0-9a-f]+$", send[-1], re.M):
        fail("PROfile SEND draws no columns:\n" + p.stdout)


def warp_reception(binary, emu_program, work):
    """IFTEST /WARP over the stream the probe sends; none with NOWARP."""
    session = "SYStem.Up\nAnalyzer.OFF\nIFTEST /WARP\n"
    for qxi, want in (([], True), (["NOWARP"], False)):
        emulator = Emulator(emu_program, work, "--reorder", "0.2", "--seed", "5")
        try:
            config = write_config(work, "warp.ksx", ["NODE=127.0.0.1", "PORT=%d" % emulator.port,
                                                     "PACKLEN=1024"] + qxi)
            p = subprocess.run([binary, "-c", config], input=session, cwd=work, env=environment(work),
                               capture_output=True, text=True, timeout=300)
            log = emulator.log_text()
        finally:
            emulator.stop()
        result = re.search(r"^warp 16: (\d+)KByte/sec, *$", p.stdout, re.M)
        if want and (not result or int(result.group(1)) == 0 or "warp stream 16 blocks" not in log):
            fail("IFTEST /WARP received no stream:\n" + p.stdout + log[-2000:])
        if not want and ("warp" in p.stdout.replace("IFTEST /WARP", "") or "warp stream" in log):
            fail("with NOWARP IFTEST /WARP still streams:\n" + p.stdout)


def main():
    binary, emu_program = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        built = subprocess.run([sys.executable, os.path.join(HERE, "programs", "build.py"), work, "first"],
                               capture_output=True, text=True)
        if built.returncode == 77:
            print("SKIP the PowerPC cross compilers are missing")
            return 77
        if built.returncode != 0:
            fail("build.py: " + built.stdout + built.stderr)
        want = run_session(binary, work, write_config(work, "sim.ksx", ["SIM"]))
        if not any(l.startswith("y = ") for l in want):
            fail("the SIM session did not read the variable:\n" + "\n".join(want))

        emulator = Emulator(emu_program, work)
        try:
            got = run_session(binary, work, probe_config(work, emulator))
        finally:
            emulator.stop()
        compare(want, got, "the session over the Ethernet link")

        emulator = Emulator(emu_program, work, "--drop", "0.1", "--dup", "0.1", "--reorder", "0.1", "--corrupt",
                            "0.02", "--seed", "7")
        try:
            got = run_session(binary, work, probe_config(work, emulator))
        finally:
            emulator.stop()
        compare(want, got, "the session over a lossy link")
        link_diagnostics(binary, emu_program, work)
        profile_columns(binary, emu_program, work)
        warp_reception(binary, emu_program, work)

        usb = os.path.join(work, "usb.sock")
        emulator = Emulator(emu_program, work, "--usb", usb)
        try:
            got = run_session(binary, work, write_config(work, "usb.ksx", ["USB"]), KSX_USB_PROBE=usb)
        finally:
            emulator.stop()
        compare(want, got, "the session over the USB link")

        lost_probe(binary, emu_program, work)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
