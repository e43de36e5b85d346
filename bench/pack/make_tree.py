#!/usr/bin/env python3
"""Writes the patchpack benchmark's game trees: OLD and NEW of about 300 MB
each, like a real game folder a patch author diffs.

  make_tree.py DIR [--scale S] [--seed N]

DIR/old and DIR/new (tree scenario: a 120 MB video changed, zip archives
made by `zip -r` with entries changed, added and removed, mixed-case and
Cyrillic file names, a thousand small files) and DIR/one (OLD with only the
120 MB file changed by one byte). --scale shrinks everything for a quick
try. The same seed writes the same bytes.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys

WORDS = ("the of and to in is was for on that with as by at from his her quest sword "
         "dragon village gate tower spell potion knight forest river castle goblin gold "
         "silver health mana level door key chest trap enemy ally spawn trigger script "
         "function return local if then else end while true false nil player npc dialog "
         "Лес Замок Река Ворота Меч Зелье Рыцарь").split()


class Content:
    """Bytes that compress about as game data does."""

    def __init__(self, rng):
        self.rng = rng
        # Four bits of noise a byte over a slow ramp: pixels and samples.
        self.noise_table = bytes((i & 0x0F) + 0x40 for i in range(256))
        self.code_table = bytes(0xE8 if i < 6 else (i & 0x3F) for i in range(256))

    def compressed(self, size):
        return self.rng.randbytes(size)

    def pixels(self, size):
        return self.rng.randbytes(size).translate(self.noise_table)

    def code(self, size):
        return self.rng.randbytes(size).translate(self.code_table)

    def text(self, size):
        rng = self.rng
        out = []
        total = 0
        while total < size:
            line = " ".join(rng.choices(WORDS, k=rng.randint(3, 14)))
            line = f"{rng.randint(0, 999):03d} {line} = {rng.random():.4f}\n"
            out.append(line)
            total += len(line.encode())
        return "".join(out).encode()[:size]

    def mixed(self, size):
        """A large media file: mostly compressed frames, some raw ones."""
        parts = []
        left = size
        while left > 0:
            block = min(left, self.rng.randint(1 << 18, 1 << 21))
            parts.append(self.pixels(block) if self.rng.random() < 0.3 else self.compressed(block))
            left -= block
        return b"".join(parts)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        os.unlink(path)  # never write through a hard link shared with OLD
    with open(path, "wb") as f:
        f.write(data)


def zip_folder(source_parent, folder, archive):
    """`zip -r` the way authors make archives: from the folder above."""
    os.makedirs(os.path.dirname(archive), exist_ok=True)
    if os.path.exists(archive):
        os.unlink(archive)
    subprocess.run(["zip", "-q", "-r", "-X", os.path.abspath(archive), folder], cwd=source_parent,
                   check=True)


# name, folder inside the archive, entries, mean entry size, content, share
# changed in NEW, entries added, entries removed
ARCHIVES = [
    ("Data/Textures.zip", "textures", 600, 120_000, "pixels", 0.4, 20, 10),
    ("Data/Sounds.zip", "sounds", 200, 200_000, "compressed", 0.25, 10, 5),
    ("Data/Scripts.zip", "scripts", 1500, 10_000, "text", 0.3, 40, 20),
    # Mixed-case entry names; NEW re-zips it with the same entries.
    ("Data/Interface.zip", "Interface", 300, 20_000, "text", 0.0, 0, 0),
]


def make(out, scale, seed):
    rng = random.Random(seed)
    content = Content(rng)
    old = os.path.join(out, "old")
    new = os.path.join(out, "new")
    sources = os.path.join(out, "zip-sources")
    for folder in (old, new, sources, os.path.join(out, "one")):
        shutil.rmtree(folder, ignore_errors=True)
    size = lambda n: max(1, int(n * scale))

    # OLD.
    write(f"{old}/Bin/GF.exe", content.code(size(6_000_000)))
    write(f"{old}/Data/Video/Intro_Movie.bik", content.mixed(size(120_000_000)))
    small = []
    for i in range(size(1000)):
        folder = rng.choice(["Data/Config", "Data/Lang/Ru", "Data/UI/Fonts", "Docs"])
        name = f"{folder}/Item_{i:04d}.{rng.choice(['ini', 'txt', 'lua', 'xml'])}"
        small.append(name)
        write(f"{old}/{name}", content.text(rng.randint(1_000, 20_000)))
    missions = []
    for i in range(size(60)):
        name = f"Maps/Миссия_{i:02d}/Карта.dat"
        missions.append(name)
        write(f"{old}/{name}", content.code(size(250_000)) + content.text(size(250_000)))
    entries = {}
    for archive, folder, count, mean, kind, *_ in ARCHIVES:
        names = []
        for i in range(size(count)):
            sub = rng.choice(["a", "b", "c"]) if folder != "Interface" else rng.choice(["Menus", "HUD"])
            name = f"{folder}/{sub}/{'Panel' if folder == 'Interface' else 'item'}_{i:04d}.bin"
            names.append(name)
            write(f"{sources}/old/{name}", getattr(content, kind)(rng.randint(mean // 2, mean * 3 // 2)))
        entries[archive] = names
        zip_folder(f"{sources}/old", folder, f"{old}/{archive}")

    # NEW: a copy of OLD (hard links; changed files are written anew).
    subprocess.run(["cp", "-al", old, new], check=True)
    subprocess.run(["cp", "-al", f"{sources}/old", f"{sources}/new"], check=True)
    write(f"{new}/Bin/GF.exe", content.code(size(6_000_000)))
    write(f"{new}/Data/Video/Intro_Movie.bik", content.mixed(size(120_000_000)))
    for name in rng.sample(small, len(small) // 5):
        write(f"{new}/{name}", content.text(rng.randint(1_000, 20_000)))
    for name in rng.sample(small, len(small) // 30):
        os.unlink(f"{new}/{name}")
    for i in range(size(50)):
        write(f"{new}/Data/Config/New_{i:03d}.ini", content.text(rng.randint(1_000, 20_000)))
    for name in missions[: len(missions) // 2]:
        write(f"{new}/{name}", content.code(size(250_000)) + content.text(size(250_000)))
    for archive, folder, count, mean, kind, changed, added, removed in ARCHIVES:
        names = entries[archive]
        # Re-zipped with new dates: the archives differ, their entries do not.
        for name in names:
            os.utime(f"{sources}/new/{name}", (1_700_000_000, 1_700_000_000))
        for name in rng.sample(names, int(len(names) * changed)):
            write(f"{sources}/new/{name}", getattr(content, kind)(rng.randint(mean // 2, mean * 3 // 2)))
        for name in rng.sample(names, size(removed) if removed else 0):
            os.unlink(f"{sources}/new/{name}")
        for i in range(size(added) if added else 0):
            write(f"{sources}/new/{folder}/new/item_{i:04d}.bin",
                  getattr(content, kind)(rng.randint(mean // 2, mean * 3 // 2)))
        zip_folder(f"{sources}/new", folder, f"{new}/{archive}")

    # ONE: OLD with one byte of the large file changed.
    one = os.path.join(out, "one")
    subprocess.run(["cp", "-al", old, one], check=True)
    movie = f"{one}/Data/Video/Intro_Movie.bik"
    data = bytearray(open(movie, "rb").read())
    data[len(data) // 2] ^= 0xFF
    write(movie, bytes(data))
    shutil.rmtree(sources)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--seed", type=int, default=13)
    args = parser.parse_args()
    make(args.out, args.scale, args.seed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
