#!/usr/bin/env python3
"""SYnch between two kestrel-headless instances on the simulator, joined by
InterCom on free UDP ports of 127.0.0.1:
- the master with MasterGo and MasterBreak connected to the slave: its Go
  starts the slave (SlaveGo ON), its Break stops it (SlaveBreak ON);
- with SlaveGo OFF the slave still acknowledges, so the master's Go is
  not held up, but the slave stays stopped;
- with MasterStep and SlaveStep ON the master's Step steps the slave too;
- STOre SYNCH writes the settings and the peer list; SYnch.RESet clears
  them; SYnch.Connect of an unknown host gives "#win_icnnf".

    synch.py KESTREL_HEADLESS"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from intercom import FAILS, Instance, check, free_port  # noqa: E402

LOOP = ["SYStem.Up", "Data.Set 0x1000 %Long 0x48000000", "Register.Set PC 0x1000"]


def run_state(inst, tag):
    inst.type('PRINT "%s=" STATE.RUN()' % tag)
    when = inst.wait_for(r"^%s=(TRUE|FALSE)$" % tag)
    if when is None:
        return None
    return inst.seen[-1].endswith("TRUE")


def pc_of(inst, tag):
    inst.type('PRINT "%s=" ADDRESS.OFFSET(R(PC))' % tag)
    if inst.wait_for(r"^%s=" % tag) is None:
        return None
    return int(inst.seen[-1].split("=", 1)[1].strip().rstrip("."), 16)


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as da, tempfile.TemporaryDirectory() as db:
        pa, pb = free_port(), free_port()
        master = Instance(binary, da, "sym", pa)
        slave = Instance(binary, db, "sys", pb)
        try:
            for inst in (master, slave):
                for line in LOOP:
                    inst.type(line)
            slave.type("SYnch.SlaveGo ON")
            slave.type("SYnch.SlaveBreak ON")
            slave.type("SYnch.ON")
            master.type("SYnch.MasterGo ON")
            master.type("SYnch.MasterBreak ON")
            master.type("SYnch.Connect localhost:%d" % pb)
            check(run_state(slave, "s0") is False, "slave stopped at first")

            master.type("Go")
            check(run_state(master, "m1") is True, "master runs: %r" % master.seen[-3:])
            check(run_state(slave, "s1") is True, "master's Go starts the slave: %r" % slave.seen[-3:])
            master.type("Break")
            check(run_state(master, "m2") is False, "master stopped")
            ok = False
            for i in range(20):
                if run_state(slave, "s2%d" % i) is False:
                    ok = True
                    break
            check(ok, "master's Break stops the slave: %r" % slave.seen[-3:])

            # The master's step steps the slave: both leave the nop.
            slave.type("SYnch.SlaveStep ON")
            master.type("SYnch.MasterStep ON")
            for inst in (master, slave):
                inst.type("Data.Set 0x2000 %Long 0x60000000 0x60000000 0x48000000")
                inst.type("Register.Set PC 0x2000")
            for at in (0x2004, 0x2008):
                master.type("Step")
                check(pc_of(master, "mp") == at, "master stepped: %r" % master.seen[-3:])
                check(pc_of(slave, "sp") == at, "master's Step steps the slave: %r" % slave.seen[-3:])
            slave.type("SYnch.SlaveStep OFF")
            master.type("SYnch.MasterStep OFF")

            master.type("STOre synch.cmm SYNCH")
            master.type('PRINT "stored"')
            master.wait_for(r"^stored$")
            with open(os.path.join(da, "synch.cmm")) as f:
                text = f.read()
            for line in ("SYNCH.MASTERGO ON", "SYNCH.MASTERBREAK ON", "SYNCH.MASTERSTEP OFF", "SYNCH.SLAVEGO OFF",
                         "SYNCH.CONNECT localhost:%d" % pb, "SYNCH.ON"):
                check(line in text, "STOre writes %r: %r" % (line, text))

            # A slave that does not go still acknowledges.
            slave.type("SYnch.SlaveGo OFF")
            check(run_state(slave, "s3") is False, "slave stopped")
            master.type("Go")
            check(run_state(master, "m4") is True, "master runs although the slave does not go")
            check(run_state(slave, "s4") is False, "slave with SlaveGo OFF stays stopped")
            master.type("Break")
            check(run_state(master, "m5") is False, "master stopped again")

            master.type("SYnch.Connect nosuchhost.invalid:1")
            check(master.wait_for(r"#win_icnnf|not found") is not None, "unknown peer: %r" % master.seen[-3:])
            master.type("SYnch.RESet")
            master.type("STOre synch2.cmm SYNCH")
            master.type('PRINT "stored2"')
            master.wait_for(r"^stored2$")
            with open(os.path.join(da, "synch2.cmm")) as f:
                text = f.read()
            check("SYNCH.MASTERGO OFF" in text and "SYNCH.OFF" in text, "RESet clears: %r" % text)
        finally:
            rc_m, rc_s = master.close(), slave.close()
        check(rc_m == 0 and rc_s == 0, "both instances end with 0: %r %r" % (rc_m, rc_s))
    if FAILS:
        sys.stdout.write("%d checks failed\n" % len(FAILS))
        return 1
    sys.stdout.write("synch: all checks passed\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
