#!/usr/bin/env python3
"""Real file-system faults, not only the test seam: a game folder on a small
tmpfs that runs out of space at every phase in turn, a read-only mount, an
unprivileged user, temporary names and targets that cannot be written. After
each: the right message, no temporary left, and nothing lost.

Needs root (for mount and for switching to an unprivileged user); without it
the test reports itself skipped with exit status 77.

usage: real_faults_test.py PATCHER [--work DIR]
"""

import argparse
import os
import pwd
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import patchgen  # noqa: E402

WRITE_ERROR = ("Ошибка записи во временный файл. Возможно не хватает места на диске, "
               "на котором расположена папка с игрой.")
UNKNOWN_ERROR = "Неизвестная ошибка"
TEMP_SUFFIX = ".updtmp"
PAGE = 4096


class Failure(Exception):
    pass


def run(patcher, folder, user=None):
    command = [patcher]
    if user:
        # Numeric ids: the user's group is not always named after it.
        entry = pwd.getpwnam(user)
        command = ["setpriv", "--reuid", str(entry.pw_uid), "--regid", str(entry.pw_gid),
                   "--clear-groups"] + command
    result = subprocess.run(command, cwd=folder, input=b"", capture_output=True,
                            env=dict(os.environ, WINEPREFIX="/nonexistent"))
    errors = [line[len("error: "):] for line in result.stdout.decode().splitlines()
              if line.startswith("error: ")]
    return result.returncode, errors


def check_untouched(folder, old, what):
    now = patchgen.snapshot(folder)
    temporaries = [p for p in now if p.endswith(TEMP_SUFFIX)]
    if temporaries:
        raise Failure("%s: temporaries left: %s" % (what, temporaries[:5]))
    if now != old:
        diff = sorted(p for p in set(now) | set(old) if now.get(p) != old.get(p))
        raise Failure("%s: the folder changed: %s" % (what, diff[:5]))


