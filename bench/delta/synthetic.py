"""The delta workload's synthetic pairs: an incompressible file (random bytes
from a seeded generator, so the same seed gives the same bytes) and copies of
it with edits. Written in blocks, every byte on disk (no holes), and removed
by the caller once measured."""

import os
import random

MIB = 1024 * 1024
BLOCK = 16 * MIB


def write_random(path, size, seed):
    """`size` bytes from a generator seeded with `seed`, block by block."""
    generator = random.Random(seed)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(BLOCK, left)
            f.write(generator.randbytes(n))
            left -= n


def apply_edits(old, new, edits):
    """Writes `new`: the bytes of `old` with `edits` applied, a list of
    (offset in old, bytes replaced, bytes put there), sorted by offset."""
    with open(old, "rb") as source, open(new, "wb") as out:
        position = 0
        for offset, replaced, data in edits:
            copy_range(source, out, offset - position)
            out.write(data)
            source.seek(replaced, os.SEEK_CUR)
            position = offset + replaced
        copy_range(source, out, os.path.getsize(old) - position)


def copy_range(source, out, size):
    while size > 0:
        chunk = source.read(min(BLOCK, size))
        if not chunk:
            raise RuntimeError("unexpected end of the old file")
        out.write(chunk)
        size -= len(chunk)


def one_byte(size, generator):
    offset = size // 2 + 12345
    return [(offset, 1, bytes([generator.randrange(256)]))]


def insertion(size, generator):
    return [(size * 3 // 8 + 777, 0, generator.randbytes(4096))]


def scattered(size, generator, blocks, block_size):
    """`blocks` blocks of `block_size` bytes rewritten, one at a random place
    in each of `blocks` equal stripes of the file."""
    stripe = size // blocks
    return [(k * stripe + generator.randrange(stripe - block_size), block_size,
             generator.randbytes(block_size)) for k in range(blocks)]


def cases(size, big):
    """[(label, edits)] for a file of `size` bytes: for the default size one
    byte, a 4 KiB insertion, 1 % in 16 blocks; for the big file a few
    changes together (one byte, a 4 KiB insertion, 4 blocks of 64 KiB)."""
    generator = random.Random(size)
    if big:
        edits = one_byte(size, generator) + insertion(size, generator) + scattered(
            size, generator, 4, 64 * 1024)
        return [("a few changes", sorted(edits))]
    return [("one byte changed", one_byte(size, generator)),
            ("4 KiB inserted", insertion(size, generator)),
            ("1 % rewritten in 16 blocks", scattered(size, generator, 16, size // 100 // 16))]


def make(folder, size, seed, big=False):
    """Writes the base and one new file per case into `folder`; returns
    (base path, [(label, new path)])."""
    os.makedirs(folder, exist_ok=True)
    base = os.path.join(folder, f"base-{size // MIB}mib.bin")
    write_random(base, size, seed)
    made = []
    for k, (label, edits) in enumerate(cases(size, big)):
        new = os.path.join(folder, f"new-{size // MIB}mib-{k}.bin")
        apply_edits(base, new, edits)
        made.append((label, new))
    return base, made
