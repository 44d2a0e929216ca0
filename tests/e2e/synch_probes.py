#!/usr/bin/env python3
"""SYnch with the probes releasing the go together: two kestrel-headless
instances, each with its own ksx-probe-emu on the Ethernet probe link (a
debug cable), joined by InterCom on free UDP ports of 127.0.0.1; the two
emulators share a synchronisation line (--sync-peer).
- the master's Go goes to the slave as a hardware-synchronised go; the
  slave acknowledges with its module's status, waits for the master's X,
  and both probes hold their go until the master's probe takes the status
  list (the slave's entry, then the master's own) and releases both: both
  targets run;
- both stop on Break; with MasterStep and SlaveStep the master's Step
  steps both, each step held by both probes until the line releases it;
- a Go without SYnch runs at once (no go is held).

    synch_probes.py KESTREL_HEADLESS PROBE_EMU"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from intercom import FAILS, Instance, check, free_port  # noqa: E402

LOOP = ["SYStem.Up", "Data.Set 0x1000 %Long 0x48000000", "Register.Set PC 0x1000"]


class Emulator:
    def __init__(self, program, work, *options):
        self.log = os.path.join(work, "emu.log")
        self.p = subprocess.Popen([program, "--log", self.log] + list(options), stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, cwd=work, text=True,
                                  env=dict(os.environ, KSXTMP=work))
        line = self.p.stdout.readline()
        check(line.startswith("port "), "ksx-probe-emu started: %r" % line)
        self.port = int(line.split()[1]) if line.startswith("port ") else 0

    def lines(self, prefix):
        with open(self.log) as f:
            return [l.strip() for l in f if l.startswith(prefix)]

    def stop(self):
        self.p.kill()
        self.p.wait()


def run_state(inst, tag):
    inst.type('PRINT "%s=" STATE.RUN()' % tag)
    if inst.wait_for(r"^%s=(TRUE|FALSE)$" % tag) is None:
        return None
    return inst.seen[-1].endswith("TRUE")


def eventually(inst, tag, want):
    for i in range(20):
        if run_state(inst, "%s%d" % (tag, i)) is want:
            return True
        time.sleep(0.2)
    return False


def pc_of(inst, tag):
    inst.type('PRINT "%s=" ADDRESS.OFFSET(R(PC))' % tag)
    if inst.wait_for(r"^%s=" % tag) is None:
        return None
    return int(inst.seen[-1].split("=", 1)[1], 16)


def main():
    binary, emu_program = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory() as da, tempfile.TemporaryDirectory() as db:
        emu_slave = Emulator(emu_program, db)
        emu_master = Emulator(emu_program, da, "--sync-peer", str(emu_slave.port))
        pa, pb = free_port(), free_port()
        link = ["NODE=127.0.0.1", "PACKLEN=1024"]
        master = Instance(binary, da, "sym", pa, qxi=link + ["PORT=%d" % emu_master.port])
        slave = Instance(binary, db, "sys", pb, qxi=link + ["PORT=%d" % emu_slave.port])
        try:
            for inst in (master, slave):
                for line in LOOP:
                    inst.type(line)
            slave.type("SYnch.SlaveGo ON")
            slave.type("SYnch.ON")
            master.type("SYnch.MasterGo ON")
            master.type("SYnch.Connect localhost:%d" % pb)
            check(run_state(slave, "s0") is False, "slave stopped at first: %r" % slave.seen[-3:])

            master.type("Go")
            check(eventually(master, "m1", True), "master runs: %r" % master.seen[-3:])
            check(eventually(slave, "s1", True), "the master's Go starts the slave: %r" % slave.seen[-3:])
            master.type("Break")
            slave.type("Break")
            check(eventually(master, "m2", False), "master stopped: %r" % master.seen[-3:])
            check(eventually(slave, "s2", False), "slave stopped: %r" % slave.seen[-3:])

            # Each probe held its go and the line released it; the master's
            # probe got the slave's entry and its own (module 0 at 0x7FFF).
            check(emu_master.lines("synch go") == ["synch go held", "synch go released"],
                  "the master's go: %r" % emu_master.lines("synch go"))
            check(emu_slave.lines("synch go") == ["synch go held", "synch go released"],
                  "the slave's go: %r" % emu_slave.lines("synch go"))
            check(emu_master.lines("synch status") == ["synch status 00:7FFF 00:7FFF"],
                  "the status list: %r" % emu_master.lines("synch status"))

            # The master's step steps the slave too.
            slave.type("SYnch.SlaveStep ON")
            master.type("SYnch.MasterStep ON")
            for inst in (master, slave):
                inst.type("Data.Set 0x2000 %Long 0x60000000 0x60000000 0x48000000")
                inst.type("Register.Set PC 0x2000")
            for at in (0x2004, 0x2008):
                master.type("Step")
                check(pc_of(master, "mp") == at, "master stepped: %r" % master.seen[-3:])
                check(pc_of(slave, "sp") == at, "the master's Step steps the slave: %r" % slave.seen[-3:])
            # Both probes held each step until the line released it.
            for emu, who in ((emu_master, "master"), (emu_slave, "slave")):
                check(emu.lines("synch go") == ["synch go held", "synch go released"] * 3,
                      "the %s's steps are released: %r" % (who, emu.lines("synch go")))
            slave.type("SYnch.SlaveStep OFF")
            master.type("SYnch.MasterStep OFF")

            # Without SYnch a go is not held.
            master.type("SYnch.OFF")
            master.type("Go")
            check(eventually(master, "m3", True), "a plain go runs: %r" % master.seen[-3:])
            master.type("Break")
            check(eventually(master, "m4", False), "master stopped again")
            check(len(emu_master.lines("synch go held")) == 3, "a plain go is not held")
        finally:
            rc_m, rc_s = master.close(), slave.close()
            emu_master.stop()
            emu_slave.stop()
        check(rc_m == 0 and rc_s == 0, "both instances end with 0: %r %r" % (rc_m, rc_s))
    if FAILS:
        sys.stdout.write("%d checks failed\n" % len(FAILS))
        return 1
    sys.stdout.write("synch_probes: all checks passed\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