def mount_tmpfs(path, size):
    os.makedirs(path, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", path], check=True)


def umount(path):
    subprocess.run(["umount", path], check=True)


def used_bytes(path):
    stat = os.statvfs(path)
    return (stat.f_blocks - stat.f_bfree) * stat.f_frsize


def full_disk_cases(patcher, work, old_folder, old, expected):
    """Runs the install on tmpfs mounts whose free space ends at points spread
    over everything the install writes."""
    mount = os.path.join(work, "small")
    mount_tmpfs(mount, 1 << 30)
    shutil.copytree(old_folder, os.path.join(mount, "game"))
    game_use = used_bytes(mount)
    umount(mount)
    # What the install needs at its peak: every temporary beside every target.
    needed = sum(len(expected[p]) for p in expected if old.get(p) != expected.get(p))
    steps = 24
    results = {"write error": 0, "installed": 0}
    for step in range(steps + 1):
        spare = needed * step // steps
        size = (game_use + spare + PAGE - 1) // PAGE * PAGE
        mount_tmpfs(mount, size)
        try:
            game = os.path.join(mount, "game")
            shutil.copytree(old_folder, game)
            status, errors = run(patcher, game)
            what = "full disk with %d bytes spare" % spare
            if status == 0:
                if patchgen.snapshot(game) != expected:
                    raise Failure(what + ": reported success but the result differs")
                results["installed"] += 1
            else:
                if status != 1 or errors != [WRITE_ERROR]:
                    raise Failure("%s: exit %d, boxes %s" % (what, status, errors))
                check_untouched(game, old, what)
                results["write error"] += 1
        finally:
            umount(mount)
    if results["write error"] == 0:
        raise Failure("no full-disk case ran out of space")
    return "full disk: %d runs out of space, %d installed" % (results["write error"],
                                                              results["installed"])


def read_only_case(patcher, work, old_folder, old):
    mount = os.path.join(work, "ro")
    mount_tmpfs(mount, 256 << 20)
    try:
        game = os.path.join(mount, "game")
        shutil.copytree(old_folder, game)
        subprocess.run(["mount", "-o", "remount,ro", mount], check=True)
        status, errors = run(patcher, game)
        if status != 1 or errors != [WRITE_ERROR]:
            raise Failure("read-only mount: exit %d, boxes %s" % (status, errors))
        check_untouched(game, old, "read-only mount")
    finally:
        umount(mount)
    return "read-only mount: write error, nothing changed"


def unprivileged_case(patcher, work, old_folder, old):
    game = os.path.join(work, "unprivileged")
    shutil.copytree(old_folder, game)
    os.chmod(work, 0o755)
    stub = os.path.join(work, "patcher-nobody")
    shutil.copy(patcher, stub)
    os.chmod(stub, 0o755)
    status, errors = run(stub, game, user="nobody")
    if status != 1 or errors != [WRITE_ERROR]:
        raise Failure("unprivileged user: exit %d, boxes %s" % (status, errors))
    check_untouched(game, old, "unprivileged user")
    return "unprivileged user: write error, nothing changed"


def blocked_temporary_cases(patcher, work, old_folder, old, whole_target, archive_target):
    """A folder standing where a temporary must be created."""
    lines = []
    for target in (whole_target, archive_target):
        game = os.path.join(work, "blocked")
        shutil.rmtree(game, ignore_errors=True)
        shutil.copytree(old_folder, game)
        blocker = os.path.join(game, target + TEMP_SUFFIX)
        os.makedirs(os.path.join(blocker, "inside"))
        status, errors = run(patcher, game)
        if status != 1 or errors != [WRITE_ERROR]:
            raise Failure("blocked temporary %s: exit %d, boxes %s" % (target, status, errors))
        shutil.rmtree(blocker)
        check_untouched(game, old, "blocked temporary " + target)
        lines.append("temporary %s blocked: write error, nothing changed" % target)
    return "; ".join(lines)


def failed_commit_case(patcher, work, old_folder, old, expected, commit_order, blocked):
    """A target that cannot be replaced (a non-empty folder stands there): the
    targets before it are new, the ones after it old, and no file is lost."""
    game = os.path.join(work, "commit")
    shutil.rmtree(game, ignore_errors=True)
    shutil.copytree(old_folder, game)
    os.makedirs(os.path.join(game, blocked, "inside"))
    status, errors = run(patcher, game)
    if status != 1 or errors != [UNKNOWN_ERROR]:
        raise Failure("failed commit: exit %d, boxes %s" % (status, errors))
    now = patchgen.snapshot(game)
    if any(p.endswith(TEMP_SUFFIX) for p in now):
        raise Failure("failed commit: temporaries left")
    position = commit_order.index(blocked)
    for index, target in enumerate(commit_order):
        if target == blocked:
            continue
        want = expected if index < position else old
        if now.get(target) != want.get(target):
            raise Failure("failed commit: %s should hold its %s content"
                          % (target, "new" if index < position else "old"))
    if now.get("curver.txt") != old.get("curver.txt"):
        raise Failure("failed commit: the version stamp changed")
    return "commit blocked at %s: unknown error, earlier targets new, later ones old" % blocked


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("patcher")
    parser.add_argument("--work")
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("SKIP: needs root for mounts and user switching")
        return 77

    work = args.work or tempfile.mkdtemp(prefix="patcher-faults-")
    os.makedirs(work, exist_ok=True)
    payload = patchgen.make_game_and_patch(work, seed=3, archives=2, entries=300, entry_size=8000)
    patcher = os.path.join(work, "patcher")
    patchgen.wrap_linux(args.patcher, payload, patcher)
    old_folder = os.path.join(work, "old")
    old = patchgen.snapshot(old_folder)
    reference = os.path.join(work, "reference")
    shutil.copytree(old_folder, reference)
    status, errors = run(patcher, reference)
    if status != 0:
        print("FAIL: the uninterrupted install exited %d %s" % (status, errors))
        return 1
    expected = patchgen.snapshot(reference)
    # The commit order: whole files, then archives, in container order.
    commit_order = ["readme.txt", os.path.join("data", "maps", "new", "map01.bin"), "empty.txt",
                    os.path.join("data", "pack0.zip"), os.path.join("data", "pack1.zip")]
    try:
        report = [
            full_disk_cases(patcher, work, old_folder, old, expected),
            read_only_case(patcher, work, old_folder, old),
            unprivileged_case(patcher, work, old_folder, old),
            blocked_temporary_cases(patcher, work, old_folder, old, "readme.txt",
                                    os.path.join("data", "pack1.zip")),
            failed_commit_case(patcher, work, old_folder, old, expected, commit_order, "empty.txt"),
        ]
    except Failure as failure:
        print("FAIL: %s" % failure)
        return 1
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    for line in report:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
