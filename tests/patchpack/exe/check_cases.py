"""`patchpack.exe check` under Wine against patcher.exe's real install of
the same payload into the same folder: files that only Windows makes a
difference for. A file held open by another program (the game) fails the
install with "Неизвестная ошибка", and the dry run says so and which file;
read-only files are cleared by the patcher and installed over, and the dry
run notes them and says the patch would install. The dry run leaves the
folder exactly as it was. Run by run_exe_tests.py (case "check")."""

import os
import shutil
import stat
import subprocess
import time

import run_e2e as e2e

HOLDER_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                             "reliability", "hold_open.c")
MSG_UNKNOWN_ERROR = 6


class Failure(Exception):
    pass


def build_holder(folder):
    """hold_open.exe (x64): holds a file open until told to let go."""
    holder = os.path.join(folder, "hold_open.exe")
    compiler = shutil.which("x86_64-w64-mingw32-gcc")
    if compiler is None:
        raise Failure("x86_64-w64-mingw32-gcc is missing: run scripts/setup-deps.sh")
    subprocess.run([compiler, "-O2", "-o", holder, HOLDER_SOURCE], check=True)
    return holder


class Held:
    """A file of the game held open by another process while this lives."""

    def __init__(self, tools, holder, path, share, folder):
        self.ready = os.path.join(folder, "ready")
        self.release = os.path.join(folder, "release")
        self.process = subprocess.Popen(
            ["wine", holder, e2e.windows_path(path), e2e.windows_path(self.ready),
             e2e.windows_path(self.release)] + ([share] if share else []),
            env=tools.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 120
        while not os.path.exists(self.ready) and self.process.poll() is None:
            if time.monotonic() > deadline:
                break
            time.sleep(0.05)
        if not os.path.exists(self.ready):
            self.close()
            raise Failure(f"the holder did not take {path} (status {self.process.poll()})")

    def close(self):
        open(self.release, "wb").close()
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
        for path in (self.ready, self.release):
            if os.path.exists(path):
                os.remove(path)


def run_check(tools, exe, game):
    status, out, err = tools.exe("check", e2e.windows_path(exe), e2e.windows_path(game))
    return status, out.decode("utf-8", "replace").splitlines(), err


def expect_said(lines, pieces, what):
    for piece in pieces:
        if not any(piece in line for line in lines):
            raise Failure(f"{what}: no line says {piece!r} in\n  " + "\n  ".join(lines))


def error_steps():
    return ["dialog", "box", "shot", "error", "answer", "ok", "gone", "exit"]


def error_lines(index):
    return ["dialog", f"box: {e2e.msg(index)}", "buttons: ok", "gone", "exit: 1"]


def held_case(tools, exe, base, folder, holder, held, share):
    """The dry run and the install with `held` held open (sharing `share`)."""
    game = os.path.join(folder, "game")
    shutil.copytree(base, game)
    before = e2e.snapshot(game)
    holding = Held(tools, holder, os.path.join(game, held), share, folder)
    try:
        status, lines, err = run_check(tools, exe, game)
        if e2e.snapshot(game) != before:
            raise Failure(f"held {held}: the dry run changed the folder")
        lines_of_install = tools.suite.drive("win32", "check-held", exe, game, error_steps())
    finally:
        holding.close()
    what = f"check with {held} held (sharing {share or 'nothing'})"
    if status != 1:
        raise Failure(f"{what}: exit {status}, expected 1\n  " + "\n  ".join(lines) + err)
    shown = held.replace("/", "\\")
    expect_said(lines, [f"problem: {shown}: held open by another program",
                        f"error: {e2e.msg(MSG_UNKNOWN_ERROR)}",
                        "result: the patch would not install"], what)
    e2e.expect_lines(lines_of_install, error_lines(MSG_UNKNOWN_ERROR))
    # Every file as it was; which folders a failed install leaves is for the
    # rollback's own tests.
    files = {path: data for path, data in e2e.snapshot(game).items() if data is not None}
    if files != {path: data for path, data in before.items() if data is not None}:
        raise Failure(f"{what}: the failed install changed files")


def read_only_case(tools, exe, base, folder, patch):
    game = os.path.join(folder, "game")
    shutil.copytree(base, game)
    for name in ("readme.txt", "old.dll"):
        os.chmod(os.path.join(game, name), stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
    before = e2e.snapshot(game)
    status, lines, err = run_check(tools, exe, game)
    if e2e.snapshot(game) != before:
        raise Failure("read-only files: the dry run changed the folder")
    if status != 0:
        raise Failure(f"check with read-only files: exit {status}\n  " + "\n  ".join(lines) + err)
    expect_said(lines, ["note: readme.txt: is read-only; the patcher clears the attribute",
                        "note: old.dll: is read-only; the patcher clears the attribute",
                        "result: the patch would install"], "check with read-only files")
    steps = ["dialog"] + e2e.success_steps()
    e2e.expect_lines(tools.suite.drive("win32", "check-read-only", exe, game, steps),
                     e2e.success_lines())
    e2e.expect_tree(game, patch.expected(before, "online"))


def case_check(tools, folder):
    base = os.path.join(folder, "base")
    e2e.make_game(base)
    patch = e2e.small_patch()
    exe = tools.suite.wrap("win32", tools.suite.build_payload(patch, folder), folder)
    holder = build_holder(folder)
    # A file held by a program that shares nothing, and an archive held as a
    # game holds its archives, letting others read it.
    for number, (held, share) in enumerate((("readme.txt", ""),
                                            (os.path.join("data", "textures.zip"), "read"))):
        held_case(tools, exe, base, os.path.join(folder, f"held-{number}"), holder, held, share)
    read_only_case(tools, exe, base, os.path.join(folder, "read-only"), patch)
