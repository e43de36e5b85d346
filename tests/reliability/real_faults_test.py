#!/usr/bin/env python3
"""Real file-system faults, not only the test seam: a game folder on a small
tmpfs too small for the patch, refused before anything is written; one that
runs out of space at every phase in turn (the free space hidden from the
patcher, as on a system that cannot tell it, so that the writes themselves
fail); a read-only mount, an unprivileged user, temporary names and targets
that cannot be written. After each: the right message, no temporary left, no
folder made, and nothing lost.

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
ARCHIVES = 2


class Failure(Exception):
    pass


# The calls that tell a volume's free space: failing them hides it.
FREE_SPACE_CALLS = "statfs,fstatfs,statfs64,fstatfs64"


def run(patcher, folder, user=None, trace=None, hide_free_space=False,
        traced="write,pwrite64,copy_file_range"):
    command = [patcher]
    if trace:
        calls = traced + ("," + FREE_SPACE_CALLS if hide_free_space else "")
        command = ["strace", "-f", "-qq", "-y", "-e", "trace=" + calls, "-o", trace] + \
            (["-e", "inject=%s:error=ENOSYS" % FREE_SPACE_CALLS] if hide_free_space else []) + \
            command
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


def check_untouched(folder, old, old_folders, what):
    now = patchgen.snapshot(folder)
    temporaries = [p for p in now if p.endswith(TEMP_SUFFIX)]
    if temporaries:
        raise Failure("%s: temporaries left: %s" % (what, temporaries[:5]))
    if now != old:
        diff = sorted(p for p in set(now) | set(old) if now.get(p) != old.get(p))
        raise Failure("%s: the folder changed: %s" % (what, diff[:5]))
    folders = patchgen.folders(folder)
    if folders != old_folders:
        raise Failure("%s: folders made or lost: %s" % (what, sorted(folders ^ old_folders)))


def mount_tmpfs(path, size):
    os.makedirs(path, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", path], check=True)


def umount(path):
    subprocess.run(["umount", path], check=True)


def used_bytes(path):
    stat = os.statvfs(path)
    return (stat.f_blocks - stat.f_bfree) * stat.f_frsize


def first_enospc(log_path, folder):
    """The game file whose write first failed for want of space, from an
    strace -y log; None when no write did."""
    with open(log_path, errors="replace") as f:
        for line in f:
            if "ENOSPC" in line and "<" in line:
                # copy_file_range names its source first, the file written second.
                names = [part.split(">", 1)[0] for part in line.split("<")[1:]]
                path = names[1] if "copy_file_range(" in line and len(names) > 1 else names[0]
                if path.startswith(folder + os.sep):
                    return os.path.relpath(path, folder)
                return path
    return None


def pages(size):
    return (size + PAGE - 1) // PAGE * PAGE


def created_in(log_path, folder):
    """The calls of an strace log that create a file or folder in `folder`,
    the current directory of the traced program."""
    made = []
    with open(log_path, errors="replace") as f:
        for line in f:
            if "O_CREAT" not in line and "mkdir(" not in line:
                continue
            path = line.split('"')[1] if line.count('"') >= 2 else ""
            if not path.startswith("/") or path.startswith(folder + os.sep):
                made.append(line.strip())
    return made


def early_refusal_cases(patcher, work, old_folder, old, old_folders, expected):
    """Runs the install on tmpfs mounts too small for the whole files alone,
    and for the whole files and none of the archives: the write-error box at
    once, before any file or folder is created in the game folder (strace
    sees no creating open and no mkdir there), and the volume as full as it
    was."""
    mount = os.path.join(work, "refused")
    mount_tmpfs(mount, 1 << 30)
    shutil.copytree(old_folder, os.path.join(mount, "game"))
    game_use = used_bytes(mount)
    umount(mount)
    whole = sum(len(expected[t]) for t in patchgen.WHOLE_FILE_TARGETS)
    log = os.path.join(work, "refused.log")
    for spare in (0, whole // 2, whole):
        mount_tmpfs(mount, pages(game_use + spare))
        try:
            game = os.path.join(mount, "game")
            shutil.copytree(old_folder, game)
            use = used_bytes(mount)
            status, errors = run(patcher, game, trace=log, traced="openat,mkdir,write")
            what = "volume with %d bytes spare" % spare
            if status != 1 or errors != [WRITE_ERROR]:
                raise Failure("%s: exit %d, boxes %s" % (what, status, errors))
            check_untouched(game, old, old_folders, what)
            made = created_in(log, game)
            if made:
                raise Failure("%s: created in the game folder before refusing: %s" % (what, made[:3]))
            if used_bytes(mount) != use:
                raise Failure("%s: %d bytes of the volume used" % (what, used_bytes(mount) - use))
        finally:
            umount(mount)
    return "too small a volume: refused before writing with 0, %d and %d bytes spare" % (
        whole // 2, whole)


def full_disk_cases(patcher, work, old_folder, old, old_folders, expected, commit_order):
    """Runs the install on tmpfs mounts whose free space ends inside each
    temporary in turn (at its start, middle and end), and once with room to
    spare, the free space hidden from the patcher so that the writes
    themselves fail. strace names the file whose write ran out of space, so
    each case is known to have hit the phase it aimed at."""
    mount = os.path.join(work, "small")
    mount_tmpfs(mount, 1 << 30)
    shutil.copytree(old_folder, os.path.join(mount, "game"))
    game_use = used_bytes(mount)
    umount(mount)
    # The temporaries in the order they are written, each page-rounded on tmpfs.
    sizes = [pages(len(expected[target])) for target in commit_order]
    points = []
    written_before = 0
    for target, size in zip(commit_order, sizes):
        if size > 0:
            for fraction in (0.0, 0.5, 0.95):
                points.append((target, written_before + int(size * fraction)))
        written_before += size
    points.append((None, written_before + 64 * PAGE))

    hit = {}
    log = os.path.join(work, "enospc.log")
    for aimed, spare in points:
        mount_tmpfs(mount, pages(game_use + spare))
        try:
            game = os.path.join(mount, "game")
            shutil.copytree(old_folder, game)
            status, errors = run(patcher, game, trace=log, hide_free_space=True)
            what = "full disk with %d bytes spare, aimed at %s" % (spare, aimed)
            if aimed is None:
                if status != 0 or patchgen.snapshot(game) != expected:
                    raise Failure(what + ": exit %d %s, or the result differs" % (status, errors))
                continue
            if status != 1 or errors != [WRITE_ERROR]:
                raise Failure("%s: exit %d, boxes %s" % (what, status, errors))
            check_untouched(game, old, old_folders, what)
            failed_in = first_enospc(log, game)
            if failed_in is None:
                raise Failure(what + ": no write ran out of space")
            hit[failed_in] = hit.get(failed_in, 0) + 1
        finally:
            umount(mount)
    for target, size in zip(commit_order, sizes):
        if size > 0 and hit.get(target + TEMP_SUFFIX, 0) == 0:
            raise Failure("no full-disk case ran out of space in %s%s (hits: %s)"
                          % (target, TEMP_SUFFIX, hit))
    return "full disk: %d runs out of space (%s), then installed with room to spare" % (
        sum(hit.values()), ", ".join("%s %d" % kv for kv in sorted(hit.items())))


def no_inode_cases(patcher, work, old_folder, old, old_folders, expected):
    """tmpfs mounts with a few inodes to spare: each new file or folder the
    install creates in turn finds none, the empty whole file included."""
    mount = os.path.join(work, "inodes")
    results = {"write error": 0, "installed": 0}
    spare = 0
    while True:
        os.makedirs(mount, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % (256 << 20), "tmpfs", mount],
                       check=True)
        game = os.path.join(mount, "game")
        shutil.copytree(old_folder, game)
        used = os.statvfs(mount).f_files - os.statvfs(mount).f_ffree
        umount(mount)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,nr_inodes=%d" % (256 << 20, used + spare),
                        "tmpfs", mount], check=True)
        try:
            shutil.copytree(old_folder, game)
            status, errors = run(patcher, game)
            what = "%d inodes spare" % spare
            if status == 0:
                if patchgen.snapshot(game) != expected:
                    raise Failure(what + ": reported success but the result differs")
                results["installed"] += 1
                break
            if status != 1 or errors != [WRITE_ERROR]:
                raise Failure("%s: exit %d, boxes %s" % (what, status, errors))
            check_untouched(game, old, old_folders, what)
            results["write error"] += 1
        finally:
            umount(mount)
        spare += 1
        if spare > 40:
            raise Failure("the install never succeeded with up to 40 inodes spare")
    return "no inode left: %d runs with 0..%d inodes spare end in the write error, then installed" % (
        results["write error"], spare - 1)


def read_only_case(patcher, work, old_folder, old, old_folders):
    mount = os.path.join(work, "ro")
    mount_tmpfs(mount, 256 << 20)
    try:
        game = os.path.join(mount, "game")
        shutil.copytree(old_folder, game)
        subprocess.run(["mount", "-o", "remount,ro", mount], check=True)
        status, errors = run(patcher, game)
        if status != 1 or errors != [WRITE_ERROR]:
            raise Failure("read-only mount: exit %d, boxes %s" % (status, errors))
        check_untouched(game, old, old_folders, "read-only mount")
    finally:
        umount(mount)
    return "read-only mount: write error, nothing changed"


def unprivileged_case(patcher, work, old_folder, old, old_folders):
    game = os.path.join(work, "unprivileged")
    shutil.copytree(old_folder, game)
    os.chmod(work, 0o755)
    stub = os.path.join(work, "patcher-nobody")
    shutil.copy(patcher, stub)
    os.chmod(stub, 0o755)
    status, errors = run(stub, game, user="nobody")
    if status != 1 or errors != [WRITE_ERROR]:
        raise Failure("unprivileged user: exit %d, boxes %s" % (status, errors))
    check_untouched(game, old, old_folders, "unprivileged user")
    return "unprivileged user: write error, nothing changed"


def blocked_temporary_cases(patcher, work, old_folder, old, old_folders, whole_target,
                            archive_target):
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
        check_untouched(game, old, old_folders, "blocked temporary " + target)
        lines.append("temporary %s blocked: write error, nothing changed" % target)
    return "; ".join(lines)


def failed_commit_case(patcher, work, old_folder, old, expected, commit_order, blocked, how):
    """A target that cannot be replaced: `how` is "folder" (a non-empty folder
    stands where a new file must go) or "mount" (an existing target is a mount
    point, so rename fails with EBUSY). A folder is found before the first
    replace; a mount point only shows when its rename fails, and the replaces
    before it are taken back. Either way every target ends old, the blocked
    one unchanged, and no file is lost or left aside."""
    game = os.path.join(work, "commit")
    shutil.rmtree(game, ignore_errors=True)
    shutil.copytree(old_folder, game)
    target_path = os.path.join(game, blocked)
    if how == "folder":
        os.makedirs(os.path.join(target_path, "inside"))
        with open(os.path.join(target_path, "inside", "keep"), "wb") as f:
            f.write(b"keep")
    else:
        subprocess.run(["mount", "--bind", target_path, target_path], check=True)
    try:
        status, errors = run(patcher, game)
    finally:
        if how == "mount":
            umount(target_path)
    what = "commit blocked at %s (%s)" % (blocked, how)
    if status != 1 or errors != [UNKNOWN_ERROR]:
        raise Failure("%s: exit %d, boxes %s" % (what, status, errors))
    now = patchgen.snapshot(game)
    if any(p.endswith(TEMP_SUFFIX) or p.endswith(".updold") for p in now):
        raise Failure(what + ": temporaries or old files set aside left")
    position = commit_order.index(blocked) if how == "mount" else 0
    for target in commit_order:
        if target != blocked and now.get(target) != old.get(target):
            raise Failure("%s: %s should hold its old content" % (what, target))
    if how == "folder":
        if now.get(os.path.join(blocked, "inside", "keep")) != b"keep":
            raise Failure(what + ": the folder in the way lost its content")
    elif now.get(blocked) != old.get(blocked):
        raise Failure(what + ": the blocked target changed")
    for path in patchgen.RETIRED + ["curver.txt"]:
        if now.get(path) != old.get(path):
            raise Failure(what + ": %s changed" % path)
    return "%s: unknown error, the %d replaces before it taken back, every target old" % (
        what, position)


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
    payload = patchgen.make_game_and_patch(work, seed=3, archives=ARCHIVES, entries=300,
                                           entry_size=8000)
    patcher = os.path.join(work, "patcher")
    patchgen.wrap_linux(args.patcher, payload, patcher)
    old_folder = os.path.join(work, "old")
    old = patchgen.snapshot(old_folder)
    old_folders = patchgen.folders(old_folder)
    reference = os.path.join(work, "reference")
    shutil.copytree(old_folder, reference)
    status, errors = run(patcher, reference)
    if status != 0:
        print("FAIL: the uninterrupted install exited %d %s" % (status, errors))
        return 1
    expected = patchgen.snapshot(reference)
    commit_order = patchgen.commit_order(ARCHIVES)
    try:
        report = [
            early_refusal_cases(patcher, work, old_folder, old, old_folders, expected),
            full_disk_cases(patcher, work, old_folder, old, old_folders, expected, commit_order),
            no_inode_cases(patcher, work, old_folder, old, old_folders, expected),
            read_only_case(patcher, work, old_folder, old, old_folders),
            unprivileged_case(patcher, work, old_folder, old, old_folders),
            blocked_temporary_cases(patcher, work, old_folder, old, old_folders, "readme.txt",
                                    os.path.join("data", "pack1.zip")),
            failed_commit_case(patcher, work, old_folder, old, expected, commit_order, "empty.txt",
                               "folder"),
            failed_commit_case(patcher, work, old_folder, old, expected, commit_order,
                               os.path.join("data", "pack1.zip"), "mount"),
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
