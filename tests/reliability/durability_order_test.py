#!/usr/bin/env python3
"""What a power cut could undo, checked from the order of an install's calls
(strace -y): a kill only stops the process, but after a power cut the disk
holds only what was synced.

- Every file renamed into place was synced after its last write, and not
  written again before the rename: a replaced target is never empty or cut.
- The folder of every replaced target is synced after the rename and before
  the version stamp is rewritten: the stamp never names the new version while
  the targets could still come back old.
- The stamp's own temporary is synced before it replaces the stamp, and the
  game folder is synced after that.

usage: durability_order_test.py PATCHER [--work DIR]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import patchgen  # noqa: E402

LINE = re.compile(r"^\d+ +(\w+)\((.*)$")
FD = re.compile(r"^(\d+)<([^>]*)>")
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
STAMP = "curver.txt"
STAMP_TEMP = "curver.txt.updtmp"


def calls(log_path, folder):
    """(syscall, paths) of every call, paths absolute: the descriptor's file
    for write and fsync, the named files for openat and rename."""
    out = []
    with open(log_path, errors="replace") as f:
        for line in f:
            match = LINE.match(line.rstrip("\n"))
            if not match or "resumed>" in line:
                continue
            name, args = match.groups()
            if name in ("write", "fsync"):
                fd = FD.match(args)
                paths = [fd.group(2)] if fd else []
            else:
                paths = [os.path.normpath(os.path.join(folder, p)) for p in STRING.findall(args)
                         if not p.startswith("/")]
            writing = name == "openat" and ("O_WRONLY" in args or "O_RDWR" in args)
            out.append((name + ("-write" if writing else ""), paths))
    return out


def check(trace, folder):
    problems = []
    last_write, synced_since_write = {}, {}
    renamed_at = {}
    folder_synced_at = {}
    stamp_write_at = None
    for index, (name, paths) in enumerate(trace):
        if name in ("write", "openat-write"):
            for p in paths:
                last_write[p] = index
                synced_since_write[p] = False
            if name == "openat-write" and paths and paths[0] == os.path.join(folder, STAMP_TEMP):
                stamp_write_at = index if stamp_write_at is None else stamp_write_at
        elif name == "fsync" and paths:
            synced_since_write[paths[0]] = True
            folder_synced_at.setdefault(paths[0], []).append(index)
        elif name == "rename" and len(paths) == 2:
            source, target = paths
            if not synced_since_write.get(source, False):
                problems.append("%s renamed into place without a sync after its last write"
                                % os.path.relpath(source, folder))
            renamed_at[target] = index
    if stamp_write_at is None:
        problems.append("the version stamp was not rewritten through its temporary")
        return problems
    stamp_path = os.path.join(folder, STAMP)
    for target, at in renamed_at.items():
        parent = os.path.dirname(target)
        synced = folder_synced_at.get(parent, [])
        if target == stamp_path:
            if not any(i > at for i in synced):
                problems.append("the game folder was not synced after the stamp was replaced")
            continue
        if not any(at < i < stamp_write_at for i in synced):
            problems.append("the folder of %s was not synced between its replace and the stamp write"
                            % os.path.relpath(target, folder))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("patcher")
    parser.add_argument("--work")
    args = parser.parse_args()
    work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="patcher-durability-"))
    os.makedirs(work, exist_ok=True)
    payload = patchgen.make_game_and_patch(work, seed=2, archives=2, entries=200)
    wrapped = os.path.join(work, "patcher")
    patchgen.wrap_linux(args.patcher, payload, wrapped)
    folder = os.path.join(work, "run")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(os.path.join(work, "old"), folder)
    log = os.path.join(work, "strace.log")
    result = subprocess.run(["strace", "-f", "-qq", "-y", "-o", log, "-e",
                             "trace=openat,write,fsync,rename", wrapped], cwd=folder,
                            stdin=subprocess.DEVNULL, capture_output=True,
                            env=dict(os.environ, WINEPREFIX=os.path.join(work, "noprefix")))
    if result.returncode != 0:
        print("FAIL: the install exited %d" % result.returncode)
        return 1
    trace = calls(log, folder)
    problems = check(trace, folder)
    renames = sum(1 for name, _ in trace if name == "rename")
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    for problem in problems:
        print("FAIL: " + problem)
    if problems:
        return 1
    print("%d replaces, each synced before and its folder after, before the stamp" % renames)
    return 0


if __name__ == "__main__":
    sys.exit(main())
