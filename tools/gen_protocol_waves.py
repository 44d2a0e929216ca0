#!/usr/bin/env python3
"""Writes a DORVAK recording file ("kestrel dorvak data") whose lines carry
serial protocols, for the PROtocol tests of the trace methods:

  lines 0-3  JTAG TCK TMS TDI TDO: a TAP reset, a 6-bit IR scan (in 0x2a,
             out 0x01) and a 16-bit DR scan (in 0x1234, out 0xbeef)
  lines 4-5  I2C SCL SDA: a write of 0x5a to address 0x50 (acknowledged),
             a read from it answered with 0xc3 and no acknowledge
  line 6     ASYNC at 1 MBd, 8N1: the characters "Hi"
  lines 7-8  USB DP DM at full speed: four DATA0 packets whose first data
             bytes are 0x10, 0x80, 0x40 and 0xf0, each followed by an ACK

One record per change of any line; time stamps in ticks (12.8 per ns).
The protocols follow one another (USB first, so that it lies within a
chart's first view), so a line that is not in use stays at its idle level.

  gen_protocol_waves.py OUT
"""
import struct
import sys

TICKS_PER_NS = 12.8


class Wave:
    def __init__(self):
        self.levels = [0] * 16
        self.levels[4] = self.levels[5] = self.levels[6] = 1  # I2C and ASYNC idle high
        self.levels[7] = 1  # USB idle: J
        self.now = 0
        self.records = []
        self.sample()

    def sample(self):
        word = 0
        for i, v in enumerate(self.levels):
            word |= (v & 1) << i
        self.records.append((self.now, word))

    def set(self, changes, dt_ns):
        for line, v in changes.items():
            self.levels[line] = v
        self.sample()
        self.now += int(dt_ns * TICKS_PER_NS)


def jtag(w):
    def clock(tms, tdi=0, tdo=0):
        w.set({0: 0, 1: tms, 2: tdi, 3: tdo}, 50)
        w.set({0: 1}, 50)

    def scan(ir, tdi, tdo, n):
        clock(1)
        if ir:
            clock(1)
        clock(0)
        clock(0)
        for i in range(n):
            clock(1 if i + 1 == n else 0, (tdi >> i) & 1, (tdo >> i) & 1)
        clock(1)
        clock(0)

    for _ in range(5):
        clock(1)
    clock(0)
    scan(True, 0x2A, 0x01, 6)
    scan(False, 0x1234, 0xBEEF, 16)
    w.set({0: 0, 1: 0, 2: 0, 3: 0}, 1000)


def i2c(w):
    quarter = 2500

    def change(line, v):
        w.set({line: v}, quarter)

    def bit(v):
        change(5, v)
        change(4, 1)
        change(4, 0)

    def byte(b, ack):
        for i in range(7, -1, -1):
            bit((b >> i) & 1)
        bit(ack)

    change(5, 0)  # start
    change(4, 0)
    byte(0x50 << 1, 0)
    byte(0x5A, 0)
    change(5, 1)  # repeated start
    change(4, 1)
    change(5, 0)
    change(4, 0)
    byte(0x50 << 1 | 1, 0)
    byte(0xC3, 1)
    change(5, 0)  # stop
    change(4, 1)
    change(5, 1)
    w.set({}, 4 * quarter)


def uart(w):
    bit_ns = 1000
    # One record per bit, with idle bits before and after the characters.
    bits = [1] * 14
    for c in b"Hi":
        bits += [0] + [(c >> i) & 1 for i in range(8)] + [1]
    bits += [1] * 14
    for b in bits:
        w.set({6: b}, bit_ns)
    w.sample()


def usb(w):
    bit = 12.8e9 / 12e6  # ticks
    state = {"t": float(w.now), "j": 1}

    def line(p, m):
        w.now = int(state["t"] + 0.5)
        w.levels[7], w.levels[8] = p, m
        w.sample()

    def idle(n):
        state["j"] = 1
        line(1, 0)
        state["t"] += n * bit

    def nrzi(b):
        if b == 0:
            state["j"] = 1 - state["j"]
        line(state["j"], 1 - state["j"])
        state["t"] += bit

    def packet(data):
        bits = [(0x80 >> i) & 1 for i in range(8)]
        for byte in data:
            bits += [(byte >> i) & 1 for i in range(8)]
        run = 0
        for b in bits:
            nrzi(b)
            run = run + 1 if b else 0
            if run == 6:
                nrzi(0)
                run = 0
        line(0, 0)
        state["t"] += 2 * bit
        idle(10)

    idle(20)
    for v in (0x10, 0x80, 0x40, 0xF0):
        packet([0xC3, v, 0x00, 0x00])
        packet([0xD2])
    line(0, 1)
    state["t"] += 4 * bit
    line(1, 0)
    state["t"] += bit
    line(1, 0)
    w.now = int(state["t"] + 0.5)


def main(out):
    w = Wave()
    w.set({}, 1000)
    usb(w)
    w.set({}, 1000)
    jtag(w)
    i2c(w)
    uart(w)
    count = len(w.records)
    head = b"kestrel dorvak data".ljust(30, b" ") + b"\x1a\x00"
    head += struct.pack("<Q", 0) + bytes(16)
    head += struct.pack("<IIii", 11, count, count - 1, 0) + bytes(8)
    body = b"".join(struct.pack("<QBBB", t, word & 0xFF, word >> 8, 0) for t, word in w.records)
    with open(out, "wb") as f:
        f.write(head + body)


if __name__ == "__main__":
    main(sys.argv[1])
