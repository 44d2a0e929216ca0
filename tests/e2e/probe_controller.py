#!/usr/bin/env python3
"""The probe controller and the high-speed load channel end to end, against
ksx-probe-emu:

  probe_controller.py KESTREL_HEADLESS PROBE_EMU

1. A probe whose controller sits at module position 1: start-up identifies
   the cable through the boot loader, boots the firmware image from the
   system directory (RAM test, hand-shake, download, verification, start,
   self-test), and the session of probe_link.py, now sent through the
   controller, gives the SIM back-end's answers. The emulator's log shows
   the firmware it took.
2. The same with the controller at position 0 (it boots from flash).
3. CORESCC writes the core-dump file: its header, the controller's memory,
   the request ring and the dump the controller offered. On SIM there is
   no controller to dump.
4. Data.LOAD.Elf /HIPERLOAD sends the program through the high-speed load
   channel: the session gives the SIM back-end's answers, also when 10 % of
   the datagrams are lost; a channel that never acknowledges ends the load
   with its warning.
5. An MPC7450's program that switches its L2 off changes the L2
   configuration word of the register block, and the cache views follow.

Exit status 77 (skipped) where the cross compilers are missing."""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import probe_link as pl  # noqa: E402

DUMP_SIZE = 65536
HIPER = "Data.LOAD.Elf first.elf /HIPERLOAD 127.0.0.1"


