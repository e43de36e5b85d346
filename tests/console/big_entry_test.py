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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import big_entry_archive  # noqa: E402

MIB = big_entry_archive.MIB
DONE_TEXT = "Установка патча успешно завершена!"
def build_patcher(patchpack, patcher, folder):
    manifest = big_entry_archive.write_manifest(folder)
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
        big_crc = big_entry_archive.make_game(game, size)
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
            faults += big_entry_archive.archive_faults(os.path.join(game, "data", "movies.zip"),
                                                      big_crc, size)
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
