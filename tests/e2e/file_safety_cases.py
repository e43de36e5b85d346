"""End-to-end cases of patcher.exe's file handling, for run_e2e.py: files the
patch replaces or removes that are read-only, links another user planted at
a temporary's name, container paths that leave the game folder, and targets
whose names differ only in case.

Each case is (name, function(suite, arch, folder)) like run_e2e.py's own; they
use its Suite, and build hostile payloads with the reliability tests' patchgen
(patchpack refuses to write them).
"""

import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "reliability"))
import patchgen  # noqa: E402

UNKNOWN_ERROR = "Неизвестная ошибка"


def _e2e():
    # run_e2e.py is the program being run: its helpers live in __main__.
    return sys.modules["__main__"]


ANOTHER_USERS_BYTES = b"a file of another user"


def _another_users_file(path):
    """A file outside the game folder that links in it point at."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(ANOTHER_USERS_BYTES)
    return path


def _expect_untouched(path, what):
    """`path` still holds what _another_users_file wrote; the failure names
    `what`."""
    if not os.path.isfile(path):
        raise _e2e().CaseFailure(what + " (it is gone)")
    with open(path, "rb") as f:
        if f.read() != ANOTHER_USERS_BYTES:
            raise _e2e().CaseFailure(what)


def _wrap_container(suite, arch, folder, version, files, archives, removals):
    payload = os.path.join(folder, "patch.payload")
    with open(payload, "wb") as f:
        f.write(patchgen.envelope(patchgen.container(version, files, archives, removals)))
    return suite.wrap(arch, payload, folder)


def case_read_only(suite, arch, folder):
    """A target, an archive and a retired file that are read-only: replaced
    and removed, and the install succeeds."""
    e2e = _e2e()
    game = os.path.join(folder, "game")
    e2e.make_game(game)
    for path in ("readme.txt", os.path.join("data", "textures.zip"), "old.dll"):
        os.chmod(os.path.join(game, path), 0o444)
    before = e2e.snapshot(game)
    patch = e2e.small_patch()
    exe = suite.wrap(arch, suite.build_payload(patch, folder), folder)
    e2e.expect_lines(suite.drive(arch, "read-only", exe, game, e2e.success_steps()),
                     e2e.success_lines())
    e2e.expect_tree(game, patch.expected(before, "online"))


def case_planted_links(suite, arch, folder):
    """Symbolic links at the temporaries' names of a whole file, an archive
    and the stamp, pointing at a file outside the game folder: that file is
    untouched and the install succeeds."""
    e2e = _e2e()
    game = os.path.join(folder, "game")
    e2e.make_game(game)
    outside = _another_users_file(os.path.join(folder, "outside.txt"))
    before = e2e.snapshot(game)
    for target in ("readme.txt", os.path.join("data", "textures.zip"), "curver.txt"):
        os.symlink(outside, os.path.join(game, target + ".updtmp"))
    patch = e2e.small_patch()
    exe = suite.wrap(arch, suite.build_payload(patch, folder), folder)
    e2e.expect_lines(suite.drive(arch, "planted-links", exe, game, e2e.success_steps()),
                     e2e.success_lines())
    e2e.expect_tree(game, patch.expected(before, "online"))
    _expect_untouched(outside, "the file a planted link points at was written")


def case_planted_link_rollback(suite, arch, folder):
    """A symbolic link at the temporary's name of an archive that turns out
    unreadable: the install fails before the temporary is made, and its
    rollback leaves the link, and the file outside it points at, alone."""
    e2e = _e2e()
    game = os.path.join(folder, "game")
    e2e.make_game(game)
    with open(os.path.join(game, "data", "sounds.zip"), "wb") as f:
        f.write(b"not an archive")
    outside = _another_users_file(os.path.join(folder, "outside.txt"))
    link = os.path.join(game, "data", "sounds.zip.updtmp")
    os.symlink(outside, link)
    patch = e2e.small_patch()
    exe = suite.wrap(arch, suite.build_payload(patch, folder), folder)
    steps = ["dialog", "box", "answer", "ok", "gone", "exit"]
    lines = suite.drive(arch, "planted-link-rollback", exe, game, steps)
    e2e.expect_lines(lines, ["dialog", "box: " + UNKNOWN_ERROR, "buttons: ok", "gone",
                             "exit: 1"])
    if not os.path.islink(link):
        raise e2e.CaseFailure("the planted link was removed or replaced")
    _expect_untouched(outside, "the file a planted link points at was changed or deleted")


def case_retired_link(suite, arch, folder):
    """A retired file that is a symbolic link to a file outside the game
    folder, as mod managers deploy files: the link goes, the file it points
    at stays as it was, and the install succeeds."""
    e2e = _e2e()
    game = os.path.join(folder, "game")
    e2e.make_game(game)
    outside = _another_users_file(os.path.join(folder, "outside", "precious.txt"))
    os.remove(os.path.join(game, "old.dll"))
    os.symlink(outside, os.path.join(game, "old.dll"))
    before = e2e.snapshot(game)
    patch = e2e.small_patch()
    if "old.dll" not in [r.replace("\\", "/") for r in patch.removals]:
        raise e2e.CaseFailure("the small patch no longer retires old.dll: the case proves nothing")
    exe = suite.wrap(arch, suite.build_payload(patch, folder), folder)
    e2e.expect_lines(suite.drive(arch, "retired-link", exe, game, e2e.success_steps()),
                     e2e.success_lines())
    _expect_untouched(outside, "the file the retired link points at was changed or deleted")
    if os.path.lexists(os.path.join(game, "old.dll")):
        raise e2e.CaseFailure("the retired link is still there")
    e2e.expect_tree(game, patch.expected(before, "online"))


def case_short_name_alias(suite, arch, folder):
    """Two whole files of one payload that reach one file, by its long name
    and by the short (8.3) name the file system gives it: refused before the
    second temporary, the folder as it was."""
    e2e = _e2e()
    game = os.path.join(folder, "game")
    e2e.make_game(game)
    long_name = "readme_long_name.txt"
    with open(os.path.join(game, long_name), "wb") as f:
        f.write(b"the old text\r\n")
    program = os.path.join(getattr(suite.args, arch), "short_name.exe")
    result = suite.run(["wine", program, e2e.windows_path(os.path.join(game, long_name))])
    short = result.stdout.decode("utf-8", errors="replace").strip()
    if not short or short.lower() == long_name:
        raise e2e.CaseSkipped("the file system gives %s no short name" % long_name)
    before = e2e.snapshot(game)
    exe = _wrap_container(suite, arch, folder, 12,
                          [(long_name.encode(), b"first\r\n"), (short.encode(), b"second\r\n")],
                          [], [])
    steps = ["dialog", "box", "answer", "ok", "gone", "exit"]
    lines = suite.drive(arch, "short-name-alias", exe, game, steps)
    e2e.expect_lines(lines, ["dialog", "box: " + UNKNOWN_ERROR, "buttons: ok", "gone", "exit: 1"])
    e2e.expect_tree(game, before)


def case_long_path_rollback(suite, arch, folder):
    """A whole file 305 characters deep in the game folder, then an archive
    that is missing: the install fails, and the rollback removes the long
    temporary too (its final path is longer than MAX_PATH), and the seven
    folders made for it."""
    e2e = _e2e()
    game = os.path.join(folder, "game")
    e2e.make_game(game)
    parts = ["d%02d_%s" % (i, "x" * 40) for i in range(7)]
    stored = "\\".join(parts) + "\\f.txt"
    if len(stored) < 300:
        raise e2e.CaseFailure("the path is only %d characters long" % len(stored))
    before = e2e.snapshot(game)
    exe = _wrap_container(suite, arch, folder, 12, [(stored.encode(), b"deep\r\n")],
                          [(b"data\\missing.zip", [(b"a.txt", b"a")], [])], [])
    steps = ["dialog", "box", "answer", "ok", "gone", "exit"]
    lines = suite.drive(arch, "long-path-rollback", exe, game, steps)
    e2e.expect_lines(lines, ["dialog", "box: " + UNKNOWN_ERROR, "buttons: ok", "gone", "exit: 1"])
    left = [os.path.join(d, f) for d, _, files in os.walk(game) for f in files
            if f.endswith(".updtmp")]
    if left:
        raise e2e.CaseFailure("temporaries left: " + ", ".join(left))
    e2e.expect_tree(game, before)


def case_link_into_windows(suite, arch, folder):
    """A folder of the game that is a link into the Windows folder (as an
    unelevated program could place one): nothing is written, replaced or
    removed there, no folder is made there, and the install fails with the
    folder as it was."""
    e2e = _e2e()
    game = os.path.join(folder, "game")
    e2e.make_game(game)
    system = os.path.join(suite.env["WINEPREFIX"], "drive_c", "windows", "patcher-test-" + arch)
    shutil.rmtree(system, ignore_errors=True)
    os.makedirs(system)
    try:
        victim = _another_users_file(os.path.join(system, "victim.dll"))
        os.symlink(system, os.path.join(game, "data", "sys"))
        before = e2e.snapshot(game)
        exe = _wrap_container(suite, arch, folder, 12,
                              [(b"data\\sys\\new\\evil.dll", b"planted"),
                               (b"data\\sys\\evil.dll", b"planted"), (b"a.txt", b"a")],
                              [], [b"data\\sys\\victim.dll"])
        steps = ["dialog", "box", "answer", "ok", "gone", "exit"]
        lines = suite.drive(arch, "link-into-windows", exe, game, steps)
        e2e.expect_lines(lines, ["dialog", "buttons: ok", "gone", "exit: 1"])
        if sorted(os.listdir(system)) != ["victim.dll"]:
            raise e2e.CaseFailure("the Windows folder holds " + ", ".join(os.listdir(system)))
        _expect_untouched(victim, "the file in the Windows folder was changed or deleted")
        e2e.expect_tree(game, before)
    finally:
        shutil.rmtree(system, ignore_errors=True)


def missing_retired_case(stored):
    """A retired file that is not there because a folder on its way is
    missing, or a file stands where a folder of its path would be: nothing to
    delete, so the install succeeds, the patch's other files installed."""
    def run(suite, arch, folder):
        e2e = _e2e()
        game = os.path.join(folder, "game")
        e2e.make_game(game)
        before = e2e.snapshot(game)
        patch = e2e.small_patch()
        patch.removals.append(stored)
        exe = suite.wrap(arch, suite.build_payload(patch, folder), folder)
        e2e.expect_lines(suite.drive(arch, "retired-missing", exe, game, e2e.success_steps()),
                         e2e.success_lines())
        e2e.expect_tree(game, patch.expected(before, "online"))
    return run


