#!/usr/bin/env python3
"""patcher.exe under Wine killed with SIGKILL at moments spread over an
install: every target must hold its old or its complete new bytes, and a
second run (through the e2e driver, answering Yes when it asks about the
installed version, then pressing Close) must leave the folder exactly as an
uninterrupted install does. The Win32 file system is the one under test here.

usage: wine_crash_test.py --win64 DIR --native DIR [--kills N] [--work DIR]
Exits 77 (skipped) when Wine, Xvfb or the programs are missing.
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import patchgen  # noqa: E402
import wine_held_target_test as wine  # noqa: E402

TEMP_SUFFIX = ".updtmp"
NEW_STAMP = b"12\r\nonline"
CLOSE = "Закрыть"


def start_patcher(exe, game, env):
    # `wine program.exe` runs the program in the process it starts, so this
    # process is the patcher itself and SIGKILL ends it at once.
    return subprocess.Popen(["wine", exe], cwd=game, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def complete_run(driver, exe, game, env):
    """Runs the patcher to the end through the driver; the driver's lines."""
    with open(os.path.join(game, "curver.txt"), "rb") as f:
        asks = f.read() == NEW_STAMP
    steps = ["dialog"] + (["box", "answer", "yes"] if asks else [])
    steps += ["wait-text", "2", CLOSE, "press", "gone", "exit"]
    # Right after a SIGKILL, Wine now and then fails to start the driver at
    # all ("Application could not be started"): nothing of ours ran, so the
    # game folder is as the kill left it and starting again is the same test.
    for attempt in range(3):
        result = subprocess.run(["wine", driver, wine.windows_path(exe), wine.windows_path(game)]
                                + steps, env=env, capture_output=True, timeout=600)
        lines = [line.rstrip("\r")
                 for line in result.stdout.decode("utf-8", errors="replace").splitlines()]
        if any(line.startswith("codepage:") for line in lines):
            return lines
        time.sleep(1)
    return lines + [result.stderr.decode("utf-8", errors="replace").strip()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--win64", required=True)
    parser.add_argument("--native", required=True)
    parser.add_argument("--kills", type=int, default=16)
    parser.add_argument("--work")
    args = parser.parse_args()
    stub = os.path.join(args.win64, "patcher.exe")
    driver = os.path.join(args.win64, "e2e_driver.exe")
    patchpack = os.path.join(args.native, "patchpack")
    missing = [p for p in (stub, driver, patchpack) if not os.path.exists(p)]
    missing += [t for t in ("wine", "wineboot", "wineserver", "Xvfb") if shutil.which(t) is None]
    if missing:
        print("SKIP: missing " + ", ".join(missing))
        return 77

    work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="patcher-wine-crash-"))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    payload = patchgen.make_game_and_patch(work, seed=9, archives=2, entries=500)
    payload_path = os.path.join(work, "patch.payload")
    with open(payload_path, "wb") as f:
        f.write(payload)
    exe = os.path.join(work, "patcher.exe")
    subprocess.run([patchpack, "wrap", payload_path, "--target", "win64", "--stub", stub, "-o", exe],
                   check=True, capture_output=True)
    old_folder = os.path.join(work, "old")
    old = patchgen.snapshot(old_folder)

    env = dict(os.environ, WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", HOME=os.path.join(work, "home"))
    os.makedirs(env["HOME"])
    xvfb = wine.start_xvfb(env)
    failures = []
    phases = {}
    try:
        subprocess.run(["wineboot", "-i"], env=env, check=True, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=env, check=False)

        # The uninterrupted result, and how long the install takes until the
        # stamp is rewritten (the dialog then waits for Close).
        reference = os.path.join(work, "reference")
        shutil.copytree(old_folder, reference)
        started = time.monotonic()
        process = start_patcher(exe, reference, env)
        stamp = os.path.join(reference, "curver.txt")
        done = wine.wait_for(lambda: open(stamp, "rb").read() == NEW_STAMP, 300)
        duration = time.monotonic() - started
        process.send_signal(signal.SIGKILL)
        process.wait()
        if not done:
            print("FAIL: the uninterrupted install did not finish")
            return 1
        expected = patchgen.snapshot(reference)
        print("install under Wine takes %.2f s to the stamp" % duration)

        rng = random.Random(4)
        checker_changed = [p for p in set(old) | set(expected) if old.get(p) != expected.get(p)]
        for kill in range(args.kills):
            game = os.path.join(work, "run")
            shutil.rmtree(game, ignore_errors=True)
            shutil.copytree(old_folder, game)
            delay = duration * 1.1 * (kill + rng.random()) / args.kills
            process = start_patcher(exe, game, env)
            time.sleep(delay)
            process.send_signal(signal.SIGKILL)
            process.wait()
            # The Wine server lets go of a dead process's files at once.
            state = patchgen.snapshot(game)
            what = "kill at %.2f s" % delay
            new = sum(1 for p in checker_changed if p in state and state[p] == expected.get(p))
            phase = "untouched" if new == 0 else "complete" if new == len(checker_changed) \
                else "part committed"
            phases[phase] = phases.get(phase, 0) + 1
            for path in set(old) | set(expected):
                if state.get(path) not in (old.get(path), expected.get(path)):
                    failures.append("%s: %s is neither old nor new" % (what, path))
            for path in state:
                if path not in old and path not in expected and not path.endswith(TEMP_SUFFIX):
                    failures.append("%s: unexpected %s" % (what, path))
            lines = complete_run(driver, exe, game, env)
            if "exit: 0" not in lines:
                failures.append("%s: the second run: %s" % (what, " | ".join(lines)))
            after = patchgen.snapshot(game)
            if after != expected:
                diff = sorted(p for p in set(after) | set(expected) if after.get(p) != expected.get(p))
                failures.append("%s: the second run left %s different" % (what, diff[:6]))
    finally:
        subprocess.run(["wineserver", "-k"], env=env, check=False, capture_output=True)
        wine.stop_xvfb(xvfb)
    print("%d kills of patcher.exe: %s" % (args.kills, ", ".join("%s %d" % kv for kv in phases.items())))
    for failure in failures[:20]:
        print("FAIL: " + failure)
    if not args.work and not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
