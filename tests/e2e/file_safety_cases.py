"""End-to-end cases of patcher.exe's file handling, for run_e2e.py: files the
patch replaces or removes that are read-only, links another user planted at
a temporary's name, container paths that leave the game folder, and the
Russian names of the container on a Windows whose ANSI code page is 1252.

Each case is (name, function(suite, arch, folder)) like run_e2e.py's own; they
use its Suite, and build hostile payloads with the reliability tests' patchgen
(patchpack refuses to write them).
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "reliability"))
import patchgen  # noqa: E402

UNKNOWN_ERROR = "Неизвестная ошибка"


def _e2e():
    # run_e2e.py is the program being run: its helpers live in __main__.
    return sys.modules["__main__"]


def _wrap_container(suite, arch, folder, version, files, archives, removals):
    payload = os.path.join(folder, "patch.payload")
    with open(payload, "wb") as f:
        f.write(patchgen.envelope(patchgen.container(version, files, archives, removals)))
    return suite.wrap(arch, payload, folder)


def _cp1251(path):
    return path.replace("/", "\\").encode("cp1251")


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
    outside = os.path.join(folder, "outside.txt")
    with open(outside, "wb") as f:
        f.write(b"a file of another user")
    before = e2e.snapshot(game)
    for target in ("readme.txt", os.path.join("data", "textures.zip"), "curver.txt"):
        os.symlink(outside, os.path.join(game, target + ".updtmp"))
    patch = e2e.small_patch()
    exe = suite.wrap(arch, suite.build_payload(patch, folder), folder)
    e2e.expect_lines(suite.drive(arch, "planted-links", exe, game, e2e.success_steps()),
                     e2e.success_lines())
    e2e.expect_tree(game, patch.expected(before, "online"))
    with open(outside, "rb") as f:
        if f.read() != b"a file of another user":
            raise e2e.CaseFailure("the file a planted link points at was written")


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


def _ansi_1252(suite):
    """The environment of a Windows whose ANSI code page is 1252: Wine takes
    the code page from the locale, and the file names stay UTF-8."""
    env = dict(suite.env)
    env.pop("LC_ALL", None)
    available = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower()
    if "en_us.utf8" not in available:
        locales = os.path.join(suite.out, "locale")
        if not os.path.isdir(os.path.join(locales, "en_US.UTF-8")):
            os.makedirs(locales, exist_ok=True)
            subprocess.run(["localedef", "-i", "en_US", "-c", "-f", "UTF-8",
                            os.path.join(locales, "en_US.UTF-8")], check=False,
                           capture_output=True)
        env["LOCPATH"] = locales
    env["LANG"] = "en_US.UTF-8"
    return env


ACP_PROBE = r"""#include <windows.h>
#include <stdio.h>
int main(void) { printf("%u\n", GetACP()); return 0; }
"""


def case_cyrillic_1252(suite, arch, folder):
    """The container's Russian names (Windows-1251) on a system whose ANSI
    code page is 1252: every file is created, replaced and removed under its
    own Russian name, and no name read as 1252 appears."""
    e2e = _e2e()
    game = os.path.join(folder, "game")
    e2e.make_game(game)
    with open(os.path.join(game, "Справка.txt"), "wb") as f:
        f.write(b"old help")
    with open(os.path.join(game, "Старое.dll"), "wb") as f:
        f.write(b"retired")
    e2e.write_zip(os.path.join(game, "data", "Звуки.zip"),
                  [("wind.wav", b"wind" * 100, True), ("Thunder.wav", b"thunder", False)])
    before = e2e.snapshot(game)
    files = [("Справка.txt", b"new help"), ("data/Новая папка/Карта.map", b"map")]
    archives = [("data/Звуки.zip", [("rain.wav", b"rain")], ["wind.wav"])]
    removals = ["Старое.dll"]
    exe = _wrap_container(
        suite, arch, folder, 12, [(_cp1251(p), d) for p, d in files],
        [(_cp1251(p), [(n.encode("cp1251"), d) for n, d in adds],
          [n.encode("cp1251") for n in drops]) for p, adds, drops in archives],
        [_cp1251(p) for p in removals])

    saved = suite.env
    suite.env = _ansi_1252(suite)
    try:
        probe = os.path.join(folder, "acp.exe")
        compiler = {"win32": "i686-w64-mingw32-gcc", "win64": "x86_64-w64-mingw32-gcc"}[arch]
        source = os.path.join(folder, "acp.c")
        with open(source, "w") as f:
            f.write(ACP_PROBE)
        suite.run([compiler, "-o", probe, source])
        acp = suite.run(["wine", probe]).stdout.decode().strip()
        if acp != "1252":
            raise e2e.CaseFailure("the ANSI code page under this locale is %r, not 1252" % acp)
        lines = suite.drive(arch, "cyrillic-1252", exe, game, e2e.success_steps())
    finally:
        suite.env = saved
    e2e.expect_lines(lines, e2e.success_lines())

    expected = dict(before)
    expected["Справка.txt"] = b"new help"
    expected[os.path.join("data", "Новая папка")] = None
    expected[os.path.join("data", "Новая папка", "Карта.map")] = b"map"
    expected[os.path.join("data", "Звуки.zip")] = (
        "zip", (("rain.wav", b"rain", 8), ("thunder.wav", b"thunder", 0)))
    del expected["Старое.dll"]
    expected["curver.txt"] = b"12\r\nonline"
    e2e.expect_tree(game, expected)


CASES = [
    ("read-only", case_read_only),
    ("planted-links", case_planted_links),
    ("outside-file-parent", outside_case("file", "..\\victim.dll")),
    ("outside-archive-parent", outside_case("archive", "..\\victim.zip")),
    ("outside-archive-drive", outside_case("archive", "DRIVE:\\victim.zip")),
    ("outside-removal-parent", outside_case("removal", "..\\victim.dll")),
    ("outside-removal-stream", outside_case("removal", "old.dll:s")),
    ("outside-file-device", outside_case("file", "COM1.txt")),
    ("cyrillic-1252", case_cyrillic_1252),
]
