#!/usr/bin/env python3
"""End-to-end cases of `patchpack inspect`: each makes a payload, runs the
tool on it and compares the whole standard output and the exit status.

The lines before the records (the payload's size, SHA-1 and container size;
for a program its target, signature and version strings) are worked out
here from the bytes themselves: the container line appears once the SHA-1
trailer matches and the upper half of the unpacked size is zero.

  listing_cases.py --list
  listing_cases.py PATCHPACK WORKDIR WRITER_EXAMPLE CASE

WRITER_EXAMPLE is the example payload made by the project's own writer.
Payloads of the other cases come from Python's lzma module (lzma_envelope.py).
The wrapped-program cases wrap payloads with `patchpack wrap`: into the Linux
patcher beside PATCHPACK, and into the patcher.exe of build/win32 and
build/win64 (or the trees PATCHER_WIN32_BUILD and PATCHER_WIN64_BUILD name);
a case whose stub is not built exits with 77, a skip.
"""

import hashlib
import os
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "payload"))
import lzma_envelope as env  # noqa: E402

# The patcher's text on the error line, then the reason for the author.
DAMAGED = ("error: Файл поврежден! Установка невозможна.\n"
           "reason: the SHA-1 at its end does not match its bytes: the file is damaged, cut "
           "short, or not a payload\n")
UNKNOWN = "error: Неизвестная ошибка\n"
DECOMPRESS = "error: LZMA Decompress Error\n"
NOT_DECODED = ("reason: the LZMA stream does not decode to the %d bytes its header announces: "
               "it is damaged or was not written by patchpack\n")
TOO_SHORT = "reason: the file holds %d bytes, too few for a payload's header and SHA-1\n"

EXAMPLE_LINES = ("version 12\n"
                 "file a.txt 3\n"
                 "archive d\\z.zip\n"
                 "  add n 2\n"
                 "  drop o\n"
                 "remove b.txt\n")


def cp(text):
    return text.encode("cp1251")


def richer_container():
    return env.container(
        -3,
        files=[(b"data\\game.ini", b"[game]\nversion=13\n"), (b"empty.bin", b""),
               (b"bin\\gf.exe", env.x86_like_bytes(5000, 4))],
        archives=[(b"data\\sounds.zip", [], []),
                  (b"data\\maps.zip", [], [b"old1.map", b"old2.map"]),
                  (b"data\\models.zip", [(b"a\\b.mdl", b"x" * 70000), (b"zero", b"")],
                   [b"a\\c.mdl"])],
        removals=[b"readme.txt", b"data\\old.dat"])


RICHER_LINES = ("version -3\n"
                "file data\\game.ini 18\n"
                "file empty.bin 0\n"
                "file bin\\gf.exe 5000\n"
                "archive data\\sounds.zip\n"
                "archive data\\maps.zip\n"
                "  drop old1.map\n"
                "  drop old2.map\n"
                "archive data\\models.zip\n"
                "  add a\\b.mdl 70000\n"
                "  add zero 0\n"
                "  drop a\\c.mdl\n"
                "remove readme.txt\n"
                "remove data\\old.dat\n")


def cyrillic_container():
    return env.container(
        12,
        files=[(cp("Данные\\Ёлка.txt"), "ёлка".encode("cp1251"))],
        archives=[(cp("данные\\текстуры.zip"), [(cp("щит №1.dds"), b"abc")],
                   [cp("старый щит.dds"), cp("ґанок ї є ў.txt")])],
        removals=[cp("Љубав\\Ђак.bak")])


CYRILLIC_LINES = ("version 12\n"
                  "file Данные\\Ёлка.txt 4\n"
                  "archive данные\\текстуры.zip\n"
                  "  add щит №1.dds 3\n"
                  "  drop старый щит.dds\n"
                  "  drop ґанок ї є ў.txt\n"
                  "remove Љубав\\Ђак.bak\n")


def varint(value):
    out = b""
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out += bytes([byte | 0x80])
        else:
            return out + bytes([byte])


def copy_then_insert(copied, inserted):
    """A delta stream: the base's first `copied` bytes, then `inserted`."""
    control = varint(copied << 2 | 1) + varint(len(inserted) << 2 | 2)
    return b"\0" + varint(len(control)) + varint(0) + varint(len(inserted)) + control + inserted


