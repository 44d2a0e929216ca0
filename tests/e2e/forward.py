#!/usr/bin/env python3
"""Forwarding target requests to another running instance: two
kestrel-headless on free UDP ports of 127.0.0.1, joined by InterCom. The
serving instance runs the simulator; the forwarding one has the QXI= line
"IC 127.0.0.1:PORT" and no target of its own:
- the forwarding instance's SYStem.Up, Data.Set / Data.Long / Data.dump,
  Register.Set / R(), Step, Break.Set and Go reach the serving instance's
  simulator (what one writes the other reads; a transfer longer than a
  frame goes in pieces);
- SYStem.Down is answered without the peer; a peer address that resolves
  to nothing gives "#win_icnnf" and the system stays down;
- a peer that goes away mid-session: the next access ends with the lost
  peer's message and the instance goes on answering (no hang).

    forward.py KESTREL_HEADLESS"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from intercom import FAILS, Instance, check, free_port  # noqa: E402

# li r3,5 / addi r3,r3,1 / addi r3,r3,1 / b .
PROGRAM = "0x38600005 0x38630001 0x38630001 0x48000000"


def value(inst, tag, expression, timeout=30):
    inst.type('PRINT "%s=" %s' % (tag, expression))
    if inst.wait_for(r"^%s=" % tag, timeout) is None:
        return None
    return inst.seen[-1].split("=", 1)[1].strip()


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as ds, tempfile.TemporaryDirectory() as df:
        ps, pf = free_port(), free_port()
        server = Instance(binary, ds, "srv", ps)
        client = Instance(binary, df, "fwd", pf, interface="IC 127.0.0.1:%d" % ps)
        rc_s = 0
        try:
            run(server, client)
            # The peer goes away mid-session.
            rc_s = server.close()
            started = time.monotonic()
            client.type("PRINT Data.Long(D:0x1000)")
            client.type('PRINT "after"')
            check(client.wait_for(r"^after$", 60) is not None, "the instance goes on: %r" % client.seen[-5:])
            lost = [l for l in client.seen[-6:] if "emu_errmoncom" in l]
            check(lost != [], "the lost peer's message: %r" % client.seen[-6:])
            check(time.monotonic() - started < 45, "no hang on the lost peer")
        finally:
            rc_f = client.close()
            server.close()
        check(rc_s == 0 and rc_f == 0, "both instances end with 0: %r %r" % (rc_s, rc_f))
    with tempfile.TemporaryDirectory() as dn:
        nowhere = Instance(binary, dn, "nowhere", free_port(), interface="IC nosuchhost.invalid:1")
        try:
            nowhere.type("SYStem.Up")
            check(nowhere.wait_for(r"#win_icnnf") is not None, "an unknown peer: %r" % nowhere.seen[-3:])
            check(value(nowhere, "n0", "SYStem.Up()") == "FALSE", "stays down: %r" % nowhere.seen[-3:])
        finally:
            check(nowhere.close() == 0, "the instance ends with 0")
    if FAILS:
        sys.stdout.write("%d checks failed\n" % len(FAILS))
        return 1
    sys.stdout.write("forward: all checks passed\n")
    return 0


def run(server, client):
    # Both listen once they answer: a frame sent earlier would be lost.
    for inst, tag in ((server, "s-up"), (client, "c-up")):
        inst.type('PRINT "%s"' % tag)
        check(inst.wait_for(r"^%s$" % tag) is not None, "%s: %r" % (tag, inst.seen[-3:]))
    server.type("SYStem.Up")
    check(value(server, "s-state", "STATE.RUN()") == "FALSE", "the server is up: %r" % server.seen[-3:])
    # The forwarded Up resets the server's simulated target.
    client.type("SYStem.Up")
    # The forwarded requests carry no on-chip comparator images: the
    # breakpoints go into the code as the trap.
    client.type("SYStem.Option NOTRAP OFF")
    check(value(client, "c0", "STATE.RUN()") == "FALSE", "the forwarding instance is up: %r" % client.seen[-4:])
    server.type("Data.Set D:0x2000 %Long 0x12345678")
    check(value(server, "s0", "Data.Long(D:0x2000)") == "0x12345678", "the server's own write: %r" % server.seen[-3:])
    check(value(client, "c1", "Data.Long(D:0x2000)") == "0x12345678",
          "the forwarding instance reads the server's memory: %r" % client.seen[-4:])

    client.type("Data.Set D:0x1000 %Long " + PROGRAM)
    client.type('PRINT "written"')
    client.wait_for(r"^written$")
    check(value(server, "s1", "Data.Long(D:0x1004)") == "0x38630001",
          "the server's simulator holds what the forwarding instance wrote: %r" % server.seen[-3:])
    client.type("Data.dump D:0x1000 /Long")
    client.type("@dump")
    check(client.wait_for(r"D:00001000 \. 38600005 38630001 38630001 48000000") is not None,
          "the forwarding instance's Data.dump shows the server's memory: %r" % client.seen[-3:])
    # A read longer than one piece of a frame.
    client.type("Data.Set D:0x3000--0x32FF %Byte 0x5A")
    client.type('PRINT "filled"')
    client.wait_for(r"^filled$")
    check(value(server, "s2", "Data.Byte(D:0x32FF)") == "0x5A", "a long write reaches the server: %r" % server.seen[-3:])
    check(value(client, "c2", "Data.Byte(D:0x3123)") == "0x5A", "a long read comes back: %r" % client.seen[-3:])

    client.type("Register.Set PC 0x1000")
    client.type("Register.Set R3 0")
    check(value(client, "c3", "ADDRESS.OFFSET(R(PC))") == "0x1000", "the pc: %r" % client.seen[-3:])
    client.type("Step")
    check(value(client, "c4", "ADDRESS.OFFSET(R(PC))") == "0x1004", "one step: %r" % client.seen[-3:])
    check(value(client, "c5", "ADDRESS.OFFSET(R(R3))") == "0x5", "the step ran on the server: %r" % client.seen[-3:])

    client.type("Break.Set 0x1008")
    client.type("Go")
    stopped = False
    for i in range(40):
        if value(client, "c6%d" % i, "STATE.RUN()") == "FALSE":
            stopped = True
            break
        time.sleep(0.1)
    check(stopped, "the breakpoint stops the run: %r" % client.seen[-4:])
    check(value(client, "c7", "ADDRESS.OFFSET(R(PC))") == "0x1008", "stopped at the breakpoint: %r" % client.seen[-4:])
    check(value(client, "c8", "ADDRESS.OFFSET(R(R3))") == "0x6", "the run went through the server: %r" % client.seen[-4:])

    # Down is answered here; Up again reaches the server.
    client.type("SYStem.Down")
    check(value(client, "c9", "STATE.RUN()") == "FALSE" and "emulation mode: Down" in client.seen[-3:],
          "down: %r" % client.seen[-4:])
    client.type("SYStem.Up")
    client.type("Data.Set D:0x1000 %Long 0x600DF00D")
    check(value(client, "c10", "Data.Long(D:0x1000)") == "0x600DF00D", "up again: %r" % client.seen[-4:])


if __name__ == "__main__":
    sys.exit(main())
