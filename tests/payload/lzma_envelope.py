#!/usr/bin/env python3
"""Payload envelopes made with Python's lzma module (liblzma), an encoder
independent of the LZMA SDK that the patcher decodes with.

As a module: envelope(), resign(), container(), example_container().
As a program:
  lzma_envelope.py fixtures DIR   writes NAME.payload and NAME.container pairs
                                  for the tests into DIR;
  lzma_envelope.py check DIR      decodes every NAME.payload in DIR with
                                  liblzma and compares it with NAME.container.
"""

import hashlib
import lzma
import os
import random
import struct
import sys


def resign(payload):
    """The payload with its last 20 bytes replaced by the SHA-1 of the rest."""
    body = bytes(payload[:-20])
    return body + hashlib.sha1(body).digest()


def envelope(data, lc=3, lp=0, pb=2, dict_size=1 << 16, x86=False, header_dict=None,
             unpacked=None, extra=b""):
    """Filter flag, properties byte, dictionary size, unpacked size, zero upper
    half, raw LZMA1 stream (liblzma always ends it with an end marker), `extra`
    bytes, SHA-1 trailer."""
    filters = []
    if x86:
        filters.append({"id": lzma.FILTER_X86})
    filters.append({"id": lzma.FILTER_LZMA1, "lc": lc, "lp": lp, "pb": pb,
                    "dict_size": dict_size})
    stream = lzma.compress(bytes(data), format=lzma.FORMAT_RAW, filters=filters)
    header = bytes([1 if x86 else 0, (pb * 5 + lp) * 9 + lc])
    header += struct.pack("<III", dict_size if header_dict is None else header_dict,
                          len(data) if unpacked is None else unpacked, 0)
    body = header + stream + extra
    return body + hashlib.sha1(body).digest()


def cstring(text):
    return bytes(text) + b"\0"


def number(value):
    return struct.pack("<I", value & 0xFFFFFFFF)


def container(version, files=(), archives=(), removals=()):
    """files: (path, bytes); archives: (path, [(name, bytes)], [names]);
    removals: paths. Names are bytes as stored (Windows-1251)."""
    out = number(version)
    for path, data in files:
        out += cstring(path) + number(len(data)) + bytes(data)
    out += b"\0"
    for path, entries, excluded in archives:
        out += cstring(path)
        for name, data in entries:
            out += cstring(name) + number(len(data)) + bytes(data)
        out += b"\0"
        for name in excluded:
            out += cstring(name)
        out += b"\0"
    out += b"\0"
    for path in removals:
        out += cstring(path)
    out += b"\0"
    return out


def example_container():
    return container(12, files=[(b"a.txt", b"abc")],
                     archives=[(b"d\\z.zip", [(b"n", b"hi")], [b"o"])],
                     removals=[b"b.txt"])


def mixed_bytes(size, seed):
    """Text with repeats and some binary, so every kind of LZMA symbol occurs."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        if out and rng.random() < 0.3:
            start = rng.randrange(len(out))
            out += out[start:start + rng.randrange(3, 60)]
        elif rng.random() < 0.5:
            out += bytes(rng.randrange(256) for _ in range(rng.randrange(1, 9)))
        else:
            out += rng.choice([b"archive ", b"data\\", b".zip", b"entry ", b"\xe8\x00\x00"])
    return bytes(out[:size])


def x86_like_bytes(size, seed):
    """Calls and jumps with near targets between short runs of other bytes."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.6:
            out.append(rng.choice([0xE8, 0xE9]))
            out += struct.pack("<i", rng.randrange(-0x4000, 0x4000))
        else:
            out += bytes(rng.randrange(0x40, 0x80) for _ in range(rng.randrange(1, 7)))
    return bytes(out[:size])


class RangeEncoder:
    """The LZMA range coder, to hand-make streams no real encoder would emit.
    Every probability starts at one half (1024 of 2048) and adapts as the
    decoder's does, so each context is kept under its own key."""

    def __init__(self):
        self.low, self.range, self.cache, self.cache_size = 0, 0xFFFFFFFF, 0, 1
        self.out = bytearray()
        self.probs = {}

    def _shift_low(self):
        if self.low < 0xFF000000 or self.low >= 1 << 32:
            carry = self.low >> 32
            temp = self.cache
            while True:
                self.out.append((temp + carry) & 0xFF)
                temp = 0xFF
                self.cache_size -= 1
                if self.cache_size == 0:
                    break
            self.cache = (self.low >> 24) & 0xFF
        self.cache_size += 1
        self.low = (self.low & 0x00FFFFFF) << 8

    def bit(self, key, bit):
        prob = self.probs.get(key, 1024)
        bound = (self.range >> 11) * prob
        if bit == 0:
            self.range = bound
            prob += (2048 - prob) >> 5
        else:
            self.low += bound
            self.range -= bound
            prob -= prob >> 5
        self.probs[key] = prob
        while self.range < 1 << 24:
            self.range = (self.range << 8) & 0xFFFFFFFF
            self._shift_low()

    def tree(self, name, bits, value):
        node = 1
        for i in reversed(range(bits)):
            b = (value >> i) & 1
            self.bit((name, node), b)
            node = node << 1 | b

    def finish(self):
        for _ in range(5):
            self._shift_low()
        return bytes(self.out)