def retired_in_windows_case(present):
    """A retired file reached through a folder of the game that is a link into
    the Windows folder, the patch otherwise fine. One that is there is
    refused: the unknown-error box, the game folder as it was and the file
    untouched. One that is not there is nothing to delete: the install
    succeeds and the Windows folder stays as it was."""
    def run(suite, arch, folder):
        e2e = _e2e()
        game = os.path.join(folder, "game")
        e2e.make_game(game)
        system = os.path.join(suite.env["WINEPREFIX"], "drive_c", "windows",
                              "patcher-retired-" + arch)
        shutil.rmtree(system, ignore_errors=True)
        os.makedirs(system)
        try:
            victim = _another_users_file(os.path.join(system, "victim.dll"))
            os.symlink(system, os.path.join(game, "data", "sys"))
            before = e2e.snapshot(game)
            patch = e2e.small_patch()
            patch.removals.append("data/sys/victim.dll" if present else "data/sys/gone.dll")
            exe = suite.wrap(arch, suite.build_payload(patch, folder), folder)
            if present:
                steps = ["dialog", "box", "answer", "ok", "gone", "exit"]
                lines = suite.drive(arch, "retired-in-windows", exe, game, steps)
                e2e.expect_lines(lines, ["dialog", "box: " + UNKNOWN_ERROR, "buttons: ok",
                                         "gone", "exit: 1"])
                e2e.expect_tree(game, before)
            else:
                lines = suite.drive(arch, "retired-in-windows", exe, game, e2e.success_steps())
                e2e.expect_lines(lines, e2e.success_lines())
                e2e.expect_tree(game, patch.expected(before, "online"))
            if sorted(os.listdir(system)) != ["victim.dll"]:
                raise e2e.CaseFailure("the Windows folder holds " + ", ".join(os.listdir(system)))
            _expect_untouched(victim, "the file in the Windows folder was changed or deleted")
        finally:
            shutil.rmtree(system, ignore_errors=True)
    return run


