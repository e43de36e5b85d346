#!/usr/bin/env python3
"""Kills the Linux patcher with SIGKILL at many moments of a large install and
checks after each kill that no file was lost or left half-written, and that a
second run completes the install exactly as an uninterrupted one does.

usage: crash_consistency_test.py PATCHER [--kills N] [--work DIR] [--seed S]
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

TEMP_SUFFIX = ".updtmp"


def run(patcher, folder, answers=""):
    started = time.monotonic()
    result = subprocess.run([patcher], cwd=folder, input=answers.encode(), capture_output=True,
                            env=dict(os.environ, WINEPREFIX=os.path.join(folder, "..", "noprefix")))
    return result, time.monotonic() - started


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("patcher")
    parser.add_argument("--kills", type=int, default=200)
    parser.add_argument("--work")
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()

    work = args.work or tempfile.mkdtemp(prefix="patcher-crash-")
    os.makedirs(work, exist_ok=True)
    payload = patchgen.make_game_and_patch(work, seed=args.seed)
    patcher = os.path.join(work, "patcher")
    patchgen.wrap_linux(args.patcher, payload, patcher)
    old_folder = os.path.join(work, "old")
    old = patchgen.snapshot(old_folder)

    # The uninterrupted result, and how long an install takes.
    durations = []
    for attempt in range(2):
        reference = os.path.join(work, "reference")
        shutil.rmtree(reference, ignore_errors=True)
        shutil.copytree(old_folder, reference, symlinks=True)
        result, duration = run(patcher, reference)
        if result.returncode != 0:
            fail("uninterrupted install exited %d:\n%s" % (result.returncode, result.stdout.decode()))
        durations.append(duration)
    expected = patchgen.snapshot(reference)
    if any(path.endswith(TEMP_SUFFIX) for path in expected):
        fail("the uninterrupted install left a temporary")
    duration = min(durations)
    changed = sorted(p for p in set(old) | set(expected) if old.get(p) != expected.get(p))
    print("install takes %.3f s and changes %d files" % (duration, len(changed)))

    rng = random.Random(args.seed)
    outcomes = {"untouched": 0, "partly committed": 0, "fully installed": 0}
    for kill in range(args.kills):
        folder = os.path.join(work, "run")
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(old_folder, folder, symlinks=True)
        # Spread the kills over the whole run, a little past its usual end too.
        delay = duration * 1.1 * (kill + rng.random()) / args.kills
        process = subprocess.Popen([patcher], cwd=folder, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(delay)
        process.send_signal(signal.SIGKILL)
        process.wait()

        state = patchgen.snapshot(folder)
        new_count = 0
        for path in set(old) | set(expected):
            now = state.get(path)
            if now != old.get(path) and now != expected.get(path):
                fail("kill %d at %.3f s: %s is neither its old nor its new content (%s bytes)"
                     % (kill, delay, path, "missing" if now is None else len(now)))
            if path in changed and now == expected.get(path):
                new_count += 1
        for path in state:
            if path not in old and path not in expected and not path.endswith(TEMP_SUFFIX):
                fail("kill %d: unexpected file %s" % (kill, path))
        if new_count == 0:
            outcomes["untouched"] += 1
        elif new_count == len(changed):
            outcomes["fully installed"] += 1
        else:
            outcomes["partly committed"] += 1

        # A second run completes the install; it asks before reinstalling when
        # the killed run got as far as the version stamp.
        result, _ = run(patcher, folder, answers="y\n")
        if result.returncode != 0:
            fail("kill %d: the second run exited %d:\n%s"
                 % (kill, result.returncode, result.stdout.decode()))
        if patchgen.snapshot(folder) != expected:
            after = patchgen.snapshot(folder)
            diff = sorted(p for p in set(after) | set(expected) if after.get(p) != expected.get(p))
            fail("kill %d: the second run did not reach the uninterrupted result: %s" % (kill, diff[:10]))

    print("%d kills survived: %s" % (args.kills, ", ".join("%s %d" % kv for kv in outcomes.items())))
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
