#!/usr/bin/env python3
"""End-to-end tests of patcher.exe under Wine inside Xvfb.

Every case builds a game folder and a payload (with the native patchpack),
wraps the payload into the case's patcher.exe with `patchpack wrap --target
win32|win64`, sets the game's registry values with `wine reg`, and runs the
program through the Win32 test driver (e2e_driver.exe), which starts it and
works its dialog and message boxes. The runner checks the driver's lines, the
exit code and the game folder afterwards, and saves a screenshot of each
dialog state.

usage: run_e2e.py --native DIR --win32 DIR --win64 DIR --out DIR
                  [--screenshots DIR] [--only NAME]... [--arch win32|win64]...
                  [--dpi 96|144]
"""

import argparse
import io
import os
import queue
import shutil
import signal
import subprocess
import sys
import threading
import time
import zipfile

import big_entry_case
import delta_cases
import file_safety_cases
import rollback_space_cases

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import wine_prefix  # noqa: E402

# The longest a driver run may take: its own waits end after two minutes
# each; a case with several waits stays well below this.
DRIVE_TIMEOUT = 900

MESSAGES = None  # the twelve texts, from resources/messages.txt

GAME_KEY = r"HKCU\Software\Morrowvane\Glimmerfen"
COMMON_KEY = r"HKCU\Software\Morrowvane\Glimmerfen\Common"


def load_messages(path):
    text = open(path, "rb").read()[2:].decode("utf-16-le")
    return text.split("\r\n")


def msg(index):
    return MESSAGES[index]


MSG_INSTALLING, MSG_CANCEL, MSG_DONE, MSG_CLOSE = 1, 2, 3, 4
MSG_DAMAGED, MSG_WRONG_EDITION = 5, 8
MSG_ALREADY, MSG_NEWER, MSG_CHOOSE = 9, 10, 11


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# --- Game folders and their snapshots ----------------------------------------


def snapshot(root):
    """Everything under `root`: files as bytes, zip archives as their entry
    lists (name, content, method) (one that is no archive as its bytes),
    folders as None."""
    tree = {}
    for folder, dirs, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        for d in dirs:
            tree[os.path.normpath(os.path.join(rel_folder, d))] = None
        for f in files:
            rel = os.path.normpath(os.path.join(rel_folder, f))
            data = open(os.path.join(folder, f), "rb").read()
            if f.endswith(".zip") and zipfile.is_zipfile(io.BytesIO(data)):
                with zipfile.ZipFile(io.BytesIO(data)) as archive:
                    data = ("zip", tuple((i.filename, archive.read(i), i.compress_type)
                                         for i in archive.infolist()))
            tree[rel] = data
    return tree


def raw_snapshot(root):
    """Every file's exact bytes, for byte-for-byte comparisons."""
    tree = {}
    for folder, _, files in os.walk(root):
        for f in files:
            path = os.path.join(folder, f)
            tree[os.path.relpath(path, root)] = open(path, "rb").read()
    return tree


def describe_difference(actual, expected):
    lines = []
    for key in sorted(set(actual) | set(expected)):
        if key not in actual:
            lines.append(f"  missing: {key}")
        elif key not in expected:
            lines.append(f"  unexpected: {key}")
        elif actual[key] != expected[key]:
            lines.append(f"  differs: {key}")
    return "\n".join(lines[:20])


