"""End-to-end cases of patcher.exe for run_e2e.py: the folders an install
makes go again when it fails (a folder that was there before stays), and an
install whose temporaries cannot fit on the game folder's volume is refused
before anything is written.

Each case is (name, function(suite, arch, folder)) like run_e2e.py's own.
The volume cases mount a small tmpfs and need root; without it they are
skipped.
"""

import os
import shutil
import subprocess

UNKNOWN_ERROR = "Неизвестная ошибка"
WRITE_ERROR = ("Ошибка записи во временный файл. Возможно не хватает места на диске, "
               "на котором расположена папка с игрой.")
FAILURE_STEPS = ["dialog", "box", "shot", "error", "answer", "ok", "gone", "exit"]
# New folders, nested, one with a Cyrillic name, as a patch of maps brings them.
NEW_FOLDER_FILES = [("data/maps/West/Deep/border.map", b"west"),
                    ("data/maps/север/граница.map", b"north, in Russian")]


def _e2e():
    # run_e2e.py is the program being run: its helpers live in __main__.
    import sys
    return sys.modules["__main__"]


def _expect_failure(suite, arch, name, exe, game, text):
    e2e = _e2e()
    lines = suite.drive(arch, name, exe, game, FAILURE_STEPS)
    e2e.expect_lines(lines, ["dialog", "box: " + text, "buttons: ok", "gone", "exit: 1"])


def new_folders_case(existing, filled=None):
    """New folders for whole files, then an archive in the game folder that
    is no archive: the unknown-error box, and the folder exactly as before.
    `existing` are folders (relative, '/' separated) that were there before,
    empty: they stay. `filled` is a new folder that a file is put into while
    the box shows (the rollback comes after it): that folder stays with the
    file, and so do the folders holding it."""
    def run(suite, arch, folder):
        e2e = _e2e()
        game = os.path.join(folder, "game")
        e2e.make_game(game)
        with open(os.path.join(game, "data", "sounds.zip"), "wb") as f:
            f.write(b"not an archive")
        for path in existing:
            os.makedirs(os.path.join(game, path))
        before = e2e.snapshot(game)
        patch = e2e.small_patch()
        patch.files += NEW_FOLDER_FILES
        if patch.archives[-1][0] != "data/sounds.zip":
            raise e2e.CaseFailure("the small patch no longer rebuilds sounds.zip last")
        exe = suite.wrap(arch, suite.build_payload(patch, folder), folder)
        expected = dict(before)
        shown = suite.on_driver_line
        if filled:
            mine = os.path.join(game, filled, "mine.txt")
            parts = filled.split("/")
            for i in range(1, len(parts) + 1):
                expected[os.path.join(*parts[:i])] = None
            expected[os.path.join(filled, "mine.txt")] = b"mine"

            def on_line(arch_, case, line, answer):
                if line == "shot: error":
                    with open(mine, "wb") as f:
                        f.write(b"mine")
                shown(arch_, case, line, answer)
            suite.on_driver_line = on_line
        try:
            _expect_failure(suite, arch, "new-folders", exe, game, UNKNOWN_ERROR)
        finally:
            suite.on_driver_line = shown
        e2e.expect_tree(game, expected)
    return run


# A chain of new folders, each made in the one before it.
DEEP_FILE = ("/".join(["d"] * 150) + "/deep.txt", b"deep")


def case_deep_folders(suite, arch, folder):
    """A whole file 150 new folders deep. With an archive in the game folder
    that is no archive after it: the unknown-error box, and the rollback
    removes every folder of the chain. Then without: the chain is made and
    the file installed at its end."""
    e2e = _e2e()
    game = os.path.join(folder, "game")
    e2e.make_game(game)
    with open(os.path.join(game, "data", "sounds.zip"), "wb") as f:
        f.write(b"not an archive")
    before = e2e.snapshot(game)
    patch = e2e.small_patch()
    patch.files.append(DEEP_FILE)
    exe = suite.wrap(arch, suite.build_payload(patch, folder), folder)
    _expect_failure(suite, arch, "deep-folders", exe, game, UNKNOWN_ERROR)
    e2e.expect_tree(game, before)

    shutil.rmtree(game)
    e2e.make_game(game)
    before = e2e.snapshot(game)
    e2e.expect_lines(suite.drive(arch, "deep-folders-install", exe, game, e2e.success_steps()),
                     e2e.success_lines())
    e2e.expect_tree(game, patch.expected(before, "online"))


def case_folders_past_host_limit(suite, arch, folder):
    """A whole file under 40 new folders of 120 letters each, a path longer
    than Wine's host can reach (4,096 bytes): the folders are made as far as
    their paths reach, the file fails with the write-error box, and the
    rollback removes every folder made, none left where no path reaches."""
    e2e = _e2e()
    game = os.path.join(folder, "game")
    e2e.make_game(game)
    before = e2e.snapshot(game)
    patch = e2e.small_patch()
    patch.files.append(("/".join(["d" * 120] * 40) + "/far.txt", b"far"))
    exe = suite.wrap(arch, suite.build_payload(patch, folder), folder)
    _expect_failure(suite, arch, "folders-past-host-limit", exe, game, WRITE_ERROR)
    e2e.expect_tree(game, before)