def lane_digests(data, lanes, shift):
    """Each lane's SHA-1: block i of 2^shift bytes belongs to lane i mod lanes."""
    digests = [hashlib.sha1() for _ in range(lanes)]
    for i in range(0, len(data), 1 << shift):
        digests[(i >> shift) % lanes].update(data[i:i + (1 << shift)])
    return b"".join(d.digest() for d in digests)


def delta_body(base, result, stream, lanes=0, shift=16):
    """A delta record as it follows a name: the mark, the fixed part, the
    lane digests (none for 0 lanes), the stream."""
    lane_part = bytes([lanes])
    if lanes:
        lane_part += bytes([shift]) + lane_digests(base, lanes, shift) + lane_digests(
            result, lanes, shift)
    return (b"\xff\xff\xff\xff" + struct.pack("<Q", len(base)) + hashlib.sha1(base).digest() +
            struct.pack("<Q", len(result)) + hashlib.sha1(result).digest() +
            struct.pack("<II", zlib.crc32(result), len(stream)) + lane_part + stream)


DELTA_BASE = b"the old bytes of the game's program, " * 20
DELTA_RESULT = DELTA_BASE[:600] + b"and the new ones"


def delta_container(stream=None, lanes=0):
    """A delta file, a whole file, an archive with a delta entry, an add and a drop."""
    stream = stream or copy_then_insert(600, b"and the new ones")
    body = delta_body(DELTA_BASE, DELTA_RESULT, stream, lanes)
    head = (struct.pack("<i", 12) + b"gf.exe\0" + body + b"b.txt\0" + struct.pack("<I", 2) +
            b"hi" + b"\0" + b"data\\pack.zip\0" + b"e.bin\0" + body)
    return head + b"n\0" + struct.pack("<I", 1) + b"x" + b"\0" + b"o\0\0" + b"\0" + b"\0"


def delta_line(what, stream):
    return "delta %s %d -> %d bytes (delta %d bytes, base sha1 %s)\n" % (
        what, len(DELTA_BASE), len(DELTA_RESULT), len(stream),
        hashlib.sha1(DELTA_BASE).hexdigest())


DELTA_STREAM = copy_then_insert(600, b"and the new ones")
DELTA_LINES = ("version 12\n" + delta_line("gf.exe", DELTA_STREAM) + "file b.txt 2\n"
               "archive data\\pack.zip\n" + delta_line("data\\pack.zip entry e.bin", DELTA_STREAM) +
               "  add n 1\n  drop o\n")
# A stream one byte short of the result its record states.
SHORT_STREAM = copy_then_insert(600, b"and the new one")


def flipped(payload, offset):
    out = bytearray(payload)
    out[offset] ^= 0x20
    return bytes(out)


def with_header_byte(payload, offset, value):
    out = bytearray(payload)
    out[offset] = value
    return env.resign(out)


