#!/usr/bin/env python3
"""The Linux program patches an archive holding a 1.5 GiB stored entry (an
intro movie) with flat memory.

The patch adds one small entry to the archive. The install must succeed, its
peak resident memory (ru_maxrss from wait4) must stay within the decoded
container's size plus 64 MiB, whatever the old entry's size, and the rebuilt
archive must pass an independent reader's test (`unzip -t`, which checks the
CRC-32 of every entry) with the large entry's size and CRC-32 unchanged and
the new entry's bytes as the patch holds them.

usage: big_entry_test.py PATCHER PATCHPACK [--size-mib N] [--keep]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import big_entry_archive  # noqa: E402

MIB = big_entry_archive.MIB
DONE_TEXT = "Установка патча успешно завершена!"
BIG_NAME = "movies/intro.bik"
NEW_NAME = "movies/credits.txt"
NEW_BYTES = b"Glimmerfen credits\r\n" * 40
SMALL_ENTRIES = [("movies/readme.txt", b"intro movie\r\n")]


def make_game(root, size):
    os.makedirs(os.path.join(root, "data"))
    with open(os.path.join(root, "gf.exe"), "wb") as exe:
        exe.write(b"MZ" + bytes(range(256)) * 8)
    with open(os.path.join(root, "data", "game.ini"), "wb") as ini:
        ini.write(b"[game]\r\nedition=online\r\n")
    with open(os.path.join(root, "curver.txt"), "wb") as stamp:
        stamp.write(b"11\r\nonline")
    return big_entry_archive.write_big_entry_archive(
        os.path.join(root, "data", "movies.zip"), BIG_NAME, size, SMALL_ENTRIES)


def build_patcher(patchpack, patcher, folder):
    source = os.path.join(folder, "patch")
    os.makedirs(source)
    with open(os.path.join(source, "credits"), "wb") as credits:
        credits.write(NEW_BYTES)
    manifest = os.path.join(source, "manifest.txt")
    with open(manifest, "w", encoding="utf-8") as out:
        out.write(f'version 12\narchive "data/movies.zip"\n  add "{NEW_NAME}" <- credits\n')
    payload = os.path.join(folder, "patch.payload")
    exe = os.path.join(folder, "patcher")
    subprocess.run([patchpack, "build", manifest, "-o", payload], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([patchpack, "wrap", payload, "--target", "linux", "--stub", patcher, "-o", exe],
                   check=True, stdout=subprocess.DEVNULL)
    return exe, big_entry_archive.container_size(payload)


def run_measured(command, cwd):
    """Runs `command`; returns (exit status, stdout, peak resident bytes).

    The peak is ru_maxrss from wait4. A child of this Python process counts
    the interpreter's resident pages at the fork too, so with GNU time
    installed the command is started from its small process instead, and its
    figure (the command's own ru_maxrss) is taken."""
    gnu_time = "/usr/bin/time"
    with tempfile.TemporaryFile() as out, tempfile.NamedTemporaryFile(mode="r") as peak_file:
        if os.path.exists(gnu_time):
            command = [gnu_time, "-f", "%M", "-o", peak_file.name, *command]
        process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(process.pid, 0)
        out.seek(0)
        peak = usage.ru_maxrss * 1024
        words = peak_file.read().split()
        if os.path.exists(gnu_time) and words and words[-1].isdigit():
            peak = int(words[-1]) * 1024
        return os.waitstatus_to_exitcode(status), out.read().decode(errors="replace"), peak


def check_archive(path, big_crc, big_size):
    """Faults found in the rebuilt archive, by unzip and from its directory."""
    faults = []
    test = subprocess.run(["unzip", "-t", path], capture_output=True, text=True)
    names = [BIG_NAME, NEW_NAME] + [name for name, _ in SMALL_ENTRIES]
    if test.returncode != 0 or "No errors detected" not in test.stdout or any(
            f"testing: {name}" not in test.stdout for name in names):
        faults.append(f"unzip -t failed ({test.returncode}):\n{test.stdout}{test.stderr}")
    new = subprocess.run(["unzip", "-p", path, NEW_NAME], capture_output=True)
    if new.stdout != NEW_BYTES:
        faults.append(f"{NEW_NAME} holds {len(new.stdout)} bytes, not the patch's")
    with zipfile.ZipFile(path) as archive:
        listed = sorted(info.filename for info in archive.infolist())
        if listed != sorted(names):
            faults.append(f"entries {listed}, expected {sorted(names)}")
        big = archive.getinfo(BIG_NAME) if BIG_NAME in listed else None
        if big is None or (big.CRC, big.file_size, big.compress_type) != (big_crc, big_size, 0):
            faults.append(f"{BIG_NAME} is not the old stored entry: {big}")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("patcher")
    parser.add_argument("patchpack")
    parser.add_argument("--size-mib", type=int, default=1536)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    if shutil.which("unzip") is None:
        print("big_entry_test: unzip not found; run scripts/setup-deps.sh")
        return 1

    work = tempfile.mkdtemp(prefix="big-entry-")
    try:
        game = os.path.join(work, "game")
        size = args.size_mib * MIB
        big_crc = make_game(game, size)
        exe, container = build_patcher(args.patchpack, args.patcher, work)
        status, output, peak = run_measured([exe], game)
        faults = []
        if status != 0 or f"status: {DONE_TEXT}" not in output:
            faults.append(f"the install did not succeed (exit {status}):\n{output[-2000:]}")
        limit = container + 64 * MIB
        print(f"big_entry_test: {args.size_mib} MiB entry, peak resident {peak / MIB:.1f} MiB, "
              f"limit {limit / MIB:.1f} MiB (container {container} bytes + 64 MiB)")
        if peak > limit:
            faults.append(f"peak resident memory {peak / MIB:.1f} MiB is over the limit "
                          f"{limit / MIB:.1f} MiB")
        if not faults:
            faults += check_archive(os.path.join(game, "data", "movies.zip"), big_crc, size)
            with open(os.path.join(game, "curver.txt"), "rb") as stamp:
                if stamp.read() != b"12\r\nonline":
                    faults.append("the version stamp was not updated")
        for fault in faults:
            print("big_entry_test: FAIL: " + fault)
        if not faults:
            print("big_entry_test: PASS")
        return 1 if faults else 0
    finally:
        if args.keep:
            print(f"big_entry_test: kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
