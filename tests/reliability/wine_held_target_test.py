#!/usr/bin/env python3
"""patcher.exe under Wine with one target held open by another process: a
whole file held without sharing, or by a reader that lets anything happen to
it (read, write and delete sharing), or an archive held as a game holds it,
for reading and letting others read it. The install reads what it needs, writes
every temporary, then finds before the first replace that the held file
cannot be replaced. Expected: the box "Неизвестная ошибка" and the game folder
exactly as before - every target old, the retired file still there, the
version stamp old, no temporary left.

A reader that shares read, write and delete still makes a replace fail;
held so, the last whole file and the stamp are found before the first
replace all the same.

A file that another program only keeps mapped (no handle open) cannot be
replaced either, and no open shows it; it can be renamed, so the commit
renames every old file aside before its replace. Expected then: a complete
install, with at most the mapped file's old copy left aside (it cannot be
deleted while mapped), and once the holder lets go, a run again (answering
Yes to the already-installed question) removes that too.

The holder (hold_open.c, built here with mingw) and this script talk through
files only: it creates READY once it holds the file and lets go when RELEASE
appears.

usage: wine_held_target_test.py [--win64 DIR] [--win32 DIR] --native DIR [--work DIR]
  each Windows DIR holds patcher.exe and e2e_driver.exe; --native holds patchpack.
Exits 77 (skipped) when Wine, Xvfb, or every Windows build with its mingw is missing.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import patchgen  # noqa: E402
import wine_prefix  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
UNKNOWN_ERROR = "Неизвестная ошибка"
TEMP_SUFFIX = ".updtmp"
# The commit order: whole files, then the archive.
NEW_FILES = [(b"a.txt", b"new a\r\n"), (b"b.txt", b"new b\r\n"), (b"c.txt", b"new c\r\n")]
# What is held, and how: a whole file without sharing, the archive shared for
# reading, the last whole file and the stamp by a reader that shares
# everything (their replaces would fail after the others).
HELD = [("b.txt", "none"), (os.path.join("data", "pack.zip"), "read"), ("c.txt", "rwd"),
        ("curver.txt", "rwd"), (os.path.join("data", "pack.zip"), "map"), ("c.txt", "map")]
CLOSE = "Закрыть"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def display_taken(number):
    """Whether an X server holds display `number`: its lock file names a live
    process. A lock left by a server that was killed does not count (Xvfb
    itself replaces such a lock)."""
    try:
        with open("/tmp/.X%d-lock" % number) as f:
            pid = int(f.read().strip() or "0")
    except (OSError, ValueError):
        return os.path.exists("/tmp/.X%d-lock" % number)
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def stop_xvfb(process):
    """Ends Xvfb so that it removes its lock and socket."""
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def start_xvfb(env):
    for number in range(150, 200):
        if display_taken(number):
            continue
        process = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1024x768x24",
                                    "-nolisten", "tcp"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if wait_for(lambda: os.path.exists("/tmp/.X11-unix/X%d" % number) or
                    process.poll() is not None, 20) and process.poll() is None:
            env["DISPLAY"] = ":%d" % number
            return process
        stop_xvfb(process)
    raise RuntimeError("cannot start Xvfb")


def wait_for(condition, seconds):
    """Polls `condition` until it holds or `seconds` have passed."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def make_game(game):
    os.makedirs(os.path.join(game, "data"))
    files = {
        "gf.exe": b"MZ game",
        os.path.join("data", "game.ini"): b"[game]\r\n",
        "curver.txt": b"11\r\nonline",
        "b.txt": b"old b\r\n",
        "c.txt": b"old c\r\n",
        "old.dll": b"retired",
    }
    for path, data in files.items():
        with open(os.path.join(game, path), "wb") as f:
            f.write(data)
    with zipfile.ZipFile(os.path.join(game, "data", "pack.zip"), "w") as z:
        z.writestr("kept.txt", b"kept " * 100, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("gone.txt", b"gone", compress_type=zipfile.ZIP_STORED)


def check_installed(game, before, mapped=None):
    """What is wrong with `game` as the complete install of the patch; the
    old copy of `mapped`, whole, may still stand aside."""
    now = patchgen.snapshot(game)
    problems = ["left: " + p for p in now if p.endswith(TEMP_SUFFIX) or
                (p.endswith(".updold") and (p != "%s.updold" % mapped or now[p] != before[mapped]))]
    for path, data in [(p.decode(), d) for p, d in NEW_FILES] + [("curver.txt", b"12\r\nonline")]:
        if now.get(path) != data:
            problems.append("%s is not new: %r" % (path, (now.get(path) or b"")[:40]))
    if "old.dll" in now:
        problems.append("old.dll was not removed")
    with zipfile.ZipFile(os.path.join(game, "data", "pack.zip")) as z:
        if sorted(z.namelist()) != ["kept.txt", "new.txt"]:
            problems.append("pack.zip holds %s" % z.namelist())
    return problems


def check_folder(game, before):
    now = patchgen.snapshot(game)
    problems = ["temporary left: " + p for p in now if p.endswith(TEMP_SUFFIX)]
    for path in sorted(set(now) | set(before)):
        if not path.endswith(TEMP_SUFFIX) and now.get(path) != before.get(path):
            problems.append("%s is not as before: %r" % (path, (now.get(path) or b"")[:40]))
    return problems


COMPILERS = {"win64": "x86_64-w64-mingw32-gcc", "win32": "i686-w64-mingw32-gcc"}


def run_driver(driver, exe, game, steps, env, output, timeout=600):
    """Runs the e2e driver on `exe`; its lines, then Wine's line about a
    crash when there was one. The lines go to a file, not a pipe: Wine's own
    processes (explorer, the wineserver) may inherit the handle and outlive
    it."""
    errors = output + ".err"
    try:
        with open(output, "wb") as out, open(errors, "wb") as err:
            subprocess.run(["wine", driver, windows_path(exe), windows_path(game)] + steps,
                           env=env, stdout=out, stderr=err, timeout=timeout)
    except subprocess.TimeoutExpired:
        with open(output, "ab") as out:
            out.write(b"\ntimed out after %d s\n" % timeout)
    with open(output, "rb") as f:
        lines = [line.rstrip("\r") for line in
                 f.read().decode("utf-8", errors="replace").splitlines()]
    with open(errors, "rb") as f:
        crash = wine_prefix.crash_report(f.read().decode("utf-8", errors="replace"))
    return lines + ([crash] if crash else [])


def held_target_case(arch, build, patchpack, work, env, held, share):
    """One architecture and one held file: returns the problems found (empty
    when none)."""
    folder = os.path.join(work, arch, share + "-" + os.path.basename(held))
    os.makedirs(folder)
    holder = os.path.join(folder, "hold_open.exe")
    subprocess.run([COMPILERS[arch], "-O2", "-o", holder, os.path.join(HERE, "hold_open.c")],
                   check=True)
    game = os.path.join(folder, "game")
    make_game(game)
    before = patchgen.snapshot(game)
    payload_path = os.path.join(folder, "patch.payload")
    with open(payload_path, "wb") as f:
        f.write(patchgen.envelope(patchgen.container(
            12, NEW_FILES, [(b"data\\pack.zip", [(b"new.txt", b"added")], [b"gone.txt"])],
            [b"old.dll"])))
    exe = os.path.join(folder, "patcher.exe")
    subprocess.run([patchpack, "wrap", payload_path, "--target", arch, "--stub",
                    os.path.join(build, "patcher.exe"), "-o", exe], check=True, capture_output=True)

    ready, release = os.path.join(folder, "ready"), os.path.join(folder, "release")
    hold = subprocess.Popen(["wine", holder, windows_path(os.path.join(game, held)),
                             windows_path(ready), windows_path(release)] +
                            ([share] if share != "none" else []), env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_for(lambda: os.path.exists(ready) or hold.poll() is not None, 120) or \
                not os.path.exists(ready):
            return ["the holder did not take %s (status %s)" % (held, hold.poll())]
        mapped = share == "map"
        steps = (["dialog", "wait-text", "2", CLOSE, "press", "gone", "exit"] if mapped else
                 ["dialog", "box", "answer", "ok", "gone", "exit"])
        # The driver's lines go to a file, not a pipe: Wine's own processes
        # (explorer, the wineserver) may inherit the handle and outlive it.
        lines = run_driver(os.path.join(build, "e2e_driver.exe"), exe, game, steps, env,
                           os.path.join(folder, "driver.txt"))
        problems = []
        if mapped:
            if "exit: 0" not in lines or any(line.startswith("box: ") for line in lines):
                problems.append("the driver saw: " + " | ".join(lines))
            problems += check_installed(game, before, held)
            with open(release, "wb"):
                pass
            hold.wait(timeout=60)
            again = ["dialog", "box", "answer", "yes", "wait-text", "2", CLOSE, "press", "gone",
                     "exit"]
            lines = run_driver(os.path.join(build, "e2e_driver.exe"), exe, game, again, env,
                               os.path.join(folder, "again.txt"))
            if "exit: 0" not in lines:
                problems.append("the run again saw: " + " | ".join(lines))
            return problems + check_installed(game, before)
        if "box: " + UNKNOWN_ERROR not in lines or "exit: 1" not in lines:
            problems.append("the driver saw: " + " | ".join(lines))
        return problems + check_folder(game, before)
    finally:
        with open(release, "wb"):
            pass
        try:
            hold.wait(timeout=60)
        except subprocess.TimeoutExpired:
            hold.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--win64", help="build tree with patcher.exe and e2e_driver.exe (x64)")
    parser.add_argument("--win32", help="the same for x86")
    parser.add_argument("--native", required=True)
    parser.add_argument("--work")
    parser.add_argument("--only", action="append", help="a held path of HELD, to run that alone")
    args = parser.parse_args()
    patchpack = os.path.join(args.native, "patchpack")
    builds = {arch: build for arch, build in (("win64", args.win64), ("win32", args.win32))
              if build and all(os.path.exists(os.path.join(build, f))
                               for f in ("patcher.exe", "e2e_driver.exe"))
              and shutil.which(COMPILERS[arch])}
    missing = [t for t in ("wine", "wineboot", "wineserver", "Xvfb") if shutil.which(t) is None]
    if not os.path.exists(patchpack):
        missing.append(patchpack)
    if missing or not builds:
        print("SKIP: missing " + (", ".join(missing) or "a Windows build and its compiler"))
        return 77

    work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="patcher-held-"))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = wine_prefix.environment(os.environ, os.path.join(work, "prefix"),
                                  os.path.join(work, "home"))
    xvfb = start_xvfb(env)
    problems = []
    try:
        wine_prefix.create(env)
        for arch, build in builds.items():
            for held, share in HELD:
                if args.only and held not in args.only:
                    continue
                problems += ["%s, %s held (sharing %s): %s" % (arch, held, share, p)
                             for p in held_target_case(arch, build, patchpack, work, env,
                                                       held, share)]
    finally:
        subprocess.run(["wineserver", "-k"], env=env, check=False, capture_output=True)
        stop_xvfb(xvfb)
    if problems:
        for problem in problems:
            print("FAIL: " + problem)
        return 1
    print("held %s (%s): %s box, the game folder exactly as before, no temporary left;"
          " mapped %s: installed, nothing left aside" % (
              " and ".join(h for h, s in HELD if s != "map"), " and ".join(builds), UNKNOWN_ERROR,
              " and ".join(h for h, s in HELD if s == "map")))
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
