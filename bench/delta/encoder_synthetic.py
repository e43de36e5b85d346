#!/usr/bin/env python3
"""Writes the synthetic pairs the delta encoder is measured on, into DIR:
an incompressible base of SIZE MiB (default 100) and three results: one
byte changed, 4 KiB inserted, 1 % rewritten in 16 scattered blocks.
    encoder_synthetic.py DIR [SIZE_MIB]"""
import os
import random
import sys


def main():
    out = sys.argv[1]
    size = int(sys.argv[2] if len(sys.argv) > 2 else 100) << 20
    os.makedirs(out, exist_ok=True)
    rng = random.Random(7)
    base = bytearray(rng.randbytes(size))
    with open(os.path.join(out, "base.bin"), "wb") as f:
        f.write(base)

    one = bytearray(base)
    one[size // 3] ^= 0x5A
    with open(os.path.join(out, "one_byte.bin"), "wb") as f:
        f.write(one)

    at = size // 2 + 12345
    with open(os.path.join(out, "insert_4k.bin"), "wb") as f:
        f.write(base[:at])
        f.write(rng.randbytes(4096))
        f.write(base[at:])

    rewritten = bytearray(base)
    block = size // 100 // 16
    for k in range(16):
        start = k * (size // 16) + rng.randrange(size // 16 - block)
        rewritten[start:start + block] = rng.randbytes(block)
    with open(os.path.join(out, "rewrite_1pct.bin"), "wb") as f:
        f.write(rewritten)


if __name__ == "__main__":
    main()
