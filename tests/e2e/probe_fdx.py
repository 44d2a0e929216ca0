#!/usr/bin/env python3
"""FDX through a probe controller, against ksx-probe-emu:

  probe_fdx.py KESTREL_HEADLESS PROBE_EMU

A host with a probe controller hands its FDX channels to the probe: it
opens each one there (the probe's log names them), and one exchange now
and then trades the records of all of them, while the probe services the
target buffers itself. The target program (tests/trace/programs/fdx_echo.c)
returns every record of its in-channel on its out-channel and sends a trace
record for each: a file read into the in-channel in records of 300 bytes
comes back whole in the file written from the out-channel, and the FDX
trace lists the four records. The same through the debug data channel
(FDX.METHOD DCC3) with the echo program of tests/e2e/programs/fdx_dcc.s.
Skipped (77) without powerpc-linux-gnu-gcc."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import probe_link as pl  # noqa: E402

SOURCE = os.path.normpath(os.path.join(HERE, "..", "trace", "programs", "fdx_echo.c"))
GCC = "powerpc-linux-gnu-gcc"


def run(binary, work, config, script):
    p = subprocess.run([binary, "--keys", "-c", config], input="\n".join(script) + "\n", cwd=work,
                       env=pl.environment(work), capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        pl.fail("kestrel-headless: status %d\n%s%s" % (p.returncode, p.stdout, p.stderr[-2000:]))
    return p.stdout


def with_emulator(emu_program, work, script, binary, running):
    with open(os.path.join(work, "run.cmm"), "w") as f:
        f.write("\n".join(running) + "\nENDDO\n")
    if os.path.exists(os.path.join(work, "emu.log")):
        os.remove(os.path.join(work, "emu.log"))
    emulator = pl.Emulator(emu_program, work, "--controller", "37:1")
    try:
        out = run(binary, work, pl.probe_config(work, emulator), script)
    finally:
        emulator.stop()
    with open(emulator.log) as f:
        return out, f.read()


def buffers(binary, emu_program, work):
    data = bytes((i * 13 + i // 256) & 0xFF for i in range(1200))
    with open(os.path.join(work, "in.bin"), "wb") as f:
        f.write(data)
    script = [
        "SYStem.CPU " + pl.CPU,
        "SYStem.Up",
        "Data.LOAD.Elf fdx.elf",
        "FDX.OutChannel fdx_out",
        "FDX.InChannel fdx_in",
        "FDX.TraceChannel fdx_trace",
        "FDX.SIZE 100.",
        "FDX.WRITE fdx_out out.bin",
        "FDX.READ fdx_in in.bin 300.",
        "FDX.Arm",
        "Register.Set PC _start",
        "DO run.cmm",
        "FDX.CLOSE",
        "PRINT \"records\" \" \" FDX.RECORDS()",
        "WinPOS 0. 0. 100. 10.",
        "FDX.List",
        "@dump",
    ]
    out, log = with_emulator(emu_program, work, script, binary,
                             ["Go", "WAIT FDX.RECORDS()>=4. 30s", "Break"])
    for want in (r"^fdx open 0 out 0x[0-9A-F]+ data 480 buffer \d+$", r"^fdx open 1 in 0x[0-9A-F]+ data 480 ",
                 r"^fdx open 2 out ", r"^fdx exchange: [1-9]\d* records in, ", r"records in, [1-9]\d* records out$"):
        if not re.search(want, log, re.M):
            pl.fail("the probe's log has no line %r:\n%s" % (want, log[-3000:]))
    with open(os.path.join(work, "out.bin"), "rb") as f:
        got = f.read()
    if got != data:
        pl.fail("the out-channel's file differs (%d of %d bytes):\n%s" % (len(got), len(data), out[-3000:]))
    m = re.search(r"^records (\S+)$", out, re.M)
    if not m or int(m.group(1).rstrip("."), 0) != 4:
        pl.fail("the FDX trace did not record the four records:\n" + out[-3000:])
    for address in ("12340000", "12340003"):
        if address not in out:
            pl.fail("the FDX trace list lacks %s:\n%s" % (address, out[-3000:]))


def debug_channel(binary, emu_program, work):
    shutil.copy(os.path.join(work, "fdx_dcc.elf"), os.path.join(work, "dcc.elf"))
    script = [
        "SYStem.CPU " + pl.CPU,
        "SYStem.Up",
        "Data.LOAD.Elf dcc.elf",
        "FDX.METHOD DCC3",
        "FDX.OutChannel",
        "FDX.InChannel",
        "Register.Set PC _start",
        "DO run.cmm",
    ]
    running = ["Go", "FDX.Out \"abc\"", "WAIT 500ms", "PRINT \"got [\" FDX.INSTRING(0) \"]\"",
               "WAIT 200ms", "PRINT \"got [\" FDX.INSTRING(0) \"]\"", "Break"]
    out, log = with_emulator(emu_program, work, script, binary, running)
    if not re.search(r"^fdx open 0 out 0x0 data 0 ", log, re.M) or not re.search(r"^fdx open 1 in ", log, re.M):
        pl.fail("the probe did not open the debug-channel channels:\n" + log[-3000:])
    if "got [hello]\ngot [abc]\n" not in out:
        pl.fail("the records did not come back over the probe's debug data channel:\n" + out[-3000:] + log[-2000:])


def main():
    binary, emu_program = sys.argv[1], sys.argv[2]
    if shutil.which(GCC) is None:
        print("skipped: %s not installed" % GCC)
        return 77
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([GCC, "-nostdlib", "-static", "-ffreestanding", "-g", "-O1", "-Wl,--build-id=none", "-o",
                        os.path.join(work, "fdx.elf"), SOURCE], check=True)
        subprocess.run([sys.executable, os.path.join(HERE, "programs", "build.py"), work, "fdx_dcc"], check=True,
                       stdout=subprocess.DEVNULL)
        buffers(binary, emu_program, work)
        debug_channel(binary, emu_program, work)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
