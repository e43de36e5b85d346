"""A zip archive holding one very large stored entry, written quickly.

The large entry is made of 1 MiB blocks that differ only in their first eight
bytes (the block's number), so every block is distinct (a copy that drops,
repeats or reorders blocks changes the entry's CRC-32) while the CRC-32 of the
whole entry is computed from one CRC of the shared tail and two CRC
combinations a block, instead of a pass over every byte. The archive is
written with plain sequential writes and is valid for every zip reader:
local headers, the central directory and the end record are written here.

Also what the tests that install such an archive share (the Linux program's
console test and the Wine case): the game holding it, the patch's manifest,
the checks of the rebuilt archive, and the decoded container's size from a
payload's header, for their memory bounds.
"""

import ctypes
import ctypes.util
import os
import random
import struct
import subprocess
import zipfile
import zlib

MIB = 1024 * 1024
BLOCK = MIB
DOS_TIME = (12 << 11)  # 12:00:00
DOS_DATE = ((2010 - 1980) << 9) | (5 << 5) | 17  # 2010-05-17


def _load_combine():
    name = ctypes.util.find_library("z") or "libz.so.1"
    try:
        library = ctypes.CDLL(name)
        combine = library.crc32_combine64
    except (OSError, AttributeError):
        return None
    combine.restype = ctypes.c_ulong
    combine.argtypes = [ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int64]
    return combine


_COMBINE = _load_combine()


def crc32_combine(crc1, crc2, length2):
    """The CRC-32 of A + B from crc(A), crc(B) and len(B)."""
    if _COMBINE is None:
        raise RuntimeError("zlib's crc32_combine64 is not available")
    return _COMBINE(crc1, crc2, length2) & 0xFFFFFFFF


def _block_tail(seed):
    """BLOCK - 8 bytes of incompressible-looking data, the same for a seed."""
    return random.Random(seed).randbytes(BLOCK - 8)


def _local_header(name, crc, size):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, DOS_TIME, DOS_DATE, crc, size, size,
                       len(name), 0) + name


def _central_header(name, crc, size, offset):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 10, 0, 0, DOS_TIME, DOS_DATE, crc,
                       size, size, len(name), 0, 0, 0, 0, 0, offset) + name


def write_big_entry_archive(path, big_name, big_size, small_entries=(), seed=1):
    """Writes `path`: the stored `small_entries` ((name, bytes) each, before
    it), then `big_name` of `big_size` bytes (a multiple of 1 MiB, under
    4 GiB). Returns the large entry's CRC-32."""
    if big_size % BLOCK or not 0 < big_size < 1 << 32:
        raise ValueError("the large entry must be a multiple of 1 MiB under 4 GiB")
    tail = _block_tail(seed)
    tail_crc = zlib.crc32(tail)
    blocks = big_size // BLOCK
    crc = 0
    for index in range(blocks):
        head = struct.pack("<Q", index)
        crc = crc32_combine(crc, crc32_combine(zlib.crc32(head), tail_crc, len(tail)), BLOCK)

    directory = []
    with open(path, "wb") as out:
        for name, data in small_entries:
            encoded = name.encode("utf-8")
            entry_crc = zlib.crc32(data)
            directory.append(_central_header(encoded, entry_crc, len(data), out.tell()))
            out.write(_local_header(encoded, entry_crc, len(data)))
            out.write(data)
        encoded = big_name.encode("utf-8")
        directory.append(_central_header(encoded, crc, big_size, out.tell()))
        out.write(_local_header(encoded, crc, big_size))
        block = bytearray(8) + tail
        for index in range(blocks):
            block[0:8] = struct.pack("<Q", index)
            out.write(block)
        start = out.tell()
        for header in directory:
            out.write(header)
        size = out.tell() - start
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(directory), len(directory), size,
                              start, 0))
    return crc


def container_size(payload_path):
    """The decoded container's size, from the payload's header (bytes 6-13)."""
    with open(payload_path, "rb") as payload:
        header = payload.read(14)
    return struct.unpack("<Q", header[6:14])[0]


# The game and patch of the tests: an archive whose large stored entry is an
# intro movie, and a patch adding one small entry to it.
BIG_NAME = "movies/intro.bik"
NEW_NAME = "movies/credits.txt"
NEW_BYTES = b"Glimmerfen credits\r\n" * 40
SMALL_ENTRIES = [("movies/readme.txt", b"intro movie\r\n")]


def make_game(root, big_size):
    """Writes a game (version 11) whose data/movies.zip holds the large entry;
    returns that entry's CRC-32."""
    os.makedirs(os.path.join(root, "data"))
    with open(os.path.join(root, "gf.exe"), "wb") as exe:
        exe.write(b"MZ" + bytes(range(256)) * 8)
    with open(os.path.join(root, "data", "game.ini"), "wb") as ini:
        ini.write(b"[game]\r\nedition=online\r\n")
    with open(os.path.join(root, "curver.txt"), "wb") as stamp:
        stamp.write(b"11\r\nonline")
    return write_big_entry_archive(
        os.path.join(root, "data", "movies.zip"), BIG_NAME, big_size, SMALL_ENTRIES)


def write_manifest(folder):
    """Writes the patch (version 12, NEW_NAME added) under `folder`/patch;
    returns its manifest's path."""
    source = os.path.join(folder, "patch")
    os.makedirs(source)
    with open(os.path.join(source, "credits"), "wb") as credits:
        credits.write(NEW_BYTES)
    manifest = os.path.join(source, "manifest.txt")
    with open(manifest, "w", encoding="utf-8") as out:
        out.write(f'version 12\narchive "data/movies.zip"\n  add "{NEW_NAME}" <- credits\n')
    return manifest


def archive_faults(path, big_crc, big_size):
    """Faults found in the rebuilt archive at `path`, by unzip (which checks
    every entry's CRC-32) and from its directory: the entries must be the old
    ones and the new one, the new entry's bytes the patch's, and the large
    entry the old stored one."""
    faults = []
    test = subprocess.run(["unzip", "-t", path], capture_output=True, text=True)
    names = sorted([BIG_NAME, NEW_NAME] + [name for name, _ in SMALL_ENTRIES])
    if test.returncode != 0 or "No errors detected" not in test.stdout or any(
            f"testing: {name}" not in test.stdout for name in names):
        faults.append(f"unzip -t failed ({test.returncode}):\n{test.stdout}{test.stderr}")
    new = subprocess.run(["unzip", "-p", path, NEW_NAME], capture_output=True)
    if new.stdout != NEW_BYTES:
        faults.append(f"{NEW_NAME} holds {len(new.stdout)} bytes, not the patch's")
    with zipfile.ZipFile(path) as archive:
        listed = sorted(info.filename for info in archive.infolist())
        if listed != names:
            faults.append(f"entries {listed}, expected {names}")
        big = archive.getinfo(BIG_NAME) if BIG_NAME in listed else None
        if big is None or (big.CRC, big.file_size, big.compress_type) != (big_crc, big_size, 0):
            faults.append(f"{BIG_NAME} is not the old stored entry: {big}")
    return faults
