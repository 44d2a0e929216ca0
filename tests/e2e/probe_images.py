#!/usr/bin/env python3
"""The probe's logic images over the probe link: kestrel-headless with a
QXI= section naming ksx-probe-emu's Ethernet link. The emulator's log names
every logic image it took whole and each piece on the way.

1. At start-up the debug cable gets the boot-time image of its probe kind;
   SYStem.CPU then chooses the image of the CPU's class and the next
   SYStem.Up sends it; a second SYStem.Up sends nothing.
2. SYStem.PLOAD of a 10,000-byte Intel-hex image goes out in pieces of
   4,096, 4,096 and 1,808 bytes and an empty piece at 10,000; the same file
   again goes out again; afterwards SYStem.Up sends no image.
3. A lower-case digit is refused ("illegal file"), a wrong checksum warns
   and the image still goes, a type-4 record 0001 moves the data 65,536
   bytes up; SYStem.ALOAD sends its image to the trace module.
4. On the SIM back-end there is no probe to take the image.
5. MAP.RAMSIZE() is 0 on a debug cable (no emulator map).

  probe_images.py KESTREL_HEADLESS PROBE_EMU"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SHARE = os.path.normpath(os.path.join(HERE, "..", "..", "share"))


def fail(text):
    print("FAIL " + text)
    sys.exit(1)


def environment(work):
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp, 0o700, exist_ok=True)
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=tmp)
    for k in ("KSXCONFIG", "DISPLAY", "WAYLAND_DISPLAY", "KSX_DEBUG_PROBE", "KSX_USB_PROBE"):
        env.pop(k, None)
    return env


def record(address, kind, data):
    b = [len(data), address >> 8, address & 255, kind] + list(data)
    return ":" + "".join("%02X" % x for x in b) + "%02X" % (-sum(b) & 255)


def write(work, name, lines, pad=0):
    # A blank starts a comment: the padding makes the file (and so the
    # reader's buffer of half its size) large enough.
    with open(os.path.join(work, name), "w") as f:
        f.write("\n".join(lines) + "\n")
        if pad:
            f.write(" " + "." * pad + "\n")


def hex_files(work):
    data = bytes((i * 7) & 255 for i in range(10000))
    write(work, "img10k.hex", [record(a, 0, data[a:a + 32]) for a in range(0, 10000, 32)] + [record(0, 1, b"")])
    write(work, "lower.hex", [record(0, 0, b"\x01\x02\x03\x04").replace("F2", "f2")], pad=16)
    wrong = record(0, 0, b"\x01\x02\x03\x04")
    write(work, "wrong.hex", [wrong[:-2] + "%02X" % ((int(wrong[-2:], 16) + 1) & 255)], pad=16)
    write(work, "ext.hex", [record(0, 4, b"\x00\x01"), record(0, 0, bytes(range(16)))], pad=2 * 65552)


def kestrel(binary, work, qxi, session):
    config = os.path.join(work, "probe.ksx")
    with open(config, "w") as f:
        f.write("SCREEN=HEADLESS\n\nOS=\nID=ksx\n\nQXI=\n" + "\n".join(qxi) + "\n")
    p = subprocess.run([binary, "-c", config], input="\n".join(session) + "\nQUIT\n", cwd=work,
                       env=environment(work), capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        fail("kestrel-headless: status %d\n%s%s" % (p.returncode, p.stdout, p.stderr[-2000:]))
    return [l for l in p.stdout.splitlines() if l.strip()]


SESSION = [
    "SYStem.CPU 505",
    "SYStem.Up",
    "SYStem.Up",
    "SYStem.PLOAD img10k.hex",
    "SYStem.PLOAD img10k.hex",
    "SYStem.Up",
    "SYStem.PLOAD lower.hex",
    "SYStem.PLOAD wrong.hex",
    "SYStem.PLOAD ext.hex",
    "SYStem.ALOAD img10k.hex",
    'PRINT "ramsize=" MAP.RAMSIZE()',
]

# The images the probe took, in order.
WANT_IMAGES = [
    "logic image 5120 bytes",   # the boot-time image
    "logic image 5120 bytes",   # the MPC505 class's image
    "logic image 10000 bytes",
    "logic image 10000 bytes",
    "logic image 4 bytes",
    "logic image 65552 bytes",
    "analyser logic 10000 bytes",
]
WANT_PIECES = ["logic image piece 0 4096", "logic image piece 4096 4096", "logic image piece 8192 1808",
               "logic image piece 10000 0"]


def main():
    binary, emu_program = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory() as work:
        hex_files(work)
        log = os.path.join(work, "emu.log")
        emu = subprocess.Popen([emu_program, "--log", log], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               cwd=work, env=environment(work), text=True)
        try:
            line = emu.stdout.readline()
            if not line.startswith("port "):
                fail("ksx-probe-emu did not start: %r" % line)
            got = kestrel(binary, work, ["NODE=127.0.0.1", "PORT=" + line.split()[1], "PACKLEN=1024"], SESSION)
        finally:
            emu.kill()
            emu.wait()
        taken = [l.strip() for l in open(log) if l.startswith(("logic image", "analyser logic")) and "piece" not in l]
        if taken != WANT_IMAGES:
            fail("the probe took\n%s\nexpected\n%s" % ("\n".join(taken), "\n".join(WANT_IMAGES)))
        pieces = [l.strip() for l in open(log) if l.startswith("logic image piece")]
        if pieces[6:10] != WANT_PIECES or pieces[10:14] != WANT_PIECES:
            fail("the pieces of the 10,000-byte image:\n%s" % "\n".join(pieces))
        # A debug cable has no emulator map: MAP.RAMSIZE() is 0.
        for want in ("illegal file", "Warning: wrong checksum", "ramsize=0"):
            if want not in got:
                fail("the session did not show %r:\n%s" % (want, "\n".join(got)))
        sim = kestrel(binary, work, ["SIM"], ["SYStem.PLOAD img10k.hex", "SYStem.PLOAD lower.hex"])
        if sim[-2:] != ["no probe to take the logic image", "illegal file"]:
            fail("on the SIM back-end:\n%s" % "\n".join(sim))
    return 0


if __name__ == "__main__":
    sys.exit(main())
