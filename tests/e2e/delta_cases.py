"""End-to-end cases of patcher.exe for run_e2e.py: a payload of delta
records (a whole file and entries of a stored and of a deflated archive made
from their old bytes) installs exactly as the Linux patcher installs it, and
one whose old file is modded ends in the unknown-error box with the folder as
it was.

The game folder and payload come from the native make-delta-game, which
lays out the delta records itself. The big case makes a 1.5 GiB stored entry (a hole
in a sparse file) anew by a delta that writes a few bytes over its start: the
Windows process's peak resident set (as the big-entry case reads it) must
stay within the decoded container plus 64 MiB. Each case is (name, function(suite, arch,
folder)) like run_e2e.py's own.
"""

import os
import shutil
import subprocess
import sys
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import big_entry_archive  # noqa: E402
import process_peak  # noqa: E402

MIB = 1024 * 1024
# The delta's base and result: more than the x86 program could hold.
BIG_SIZE = 1536 * MIB
PATCHED = b"patched!"

UNKNOWN_ERROR = "Неизвестная ошибка"
FAILURE_STEPS = ["dialog", "box", "shot", "error", "answer", "ok", "gone", "exit"]


def _e2e():
    # run_e2e.py is the program being run: its helpers live in __main__.
    import sys
    return sys.modules["__main__"]


def _make(suite, folder, *options):
    subprocess.run([os.path.join(suite.args.native, "make-delta-game"), folder, *options],
                   check=True, env=suite.env)
    return os.path.join(folder, "game"), os.path.join(folder, "delta.payload")


def case_delta_install(suite, arch, folder, *options):
    e2e = _e2e()
    game, payload = _make(suite, folder, *options)
    before = e2e.snapshot(game)
    linux_game = os.path.join(folder, "linux-game")
    shutil.copytree(game, linux_game)
    exe = suite.wrap(arch, payload, folder)
    lines = suite.drive(arch, "delta", exe, game, e2e.success_steps())
    e2e.expect_lines(lines, e2e.success_lines())

    linux = os.path.join(folder, "patcher-linux")
    suite.patchpack("wrap", payload, "--target", "linux",
                    "--stub", os.path.join(suite.args.native, "patcher"), "-o", linux)
    result = subprocess.run([linux], cwd=linux_game, stdin=subprocess.DEVNULL,
                            capture_output=True, env=suite.env)
    if result.returncode != 0:
        raise e2e.CaseFailure("the Linux patcher failed: "
                              + result.stdout.decode(errors="replace"))
    windows_tree, linux_tree = e2e.raw_snapshot(game), e2e.raw_snapshot(linux_game)
    if windows_tree != linux_tree:
        raise e2e.CaseFailure("patcher.exe and the Linux patcher left different folders:\n"
                              + e2e.describe_difference(windows_tree, linux_tree))
    new_exe = open(os.path.join(folder, "new-gf.exe"), "rb").read()
    if windows_tree.get("gf.exe") != new_exe:
        raise e2e.CaseFailure("gf.exe is not the file the delta makes")
    # Each delta entry is new, deflated as new entries are, first in its archive.
    tree = e2e.snapshot(game)
    for archive, name, old_name in (("data/stored.zip", "tex.dds", "Tex.DDS"),
                                    ("data/packed.zip", "model.bin", "Model.bin")):
        key = os.path.normpath(archive)
        first = tree[key][1][0]
        old = dict((entry[0], entry[1]) for entry in before[key][1])
        if first[0] != name or first[2] != 8 or first[1] == old[old_name]:
            raise e2e.CaseFailure(f"{archive}: {name} was not made anew: {first[0]}")


def case_delta_modded_base(suite, arch, folder, *options):
    e2e = _e2e()
    game, payload = _make(suite, folder, "modded", *options)
    before = e2e.snapshot(game)
    exe = suite.wrap(arch, payload, folder)
    lines = suite.drive(arch, "delta-modded", exe, game, FAILURE_STEPS)
    e2e.expect_lines(lines, ["dialog", "box: " + UNKNOWN_ERROR, "buttons: ok", "gone",
                             "exit: 1"])
    e2e.expect_tree(game, before)


def _zeros_crc(head, size):
    crc = zlib.crc32(head)
    block = bytes(MIB)
    left = size - len(head)
    while left:
        piece = min(left, MIB)
        crc = zlib.crc32(block[:piece], crc)
        left -= piece
    return crc


def case_delta_big_entry(suite, arch, folder):
    e2e = _e2e()
    try:
        subprocess.run([os.path.join(suite.args.native, "make-delta-game"), folder, "big",
                        str(BIG_SIZE // MIB)], check=True, env=suite.env)
        game = os.path.join(folder, "game")
        payload = os.path.join(folder, "delta.payload")
        exe = suite.wrap(arch, payload, folder)
        with process_peak.PeakWatcher(exe) as watcher:
            lines = suite.drive(arch, "delta-big-entry", exe, game, e2e.success_steps())
        e2e.expect_lines(lines, e2e.success_lines())
        if watcher.peak() is None:
            raise e2e.CaseFailure("the Wine process of patcher.exe was not found in /proc")
        limit = big_entry_archive.container_size(payload) + 64 * MIB
        peak = watcher.peak()
        print(f"e2e: {arch} delta-big-entry: peak resident {peak / MIB:.1f} MiB, limit "
              f"{limit / MIB:.1f} MiB", flush=True)
        if peak > limit:
            raise e2e.CaseFailure(f"peak resident memory {peak / MIB:.1f} MiB is over "
                                  f"{limit / MIB:.1f} MiB")
        with zipfile.ZipFile(os.path.join(game, "data", "movies.zip")) as archive:
            entries = archive.infolist()
            if [(i.filename, i.file_size, i.compress_type) for i in entries] != \
                    [("video/intro.bik", BIG_SIZE, zipfile.ZIP_DEFLATED)]:
                raise e2e.CaseFailure("the rebuilt archive is not the one entry, deflated: "
                                      f"{entries}")
            if entries[0].CRC != _zeros_crc(PATCHED, BIG_SIZE):
                raise e2e.CaseFailure("the rebuilt entry's CRC-32 is not the result's")
            with archive.open(entries[0]) as entry:
                if entry.read(16) != PATCHED + bytes(8):
                    raise e2e.CaseFailure("the rebuilt entry does not start with the patch")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder, exist_ok=True)


CASES = [
    ("delta", case_delta_install),
    ("delta-modded-base", case_delta_modded_base),
    # The same with lane digests in every record.
    ("delta-lanes", lambda suite, arch, folder: case_delta_install(suite, arch, folder, "lanes")),
    ("delta-modded-base-lanes",
     lambda suite, arch, folder: case_delta_modded_base(suite, arch, folder, "lanes")),
    # Every record's stream LZMA data on the base (gf.exe's converted).
    ("delta-lzma", lambda suite, arch, folder: case_delta_install(suite, arch, folder, "lzma")),
    ("delta-modded-base-lzma",
     lambda suite, arch, folder: case_delta_modded_base(suite, arch, folder, "lzma")),
    ("delta-big-entry", case_delta_big_entry),
]
