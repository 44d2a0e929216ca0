#!/usr/bin/env python3
"""Data.LOAD's download rate over the emulated Ethernet probe link beside
the SIM back-end's, in one run.

Writes a binary image of --kb KByte (random bytes, fixed seed) and loads it
with Data.LOAD.Binary into the target at 0x100000: once with the QXI=
section naming SIM (the simulator in the same process), once through the
Ethernet link to ksx-probe-emu on 127.0.0.1 (its debug module served by the
same simulator). The image is loaded --loads times in one session; the
time is the best of --repeat runs less that of the same session without
the loads; prints KByte/s for both and their
ratio. A third run loads through the high-speed load channel to the same
emulated probe (Data.LOAD.Binary ... /HIPERLOAD 127.0.0.1), whose records
go beside the link, and prints its rate beside the plain link's. Build with optimisation (no sanitizers) for meaningful numbers.

usage: probe_download.py --headless PATH --probe-emu PATH [--kb 1024] [--loads 8] [--repeat 3]
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SHARE = os.path.normpath(os.path.join(HERE, "..", "share"))


def config(work, name, lines):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write("SCREEN=HEADLESS\n\nOS=\nID=ksx\n\nQXI=\n" + "\n".join(lines) + "\n")
    return path


def timed(headless, work, cfg, loads, options=""):
    script = "SYStem.Up\n" + ("Data.LOAD.Binary image.bin 0x100000%s\n" % options) * loads + "PRINT \"end\"\n"
    env = dict(os.environ, KSXSYS=SHARE, KSXTMP=os.path.join(work, "tmp"))
    for k in ("KSXCONFIG", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(k, None)
    started = time.monotonic()
    p = subprocess.run([headless, "-c", cfg], input=script, cwd=work, env=env, capture_output=True, text=True,
                       timeout=600)
    took = time.monotonic() - started
    if p.returncode != 0 or "end" not in p.stdout.split():
        sys.exit("kestrel-headless failed: %s%s" % (p.stdout, p.stderr[-2000:]))
    if any(l.startswith(("error", "LINK ERROR")) for l in p.stdout.splitlines()):
        sys.exit("the load failed:\n" + p.stdout)
    return took


def rate(headless, work, cfg, kb, loads, repeat, options=""):
    base = min(timed(headless, work, cfg, 0) for _ in range(repeat))
    full = min(timed(headless, work, cfg, loads, options) for _ in range(repeat))
    return kb * loads / max(full - base, 1e-3)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--headless", required=True)
    ap.add_argument("--probe-emu", required=True)
    ap.add_argument("--kb", type=int, default=1024)
    ap.add_argument("--loads", type=int, default=8)
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as work:
        os.mkdir(os.path.join(work, "tmp"), 0o700)
        rnd = random.Random(1)
        with open(os.path.join(work, "image.bin"), "wb") as f:
            f.write(bytes(rnd.getrandbits(8) for _ in range(a.kb * 1024)))
        sim = rate(a.headless, work, config(work, "sim.ksx", ["SIM"]), a.kb, a.loads, a.repeat)
        emu = subprocess.Popen([a.probe_emu], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            port = int(emu.stdout.readline().split()[1])
            eth_config = config(work, "eth.ksx", ["NODE=127.0.0.1", "PORT=%d" % port])
            eth = rate(a.headless, work, eth_config, a.kb, a.loads, a.repeat)
            hiper = rate(a.headless, work, eth_config, a.kb, a.loads, a.repeat, " /HIPERLOAD 127.0.0.1")
        finally:
            emu.kill()
            emu.wait()
    print("Data.LOAD.Binary of %d KByte, %d times" % (a.kb, a.loads))
    print("  SIM back-end:            %10.0f KByte/s" % sim)
    print("  Ethernet link (emulated): %9.0f KByte/s" % eth)
    print("  ratio link/SIM:          %10.3f" % (eth / sim))
    print("  HIPERLOAD channel:       %10.0f KByte/s" % hiper)
    print("  ratio HIPERLOAD/link:    %10.3f" % (hiper / eth))
    return 0


if __name__ == "__main__":
    sys.exit(main())
