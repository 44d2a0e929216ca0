#!/usr/bin/env python3
"""Writes the seed recordings of the protocol_samples fuzz target.

Each seed: byte 0 the decoder (0 JTAG, 1 USB, 2 CAN, 3 I2C, 4 ASYNC),
byte 1 its options (bit 2: find mode), then samples of three bytes: the
time step before the sample (16 bits little-endian) and the line levels.
Usage: tools/protocol_seeds.py tests/fuzz/protocol_samples_corpus
"""
import os
import struct
import sys


def rec(dec, opt, segs):
    out = bytearray([dec, opt])
    pending = 0
    for lines, dur in segs:
        out += struct.pack('<HB', pending, lines)
        while dur > 60000:
            out += struct.pack('<HB', 60000, lines)
            dur -= 60000
        pending = dur
    out += struct.pack('<HB', pending, segs[-1][0])
    return bytes(out)


def jtag():  # bit 0 TCK, 1 TMS, 2 TDI, 3 TDO
    segs = []

    def clk(tms, tdi=0, tdo=0):
        v = (tms << 1) | (tdi << 2) | (tdo << 3)
        segs.append((v, 100))
        segs.append((v | 1, 100))
    for _ in range(5):
        clk(1)
    clk(0)
    for ir in (True, False):
        clk(1)
        if ir:
            clk(1)
        clk(0)
        clk(0)
        bits = [(0x2A >> i) & 1 for i in range(6)] if ir else [(0x1234 >> i) & 1 for i in range(16)]
        for i, b in enumerate(bits):
            clk(1 if i == len(bits) - 1 else 0, b, b ^ 1)
        clk(1)
        clk(0)
    return segs


UART_BIT = 12800000000 // 115200


def uart(chars):
    segs = [(1, UART_BIT * 14)]
    for c in chars:
        for b in [0] + [(c >> i) & 1 for i in range(8)] + [1]:
            segs.append((b, UART_BIT))
    segs.append((1, UART_BIT * 14))
    return segs


def i2c():  # bit 0 SCL, bit 1 SDA
    q = 32000
    segs = []

    def ch(scl, sda):
        segs.append((scl | (sda << 1), q))
    ch(1, 1)
    ch(1, 0)
    ch(0, 0)
    for byte, ack in ((0xA0, 0), (0x5A, 0), (0x33, 1)):
        for i in range(7, -1, -1):
            b = (byte >> i) & 1
            ch(0, b)
            ch(1, b)
            ch(0, b)
        ch(0, ack)
        ch(1, ack)
        ch(0, ack)
    ch(0, 0)
    ch(1, 0)
    ch(1, 1)
    ch(1, 1)
    return segs


def crc15(bits):
    crc = 0
    for b in bits:
        n = b ^ ((crc >> 14) & 1)
        crc = (crc << 1) & 0x7FFF
        if n:
            crc ^= 0x4599
    return crc


def can(ident, data):
    raw = [0] + [(ident >> i) & 1 for i in range(10, -1, -1)] + [0, 0, 0]
    raw += [(len(data) >> i) & 1 for i in range(3, -1, -1)]
    for d in data:
        raw += [(d >> i) & 1 for i in range(7, -1, -1)]
    c = crc15(raw)
    raw += [(c >> i) & 1 for i in range(14, -1, -1)]
    out, run, last = [], 0, -1
    for b in raw:
        out.append(b)
        run = run + 1 if b == last else 1
        last = b
        if run == 5:
            out.append(1 - b)
            last, run = 1 - b, 1
    out += [1, 0, 1] + [1] * 10
    return [(1, 12800 * 11)] + [(b, 12800) for b in out] + [(1, 12800 * 4)]


def usb(packets):  # bit 0 D+, bit 1 D-
    ub = 12800000000 / 12000000
    segs, t = [], [0.0]

    def emit(v, n):
        a = int(round(t[0]))
        t[0] += n * ub
        segs.append((v, int(round(t[0])) - a))
    emit(1, 20)
    j = 1
    for p in packets:
        bits = [0] * 7 + [1]
        for byte in p:
            bits += [(byte >> i) & 1 for i in range(8)]
        run = 0
        for b in bits:
            if b == 0:
                j ^= 1
            emit(1 if j else 2, 1)
            run = run + 1 if b else 0
            if run == 6:
                j ^= 1
                emit(1 if j else 2, 1)
                run = 0
        emit(0, 2)
        j = 1
        emit(1, 10)
    emit(2, 4)
    emit(1, 1)
    return segs


def main(directory):
    os.makedirs(directory, exist_ok=True)
    seeds = {
        'jtag_walk': rec(0, 0, jtag()),
        'jtag_find': rec(0, 4, jtag()),
        'async_chars': rec(4, 0, uart(b'Hello\n')),
        'async_break': rec(4, 0, [(0, UART_BIT * 20)] + uart(b'A') + [(0, UART_BIT * 20), (1, UART_BIT * 20)]),
        'i2c_transfer': rec(3, 0, i2c()),
        'i2c_find': rec(3, 4, i2c()),
        'can_frame': rec(2, 1, can(0x123, [0xA5, 0x3C]) + can(0x7FF, [0, 0, 0xFF])),
        'usb_packets': rec(1, 0, usb([[0x69, 0x81, 0x0A], [0xD2], [0xC3, 0xFF, 0x7F]])),
        'usb_find': rec(1, 4, usb([[0x3C], [0x69, 0x81, 0x0A]])),
    }
    for name, data in seeds.items():
        with open(os.path.join(directory, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'tests/fuzz/protocol_samples_corpus')