def case_killed_leftovers(suite, arch, folder):
    """What a kill leaves between a temporary's creation under its first
    name (TARGET.updtmp.0) and its rename onto TARGET.updtmp, and a stale
    TARGET.updtmp: the next run removes them all, and the folder ends exactly
    as an uninterrupted install leaves it. A link someone placed at a first
    name stays, as does the file it points at: the next name is used."""
    e2e = _e2e()
    game = os.path.join(folder, "game")
    e2e.make_game(game)
    before = e2e.snapshot(game)
    for target in (os.path.join("data", "textures.zip"), "curver.txt"):
        for leftover in (".updtmp.0", ".updtmp"):
            with open(os.path.join(game, target + leftover), "wb") as f:
                f.write(b"left by a kill")
    outside = _another_users_file(os.path.join(folder, "outside.txt"))
    link = os.path.join(game, "readme.txt.updtmp.0")
    os.symlink(outside, link)
    patch = e2e.small_patch()
    exe = suite.wrap(arch, suite.build_payload(patch, folder), folder)
    e2e.expect_lines(suite.drive(arch, "killed-leftovers", exe, game, e2e.success_steps()),
                     e2e.success_lines())
    if not os.path.islink(link):
        raise e2e.CaseFailure("the link placed at a first name was removed or replaced")
    _expect_untouched(outside, "the file a planted link points at was changed or deleted")
    os.remove(link)
    e2e.expect_tree(game, patch.expected(before, "online"))


