"""The end-to-end case of an archive holding a 1.5 GiB stored entry.

patcher.exe adds one small entry to an archive whose other entry is a
1.5 GiB stored movie. It must install (in the x86 program too, where 1.5 GiB
cannot be held in the address space at all) with flat memory: the Windows
process's peak resident set, read from /proc (VmHWM of the Wine process that
runs patcher.exe, sampled while it runs; the figure only grows), Wine's own
libraries and heaps included (about 25 MiB), must stay within the decoded
container plus 64 MiB. The rebuilt archive is
then tested by an independent reader (`unzip -t`, every entry's CRC-32), the
large entry's size and CRC-32 must be the old ones and the new entry's bytes
the patch's. The large files are removed at the end of the case.
"""

import os
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import big_entry_archive  # noqa: E402
import process_peak  # noqa: E402

MIB = big_entry_archive.MIB
BIG_SIZE = 1536 * MIB
BIG_NAME = "movies/intro.bik"
NEW_NAME = "movies/credits.txt"
NEW_BYTES = b"Glimmerfen credits\r\n" * 40
SMALL_ENTRIES = [("movies/readme.txt", b"intro movie\r\n")]


def make_game(root, big_size):
    os.makedirs(os.path.join(root, "data"))
    with open(os.path.join(root, "gf.exe"), "wb") as exe:
        exe.write(b"MZ" + bytes(range(256)) * 8)
    with open(os.path.join(root, "data", "game.ini"), "wb") as ini:
        ini.write(b"[game]\r\nedition=online\r\n")
    with open(os.path.join(root, "curver.txt"), "wb") as stamp:
        stamp.write(b"11\r\nonline")
    return big_entry_archive.write_big_entry_archive(
        os.path.join(root, "data", "movies.zip"), BIG_NAME, big_size, SMALL_ENTRIES)


def install(suite, arch, folder, big_size, steps, lines_expected, failure):
    """Builds the game and the patcher in `folder`, installs it; returns (the
    game folder, peak resident bytes, container bytes, the large entry's
    CRC-32)."""
    game = os.path.join(folder, "game")
    big_crc = make_game(game, big_size)
    source = os.path.join(folder, "patch")
    os.makedirs(source)
    with open(os.path.join(source, "credits"), "wb") as credits:
        credits.write(NEW_BYTES)
    manifest = os.path.join(source, "manifest.txt")
    with open(manifest, "w", encoding="utf-8") as out:
        out.write(f'version 12\narchive "data/movies.zip"\n  add "{NEW_NAME}" <- credits\n')
    payload = os.path.join(folder, "patch.payload")
    suite.patchpack("build", manifest, "-o", payload)
    exe = suite.wrap(arch, payload, folder)
    with process_peak.PeakWatcher(exe) as watcher:
        lines = suite.drive(arch, os.path.basename(folder), exe, game, steps)
    if not all(line in lines for line in lines_expected):
        raise failure("the install did not succeed:\n  " + "\n  ".join(lines))
    if watcher.peak() is None:
        raise failure("the Wine process of patcher.exe was not found in /proc")
    return game, watcher.peak(), big_entry_archive.container_size(payload), big_crc


def check_archive(path, big_crc, big_size, failure):
    names = sorted([BIG_NAME, NEW_NAME] + [name for name, _ in SMALL_ENTRIES])
    test = subprocess.run(["unzip", "-t", path], capture_output=True, text=True)
    if test.returncode != 0 or "No errors detected" not in test.stdout or any(
            f"testing: {name}" not in test.stdout for name in names):
        raise failure(f"unzip -t failed ({test.returncode}):\n{test.stdout}{test.stderr}")
    new = subprocess.run(["unzip", "-p", path, NEW_NAME], capture_output=True)
    if new.stdout != NEW_BYTES:
        raise failure(f"{NEW_NAME} holds {len(new.stdout)} bytes, not the patch's")
    with zipfile.ZipFile(path) as archive:
        listed = sorted(info.filename for info in archive.infolist())
        if listed != names:
            raise failure(f"entries {listed}, expected {names}")
        big = archive.getinfo(BIG_NAME)
        if (big.CRC, big.file_size, big.compress_type) != (big_crc, big_size, 0):
            raise failure(f"{BIG_NAME} is not the old stored entry: {big}")


def run(suite, arch, folder, steps, lines_expected, failure):
    try:
        game, peak, container, big_crc = install(suite, arch, folder, BIG_SIZE, steps,
                                                 lines_expected, failure)
        limit = container + 64 * MIB
        print(f"e2e: {arch} big-entry: peak resident {peak / MIB:.1f} MiB, limit {limit / MIB:.1f} "
              f"MiB (container {container} bytes + 64 MiB)", flush=True)
        if peak > limit:
            raise failure(f"peak resident memory {peak / MIB:.1f} MiB is over {limit / MIB:.1f} MiB "
                          f"(container {container} bytes + 64 MiB)")
        check_archive(os.path.join(game, "data", "movies.zip"), big_crc, BIG_SIZE, failure)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder, exist_ok=True)
