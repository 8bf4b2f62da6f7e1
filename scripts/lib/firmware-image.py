#!/usr/bin/env python3
"""Writes a firmware file as a maker ships it, for the pictures and the demo:
Intel HEX with 16-byte data records and extended linear address records,
code-like bytes and the banner that names the release ("QB5_V01.34"), which
the simulator's bootloader reads as the version after a real flash.

Usage: firmware-image.py OUT.hex SIZE [BANNER]   (SIZE in bytes, 0x.. allowed)
"""
import random
import sys


def intel_hex(data):
    lines, upper = [], None

    def record(kind, address, payload):
        r = bytes([len(payload), address >> 8, address & 0xFF, kind]) + payload
        lines.append(":" + (r + bytes([-sum(r) & 0xFF])).hex().upper())

    for i in range(0, len(data), 16):
        if i >> 16 != upper:
            upper = i >> 16
            record(4, 0, bytes([upper >> 8, upper & 0xFF]))
        record(0, i & 0xFFFF, data[i:i + 16])
    record(1, 0, b"")
    return "\r\n".join(lines) + "\r\n"


def main():
    out, size = sys.argv[1], int(sys.argv[2], 0)
    banner = sys.argv[3].encode("ascii") if len(sys.argv) > 3 else b""
    rng = random.Random(size)
    image = bytearray(rng.getrandbits(8) for _ in range(size))
    if banner and size > 0x200 + len(banner):
        image[0x200:0x200 + len(banner)] = banner
    if size:
        image[-1] = 0x5A  # the last byte is programmed
    with open(out, "w", newline="") as f:
        f.write(intel_hex(bytes(image)))


main()
