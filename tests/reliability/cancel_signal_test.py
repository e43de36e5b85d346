#!/usr/bin/env python3
"""Presses Cancel (SIGINT or SIGTERM) at moments spread over a large install
of the Linux patcher. After each: either the install was cancelled - exit 1,
no box, the folder exactly as before, no temporary - or the signal came after
the last polling point and the install completed exactly as an uninterrupted
one. Never a lost file, a box, or (in a ThreadSanitizer build) a race report.

usage: cancel_signal_test.py PATCHER [--signals N] [--work DIR] [--seed S]
"""

import argparse
import collections
import concurrent.futures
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("patcher")
    parser.add_argument("--signals", type=int, default=60)
    parser.add_argument("--jobs", type=int, default=max(1, min(4, (os.cpu_count() or 2) // 2)))
    parser.add_argument("--work")
    parser.add_argument("--seed", type=int, default=5)
    args = parser.parse_args()

    work = args.work or tempfile.mkdtemp(prefix="patcher-cancel-")
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, WINEPREFIX=os.path.join(work, "noprefix"))
    payload = patchgen.make_game_and_patch(work, seed=args.seed, archives=3, entries=700)
    patcher = os.path.join(work, "patcher")
    patchgen.wrap_linux(args.patcher, payload, patcher)
    old_folder = os.path.join(work, "old")
    old = patchgen.snapshot(old_folder)

    durations = collections.deque(maxlen=8)
    failures = []

    def fresh(name):
        folder = os.path.join(work, name)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(old_folder, folder)
        return folder

    def full_run(name):
        folder = fresh(name)
        started = time.monotonic()
        result = subprocess.run([patcher], cwd=folder, stdin=subprocess.DEVNULL,
                                capture_output=True, env=env)
        durations.append(time.monotonic() - started)
        if result.returncode != 0 or b"ThreadSanitizer" in result.stderr:
            raise RuntimeError("uninterrupted install: exit %d\n%s" % (
                result.returncode, result.stderr.decode(errors="replace")[-2000:]))
        return patchgen.snapshot(folder)

    expected = full_run("reference")
    for slot in range(args.jobs):
        full_run("reference%d" % slot)

    rng = random.Random(args.seed)
    plan = [(1.2 * (i + rng.random()) / args.signals, rng.choice([signal.SIGINT, signal.SIGTERM]))
            for i in range(args.signals)]
    slots = [os.path.join("run%d" % slot) for slot in range(args.jobs)]
    free = list(slots)

    def one(item):
        fraction, signum = item
        name = free.pop()
        try:
            folder = fresh(name)
            delay = fraction * sorted(durations)[len(durations) // 2]
            process = subprocess.Popen([patcher], cwd=folder, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
            time.sleep(delay)
            process.send_signal(signum)
            stdout, stderr = process.communicate()
            what = "%s after %.3f s" % (signal.Signals(signum).name, delay)
            state = patchgen.snapshot(folder)
            if b"ThreadSanitizer" in stderr:
                failures.append(what + ": " + stderr.decode(errors="replace")[-3000:])
            if b"\nerror: " in b"\n" + stdout:
                failures.append(what + ": a box was shown: " + stdout.decode(errors="replace"))
            if process.returncode == 1 and state == old:
                return "cancelled"
            if process.returncode == 0 and state == expected:
                return "completed"
            if process.returncode == -signum and state == old:
                # Sent before start-up set its handlers: the default action,
                # before any file was touched.
                return "ended before start-up"
            diff = sorted(p for p in set(state) | set(old) | set(expected)
                          if state.get(p) != old.get(p))
            failures.append("%s: exit %d, folder neither old nor new: %s" % (
                what, process.returncode, diff[:6]))
            return "broken"
        finally:
            free.append(name)

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        outcomes = collections.Counter(pool.map(one, plan))
    print("%d signals: %s" % (args.signals, ", ".join("%s %d" % kv for kv in outcomes.items())))
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    if outcomes["cancelled"] == 0:
        failures.append("no signal cancelled an install")
    for failure in failures[:20]:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
