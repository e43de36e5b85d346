"""Builds test games and patches independently of the C++ writer.

The container and the envelope are written here from their byte layout, with
Python's lzma module as the encoder, so that tests which use them check the
patcher against a second implementation of the format.
"""

import hashlib
import lzma
import os
import random
import shutil
import struct
import zipfile
import zlib

TRAILER_MAGIC = b"GFPATCH1"


class Delta:
    """A record body made from the old bytes on disk: `result` from `base`."""

    def __init__(self, base, result):
        self.base = base
        self.result = result


def _varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def delta_stream(base, result):
    """A delta stream (no filter) that copies the common prefix and suffix of
    `base` and `result` and inserts what lies between."""
    prefix = 0
    limit = min(len(base), len(result))
    while prefix < limit and base[prefix] == result[prefix]:
        prefix += 1
    suffix = 0
    while suffix < limit - prefix and base[-1 - suffix] == result[-1 - suffix]:
        suffix += 1
    middle = result[prefix:len(result) - suffix]
    skip = len(base) - suffix - prefix
    control = (_varint(prefix << 2 | 1) + _varint(len(middle) << 2 | 2)
               + _varint((2 * skip) << 2 | 3) + _varint(suffix << 2 | 1))
    return (b"\0" + _varint(len(control)) + _varint(0) + _varint(len(middle)) + control
            + middle)


def record_body(data):
    """A record's body after its name: the byte count and the bytes, or a
    delta record (its mark, the base's and the result's sizes and SHA-1s,
    the result's CRC-32, no lane digests, the stream)."""
    if not isinstance(data, Delta):
        return struct.pack("<I", len(data)) + data
    stream = delta_stream(data.base, data.result)
    return (struct.pack("<IQ", 0xFFFFFFFF, len(data.base)) + hashlib.sha1(data.base).digest()
            + struct.pack("<Q", len(data.result)) + hashlib.sha1(data.result).digest()
            + struct.pack("<II", zlib.crc32(data.result), len(stream)) + b"\0" + stream)


def container(version, files, archives, removals):
    """files: [(path, bytes or Delta)]; archives: [(path, [(name, bytes or
    Delta)], [excluded])]; removals: [path]. Paths and names are byte
    strings as stored."""
    out = bytearray(struct.pack("<i", version))
    for path, data in files:
        out += path + b"\0" + record_body(data)
    out += b"\0"
    for path, entries, excluded in archives:
        out += path + b"\0"
        for name, data in entries:
            out += name + b"\0" + record_body(data)
        out += b"\0"
        for name in excluded:
            out += name + b"\0"
        out += b"\0"
    out += b"\0"
    for path in removals:
        out += path + b"\0"
    out += b"\0"
    return bytes(out)


def envelope(data, lc=3, lp=0, pb=2, dict_size=1 << 25, x86=False):
    filters = [{"id": lzma.FILTER_LZMA1, "lc": lc, "lp": lp, "pb": pb, "dict_size": dict_size,
                "preset": 6}]
    if x86:
        filters.insert(0, {"id": lzma.FILTER_X86})
    stream = lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)
    header = bytes([1 if x86 else 0, (pb * 5 + lp) * 9 + lc]) + struct.pack(
        "<III", dict_size, len(data), 0)
    body = header + stream
    return body + hashlib.sha1(body).digest()


def wrap_linux(stub_path, payload, out_path):
    """Appends a payload to the Linux patcher, as `patchpack wrap` does."""
    with open(stub_path, "rb") as f:
        stub = f.read()
    if stub.endswith(TRAILER_MAGIC):
        (length,) = struct.unpack("<Q", stub[-16:-8])
        stub = stub[: len(stub) - 16 - length]
    with open(out_path, "wb") as f:
        f.write(stub + payload + struct.pack("<Q", len(payload)) + TRAILER_MAGIC)
    os.chmod(out_path, 0o755)


def game_bytes(rng, size):
    """Bytes that compress about as well as game data: runs of text-like
    words, structured records and noise."""
    words = [b"texture", b"model", b"sound", b"level", b"script", b"glimmer", b"fen", b"0042"]
    out = bytearray()
    while len(out) < size:
        kind = rng.random()
        if kind < 0.5:
            out += b" ".join(rng.choice(words) for _ in range(rng.randint(4, 40))) + b"\n"
        elif kind < 0.8:
            out += struct.pack("<IfH", rng.randint(0, 1 << 20), rng.random(), rng.randint(0, 99)) * rng.randint(1, 8)
        else:
            out += rng.randbytes(rng.randint(16, 256))
    return bytes(out[:size])


