"""End-to-end cases of patcher.exe for run_e2e.py: a payload of delta
records (a whole file and entries of a stored and of a deflated archive made
from their old bytes) installs exactly as the Linux patcher installs it, and
one whose old file is modded ends in the unknown-error box with the folder as
it was.

The game folder and payload come from the native make-delta-game, which
lays out the delta records itself. Each case is (name, function(suite, arch,
folder)) like run_e2e.py's own.
"""

import os
import shutil
import subprocess

UNKNOWN_ERROR = "Неизвестная ошибка"
FAILURE_STEPS = ["dialog", "box", "shot", "error", "answer", "ok", "gone", "exit"]


def _e2e():
    # run_e2e.py is the program being run: its helpers live in __main__.
    import sys
    return sys.modules["__main__"]


def _make(suite, folder, *options):
    subprocess.run([os.path.join(suite.args.native, "make-delta-game"), folder, *options],
                   check=True, env=suite.env)
    return os.path.join(folder, "game"), os.path.join(folder, "delta.payload")


def case_delta_install(suite, arch, folder):
    e2e = _e2e()
    game, payload = _make(suite, folder)
    before = e2e.snapshot(game)
    linux_game = os.path.join(folder, "linux-game")
    shutil.copytree(game, linux_game)
    exe = suite.wrap(arch, payload, folder)
    lines = suite.drive(arch, "delta", exe, game, e2e.success_steps())
    e2e.expect_lines(lines, e2e.success_lines())

    linux = os.path.join(folder, "patcher-linux")
    suite.patchpack("wrap", payload, "--target", "linux",
                    "--stub", os.path.join(suite.args.native, "patcher"), "-o", linux)
    result = subprocess.run([linux], cwd=linux_game, stdin=subprocess.DEVNULL,
                            capture_output=True, env=suite.env)
    if result.returncode != 0:
        raise e2e.CaseFailure("the Linux patcher failed: "
                              + result.stdout.decode(errors="replace"))
    windows_tree, linux_tree = e2e.raw_snapshot(game), e2e.raw_snapshot(linux_game)
    if windows_tree != linux_tree:
        raise e2e.CaseFailure("patcher.exe and the Linux patcher left different folders:\n"
                              + e2e.describe_difference(windows_tree, linux_tree))
    new_exe = open(os.path.join(folder, "new-gf.exe"), "rb").read()
    if windows_tree.get("gf.exe") != new_exe:
        raise e2e.CaseFailure("gf.exe is not the file the delta makes")
    # Each delta entry is new, deflated as new entries are, first in its archive.
    tree = e2e.snapshot(game)
    for archive, name, old_name in (("data/stored.zip", "tex.dds", "Tex.DDS"),
                                    ("data/packed.zip", "model.bin", "Model.bin")):
        key = os.path.normpath(archive)
        first = tree[key][1][0]
        old = dict((entry[0], entry[1]) for entry in before[key][1])
        if first[0] != name or first[2] != 8 or first[1] == old[old_name]:
            raise e2e.CaseFailure(f"{archive}: {name} was not made anew: {first[0]}")


def case_delta_modded_base(suite, arch, folder):
    e2e = _e2e()
    game, payload = _make(suite, folder, "modded")
    before = e2e.snapshot(game)
    exe = suite.wrap(arch, payload, folder)
    lines = suite.drive(arch, "delta-modded", exe, game, FAILURE_STEPS)
    e2e.expect_lines(lines, ["dialog", "box: " + UNKNOWN_ERROR, "buttons: ok", "gone",
                             "exit: 1"])
    e2e.expect_tree(game, before)


CASES = [
    ("delta", case_delta_install),
    ("delta-modded-base", case_delta_modded_base),
]