def cut_stream(payload):
    """The stream cut to half its length, signed again."""
    stream_length = len(payload) - 14 - 20
    return env.resign(payload[:14 + stream_length // 2] + bytes(20))


def truncated_container():
    # Cut inside the new entry's byte count: the records before it are read.
    whole = env.example_container()
    return env.envelope(whole[:30])


def early_end_marker():
    whole = env.example_container()
    return env.envelope(whole[:-7], unpacked=len(whole))


# name -> (payload maker taking the writer's example, expected stdout, exit)
CASES = {
    "writer_example": (lambda w: w, EXAMPLE_LINES, 0),
    "python_example": (lambda w: env.envelope(env.example_container()), EXAMPLE_LINES, 0),
    "python_lc0_lp2_pb0_x86": (
        lambda w: env.envelope(richer_container(), lc=0, lp=2, pb=0, x86=True),
        RICHER_LINES, 0),
    "python_lc4_lp0_pb4": (lambda w: env.envelope(richer_container(), lc=4, lp=0, pb=4),
                           RICHER_LINES, 0),
    "smallest_container": (lambda w: env.envelope(env.container(7)), "version 7\n", 0),
    "cyrillic_names": (lambda w: env.envelope(cyrillic_container()), CYRILLIC_LINES, 0),
    "damaged_header": (lambda w: flipped(w, 1), DAMAGED, 1),
    "damaged_stream": (lambda w: flipped(w, 20), DAMAGED, 1),
    "damaged_trailer": (lambda w: flipped(w, len(w) - 1), DAMAGED, 1),
    "truncated_payload": (lambda w: w[:len(w) // 2], DAMAGED, 1),
    "twenty_bytes": (lambda w: w[-20:], UNKNOWN + TOO_SHORT % 20, 1),
    "empty_file": (lambda w: b"", UNKNOWN + TOO_SHORT % 0, 1),
    "upper_size_half": (lambda w: with_header_byte(w, 12, 1),
                        UNKNOWN + "reason: the header's unpacked size is 4 GiB or more, which the "
                        "patcher cannot hold\n", 1),
    "filter_flag_2": (lambda w: with_header_byte(w, 0, 2),
                      DECOMPRESS + "reason: the filter flag is 2; only 0 and 1 (x86) exist\n", 1),
    "properties_225": (lambda w: with_header_byte(w, 1, 225),
                       DECOMPRESS + "reason: the LZMA properties byte is 225 (at most 224)\n", 1),
    "stream_cut_short": (lambda w: cut_stream(env.envelope(richer_container())),
                         DECOMPRESS + NOT_DECODED % len(richer_container()), 1),
    "early_end_marker": (lambda w: early_end_marker(),
                         DECOMPRESS + NOT_DECODED % len(env.example_container()), 1),
    "truncated_container": (lambda w: truncated_container(),
                            "version 12\nfile a.txt 3\narchive d\\z.zip\n" + UNKNOWN +
                            "reason: the container ends inside a record (at byte 28 of 30)\n", 1),
    "delta_records": (lambda w: env.envelope(delta_container()), DELTA_LINES, 0),
    "delta_records_with_lanes": (lambda w: env.envelope(delta_container(lanes=3)), DELTA_LINES,
                                 0),
    "malformed_delta": (
        lambda w: env.envelope(delta_container(SHORT_STREAM)),
        "version 12\n" + UNKNOWN + "reason: the delta record of gf.exe is malformed: its stream "
        "does not make its result from its base (it ends at byte %d of %d)\n" % (
            len(struct.pack("<i", 12) + b"gf.exe\0" +
                delta_body(DELTA_BASE, DELTA_RESULT, SHORT_STREAM)),
            len(delta_container(SHORT_STREAM))), 1),
    "trailing_garbage": (lambda w: env.envelope(env.example_container() + b"\x00"),
                         EXAMPLE_LINES + UNKNOWN + "reason: 1 byte follows the removal list, "
                         "which must end the container\n", 1),
}


ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
SKIP = 77


class Skipped(Exception):
    pass


def windows_stub(target, name="patcher.exe"):
    tree = os.environ.get("PATCHER_%s_BUILD" % target.upper(), os.path.join(ROOT, "build", target))
    stub = os.path.join(tree, name)
    if not os.path.isfile(stub):
        raise Skipped("%s is not built" % stub)
    return stub


def wrapped(patchpack, workdir, payload, target, stub=None, name="program"):
    """PAYLOAD wrapped for TARGET; the program's path."""
    source = os.path.join(workdir, name + ".payload")
    with open(source, "wb") as f:
        f.write(payload)
    out = os.path.join(workdir, name + (".exe" if target != "linux" else ""))
    command = [patchpack, "wrap", source, "--target", target, "-o", out]
    if target != "linux" or stub:
        command += ["--stub", stub or windows_stub(target)]
    subprocess.run(command, check=True, capture_output=True)
    return out


def flipped_inside(path, payload):
    """The program at PATH with one byte of the payload it carries changed."""
    with open(path, "rb") as f:
        program = bytearray(f.read())
    at = bytes(program).find(payload)
    assert at >= 0 and bytes(program).find(payload, at + 1) < 0
    program[at + len(payload) // 2] ^= 0x01
    with open(path, "wb") as f:
        f.write(program)
    return path


def wrapped_twice(patchpack, workdir, writer_payload):
    """A program wrapped again with another payload: only the second counts."""
    first = wrapped(patchpack, workdir, env.envelope(richer_container()), "linux", name="first")
    return wrapped(patchpack, workdir, writer_payload, "linux", stub=first, name="second")


NO_TRAILER = "reason: it is a Linux program that carries no payload (no GFPATCH1 trailer)\n"
NO_RESOURCE = "reason: it is a Windows program without a \"PATCHDATA\" 101 resource\n"


def payload_lines(name, payload):
    """The lines `inspect` prints about PAYLOAD before its records."""
    lines = "payload: %s (%d bytes)\nsha1: %s\n" % (name, len(payload),
                                                    hashlib.sha1(payload).hexdigest())
    sound = (len(payload) >= 34 and hashlib.sha1(payload[:-20]).digest() == payload[-20:]
             and payload[10:14] == bytes(4))
    if sound:
        lines += "container: %d bytes\n" % int.from_bytes(payload[6:10], "little")
    return lines


def default_strings(program, version):
    """The version strings `wrap` writes by default, in their order."""
    name = os.path.basename(program)
    return ("string CompanyName: Morrowvane\n"
            "string FileDescription: Glimmerfen patch %d installer\n"
            "string FileVersion: %d\n"
            "string InternalName: %s\n"
            "string OriginalFilename: %s\n"
            "string ProductName: Glimmerfen patch %d\n"
            "string ProductVersion: %d\n" % (version, version, name, name, version, version))


def flipped_middle(payload):
    """PAYLOAD as flipped_inside leaves it inside its program."""
    out = bytearray(payload)
    out[len(payload) // 2] ^= 0x01
    return bytes(out)


def linux_lines(carried=lambda w: w):
    """The lines before the records of a Linux program carrying carried(w)."""
    def lines(path, writer_payload):
        return ("program: %s (linux, %d bytes)\n" % (path, os.path.getsize(path)) +
                payload_lines("behind the GFPATCH1 trailer", carried(writer_payload)))
    return lines


def windows_lines(target, carried=lambda w: w):
    """The same for a patcher.exe that `wrap` made for TARGET, unsigned, from
    a payload of patch version 12 (every payload of these cases)."""
    def lines(path, writer_payload):
        return ("program: %s (%s, %s, %d bytes)\nsignature: none\n" %
                (path, target, "x86" if target == "win32" else "x64", os.path.getsize(path)) +
                default_strings(path, 12) +
                payload_lines('the "PATCHDATA" 101 resource', carried(writer_payload)))
    return lines


def bare_program_lines(target):
    def lines(path, writer_payload):
        size = os.path.getsize(path)
        if target == "linux":
            return "program: %s (linux, %d bytes)\n" % (path, size)
        return ("program: %s (%s, x64, %d bytes)\nsignature: none\n"
                "strings: none (no version resource)\n" % (path, target, size))
    return lines


def cyrillic_payload(writer_payload):
    return env.envelope(cyrillic_container())


# name -> (maker (patchpack, workdir, writer payload) -> file to inspect,
#          the lines before the records (path, writer payload) -> text, the records, exit)
WRAPPED_CASES = {
    "linux_program": (lambda p, d, w: wrapped(p, d, w, "linux"), linux_lines(), EXAMPLE_LINES, 0),
    "win32_program": (lambda p, d, w: wrapped(p, d, w, "win32"), windows_lines("win32"),
                      EXAMPLE_LINES, 0),
    "win64_program": (lambda p, d, w: wrapped(p, d, w, "win64"), windows_lines("win64"),
                      EXAMPLE_LINES, 0),
    "win64_program_cyrillic": (
        lambda p, d, w: wrapped(p, d, cyrillic_payload(w), "win64"),
        windows_lines("win64", cyrillic_payload), CYRILLIC_LINES, 0),
    "linux_program_rewrapped": (lambda p, d, w: wrapped_twice(p, d, w), linux_lines(),
                                EXAMPLE_LINES, 0),
    "linux_program_damaged": (lambda p, d, w: flipped_inside(wrapped(p, d, w, "linux"), w),
                              linux_lines(flipped_middle), DAMAGED, 1),
    "win32_program_damaged": (lambda p, d, w: flipped_inside(wrapped(p, d, w, "win32"), w),
                              windows_lines("win32", flipped_middle), DAMAGED, 1),
    "linux_stub_without_payload": (
        lambda p, d, w: os.path.join(os.path.dirname(os.path.abspath(p)), "patcher"),
        bare_program_lines("linux"), UNKNOWN + NO_TRAILER, 1),
    "windows_program_without_payload": (lambda p, d, w: windows_stub("win64", "e2e_driver.exe"),
                                        bare_program_lines("win64"), UNKNOWN + NO_RESOURCE, 1),
}


def run_wrapped_case(patchpack, workdir, writer_example, name):
    make, before, records, expected_status = WRAPPED_CASES[name]
    with open(writer_example, "rb") as f:
        writer_payload = f.read()
    path = make(patchpack, workdir, writer_payload)
    result = subprocess.run([patchpack, "inspect", path], capture_output=True)
    return check(result, before(path, writer_payload) + records, expected_status, None)


def check(result, expected_stdout, expected_status, stderr_has):
    """Failures as lines of text; none when the run is as expected."""
    problems = []
    stdout = result.stdout.decode("utf-8")
    if stdout != expected_stdout:
        problems.append("stdout differs\n--- expected\n%s--- got\n%s---" %
                        (expected_stdout, stdout))
    if result.returncode != expected_status:
        problems.append("exit status %d, expected %d" % (result.returncode, expected_status))
    stderr = result.stderr.decode("utf-8", "replace")
    if stderr_has is None and stderr:
        problems.append("unexpected stderr: %r" % stderr)
    for piece in stderr_has or ():
        if piece not in stderr:
            problems.append("stderr lacks %r: %r" % (piece, stderr))
    return problems


def run_payload_case(patchpack, workdir, writer_example, name):
    make, expected, expected_status = CASES[name]
    with open(writer_example, "rb") as f:
        writer_payload = f.read()
    path = os.path.join(workdir, name + ".payload")
    with open(path, "wb") as f:
        f.write(make(writer_payload))
    result = subprocess.run([patchpack, "inspect", path], capture_output=True)
    return check(result, payload_lines(path, make(writer_payload)) + expected, expected_status,
                 None)


def run_command_line_case(patchpack, workdir, name):
    missing = os.path.join(workdir, "no such payload")
    if name == "help":
        result = subprocess.run([patchpack, "inspect", "--help"], capture_output=True)
        problems = check(result, result.stdout.decode("utf-8"), 0, None)
        if not result.stdout.startswith(b"usage: patchpack inspect PAYLOAD|PROGRAM\n"):
            problems.append("help does not start with the usage line: %r" % result.stdout[:80])
        return problems
    malformed = os.path.join(workdir, "malformed.exe")
    with open(malformed, "wb") as f:
        f.write(b"MZ" + bytes(200))
    args, stderr_has = {
        "missing_file": ([missing], ["cannot read", missing]),
        "malformed_windows_program": ([malformed], ["cannot read the program", malformed,
                                                    "no PE signature"]),
        "folder_instead_of_file": ([workdir], ["cannot read", workdir]),
        "no_argument": ([], ["usage: patchpack inspect PAYLOAD"]),
        "two_arguments": ([missing, missing], ["usage: patchpack inspect PAYLOAD"]),
        "unknown_option": (["--verbose"], ["usage: patchpack inspect PAYLOAD"]),
    }[name]
    result = subprocess.run([patchpack, "inspect"] + args, capture_output=True)
    return check(result, "", 2, stderr_has)


COMMAND_LINE_CASES = ["help", "missing_file", "malformed_windows_program",
                      "folder_instead_of_file", "no_argument", "two_arguments", "unknown_option"]


def main(argv):
    if len(argv) == 2 and argv[1] == "--list":
        sys.stdout.write(";".join(list(CASES) + list(WRAPPED_CASES) + COMMAND_LINE_CASES))
        return 0
    known = list(CASES) + list(WRAPPED_CASES) + COMMAND_LINE_CASES
    if len(argv) != 5 or argv[4] not in known:
        sys.stderr.write(__doc__)
        return 2
    patchpack, workdir, writer_example, name = argv[1:]
    workdir = os.path.join(workdir, name)
    os.makedirs(workdir, exist_ok=True)
    if name in CASES:
        problems = run_payload_case(patchpack, workdir, writer_example, name)
    elif name in WRAPPED_CASES:
        try:
            problems = run_wrapped_case(patchpack, workdir, writer_example, name)
        except Skipped as skip:
            sys.stdout.write("skipped: %s\n" % skip)
            return SKIP
    else:
        problems = run_command_line_case(patchpack, workdir, name)
    for problem in problems:
        sys.stdout.write(problem + "\n")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