def handmade_stream(distance):
    """lc 0, lp 0, pb 0: the literal 'a', then a simple match of length 2 at
    `distance` (1..4) behind the position, nothing more. Only distance 1 stays
    within the bytes produced so far."""
    rc = RangeEncoder()
    rc.bit(("is_match", 0), 0)
    rc.tree("literal", 8, ord("a"))
    rc.bit(("is_match", 0), 1)       # state 0 again after a literal
    rc.bit(("is_rep", 0), 0)         # a simple match, not a repeat
    rc.bit(("length_choice",), 0)    # lengths 2..9 from the low coder
    rc.tree("length_low_0", 3, 0)    # length 2
    rc.tree("slot_0", 6, distance - 1)  # slots 0..3 are the distance less one
    return rc.finish()


def handmade(distance, unpacked):
    header = bytes([0, 0]) + struct.pack("<III", 1 << 16, unpacked, 0)
    body = header + handmade_stream(distance)
    return body + hashlib.sha1(body).digest()


def fixtures():
    """name -> (payload, container)."""
    result = {}
    data = mixed_bytes(3000, 1)
    # liblzma takes lc + lp <= 4 only; every such split with every pb.
    for lc in range(9):
        for lp in range(5):
            if lc + lp > 4:
                continue
            for pb in range(5):
                result["props_%d_%d_%d" % (lc, lp, pb)] = (envelope(data, lc, lp, pb), data)
    example = example_container()
    result["example"] = (envelope(example), example)
    code = x86_like_bytes(20000, 2)
    result["x86"] = (envelope(code, x86=True), code)
    # Matches reach 40 KiB back while the header claims a 4 KiB dictionary.
    far = mixed_bytes(40 << 10, 3)
    result["far_matches"] = (envelope(far + far, dict_size=1 << 20, header_dict=4096), far + far)
    result["trailing_bytes"] = (envelope(data, extra=b"\x00\xff\x5d trailing"), data)
    # Hand-made streams: a match within the bytes produced, and one reaching
    # before the first byte (its container is what it would claim to hold).
    result["handmade_near_match"] = (handmade(1, 3), b"aaa")
    result["handmade_match_before_start"] = (handmade(4, 3), b"a??")
    return result


def decode(payload):
    """The container of a payload, decoded with liblzma; raises ValueError
    when the envelope is not sound."""
    body, trailer = payload[:-20], payload[-20:]
    if len(payload) < 34 or hashlib.sha1(body).digest() != trailer:
        raise ValueError("damaged payload")
    flag, properties = body[0], body[1]
    dict_size, unpacked, upper = struct.unpack("<III", body[2:14])
    if flag > 1 or properties > 224 or upper != 0:
        raise ValueError("bad header")
    lc, lp, pb = properties % 9, properties // 9 % 5, properties // 45
    filters = []
    if flag == 1:
        filters.append({"id": lzma.FILTER_X86})
    filters.append({"id": lzma.FILTER_LZMA1, "lc": lc, "lp": lp, "pb": pb,
                    "dict_size": max(dict_size, 4096)})
    decoder = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=filters)
    # No end marker needed: decoding stops at the unpacked size.
    data = decoder.decompress(body[14:], max_length=unpacked)
    if len(data) != unpacked:
        raise ValueError("stream gave %d of %d bytes" % (len(data), unpacked))
    return data


def check(folder):
    names = sorted(n[:-len(".payload")] for n in os.listdir(folder) if n.endswith(".payload"))
    if not names:
        print("no payloads in %s" % folder)
        return 1
    failed = 0
    for name in names:
        with open(os.path.join(folder, name + ".payload"), "rb") as f:
            payload = f.read()
        with open(os.path.join(folder, name + ".container"), "rb") as f:
            expected = f.read()
        try:
            ok = decode(payload) == expected
            reason = "decodes to other bytes"
        except (ValueError, lzma.LZMAError) as error:
            ok, reason = False, str(error)
        print("%s: %s" % (name, "ok" if ok else reason))
        failed += not ok
    return 1 if failed else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "check":
        return check(argv[2])
    if len(argv) != 3 or argv[1] != "fixtures":
        sys.stderr.write("usage: lzma_envelope.py fixtures|check DIR\n")
        return 2
    folder = argv[2]
    os.makedirs(folder, exist_ok=True)
    for name, (payload, data) in fixtures().items():
        with open(os.path.join(folder, name + ".payload"), "wb") as f:
            f.write(payload)
        with open(os.path.join(folder, name + ".container"), "wb") as f:
            f.write(data)
    with open(os.path.join(folder, "stamp"), "w") as f:
        f.write("done\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