def write_zip(path, entries):
    """entries: (name, bytes, deflated)."""
    with zipfile.ZipFile(path, "w") as archive:
        for name, data, deflated in entries:
            info = zipfile.ZipInfo(name, date_time=(2010, 5, 17, 12, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED if deflated else zipfile.ZIP_STORED
            archive.writestr(info, data)


class Patch:
    """A patch as the runner writes it into a patchpack manifest and as it
    predicts the game folder after it."""

    def __init__(self, version):
        self.version = version
        self.files = []      # (target, bytes); targets '/' separated
        self.archives = []   # (target, [(name, bytes)], [dropped names])
        self.removals = []

    def write_manifest(self, folder):
        os.makedirs(folder, exist_ok=True)
        lines = [f"version {self.version}"]
        for i, (target, data) in enumerate(self.files):
            open(os.path.join(folder, f"f{i}"), "wb").write(data)
            lines.append(f'file "{target}" <- f{i}')
        for a, (target, adds, drops) in enumerate(self.archives):
            lines.append(f'archive "{target}"')
            for e, (name, data) in enumerate(adds):
                open(os.path.join(folder, f"a{a}_{e}"), "wb").write(data)
                lines.append(f'  add "{name}" <- a{a}_{e}')
            for name in drops:
                lines.append(f'  drop "{name}"')
        for target in self.removals:
            lines.append(f'remove "{target}"')
        path = os.path.join(folder, "manifest.txt")
        open(path, "w", encoding="utf-8").write("\n".join(lines) + "\n")
        return path

    def expected(self, before, edition):
        """The snapshot after a successful install over `before`."""
        after = dict(before)
        for target, data in self.files:
            parts = os.path.normpath(target).split(os.sep)
            for i in range(1, len(parts)):
                after.setdefault(os.path.join(*parts[:i]), None)
            after[os.path.normpath(target)] = data
        for target, adds, drops in self.archives:
            key = os.path.normpath(target)
            old = before[key][1]
            excluded = {name for name, _ in adds} | set(drops)
            entries = [(name, data, zipfile.ZIP_DEFLATED) for name, data in adds]
            for name, data, method in old:
                if name.lower() not in excluded:
                    entries.append((name.lower(), data, method))
            after[key] = ("zip", tuple(entries))
        for target in self.removals:
            after.pop(os.path.normpath(target), None)
        after["curver.txt"] = f"{self.version}\r\n{edition}".encode()
        return after


def noise(seed, size):
    state = seed * 2654435761 + 1
    out = bytearray()
    while len(out) < size:
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((state >> 16) & 0xFF)
    return bytes(out)


def make_game(root, version="11", edition="online", markers=True):
    """A small game folder: two marker files, a version stamp, plain files and
    two archives with mixed stored and deflated entries."""
    os.makedirs(os.path.join(root, "data"), exist_ok=True)
    if markers:
        open(os.path.join(root, "gf.exe"), "wb").write(b"MZ" + noise(1, 3000))
        open(os.path.join(root, "data", "game.ini"), "wb").write(b"[game]\r\nedition=online\r\n")
    stamp = version if edition == "" else f"{version}\r\n{edition}"
    open(os.path.join(root, "curver.txt"), "wb").write(stamp.encode())
    open(os.path.join(root, "readme.txt"), "wb").write(b"Glimmerfen 1.11\r\n")
    open(os.path.join(root, "old.dll"), "wb").write(noise(2, 2000))
    write_zip(os.path.join(root, "data", "textures.zip"), [
        ("textures/grass.dds", noise(10, 5000), False),
        ("Textures/ROCK.DDS", b"rock " * 900, True),
        ("textures/old.dds", noise(12, 4000), True),
    ])
    write_zip(os.path.join(root, "data", "sounds.zip"), [("sounds/wind.wav", b"wind" * 2000, True)])


def small_patch(version=12):
    patch = Patch(version)
    patch.files.append(("readme.txt", b"Glimmerfen 1.12\r\n"))
    patch.files.append(("data/maps/north/border.map", noise(30, 8000)))
    patch.files.append(("empty.txt", b""))
    patch.archives.append(("data/textures.zip",
                           [("textures/grass.dds", noise(40, 5000)), ("textures/snow.dds", b"s" * 6000)],
                           ["textures/old.dds"]))
    patch.archives.append(("data/sounds.zip", [], []))
    patch.removals.append("old.dll")
    patch.removals.append("missing.dll")
    return patch


# --- Running one case --------------------------------------------------------


class Suite:
    def __init__(self, args):
        self.args = args
        self.out = os.path.abspath(args.out)
        self.shots = os.path.abspath(args.screenshots)
        self.env = dict(os.environ)
        self.results = []
        self.locales = {}
        self.case_suffix = ""

    def run(self, command, check=True, timeout=900, **kwargs):
        result = subprocess.run(command, env=self.env, capture_output=True, timeout=timeout,
                                **kwargs)
        if check and result.returncode != 0:
            raise CaseFailure(f"{command[0]} failed ({result.returncode}): "
                              f"{result.stderr.decode(errors='replace')[-2000:]}")
        return result

    def on_driver_line(self, arch, case, line, answer):
        if line.startswith("shot: "):
            name = f"{arch}-{case}{self.case_suffix}-{line[6:]}.png"
            subprocess.run(["import", "-window", "root", os.path.join(self.shots, name)],
                           env=self.env, check=False, capture_output=True, timeout=60)
            answer(b"\n")

    def bounded_run(self, command, on_line=None, timeout=DRIVE_TIMEOUT):
        """Runs `command`, handing each line of its output to `on_line(line,
        answer)`; returns (lines, exit status, standard error). Ends within
        `timeout` whatever happens: the output is read on threads of their
        own, and once the program has ended nothing waits for a pipe that
        something it started may still hold."""
        process = subprocess.Popen(command, env=self.env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        output, errors = queue.Queue(), []

        def pump_output():
            for raw in process.stdout:
                output.put(raw.decode("utf-8", errors="replace").rstrip("\r\n"))
            output.put(None)

        threading.Thread(target=pump_output, daemon=True).start()
        error_reader = threading.Thread(target=lambda: errors.append(process.stderr.read()),
                                        daemon=True)
        error_reader.start()

        def answer(data):
            process.stdin.write(data)
            process.stdin.flush()

        lines, deadline, ended_at = [], time.monotonic() + timeout, None
        while True:
            try:
                line = output.get(timeout=0.2)
            except queue.Empty:
                now = time.monotonic()
                if process.poll() is not None:
                    ended_at = ended_at or now
                    if now - ended_at > 5:
                        break
                if now > deadline:
                    process.kill()
                    process.wait()
                    raise CaseFailure(f"{os.path.basename(command[1])} did not end within "
                                      f"{timeout} s:\n  " + "\n  ".join(lines))
                continue
            if line is None:
                break
            lines.append(line)
            if on_line:
                on_line(line, answer)
        process.wait(timeout=max(1, deadline - time.monotonic()))
        error_reader.join(timeout=5)
        text = errors[0].decode("utf-8", errors="replace") if errors else ""
        return lines, process.returncode, text

    def wine_reg(self, *arguments, check=True):
        self.run(["wine", "reg", *arguments], check=check)

    def reset_registry(self):
        self.wine_reg("delete", r"HKCU\Software\Morrowvane", "/f", check=False)

    def set_value(self, key, name, value, kind="REG_SZ"):
        self.wine_reg("add", key, "/v", name, "/t", kind, "/d", value, "/f")

    def patchpack(self, *arguments):
        return self.run([os.path.join(self.args.native, "patchpack"), *arguments])

    def build_payload(self, patch, folder):
        manifest = patch.write_manifest(os.path.join(folder, "patch"))
        payload = os.path.join(folder, "patch.payload")
        self.patchpack("build", manifest, "-o", payload)
        return payload

    def wrap(self, arch, payload, folder):
        exe = os.path.join(folder, "patcher.exe")
        stub = os.path.join(getattr(self.args, arch), "patcher.exe")
        self.patchpack("wrap", payload, "--target", arch, "--stub", stub, "-o", exe)
        return exe

    def drive(self, arch, case, exe, cwd, steps):
        """Runs the driver; returns its lines (screenshots taken on request)."""
        driver = os.path.join(getattr(self.args, arch), "e2e_driver.exe")
        lines, returncode, errors = self.bounded_run(
            ["wine", driver, windows_path(exe), windows_path(cwd), *steps],
            lambda line, answer: self.on_driver_line(arch, case, line, answer))
        crash = wine_prefix.crash_report(errors, arch)
        if returncode != 0 and any(l.startswith("fail: no selection") for l in lines):
            raise CaseSkipped("Wine's folder browser did not apply the preselection: "
                              + lines[-1])
        if returncode != 0 or crash or any(l.startswith("crash: ") for l in lines):
            raise CaseFailure("driver failed:\n  " + "\n  ".join(lines + ([crash] if crash else [])))
        # The code page the environment's locale stands for.
        meant = next((cp for cp, (_, name) in LOCALES.items() if self.env.get("LANG") == name),
                     None)
        if meant is not None and f"codepage: {meant}" not in lines:
            raise CaseFailure(f"the case was meant for code page {meant}, Wine gave "
                              + next((l for l in lines if l.startswith("codepage")), "nothing"))
        return lines


class CaseFailure(Exception):
    pass


class CaseSkipped(Exception):
    pass


def expect_lines(lines, expected):
    """Every expected line appears, in this order."""
    position = 0
    for want in expected:
        while position < len(lines) and lines[position] != want:
            position += 1
        if position == len(lines):
            raise CaseFailure(f"missing line {want!r} in:\n  " + "\n  ".join(lines))
        position += 1


def expect_tree(root, expected, what="game folder"):
    actual = snapshot(root)
    if actual != expected:
        raise CaseFailure(f"{what} is not as expected:\n" + describe_difference(actual, expected))


SUCCESS_STEPS = ["dialog", "wait-text", "2", None, "text", "1005", "shot", "done",
                 "press", "gone", "exit"]


def success_steps():
    steps = list(SUCCESS_STEPS)
    steps[3] = msg(MSG_CLOSE)
    return steps


def success_lines():
    return ["dialog", f"text 2: {msg(MSG_CLOSE)}", f"text 1005: {msg(MSG_DONE)}", "gone",
            "exit: 0", "dialog-seen: yes"]


# Each case: (name, function(suite, arch, folder)).

def case_sample_success(suite, arch, folder):
    """The built-in sample, wrapped by patchpack, installs exactly as the Linux
    program installs it."""
    subprocess.run([os.path.join(suite.args.native, "make-sample"), folder], check=True)
    game = os.path.join(folder, "game")
    linux_game = os.path.join(folder, "linux-game")
    shutil.copytree(game, linux_game, symlinks=True)
    payload = os.path.join(folder, "sample.payload")
    exe = suite.wrap(arch, payload, folder)
    lines = suite.drive(arch, "sample", exe, game, success_steps())
    expect_lines(lines, success_lines())

    linux = os.path.join(folder, "patcher-linux")
    suite.patchpack("wrap", payload, "--target", "linux",
                    "--stub", os.path.join(suite.args.native, "patcher"), "-o", linux)
    result = subprocess.run([linux], cwd=linux_game, stdin=subprocess.DEVNULL,
                            capture_output=True, env=suite.env)
    if result.returncode != 0:
        raise CaseFailure(f"the Linux patcher failed: {result.stdout.decode(errors='replace')}")
    windows_tree, linux_tree = raw_snapshot(game), raw_snapshot(linux_game)
    if windows_tree != linux_tree:
        raise CaseFailure("patcher.exe and the Linux patcher left different folders:\n" +
                          describe_difference(windows_tree, linux_tree))


def case_small_success(suite, arch, folder):
    game = os.path.join(folder, "game")
    make_game(game)
    before = snapshot(game)
    patch = small_patch()
    exe = suite.wrap(arch, suite.build_payload(patch, folder), folder)
    steps = ["dialog", "shot", "running"] + success_steps()
    expect_lines(suite.drive(arch, "success", exe, game, steps), success_lines())
    expect_tree(game, patch.expected(before, "online"))


# Installs in a row for the close-at-done case (about 0.3 s each). Pressing
# at once hit the moment between the done text and the button's taking Close
# in about half the x86 runs and nearly every x64 run before the dialog made
# them one step.
CLOSE_AT_DONE_RUNS = 10
# Ample for a process that ends on Close; a dialog left open never ends.
CLOSE_AT_DONE_EXIT_MS = 20000


def case_close_at_done(suite, arch, folder):
    """Close pressed the instant the done text shows, as a user clicking at
    once: the program ends with 0 each time, the install complete."""
    base = os.path.join(folder, "base")
    make_game(base)
    before = snapshot(base)
    patch = small_patch()
    exe = suite.wrap(arch, suite.build_payload(patch, folder), folder)
    steps = ["dialog", "press-at", "1005", msg(MSG_DONE), "exit-within",
             str(CLOSE_AT_DONE_EXIT_MS)]
    for run in range(CLOSE_AT_DONE_RUNS):
        game = os.path.join(folder, f"game-{run}")
        shutil.copytree(base, game)
        lines = suite.drive(arch, "close-at-done", exe, game, steps)
        expect_lines(lines, ["dialog", f"text 1005: {msg(MSG_DONE)}", "pressed", "exit: 0"])
        expect_tree(game, patch.expected(before, "online"))


def question_case(installed, answer, question):
    def run(suite, arch, folder):
        game = os.path.join(folder, "game")
        make_game(game, version=installed, edition="")
        before = snapshot(game)
        patch = small_patch(12)
        exe = suite.wrap(arch, suite.build_payload(patch, folder), folder)
        steps = ["dialog", "box", "shot", "question", "answer", answer]
        if answer == "no":
            steps += ["gone", "exit"]
        else:
            steps += success_steps()[1:]
        lines = suite.drive(arch, f"v{installed}-{answer}", exe, game, steps)
        expect_lines(lines, ["dialog", f"box: {msg(question)}", "buttons: yes no"])
        if answer == "no":
            expect_lines(lines, ["gone", "exit: 1"])
            expect_tree(game, before)
        else:
            expect_lines(lines, success_lines()[1:])
            expect_tree(game, patch.expected(before, ""))
    return run


def error_box_case(text_index, prepare):
    def run(suite, arch, folder):
        game = os.path.join(folder, "game")
        exe = prepare(suite, arch, folder, game)
        before = snapshot(game)
        steps = ["dialog", "box", "shot", "error", "answer", "ok", "gone", "exit"]
        lines = suite.drive(arch, f"error{text_index}", exe, game, steps)
        expect_lines(lines, ["dialog", f"box: {msg(text_index)}", "buttons: ok", "gone",
                             "exit: 1"])
        expect_tree(game, before)
    return run


def prepare_damaged(suite, arch, folder, game):
    make_game(game)
    payload = suite.build_payload(small_patch(), folder)
    exe = suite.wrap(arch, payload, folder)
    # One bit flipped inside the embedded payload: the digest no longer matches.
    data = bytearray(open(exe, "rb").read())
    at = bytes(data).find(open(payload, "rb").read())
    assert at > 0
    data[at + 20] ^= 0x01
    open(exe, "wb").write(data)
    return exe


def prepare_wrong_edition(suite, arch, folder, game):
    make_game(game, edition="steam")
    return suite.wrap(arch, suite.build_payload(small_patch(), folder), folder)


def case_cancel(suite, arch, folder):
    """Cancel while thousands of files are being written: all rolled back."""
    game = os.path.join(folder, "game")
    make_game(game)
    before = snapshot(game)
    patch = small_patch()
    patch.files = [(f"bulk{i:05}.bin", noise(i, 700)) for i in range(6000)] + patch.files
    exe = suite.wrap(arch, suite.build_payload(patch, folder), folder)
    steps = ["dialog", "wait-text", "1005", msg(MSG_INSTALLING), "shot", "installing",
             "press", "text", "2", "gone", "exit"]
    lines = suite.drive(arch, "cancel", exe, game, steps)
    expect_lines(lines, ["dialog", f"text 1005: {msg(MSG_INSTALLING)}", "pressed",
                         f"text 2: {msg(MSG_CANCEL)}", "gone", "exit: 1"])
    expect_tree(game, before)


def discovery_case(name, setup, expect_picker, answer_picker=None, preselected=None):
    """setup(suite, folder) -> (cwd, game): where the program starts and which
    folder it should install into (None: nowhere). With the picker: the name
    of the folder it must preselect, and the button pressed then."""
    def run(suite, arch, folder):
        cwd, target = setup(suite, folder)
        watched = {p: snapshot(p) for p in {cwd, target} if p}
        patch = small_patch()
        exe = suite.wrap(arch, suite.build_payload(patch, folder), folder)
        steps = []
        if expect_picker:
            steps += ["browser", "shot", "picker"]
            if answer_picker == "ok":
                # The driver walks the tree to the folder itself, as a user
                # would: Wine applies the preselection only sometimes.
                steps += ["pick", windows_path(target), "shot", "picked"]
            steps += ["browse", answer_picker]
        if target:
            steps += success_steps()
        else:
            steps += ["exit"]
        lines = suite.drive(arch, name, exe, cwd, steps)
        if expect_picker:
            expect_lines(lines, [f"browser: {msg(MSG_CHOOSE)}"])
            if answer_picker == "ok":
                expect_lines(lines, [f"selected: {preselected}"])
        elif any(line.startswith("browser") for line in lines):
            raise CaseFailure("the folder picker was shown")
        if target:
            expect_lines(lines, success_lines())
        else:
            expect_lines(lines, ["exit: 1", "dialog-seen: no"])
        for path, before in watched.items():
            if path == target:
                expect_tree(path, patch.expected(before, "online"), path)
            else:
                expect_tree(path, before, path)
    return run


def game_with_markers(folder, name="game"):
    path = os.path.join(folder, name)
    make_game(path)
    return path


def empty_folder(folder, name="elsewhere"):
    path = os.path.join(folder, name)
    os.makedirs(path, exist_ok=True)
    open(os.path.join(path, "note.txt"), "wb").write(b"not a game\r\n")
    return path


def setup_markers_win(suite, folder):
    # The registry names another game: the markers here take precedence.
    game = game_with_markers(folder)
    decoy = game_with_markers(folder, "decoy")
    suite.set_value(GAME_KEY, "InstallPath", windows_path(os.path.join(decoy, "gf.exe")))
    return game, game


def setup_install_path_file(suite, folder):
    game = game_with_markers(folder)
    suite.set_value(GAME_KEY, "InstallPath", windows_path(os.path.join(game, "gf.exe")))
    return empty_folder(folder), game


def setup_install_path_expand(suite, folder):
    game = game_with_markers(folder)
    suite.set_value(GAME_KEY, "InstallPath", windows_path(os.path.join(game, "gf.exe")),
                    "REG_EXPAND_SZ")
    return empty_folder(folder), None


def setup_install_path_folder(suite, folder):
    game = game_with_markers(folder)
    suite.set_value(GAME_KEY, "InstallPath", windows_path(game))
    return empty_folder(folder), None


def setup_seeded_picker(suite, folder):
    game = game_with_markers(folder)
    suite.set_value(COMMON_KEY, "aPaths", windows_path(game) + "?" + windows_path(folder))
    return empty_folder(folder), game


def not_a_game(folder, name):
    """A folder with one of the two markers only, and a file of its own."""
    path = os.path.join(folder, name)
    make_game(path)
    os.remove(os.path.join(path, "gf.exe"))
    return path


def system_folder_value(suite, folder):
    """"InstallPath" naming a DLL in a folder that is not a game's, as anyone
    may write it: the folder and its DLL must stay as they are."""
    system = os.path.join(folder, "system32")
    os.makedirs(system)
    for name in ("kernel32.dll", "old.dll"):
        with open(os.path.join(system, name), "wb") as f:
            f.write(b"MZ system file")
    suite.set_value(GAME_KEY, "InstallPath", windows_path(os.path.join(system, "kernel32.dll")))
    return system


def picker_again_case(second_choice):
    """The registry names a folder that is not a game's: passed over. The
    picker starts at the current directory, which holds one marker only;
    chosen, it is not installed into, and the picker comes again, where the
    player picks the game (`second_choice` "game") or cancels ("cancel")."""
    def run(suite, arch, folder):
        start = not_a_game(folder, "start")
        system = system_folder_value(suite, folder)
        game = game_with_markers(folder)
        watched = {p: snapshot(p) for p in (start, system, game)}
        patch = small_patch()
        exe = suite.wrap(arch, suite.build_payload(patch, folder), folder)
        steps = ["browser", "pick", windows_path(start), "browse", "ok", "browser"]
        if second_choice == "game":
            steps += ["pick", windows_path(game), "browse", "ok"] + success_steps()
        else:
            steps += ["browse", "cancel", "exit"]
        lines = suite.drive(arch, "picker-again-" + second_choice, exe, start, steps)
        if sum(1 for line in lines if line.startswith("browser: ")) != 2:
            raise CaseFailure("the picker was not shown twice:\n  " + "\n  ".join(lines))
        installed = game if second_choice == "game" else None
        expect_lines(lines, success_lines() if installed else ["exit: 1", "dialog-seen: no"])
        for path, before in watched.items():
            expect_tree(path, patch.expected(before, "online") if path == installed else before,
                        path)
    return run


def case_install_path_windows(suite, arch, folder):
    """"InstallPath" naming a folder inside the Windows folder that holds the
    markers: passed over (the picker comes, and is cancelled), nothing there
    changed."""
    windows = os.path.join(suite.env["WINEPREFIX"], "drive_c", "windows", "glimmerfen-" + arch)
    shutil.rmtree(windows, ignore_errors=True)
    make_game(windows)
    try:
        suite.set_value(GAME_KEY, "InstallPath", "C:\\windows\\glimmerfen-%s\\gf.exe" % arch)
        start = empty_folder(folder)
        watched = {p: snapshot(p) for p in (start, windows)}
        patch = small_patch()
        exe = suite.wrap(arch, suite.build_payload(patch, folder), folder)
        lines = suite.drive(arch, "install-path-windows", exe, start,
                            ["browser", "browse", "cancel", "exit"])
        expect_lines(lines, [f"browser: {msg(MSG_CHOOSE)}", "exit: 1", "dialog-seen: no"])
        for path, before in watched.items():
            expect_tree(path, before, path)
    finally:
        shutil.rmtree(windows, ignore_errors=True)


def case_cyrillic_names(suite, arch, folder):
    """Whole files, a folder, an archive and a removal with Cyrillic names:
    the names created are the stored Windows-1251 names, whatever the ANSI
    code page (on 1252 they once became Ñïðàâêà.txt beside the old file)."""
    game = os.path.join(folder, "game")
    make_game(game)
    open(os.path.join(game, "Справка.txt"), "wb").write(b"old help\r\n")
    open(os.path.join(game, "старое.dll"), "wb").write(noise(3, 900))
    os.makedirs(os.path.join(game, "данные"))
    write_zip(os.path.join(game, "данные", "звуки.zip"),
              [("sounds/wind.wav", b"wind" * 500, True), ("sounds/rain.wav", noise(5, 700), False)])
    before = snapshot(game)
    patch = Patch(12)
    patch.files.append(("Справка.txt", "Справка к версии 12\r\n".encode("cp1251")))
    patch.files.append(("данные/карты/север.map", noise(31, 3000)))
    patch.archives.append(("данные/звуки.zip", [("sounds/new.wav", noise(41, 2500))],
                           ["sounds/wind.wav"]))
    patch.removals.append("старое.dll")
    exe = suite.wrap(arch, suite.build_payload(patch, folder), folder)
    expect_lines(suite.drive(arch, "cyrillic-names", exe, game, success_steps()),
                 success_lines())
    expect_tree(game, patch.expected(before, "online"))


def case_kept_names(suite, arch, folder):
    """A rebuilt archive keeps a name flagged UTF-8 exactly as stored, flag
    and all (Python's zipfile flags every name that is not ASCII), where
    lower-casing it as Windows-1251 would leave bytes that read as nothing;
    the ASCII names it lower-cases as before."""
    game = os.path.join(folder, "game")
    make_game(game)
    utf8_name = "Textures/Деревья/Дуб.dds"
    write_zip(os.path.join(game, "data", "names.zip"),
              [(utf8_name, noise(51, 900), True), ("Textures/Readme.TXT", b"read me", False)])
    before = snapshot(game)
    patch = Patch(12)
    patch.archives.append(("data/names.zip", [("textures/new.dds", noise(52, 400))], []))
    exe = suite.wrap(arch, suite.build_payload(patch, folder), folder)
    expect_lines(suite.drive(arch, "kept-names", exe, game, success_steps()), success_lines())
    expected = patch.expected(before, "online")
    expected[os.path.join("data", "names.zip")] = ("zip", (
        ("textures/new.dds", noise(52, 400), zipfile.ZIP_DEFLATED),
        (utf8_name, noise(51, 900), zipfile.ZIP_DEFLATED),
        ("textures/readme.txt", b"read me", zipfile.ZIP_STORED)))
    expect_tree(game, expected)
    with zipfile.ZipFile(os.path.join(game, "data", "names.zip")) as archive:
        flags = [info.flag_bits & 0x800 for info in archive.infolist()]
    if flags != [0, 0x800, 0]:
        raise CaseFailure(f"UTF-8 flags {flags}, expected only the kept UTF-8 name's")


def case_no_message_table(suite, arch, folder):
    """Without its "LOCAL" resource (the type's name altered in the resource
    directory) the program shows nothing, changes nothing and exits with 1."""
    game = os.path.join(folder, "game")
    make_game(game)
    before = snapshot(game)
    exe = suite.wrap(arch, suite.build_payload(small_patch(), folder), folder)
    data = bytearray(open(exe, "rb").read())
    name = "LOCAL".encode("utf-16-le")
    at = bytes(data).find(name)
    if at < 0 or bytes(data).find(name, at + 1) >= 0:
        raise CaseFailure("the resource type name LOCAL is not in the program exactly once")
    data[at + 8] = ord("X")  # LOCAX
    open(exe, "wb").write(data)
    lines = suite.drive(arch, "no-message-table", exe, game, ["exit"])
    expect_lines(lines, ["exit: 1", "dialog-seen: no"])
    expect_tree(game, before)


# A folder name that neither code page can spell whole: Cyrillic is outside
# 1252, Ö outside 1251. Only UTF-16 carries it from the registry or the
# picker to the current directory.
UNICODE_FOLDER = "Игра Ö"


def setup_install_path_unicode(suite, folder):
    game = game_with_markers(folder, UNICODE_FOLDER)
    suite.set_value(GAME_KEY, "InstallPath", windows_path(os.path.join(game, "gf.exe")))
    return empty_folder(folder), game


def setup_picker_unicode(suite, folder):
    game = game_with_markers(folder, UNICODE_FOLDER)
    return empty_folder(folder), game


# DLLs the process loads at run time that are not Known DLLs (which Windows
# always takes from the system folder): planted beside patcher.exe, as in a
# Downloads folder, and in the folders it starts in and installs into.
PLANTED_DLLS = ["uxtheme", "version", "comctl32", "msimg32"]


def planted_dlls_case(via_picker):
    """Planted DLLs with native-first Wine overrides: the control program
    (dll_probe.exe, default search order) beside them loads every one of
    them, so the plants work; patcher.exe then installs through the registry
    path or the picker and loads none of them."""
    def run(suite, arch, folder):
        game = game_with_markers(folder)
        start = empty_folder(folder)
        if not via_picker:
            suite.set_value(GAME_KEY, "InstallPath", windows_path(os.path.join(game, "gf.exe")))
        downloads = os.path.join(folder, "downloads")
        os.makedirs(downloads)
        build = getattr(suite.args, arch)
        for where in (downloads, game, start):
            for name in PLANTED_DLLS:
                shutil.copy(os.path.join(build, "planted", name + ".dll"), where)
        probe = shutil.copy(os.path.join(build, "dll_probe.exe"), downloads)
        before = snapshot(game)
        patch = small_patch()
        exe = suite.wrap(arch, suite.build_payload(patch, downloads), downloads)

        def markers():
            return sorted(os.path.relpath(os.path.join(d, f), folder)
                          for d, _, files in os.walk(folder) for f in files
                          if f.endswith(".loaded"))

        saved = suite.env["WINEDLLOVERRIDES"]
        # The plants first; the crash debugger stays off (in `saved`), so a
        # plant that breaks the program fails the case at once.
        suite.env["WINEDLLOVERRIDES"] = saved + ";" + ",".join(PLANTED_DLLS) + "=n,b"
        try:
            result = suite.run(["wine", probe] + [n + ".dll" for n in PLANTED_DLLS], cwd=downloads)
            loaded = result.stdout.decode("utf-8", errors="replace").split()
            expected = sorted(os.path.join("downloads", n + ".loaded") for n in PLANTED_DLLS)
            if markers() != expected:
                raise CaseFailure("the control did not load every planted DLL, so the case "
                                  f"proves nothing: markers {markers()}, probe said {loaded}")
            for marker in expected:
                os.remove(os.path.join(folder, marker))
            steps = []
            if via_picker:
                steps += ["browser", "pick", windows_path(game), "browse", "ok"]
            steps += success_steps()
            expect_lines(suite.drive(arch, "planted-dlls", exe, start, steps), success_lines())
        finally:
            suite.env["WINEDLLOVERRIDES"] = saved
        if markers():
            raise CaseFailure("patcher.exe loaded planted DLLs: " + ", ".join(markers()))
        expect_tree(game, patch.expected(before, "online"))
    return run


def case_sha1_paths(suite, arch, folder):
    """The SDK's SHA-1 on a worker thread along every path this CPU can take,
    the x86 build with stacks misaligned by 4, 8 and 12 bytes
    (sha1_paths.exe)."""
    program = os.path.join(getattr(suite.args, arch), "sha1_paths.exe")
    lines, returncode, errors = suite.bounded_run(["wine", program], timeout=120)
    failures = [l for l in lines if l.startswith("fail")]
    crash = wine_prefix.crash_report(errors, arch)
    if returncode != 0 or failures or crash:
        raise CaseFailure("sha1_paths.exe: %s\n  " % wine_prefix.describe_exit(returncode)
                          + "\n  ".join(lines + ([crash] if crash else [])))
    has_sha = "cpu sha: yes" in lines
    paths = ["software", "default"] + (["hardware"] if has_sha else [])
    offsets = ["0", "4", "8", "12"] if arch == "win32" else ["0"]
    missing = [f"ok {p} offset {o}" for p in paths for o in offsets
               if f"ok {p} offset {o}" not in lines]
    if missing:
        raise CaseFailure("sha1_paths.exe did not run " + ", ".join(missing))
    print(f"e2e: {arch}: this CPU {'has' if has_sha else 'lacks'} the SHA extensions: "
          f"ran the {', '.join(paths)} SHA-1 paths at stack offsets {', '.join(offsets)}",
          flush=True)


def case_crash_reported(suite, arch, folder):
    """A program that faults, driven as the patcher is, fails the case within
    30 s, and the failure names the exception code and the address: a crash
    never hangs the suite on Wine's debugger or a pipe."""
    probe = os.path.join(getattr(suite.args, arch), "crash_probe.exe")
    started = time.monotonic()
    try:
        suite.drive(arch, "crash-probe", probe, folder, ["dialog", "exit"])
    except CaseFailure as failure:
        report = str(failure)
    else:
        raise CaseFailure("the faulting program was not reported as a failure")
    took = time.monotonic() - started
    if took > 30:
        raise CaseFailure(f"the crash was reported after {took:.0f} s:\n{report}")
    for want in ("exception 0xC0000005", "Unhandled page fault", "at address"):
        if want not in report:
            raise CaseFailure(f"the failure does not name {want!r}:\n{report}")


def case_big_entry(suite, arch, folder):
    """An archive holding a 1.5 GiB stored entry gains one entry with flat
    memory (big_entry_case.py)."""
    big_entry_case.run(suite, arch, folder, success_steps(), success_lines(), CaseFailure)


CASES = [
    ("crash-reported", case_crash_reported),
    ("sha1-paths", case_sha1_paths),
    ("sample", case_sample_success),
    ("success", case_small_success),
    ("equal-no", question_case("12", "no", MSG_ALREADY)),
    ("equal-yes", question_case("12", "yes", MSG_ALREADY)),
    ("newer-no", question_case("13", "no", MSG_NEWER)),
    ("newer-yes", question_case("13", "yes", MSG_NEWER)),
    ("cancel", case_cancel),
    ("close-at-done", case_close_at_done),
    ("damaged", error_box_case(MSG_DAMAGED, prepare_damaged)),
    ("wrong-edition", error_box_case(MSG_WRONG_EDITION, prepare_wrong_edition)),
    ("markers", discovery_case("markers", setup_markers_win, False)),
    ("install-path", discovery_case("install-path", setup_install_path_file, False)),
    ("install-path-expand", discovery_case("install-path-expand", setup_install_path_expand,
                                           True, "cancel", "elsewhere")),
    ("install-path-folder", discovery_case("install-path-folder", setup_install_path_folder,
                                           True, "cancel", "elsewhere")),
    ("picker-seeded", discovery_case("picker-seeded", setup_seeded_picker, True, "ok", "game")),
    ("picker-again-game", picker_again_case("game")),
    ("picker-again-cancel", picker_again_case("cancel")),
    ("install-path-windows", case_install_path_windows),
    ("no-message-table", case_no_message_table),
    ("cyrillic-names", case_cyrillic_names),
    ("kept-names", case_kept_names),
    ("planted-dlls-registry", planted_dlls_case(via_picker=False)),
    ("planted-dlls-picker", planted_dlls_case(via_picker=True)),
    ("install-path-unicode", discovery_case("install-path-unicode", setup_install_path_unicode,
                                            False)),
    ("picker-unicode", discovery_case("picker-unicode", setup_picker_unicode, True, "ok",
                                      UNICODE_FOLDER)),
    ("big-entry", case_big_entry),
] + file_safety_cases.CASES + rollback_space_cases.CASES + delta_cases.CASES

# Cases run a second time with the ANSI code page 1252: the Cyrillic names,
# the folders only UTF-16 can name, and the dialog's and boxes' Russian texts.
CP1252_CASES = {"sample", "success", "damaged", "cyrillic-names", "install-path-unicode",
                "picker-unicode", "planted-links"}


# --- Environment ---------------------------------------------------------------


def start_xvfb(env):
    for number in range(90, 140):
        if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        process = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1024x768x24",
                                    "-nolisten", "tcp"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while time.time() < deadline:
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                env["DISPLAY"] = f":{number}"
                return process
            if process.poll() is not None:
                break
            time.sleep(0.1)
        process.kill()
    raise RuntimeError("cannot start Xvfb")


# Wine takes the processes' ANSI code page from the locale: ru_RU gives 1251,
# as on a Russian Windows; en_US gives 1252, as on a Western European one.
# Both are UTF-8 locales, so the Linux file names are UTF-8 either way.
LOCALES = {1251: ("ru_RU", "ru_RU.UTF-8"), 1252: ("en_US", "en_US.UTF-8")}


def locale_environment(out, codepage):
    """The variables that give Wine `codepage`; the locale is built with
    localedef into the work tree when the system lacks it."""
    source, name = LOCALES[codepage]
    overrides = {"LANG": name}
    available = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower()
    if name.lower().replace("-", "") not in available.replace("-", ""):
        folder = os.path.join(out, "locale")
        if not os.path.isdir(os.path.join(folder, name)):
            os.makedirs(folder, exist_ok=True)
            subprocess.run(["localedef", "-i", source, "-c", "-f", "UTF-8",
                            os.path.join(folder, name)], check=False, capture_output=True)
        overrides["LOCPATH"] = folder
    return overrides


def use_codepage(suite, codepage):
    for variable in ("LANG", "LOCPATH", "LC_ALL", "LC_CTYPE"):
        suite.env.pop(variable, None)
    suite.env.update(suite.locales[codepage])


def main():
    global MESSAGES
    parser = argparse.ArgumentParser()
    parser.add_argument("--native", required=True)
    parser.add_argument("--win32", required=True)
    parser.add_argument("--win64", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--screenshots")
    parser.add_argument("--messages", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "messages.txt"))
    parser.add_argument("--only", action="append")
    parser.add_argument("--arch", action="append", choices=["win32", "win64"])
    parser.add_argument("--dpi", type=int, default=96,
                        help="the screen's pixels per inch (96: 100 %%, 144: 150 %%)")
    args = parser.parse_args()
    args.screenshots = args.screenshots or os.path.join(args.out, "screenshots")
    MESSAGES = load_messages(args.messages)

    suite = Suite(args)
    shutil.rmtree(suite.out, ignore_errors=True)
    os.makedirs(suite.out)
    shutil.rmtree(suite.shots, ignore_errors=True)
    os.makedirs(suite.shots)
    env = suite.env
    env.update(wine_prefix.environment(env, os.path.join(suite.out, "prefix"),
                                       os.path.join(suite.out, "home")))
    suite.locales = {cp: locale_environment(suite.out, cp) for cp in LOCALES}
    use_codepage(suite, 1251)
    # A stop from outside still ends Wine and Xvfb (the finally below).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(130))
    xvfb = start_xvfb(env)
    started = time.time()
    try:
        wine_prefix.create(env)
        # Wine draws the windows' frames and captions itself: there is no
        # window manager in Xvfb.
        suite.wine_reg("add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f")
        if args.dpi != 96:
            # The screen's scaling (144 is 150 %): read when Wine starts, so
            # the prefix's processes are ended after setting it.
            suite.wine_reg("add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels",
                           "/t", "REG_DWORD", "/d", str(args.dpi), "/f")
            subprocess.run(["wineserver", "-k"], env=env, check=False, capture_output=True)
            subprocess.run(["wineserver", "-w"], env=env, check=False, capture_output=True)
        print(f"e2e: Wine prefix ready in {time.time() - started:.0f} s", flush=True)

        plan = [(name, case, 1251) for name, case in CASES]
        plan += [(name, case, 1252) for name, case in CASES if name in CP1252_CASES]
        for arch in args.arch or ["win32", "win64"]:
            for name, case, codepage in plan:
                if args.only and name not in args.only:
                    continue
                use_codepage(suite, codepage)
                suite.case_suffix = "" if codepage == 1251 else f"-cp{codepage}"
                label = name + suite.case_suffix
                folder = os.path.join(suite.out, arch, label)
                os.makedirs(folder)
                suite.reset_registry()
                case_started = time.time()
                try:
                    case(suite, arch, folder)
                    outcome, detail = "PASS", ""
                except CaseFailure as failure:
                    outcome, detail = "FAIL", str(failure)
                except CaseSkipped as skip:
                    outcome, detail = "SKIP", str(skip)
                except Exception as error:  # a broken case counts as a failure too
                    outcome, detail = "FAIL", f"{type(error).__name__}: {error}"
                suite.results.append((arch, label, outcome))
                print(f"e2e: {outcome} {arch} {label} ({time.time() - case_started:.1f} s)",
                      flush=True)
                if detail:
                    print("  " + detail.replace("\n", "\n  "), flush=True)
    finally:
        subprocess.run(["wineserver", "-k"], env=env, check=False, capture_output=True)
        # SIGTERM lets Xvfb remove its lock file and socket; after a SIGKILL they
        # stay behind and every later run finds that display number taken.
        xvfb.terminate()
        xvfb.wait()

    passed = sum(1 for r in suite.results if r[2] == "PASS")
    skipped = sum(1 for r in suite.results if r[2] == "SKIP")
    failed = len(suite.results) - passed - skipped
    print(f"e2e: {time.time() - started:.0f} s in all; screenshots in {suite.shots}")
    print(f"e2e: {passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