def outside_case(section, path):
    """A path that leaves the game folder, in `section` ("file", "archive" or
    "removal"), after records that are fine: the unknown-error box, the game
    folder exactly as before, and nothing outside it created or deleted."""
    def run(suite, arch, folder):
        e2e = _e2e()
        game = os.path.join(folder, "game")
        e2e.make_game(game)
        victim = os.path.join(folder, "victim.dll")
        with open(victim, "wb") as f:
            f.write(b"outside the game")
        e2e.write_zip(os.path.join(folder, "victim.zip"), [("kept.txt", b"kept", True)])
        outside = e2e.snapshot(folder)
        before = e2e.snapshot(game)
        files = [(b"readme.txt", b"new readme")]
        archives = [(b"data\\sounds.zip", [(b"sounds/new.wav", b"new")], [])]
        removals = [b"old.dll"]
        # A drive path names the folder beside the game's as Wine sees it.
        stored = path.replace("DRIVE:", e2e.windows_path(folder)).encode("cp1251")
        if section == "file":
            files.append((stored, b"planted"))
        elif section == "archive":
            archives.append((stored, [(b"x.dll", b"planted")], []))
        else:
            removals.append(stored)
        exe = _wrap_container(suite, arch, folder, 12, files, archives, removals)
        around = sorted(os.listdir(folder))
        steps = ["dialog", "box", "answer", "ok", "gone", "exit"]
        lines = suite.drive(arch, "outside-" + section, exe, game, steps)
        e2e.expect_lines(lines, ["dialog", "box: " + UNKNOWN_ERROR, "buttons: ok", "gone",
                                 "exit: 1"])
        e2e.expect_tree(game, before)
        if sorted(os.listdir(folder)) != around:
            raise e2e.CaseFailure("files beside the game folder changed: %s" %
                                  sorted(set(os.listdir(folder)) ^ set(around)))
        now = e2e.snapshot(folder)
        for name in ("victim.dll", "victim.zip"):
            if now.get(name) != outside.get(name):
                raise e2e.CaseFailure(name + ", outside the game folder, changed")
    return run


def alias_case(names):
    """Whole files whose names differ only in case: Windows takes them for one
    file, so the second is refused before its temporary exists, with the
    unknown-error box and the game folder exactly as before."""
    def run(suite, arch, folder):
        e2e = _e2e()
        game = os.path.join(folder, "game")
        e2e.make_game(game)
        before = e2e.snapshot(game)
        files = [(name, b"new text of " + name) for name in names]
        exe = _wrap_container(suite, arch, folder, 12, files, [], [])
        steps = ["dialog", "box", "answer", "ok", "gone", "exit"]
        lines = suite.drive(arch, "case-aliases", exe, game, steps)
        e2e.expect_lines(lines, ["dialog", "box: " + UNKNOWN_ERROR, "buttons: ok", "gone",
                                 "exit: 1"])
        e2e.expect_tree(game, before)
    return run


CASES = [
    ("case-aliases", alias_case([b"readme.txt", b"README.TXT"])),
    ("case-aliases-cyrillic", alias_case(["Справка.txt".encode("cp1251"),
                                          "СПРАВКА.TXT".encode("cp1251")])),
    ("read-only", case_read_only),
    ("planted-links", case_planted_links),
    ("planted-link-rollback", case_planted_link_rollback),
    ("killed-leftovers", case_killed_leftovers),
    ("retired-link", case_retired_link),
    ("short-name-alias", case_short_name_alias),
    ("long-path-rollback", case_long_path_rollback),
    ("link-into-windows", case_link_into_windows),
    ("retired-missing-folder", missing_retired_case("data/logs/last.log")),
    ("retired-missing-folders", missing_retired_case("logs/old/deep/last.log")),
    ("retired-parent-file", missing_retired_case("data/game.ini/last.log")),
    ("retired-in-windows", retired_in_windows_case(present=True)),
    ("retired-missing-in-windows", retired_in_windows_case(present=False)),
    ("outside-file-parent", outside_case("file", "..\\victim.dll")),
    ("outside-archive-parent", outside_case("archive", "..\\victim.zip")),
    ("outside-archive-drive", outside_case("archive", "DRIVE:\\victim.zip")),
    ("outside-removal-parent", outside_case("removal", "..\\victim.dll")),
    ("outside-removal-stream", outside_case("removal", "old.dll:s")),
    ("outside-file-device", outside_case("file", "COM1.txt")),
]