def _mount_tmpfs(path, size):
    os.makedirs(path, exist_ok=True)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", path],
                            capture_output=True)
    if result.returncode != 0:
        raise _e2e().CaseSkipped("cannot mount a tmpfs (needs root): "
                                 + result.stderr.decode(errors="replace").strip())


def _used_bytes(path):
    stat = os.statvfs(path)
    return (stat.f_blocks - stat.f_bfree) * stat.f_frsize


def _folder_times(game):
    """When each folder of the game last had an entry made or removed."""
    return {base: os.stat(base).st_mtime_ns for base, _, _ in os.walk(game)}


def case_small_volume(suite, arch, folder):
    """The game folder on a tmpfs with 1 MiB free: a patch with a 3 MiB file
    in a new folder is refused at once with the write-error box, nothing
    written and no folder made (no folder of the game had an entry made or
    removed, as a write that failed and was rolled back would); a patch with
    a 256 KiB one installs."""
    e2e = _e2e()
    game = os.path.join(folder, "game")
    spare = 1 << 20
    page = 4096
    _mount_tmpfs(game, 64 << 20)
    try:
        e2e.make_game(game)
        used = _used_bytes(game)
    finally:
        subprocess.run(["umount", game], check=True)
    _mount_tmpfs(game, (used + spare + page - 1) // page * page)
    try:
        e2e.make_game(game)
        before = e2e.snapshot(game)
        times = _folder_times(game)
        big = e2e.small_patch()
        big.files.append(("data/maps/north/big.map", e2e.noise(50, 3 << 20)))
        exe = suite.wrap(arch, suite.build_payload(big, folder), folder)
        _expect_failure(suite, arch, "small-volume", exe, game, WRITE_ERROR)
        e2e.expect_tree(game, before)
        if _folder_times(game) != times:
            raise e2e.CaseFailure("files were made in the game folder before the refusal")
        if _used_bytes(game) != used:
            raise e2e.CaseFailure("the refused install used %d bytes of the volume"
                                  % (_used_bytes(game) - used))

        fits = e2e.small_patch()
        fits.files.append(("data/maps/north/big.map", e2e.noise(50, 256 << 10)))
        exe = suite.wrap(arch, suite.build_payload(fits, folder), folder)
        e2e.expect_lines(suite.drive(arch, "small-volume-fits", exe, game, e2e.success_steps()),
                         e2e.success_lines())
        e2e.expect_tree(game, fits.expected(before, "online"))
    finally:
        subprocess.run(["umount", game], check=True)


def case_folder_swapped_for_link(suite, arch, folder):
    """A new folder replaced, while the box shows, by a symbolic link to an
    empty folder outside the game folder: the rollback removes nothing
    through the link, so the folder outside stays, and so does the link."""
    e2e = _e2e()
    game = os.path.join(folder, "game")
    e2e.make_game(game)
    with open(os.path.join(game, "data", "sounds.zip"), "wb") as f:
        f.write(b"not an archive")
    outside = os.path.join(folder, "outside-empty")
    os.makedirs(outside)
    patch = e2e.small_patch()
    patch.files += NEW_FOLDER_FILES
    exe = suite.wrap(arch, suite.build_payload(patch, folder), folder)
    swapped = os.path.join(game, "data", "maps", "West", "Deep")
    shown = suite.on_driver_line

    def on_line(arch_, case, line, answer):
        if line == "shot: error":
            os.remove(os.path.join(swapped, "border.map.updtmp"))
            os.rmdir(swapped)
            os.symlink(outside, swapped)
        shown(arch_, case, line, answer)
    suite.on_driver_line = on_line
    try:
        _expect_failure(suite, arch, "folder-swapped", exe, game, UNKNOWN_ERROR)
    finally:
        suite.on_driver_line = shown
    if not os.path.isdir(outside) or os.path.islink(outside):
        raise e2e.CaseFailure("the folder the link points at was removed")
    if not os.path.islink(swapped):
        raise e2e.CaseFailure("the link that replaced a new folder was removed or followed")


CASES = [
    ("new-folders-rollback", new_folders_case([])),
    ("old-empty-folder-stays", new_folders_case(["data/maps"])),
    ("filled-folder-stays", new_folders_case([], filled="data/maps/West")),
    ("folder-swapped-for-link", case_folder_swapped_for_link),
    ("deep-folders", case_deep_folders),
    ("folders-past-host-limit", case_folders_past_host_limit),
    ("small-volume", case_small_volume),
]
