#!/usr/bin/env python3
"""patcher.exe under Wine killed with SIGKILL at moments spread over an
install: every target must hold its old or its complete new bytes, and a
second run (through the e2e driver, answering Yes when it asks about the
installed version, then pressing Close) must leave the folder exactly as an
uninterrupted install does. The Win32 file system is the one under test here.

Right after a kill the folder may also hold temporaries (TARGET.updtmp, and
TARGET.updtmp.N, the name a temporary is created under before its rename)
and old files the commit renamed aside (TARGET.updold, whole, with TARGET
missing until its replace); after the second run, nothing of them.

usage: wine_crash_test.py [--win64 DIR] [--win32 DIR] --native DIR [--kills N] [--work DIR]
  each DIR holds that build's patcher.exe and e2e_driver.exe; both programs are
  killed --kills times each.
Exits 77 (skipped) when Wine, Xvfb or the programs are missing.
"""

import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import patchgen  # noqa: E402
import wine_held_target_test as wine  # noqa: E402
import wine_prefix  # noqa: E402

# A temporary, or the name it is created under before its rename.
TEMPORARY = re.compile(r"\.updtmp(\.[0-9]+)?$")
ASIDE = ".updold"
NEW_STAMP = b"12\r\nonline"
CLOSE = "Закрыть"


