"""Payloads as the delta workload sees them: the whole-file records of a
payload's container (to tell a delta record from a whole file), and a
payload holding one delta record, made here with liblzma (Python's lzma),
for the install measurements while the authoring tool makes none."""

import hashlib
import lzma
import os
import struct
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "payload"))
import lzma_envelope  # noqa: E402

DELTA_MARK = 0xFFFFFFFF
# Base size, base SHA-1, result size, result SHA-1, result CRC-32, stream
# size, lane count (payload/delta_record.h).
DELTA_FIXED = struct.Struct("<Q20sQ20sIIB")


def lane_bytes(lanes):
    """The record's lane part after its fixed one: the block shift and the
    base's and the result's lane SHA-1s, none without lanes."""
    return 0 if lanes == 0 else 1 + 40 * lanes


def decode(payload):
    """The container a payload holds, decoded with liblzma."""
    data = Path(payload).read_bytes()
    size = int.from_bytes(data[6:10], "little")
    filters = [{"id": lzma.FILTER_LZMA1, "lc": data[1] % 9, "lp": data[1] // 9 % 5,
                "pb": data[1] // 45, "dict_size": 32 << 20}]
    if data[0] == 1:
        filters.insert(0, {"id": lzma.FILTER_X86})
    decoder = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=filters)
    return decoder.decompress(data[14:-20], max_length=size)


def whole_file_records(payload):
    """{path: ("delta", stream bytes) or ("whole", bytes)} of the container's
    whole-file list."""
    container = decode(payload)
    records, at = {}, 4
    while container[at] != 0:
        end = container.index(b"\0", at)
        path = container[at:end].decode("cp1251")
        (size,) = struct.unpack_from("<I", container, end + 1)
        at = end + 5
        if size == DELTA_MARK:
            fields = DELTA_FIXED.unpack_from(container, at)
            records[path] = ("delta", fields[-2])
            at += DELTA_FIXED.size + lane_bytes(fields[-1]) + fields[-2]
        else:
            records[path] = ("whole", size)
            at += size
    return records, len(container)


def file_digests(path):
    sha1, crc = hashlib.sha1(), 0
    with open(path, "rb") as f:
        while chunk := f.read(1 << 24):
            sha1.update(chunk)
            crc = zlib.crc32(chunk, crc)
    return sha1.digest(), crc


def delta_payload(path_in_game, base, result, stream, version, out):
    """Writes a payload whose container holds one delta record, PATH_IN_GAME
    made from BASE into RESULT by STREAM, with the container's LZMA
    settings (lc3 lp0 pb2, 32 MiB dictionary), without lane digests (the
    patcher then checks the whole SHA-1s). Returns the container's size."""
    base_sha1, _ = file_digests(base)
    result_sha1, result_crc = file_digests(result)
    delta = Path(stream).read_bytes()
    record = DELTA_FIXED.pack(os.path.getsize(base), base_sha1, os.path.getsize(result),
                              result_sha1, result_crc, len(delta), 0)
    container = (struct.pack("<i", version) + path_in_game.encode("cp1251") + b"\0" +
                 struct.pack("<I", DELTA_MARK) + record + delta + b"\0" + b"\0" + b"\0")
    Path(out).write_bytes(lzma_envelope.envelope(container, dict_size=32 << 20))
    return len(container)
