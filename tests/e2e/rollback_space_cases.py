"""End-to-end cases of patcher.exe for run_e2e.py: the folders an install
makes go again when it fails (a folder that was there before stays).

Each case is (name, function(suite, arch, folder)) like run_e2e.py's own.
"""

import os

UNKNOWN_ERROR = "Неизвестная ошибка"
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


CASES = [
    ("new-folders-rollback", new_folders_case([])),
    ("old-empty-folder-stays", new_folders_case(["data/maps"])),
    ("filled-folder-stays", new_folders_case([], filled="data/maps/West")),
]