def _changed(rng, old):
    """`old` with a stretch in its middle made new."""
    middle = len(old) // 2
    return old[:middle] + game_bytes(rng, 200) + old[middle + 50:]


def make_game_and_patch(root, seed=1, archives=3, entries=600, entry_size=10000, deltas=False):
    """Writes root/old (the game before the patch) and returns the payload.

    The patch replaces a whole file, adds nested ones, rebuilds `archives`
    archives (new, replaced and excluded entries, stored and deflated old
    entries, upper-case old names) and removes two files. With `deltas`,
    the replaced whole file and the replaced entries are delta records made
    from their old bytes."""
    rng = random.Random(seed)
    old = os.path.join(root, "old")
    shutil.rmtree(old, ignore_errors=True)
    os.makedirs(os.path.join(old, "data"))
    with open(os.path.join(old, "gf.exe"), "wb") as f:
        f.write(b"MZ game")
    with open(os.path.join(old, "data", "game.ini"), "wb") as f:
        f.write(b"[game]\n")
    with open(os.path.join(old, "curver.txt"), "wb") as f:
        f.write(b"11\r\nonline")
    old_readme = game_bytes(rng, 50000)
    with open(os.path.join(old, "readme.txt"), "wb") as f:
        f.write(old_readme)
    for name in ("retired1.dat", "retired2.dat"):
        with open(os.path.join(old, "data", name), "wb") as f:
            f.write(game_bytes(rng, 20000))

    archive_records = []
    for a in range(archives):
        path = os.path.join(old, "data", "pack%d.zip" % a)
        names = []
        old_bytes = []
        with zipfile.ZipFile(path, "w") as z:
            for e in range(entries):
                name = ("Dir%d/File%04d.bin" if e % 7 == 0 else "dir%d/file%04d.bin") % (e % 5, e)
                method = zipfile.ZIP_STORED if e % 3 == 0 else zipfile.ZIP_DEFLATED
                data = game_bytes(rng, rng.randint(0, entry_size))
                z.writestr(zipfile.ZipInfo(name, (2001, 2, 3, 4, 5, 6)), data,
                           compress_type=method)
                names.append(name.lower())
                old_bytes.append(data)
        new_entries = [(("new/added%03d.bin" % i).encode(), game_bytes(rng, rng.randint(0, entry_size)))
                       for i in range(entries // 10)]
        if deltas:
            new_entries += [(names[i].encode(), Delta(old_bytes[i], _changed(rng, old_bytes[i])))
                            for i in range(1, entries, 37)]
        else:
            new_entries += [(names[i].encode(), game_bytes(rng, 3000))
                            for i in range(1, entries, 37)]
        excluded = [names[i].encode() for i in range(2, entries, 29)]
        archive_records.append((("data\\pack%d.zip" % a).encode(), new_entries, excluded))

    whole = [(b"readme.txt", Delta(old_readme, _changed(rng, old_readme)) if deltas
              else game_bytes(rng, 80000)),
             (b"data\\maps\\new\\map01.bin", game_bytes(rng, 300000)),
             (b"empty.txt", b"")]
    removals = [b"data\\retired1.dat", b"data\\retired2.dat", b"never-there.txt"]
    return envelope(container(12, whole, archive_records, removals))


WHOLE_FILE_TARGETS = ["readme.txt", os.path.join("data", "maps", "new", "map01.bin"), "empty.txt"]
RETIRED = [os.path.join("data", "retired1.dat"), os.path.join("data", "retired2.dat")]


def archive_targets(archives):
    """The host paths of the archives make_game_and_patch rebuilds, in container order."""
    return [os.path.join("data", "pack%d.zip" % a) for a in range(archives)]


def commit_order(archives):
    """The order in which the install replaces its targets: whole files, then
    archives, each in container order."""
    return WHOLE_FILE_TARGETS + archive_targets(archives)


def folders(root):
    """The folders below `root`, relative to it."""
    return {os.path.relpath(os.path.join(base, name), root)
            for base, dirs, _ in os.walk(root) for name in dirs}


def new_empty_folders(root, old_folders):
    """The folders below `root` that are not among `old_folders` and hold
    no file, however deep."""
    holding = set()
    for base, _, files in os.walk(root):
        if files:
            path = os.path.relpath(base, root)
            while path not in ("", "."):
                holding.add(path)
                path = os.path.dirname(path)
    return sorted(folders(root) - set(old_folders) - holding)


def snapshot(folder):
    """path relative to folder -> bytes, for every file below it."""
    result = {}
    for base, dirs, files in os.walk(folder):
        for name in files:
            full = os.path.join(base, name)
            with open(full, "rb") as f:
                result[os.path.relpath(full, folder)] = f.read()
    return result