def run(binary, work, config, script, keys=False):
    args = [binary] + (["--keys"] if keys else []) + ["-c", config]
    p = subprocess.run(args, input="\n".join(script) + "\n", cwd=work, env=pl.environment(work),
                       capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        pl.fail("kestrel-headless: status %d\n%s%s" % (p.returncode, p.stdout, p.stderr[-2000:]))
    return p.stdout


def session(binary, work, config, load=None):
    script = [load if (load and l.startswith("Data.LOAD")) else l for l in pl.SESSION]
    return pl.screen_lines(run(binary, work, config, script))


def log_text(emulator):
    with open(emulator.log) as f:
        return f.read()


def booted(binary, emu_program, work, want, position):
    if os.path.exists(os.path.join(work, "emu.log")):
        os.remove(os.path.join(work, "emu.log"))
    emulator = pl.Emulator(emu_program, work, "--controller", "37:%d" % position)
    try:
        got = session(binary, work, pl.probe_config(work, emulator))
    finally:
        emulator.stop()
    pl.compare(want, got, "the session through the controller at position %d" % position)
    log = log_text(emulator)
    # The image's code section: 10,000 + 6,000 + 300 bytes.
    if not re.search(r"^controller firmware started: 16300 bytes", log, re.M):
        pl.fail("the emulated controller took no firmware (position %d):\n%s" % (position, log[-3000:]))
    # The target requests went through the controller (function 18).
    if not re.search(r"^request mode \d function 18 .* code 10$", log, re.M):
        pl.fail("no memory read went through the controller:\n" + log[-3000:])


def core_dump(binary, emu_program, work):
    path = os.path.join(work, "fcccore.dmp")
    emulator = pl.Emulator(emu_program, work, "--controller", "37:1", "--core-dump", str(DUMP_SIZE))
    try:
        run(binary, work, pl.probe_config(work, emulator), ["SYStem.Up", "CORESCC", "PRINT \"done\""])
    finally:
        emulator.stop()
    if not os.path.exists(path):
        pl.fail("CORESCC wrote no core-dump file")
    with open(path, "rb") as f:
        data = f.read()
    want_size = 256 + 32 * 4096 + 99408 + DUMP_SIZE
    if len(data) != want_size:
        pl.fail("the core-dump file has %d bytes, not %d" % (len(data), want_size))
    field = lambda at, n: data[at:at + n].split(b"\0")[0]
    if data[:13] != b"fcc coredump\0" or data[15] != 16 or field(16, 16) != b"ksx" or field(64, 16) != b"fccppc.fw":
        pl.fail("the core-dump header is wrong: %r" % data[:128])
    if data[114] != 1:
        pl.fail("the core-dump header does not mark the packet link")
    # The controller's memory: the cable's identification at 0x4000.
    if data[256 + 0x4000:256 + 0x4004] != bytes([0x00, 0x05, 0x21, 0x42]):
        pl.fail("the controller's memory is not in the dump")
    # The controller's own dump: its bytes are (address >> 4).
    tail = data[-DUMP_SIZE:]
    if tail[:32] != bytes(((0x8800000 + i) >> 4) & 0xFF for i in range(32)):
        pl.fail("the controller's offered dump is not at the end of the file")
    if "dump taken" not in log_text(emulator):
        pl.fail("the host did not take the controller's dump")
    os.remove(path)

    out = run(binary, work, pl.write_config(work, "sim.ksx", ["SIM"]), ["CORESCC"], keys=True)
    if "#emu_errnotdef" not in out or os.path.exists(path):
        pl.fail("CORESCC on SIM does not refuse:\n" + out)


def hiperload(binary, emu_program, work, want):
    for faults, what in (((), "the HIPERLOAD session"),
                         (("--drop", "0.1", "--seed", "11"), "the HIPERLOAD session over a lossy link")):
        if os.path.exists(os.path.join(work, "emu.log")):
            os.remove(os.path.join(work, "emu.log"))
        emulator = pl.Emulator(emu_program, work, *faults)
        try:
            got = session(binary, work, pl.probe_config(work, emulator), HIPER)
        finally:
            emulator.stop()
        pl.compare(want, got, what)
        if not re.search(r"^hiper \d+ records from \d+$", log_text(emulator), re.M):
            pl.fail("no record came through the channel (%s)" % what)

    emulator = pl.Emulator(emu_program, work, "--hiper-mute")
    try:
        out = run(binary, work, pl.probe_config(work, emulator), ["SYStem.CPU " + pl.CPU, "SYStem.Up", HIPER,
                                                                  "PRINT \"end\""], keys=True)
    finally:
        emulator.stop()
    if "#emu_hiperfail" not in out:
        pl.fail("an unanswering channel does not fail the load:\n" + out)


# An MPC7450 through the controller: the program turns its L2 off (li r3,0;
# mtspr L2CR,r3) after a load filled a line of it. The register block read
# at each stop carries L2CR as the L2 configuration word, and its change
# reconfigures the cache views: the L2CACHE column shows the line's way
# while L2CR enables the cache and no L2 once the program switched it off.
L2_SESSION = [
    "SYStem.CPU 7450",
    "SYStem.Up",
    "Data.Set SPR:1008. %Long 0x4000",
    "Data.Set SPR:1017. %Long 0x80000000",
    "Data.Set D:0x1000 %Long 0x80640000 0x38600000 0x7C79FBA6 0x48000000",
    "Data.Set D:0x2000 %Long 0x11223344",
    "Register.Set PC 0x1000",
    "Register.Set R4 0x2000",
    "Step",
    "WINPOS 0. 0. 160. 2.",
    "Data.dump D:0x2000--0x200F /L2CACHE",
    "@wait 100ms",
    "@dump",
    "Step",
    "Step",
    "PRINT %Hex Data.Long(SPR:1017.)",
    "@wait 100ms",
    "@dump",
]


def l2_configuration(binary, emu_program, work):
    emulator = pl.Emulator(emu_program, work, "--controller", "37:1", cpu="7450")
    try:
        text = run(binary, work, pl.probe_config(work, emulator), L2_SESSION)
    finally:
        emulator.stop()
    rows = [l for l in text.splitlines() if "L2:00002000" in l]
    if len(rows) != 2 or "way 00  L2:00002000 . 11223344" not in rows[0] or \
            " not IC/DC  L2:00002000 . 11223344" not in rows[1] or "\n0x0\n" not in text:
        pl.fail("the L2 cache view did not follow L2CR through the controller:\n" + text[-3000:])


def main():
    binary, emu_program = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        built = subprocess.run([sys.executable, os.path.join(HERE, "programs", "build.py"), work, "first"],
                               capture_output=True, text=True)
        if built.returncode == 77:
            print("SKIP the PowerPC cross compilers are missing")
            return 77
        if built.returncode != 0:
            pl.fail("build.py: " + built.stdout + built.stderr)
        want = pl.run_session(binary, work, pl.write_config(work, "sim.ksx", ["SIM"]))
        if not any(l.startswith("y = ") for l in want):
            pl.fail("the SIM session did not read the variable:\n" + "\n".join(want))
        booted(binary, emu_program, work, want, 1)
        booted(binary, emu_program, work, want, 0)
        core_dump(binary, emu_program, work)
        hiperload(binary, emu_program, work, want)
        l2_configuration(binary, emu_program, work)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
