#!/usr/bin/env python3
"""The probe's module bus and firmware store over the probe link:
kestrel-headless with a QXI= section naming ksx-probe-emu's Ethernet link
(and then its USB link) reads and writes every cycle kind of the probe's
units, saves and replays bus accesses, finds a stuck bit planted in the
emulator, and updates the probe's firmware in pieces over the link: the
emulator's log names each image it took whole; a 1,000-byte image is
refused before anything is sent, and a link that drops mid-write fails the
update while the previous firmware stays. The module slots' analyser
memory (FD, FR, FT, FB) goes through the debugger's request path: the
emulator's debug module logs each of its requests with the slot.

  probe_bus.py KESTREL_HEADLESS PROBE_EMU"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SHARE = os.path.normpath(os.path.join(HERE, "..", "..", "share"))

KINDS = ["FI", "FM", "FC", "PB", "PA", "PS", "SX", "FD", "FR", "FT", "FB", "TR"]

SESSION = []
for n, kind in enumerate(KINDS):
    SESSION += ["BUSSET %s:0x40 0x%02X" % (kind, 0x21 + n), "BUSGET %s:0x40" % kind]
SESSION += [
    # The configuration memory takes writes in the hidden diagnostic mode
    # only.
    "BUSSET EE:0x10 0x55",
    "BUSGET EE:0x10",
    "DIAG 0x4B535844 0x49414700 0x2F4B4553 0x5452454C",
    "BUSSET EE:0x10 0x55",
    "BUSGET EE:0x10",
    "DIAG 0x4B535844",
    "BUSSET FD:0x100--0x10F 0x12 0x34",
    "BUSSAVE fd.bin FD:0x100--0x107",
    "OS.Area od -An -tx1 fd.bin",
    # A recorded list of accesses, replayed.
    "BUSBEGIN",
    "BUSSET FR:0x20 0xAB",
    "BUSGET FR:0x20--0x21",
    "BUSSET FR:0x21 0xCD",
    "BUSGET FR:0x20--0x21",
    "BUSREPEAT 2",
    "PRINT BUS_DATA(1,0)",
    "PRINT BUS_DATA(3,1)",
    "BUSEND",
    "BUSTEST FM:0--0xFF /REPEAT 5",
    "BUSTEST FI:0--0xFF",
    "OS.Hidden head -c 49152 /dev/zero > fw48.bin",
    "OS.Hidden head -c 65536 /dev/zero > fw64.bin",
    "OS.Hidden head -c 1000 /dev/zero > fw1k.bin",
    "FLASHPROG 1 0 fw48.bin",
    "FLASHPROG 1 0 fw1k.bin",
    "FLASHPROG 1 0 fw64.bin",
    "QUIT",
]

# Lines the session must show, in this order, among the others.
WANT = ["%02X" % (0x21 + n) for n in range(len(KINDS))] + [
    "00",
    "55",
    " 12 34 12 34 12 34 12 34",
    "0xAB",
    "0xCD",
    "fail 24/20 at FM:000000021",
    "test passed.",
    "Filesize Failed",
]


def environment(work, **extra):
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp, 0o700, exist_ok=True)
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=tmp)
    for k in ("KSXCONFIG", "DISPLAY", "WAYLAND_DISPLAY", "KSX_DEBUG_PROBE", "KSX_USB_PROBE"):
        env.pop(k, None)
    env.update(extra)
    return env


def fail(text):
    print("FAIL " + text)
    sys.exit(1)


class Emulator:
    def __init__(self, program, work, *options):
        self.log = os.path.join(work, "emu.log")
        if os.path.exists(self.log):
            os.remove(self.log)
        self.p = subprocess.Popen([program, "--log", self.log] + list(options), stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, cwd=work, env=environment(work), text=True)
        line = self.p.stdout.readline()
        if not line.startswith("port "):
            self.stop()
            fail("ksx-probe-emu did not start: %r" % line)
        self.port = int(line.split()[1])

    def stop(self):
        if self.p.poll() is None:
            self.p.kill()
        self.p.wait()

    def firmware(self):
        return [l.strip() for l in open(self.log) if l.startswith("firmware ")]

    def analyser(self):
        return [l.strip() for l in open(self.log) if l.startswith("analyser memory ")]


def run(binary, work, qxi, **extra):
    config = os.path.join(work, "probe.ksx")
    with open(config, "w") as f:
        f.write("SCREEN=HEADLESS\n\nOS=\nID=ksx\n\nQXI=\n" + "\n".join(qxi) + "\n")
    p = subprocess.run([binary, "-c", config], input="\n".join(SESSION) + "\n", cwd=work,
                       env=environment(work, **extra), capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        fail("kestrel-headless: status %d\n%s%s" % (p.returncode, p.stdout, p.stderr[-2000:]))
    return [l for l in p.stdout.splitlines() if l.strip()]


def in_order(want, got):
    at = 0
    for line in got:
        if at < len(want) and line == want[at]:
            at += 1
    return at == len(want)


def check(what, got, reference, firmware, want_firmware):
    if got != reference:
        fail("%s: the session differs from the one with the probe emulated in the program\n--- there\n%s\n--- %s\n%s"
             % (what, "\n".join(reference), what, "\n".join(got)))
    if not in_order(WANT, got):
        fail("%s: expected these lines in order\n%s\n--- got\n%s" % (what, "\n".join(WANT), "\n".join(got)))
    if firmware != want_firmware:
        fail("%s: the probe took the firmware %r, expected %r" % (what, firmware, want_firmware))


def main():
    binary, emu_program = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        usb = os.path.join(work, "usb.sock")
        cases = [
            ("the Ethernet link", ["--bus-faults", "stuck=FM:0x21:0x04"], None, ["firmware 49152 bytes",
                                                                                "firmware 65536 bytes"]),
            ("the USB link", ["--usb", usb, "--bus-faults", "stuck=FM:0x21:0x04"], usb,
             ["firmware 49152 bytes", "firmware 65536 bytes"]),
            # The sixth piece is lost: the second image fails, the first stays.
            ("a link that drops", ["--bus-faults", "stuck=FM:0x21:0x04,drop=6"], None, ["firmware 49152 bytes"]),
        ]
        # The same session against the probe emulated inside the program
        # (KSX_DEBUG_PROBE) with the same planted faults.
        reference = {drop: run(binary, work, ["SIM"], KSX_DEBUG_PROBE="eth,stuck=FM:0x21:0x04" + drop)
                     for drop in ("", ",drop=6")}
        for what, options, usb_path, want_firmware in cases:
            emulator = Emulator(emu_program, work, *options)
            try:
                if usb_path:
                    got = run(binary, work, ["USB"], KSX_USB_PROBE=usb_path)
                else:
                    got = run(binary, work, ["NODE=127.0.0.1", "PORT=%d" % emulator.port, "PACKLEN=1024"])
            finally:
                emulator.stop()
            drop = ",drop=6" if "drop=6" in options[-1] else ""
            check(what, got, reference[drop], emulator.firmware(), want_firmware)
            # The first accesses of the session: each slot written and read
            # back at 0x40, one byte, through the debug module.
            want = []
            for slot in range(4):
                want += ["analyser memory write slot %d 0x40 1 result 1" % slot,
                         "analyser memory read slot %d 0x40 1 result 1" % slot]
            if emulator.analyser()[:8] != want:
                fail("%s: the analyser memory's requests were\n%s" % (what, "\n".join(emulator.analyser())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