def start_patcher(exe, game, env):
    # `wine program.exe` runs the program in the process it starts, so this
    # process is the patcher itself and SIGKILL ends it at once.
    return subprocess.Popen(["wine", exe], cwd=game, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def complete_run(driver, exe, game, env, work):
    """Runs the patcher to the end through the driver; the driver's lines."""
    # A kill between setting the stamp aside and its replace leaves it
    # missing; the run puts the aside back first, so that is what it reads.
    stamp = os.path.join(game, "curver.txt")
    if not os.path.exists(stamp):
        stamp += ASIDE
    with open(stamp, "rb") as f:
        asks = f.read() == NEW_STAMP
    steps = ["dialog"] + (["box", "answer", "yes"] if asks else [])
    steps += ["wait-text", "2", CLOSE, "press", "gone", "exit"]
    # Right after a SIGKILL, Wine now and then fails to start the driver at
    # all ("Application could not be started"): nothing of ours ran, so the
    # game folder is as the kill left it and starting again is the same test.
    for attempt in range(3):
        lines = wine.run_driver(driver, exe, game, steps, env, os.path.join(work, "driver.txt"))
        if any(line.startswith("codepage:") for line in lines):
            return lines
        time.sleep(1)
    return lines


def kill_runs(arch, build, patchpack, work, env, kills):
    """Kills of one build's patcher.exe: (failures, phases seen)."""
    stub = os.path.join(build, "patcher.exe")
    driver = os.path.join(build, "e2e_driver.exe")
    work = os.path.join(work, arch)
    os.makedirs(work)
    payload = patchgen.make_game_and_patch(work, seed=9, archives=2, entries=500)
    payload_path = os.path.join(work, "patch.payload")
    with open(payload_path, "wb") as f:
        f.write(payload)
    exe = os.path.join(work, "patcher.exe")
    subprocess.run([patchpack, "wrap", payload_path, "--target", arch, "--stub", stub, "-o", exe],
                   check=True, capture_output=True)
    old_folder = os.path.join(work, "old")
    old = patchgen.snapshot(old_folder)
    failures = []
    phases = {}

    # The uninterrupted result, and how long the install takes until the
    # stamp is rewritten (the dialog then waits for Close).
    reference = os.path.join(work, "reference")
    shutil.copytree(old_folder, reference)
    started = time.monotonic()
    process = start_patcher(exe, reference, env)
    stamp = os.path.join(reference, "curver.txt")

    def finished():
        # The stamp is rewritten before the old files set aside, the retired
        # files and the record of new folders go: the install has ended when
        # nothing of its own is left.
        if not os.path.exists(stamp) or open(stamp, "rb").read() != NEW_STAMP:
            return False  # missing while set aside for its replace
        names = [name for _, _, files in os.walk(reference) for name in files]
        return not any(TEMPORARY.search(n) or n.endswith(ASIDE) or n == "folders..updtmp"
                       for n in names) and \
            not any(os.path.exists(os.path.join(reference, p)) for p in patchgen.RETIRED)

    done = wine.wait_for(lambda: finished() or process.poll() is not None, 300)
    duration = time.monotonic() - started
    ended = process.poll()
    process.send_signal(signal.SIGKILL)
    process.wait()
    if ended is not None or not done or open(stamp, "rb").read() != NEW_STAMP:
        how = wine_prefix.describe_exit(ended) if ended is not None else "it is still running"
        return ["%s: the uninterrupted install did not finish (%s)" % (arch, how)], phases
    expected = patchgen.snapshot(reference)
    print("%s: install under Wine takes %.2f s to its end" % (arch, duration))

    rng = random.Random(4)
    checker_changed = [p for p in set(old) | set(expected) if old.get(p) != expected.get(p)]
    for kill in range(kills):
        game = os.path.join(work, "run")
        shutil.rmtree(game, ignore_errors=True)
        shutil.copytree(old_folder, game)
        delay = duration * 1.1 * (kill + rng.random()) / kills
        process = start_patcher(exe, game, env)
        time.sleep(delay)
        process.send_signal(signal.SIGKILL)
        process.wait()
        # The Wine server lets go of a dead process's files at once.
        state = patchgen.snapshot(game)
        what = "%s: kill at %.2f s" % (arch, delay)
        new = sum(1 for p in checker_changed if p in state and state[p] == expected.get(p))
        phase = "untouched" if new == 0 else "complete" if new == len(checker_changed) \
            else "part committed"
        phases[phase] = phases.get(phase, 0) + 1
        for path in set(old) | set(expected):
            whole = (old.get(path), expected.get(path))
            kept = state.get(path + ASIDE)
            if path not in state and kept is not None and kept in whole:
                continue  # renamed aside: the next run puts it back
            if state.get(path) not in whole:
                failures.append("%s: %s is neither old nor new" % (what, path))
        for path in state:
            target = path[: -len(ASIDE)] if path.endswith(ASIDE) else None
            if target is not None and (target in old or target in expected):
                if state[path] not in (old.get(target), expected.get(target)):
                    failures.append("%s: %s is not a whole copy of its target" % (what, path))
            elif path not in old and path not in expected and not TEMPORARY.search(path):
                failures.append("%s: unexpected %s" % (what, path))
        lines = complete_run(driver, exe, game, env, work)
        if "exit: 0" not in lines:
            failures.append("%s: the second run: %s" % (what, " | ".join(lines)))
        after = patchgen.snapshot(game)
        if after != expected:
            diff = sorted(p for p in set(after) | set(expected) if after.get(p) != expected.get(p))
            failures.append("%s: the second run left %s different" % (what, diff[:6]))
    return failures, phases


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--win64", help="build tree with patcher.exe and e2e_driver.exe (x64)")
    parser.add_argument("--win32", help="the same for x86")
    parser.add_argument("--native", required=True)
    parser.add_argument("--kills", type=int, default=16)
    parser.add_argument("--work")
    args = parser.parse_args()
    patchpack = os.path.join(args.native, "patchpack")
    builds = [(arch, build) for arch, build in (("win64", args.win64), ("win32", args.win32))
              if build]
    missing = [os.path.join(build, f) for _, build in builds
               for f in ("patcher.exe", "e2e_driver.exe")
               if not os.path.exists(os.path.join(build, f))]
    missing += [patchpack] if not os.path.exists(patchpack) else []
    missing += [t for t in ("wine", "wineboot", "wineserver", "Xvfb") if shutil.which(t) is None]
    if missing or not builds:
        print("SKIP: missing " + (", ".join(missing) or "a Windows build"))
        return 77

    work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="patcher-wine-crash-"))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = wine_prefix.environment(os.environ, os.path.join(work, "prefix"),
                                  os.path.join(work, "home"))
    xvfb = wine.start_xvfb(env)
    failures = []
    try:
        wine_prefix.create(env)
        for arch, build in builds:
            found, phases = kill_runs(arch, build, patchpack, work, env, args.kills)
            failures += found
            print("%d kills of the %s patcher.exe: %s" % (
                args.kills, arch, ", ".join("%s %d" % kv for kv in phases.items())))
    finally:
        subprocess.run(["wineserver", "-k"], env=env, check=False, capture_output=True)
        wine.stop_xvfb(xvfb)
    for failure in failures[:20]:
        print("FAIL: " + failure)
    if not args.work and not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
