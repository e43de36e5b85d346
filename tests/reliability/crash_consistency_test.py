#!/usr/bin/env python3
"""Kills the Linux patcher with SIGKILL at many moments of a large install and
checks after each kill that no file was lost or left half-written, that a
run after it that fails (on a copy of the folder, at an archive that is no
archive) leaves no temporary and no folder that was not there before but for
those holding files, and that a second run completes the install exactly as
an uninterrupted one does.

Two kinds of kill:
- timed: SIGKILL after a delay spread over the whole run, which lands inside
  the payload decoding and the compression of new entries as well;
- at a call: strace stops the install worker on entry to a chosen file-system
  call of an uninterrupted run (every open, sync, rename and unlink, and
  writes spread over each phase), so that even the short phases at the end -
  the commit, the removals and the version-stamp write - are hit for certain.

usage: crash_consistency_test.py PATCHER [--kills N] [--call-kills N] [--work DIR]
                                 [--seed S] [--archives A] [--entries E]
"""

import argparse
import collections
import concurrent.futures
import os
import queue
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import patchgen  # noqa: E402
import syscall_trace  # noqa: E402

TEMP_SUFFIX = ".updtmp"
ASIDE_SUFFIX = ".updold"
UNKNOWN_ERROR = "Неизвестная ошибка"
# What the failing run finds instead of the first archive it rebuilds.
FAILING_ARCHIVE = os.path.join("data", "pack0.zip")
# The phases a kill at a call must reach, apart from one per archive.
REQUIRED_PHASES = ("stamp check", "whole files", "commit", "removals", "stamp write")


def environment(work):
    # No Wine prefix: the game folder is found by its marker files only.
    return dict(os.environ, WINEPREFIX=os.path.join(work, "noprefix"))


def run(patcher, folder, env, answers=""):
    started = time.monotonic()
    result = subprocess.run([patcher], cwd=folder, input=answers.encode(), capture_output=True,
                            env=env)
    return result, time.monotonic() - started


def fresh_copy(source, folder):
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(source, folder, symlinks=True)


class Checker:
    """Judges the folder after a kill and after the second run."""

    def __init__(self, old, old_folders, expected, archives):
        self.old = old
        self.old_folders = old_folders
        self.expected = expected
        self.commit_order = patchgen.commit_order(archives)
        self.changed = sorted(p for p in set(old) | set(expected) if old.get(p) != expected.get(p))
        self.failures = []
        # How long the latest complete installs took, under the load of the moment.
        self.recent_durations = collections.deque(maxlen=12)

    def typical_duration(self):
        durations = sorted(self.recent_durations)
        return durations[len(durations) // 2]

    def after_kill(self, what, state):
        """Every file holds its old or its complete new bytes; anything else
        is a temporary."""
        for path in set(self.old) | set(self.expected):
            now = state.get(path)
            kept = state.get(path + ASIDE_SUFFIX)
            if now is None and kept is not None and kept in (self.old.get(path),
                                                               self.expected.get(path)):
                continue  # renamed aside by the commit: the next run puts it back
            if now != self.old.get(path) and now != self.expected.get(path):
                self.failures.append("%s: %s is neither its old nor its new content (%s)" % (
                    what, path, "missing" if now is None else "%d bytes: %r" % (len(now), now[:40])))
        for path in state:
            target = path[: -len(ASIDE_SUFFIX)]
            if path.endswith(ASIDE_SUFFIX) and (target in self.old or target in self.expected):
                # What a commit kept aside is its target as that run found it:
                # old, or new when the run was installing the patch again.
                if state[path] not in (self.old.get(target), self.expected.get(target)):
                    self.failures.append("%s: %s is not a whole copy of %s" % (
                        what, path, target))
            elif path not in self.old and path not in self.expected and \
                    not path.endswith(TEMP_SUFFIX):
                self.failures.append("%s: unexpected file %s" % (what, path))

    def phase_of(self, state):
        """Where the install stood when killed, as far as the folder shows."""
        is_new = {p: p in state and state.get(p) == self.expected.get(p) != self.old.get(p)
                  for p in self.commit_order}
        temporaries = [p for p in self.commit_order if p + TEMP_SUFFIX in state]
        if not any(is_new.values()):
            if not temporaries:
                return "before the first temporary"
            last = temporaries[-1]
            return "whole files" if last in patchgen.WHOLE_FILE_TARGETS else "archive " + last
        if not all(is_new.values()):
            return "commit"
        if state.get("curver.txt") != self.expected.get("curver.txt"):
            return "stamp write"
        if any(p in state for p in patchgen.RETIRED) or \
                any(p.endswith(ASIDE_SUFFIX) for p in state):
            return "removals"
        return "finished"

    def failing_run(self, what, patcher, folder, scratch, env):
        """A run after the kill that fails, on a copy of the folder: it must
        take the killed run's folders for its own and remove them."""
        shutil.rmtree(scratch, ignore_errors=True)
        shutil.copytree(folder, scratch, symlinks=True)
        with open(os.path.join(scratch, FAILING_ARCHIVE), "wb") as f:
            f.write(b"not an archive")
        result, _ = run(patcher, scratch, env, answers="y\n")
        boxes = [line[len("error: "):] for line in result.stdout.decode().splitlines()
                 if line.startswith("error: ")]
        what += ", then a run that fails"
        if result.returncode != 1 or boxes != [UNKNOWN_ERROR]:
            self.failures.append("%s: exit %d with boxes %s" % (what, result.returncode, boxes))
        left = [p for p in patchgen.snapshot(scratch) if p.endswith(TEMP_SUFFIX)]
        if left:
            self.failures.append("%s: temporaries left: %s" % (what, left[:5]))
        empty = patchgen.new_empty_folders(scratch, self.old_folders)
        if empty:
            self.failures.append("%s: folders left that were not there: %s" % (what, empty))

    def second_run(self, what, patcher, folder, env):
        # It asks before reinstalling when the killed run got as far as the stamp.
        result, duration = run(patcher, folder, env, answers="y\n")
        self.recent_durations.append(duration)
        if result.returncode != 0:
            self.failures.append("%s: the second run exited %d: %s" % (
                what, result.returncode, result.stdout.decode(errors="replace")[-300:]))
            return
        after = patchgen.snapshot(folder)
        if after != self.expected:
            diff = sorted(p for p in set(after) | set(self.expected)
                          if after.get(p) != self.expected.get(p))
            self.failures.append("%s: the second run did not reach the uninterrupted result: %s%s" % (
                what, diff[:6], "" if "curver.txt" not in diff else
                " (curver.txt now %r)" % after.get("curver.txt")))


def count_phases(phases):
    counts = {}
    for phase in phases:
        if phase is not None:
            counts[phase] = counts.get(phase, 0) + 1
    return counts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("patcher")
    parser.add_argument("--kills", type=int, default=200, help="timed kills")
    parser.add_argument("--call-kills", type=int, default=100, help="kills at chosen calls")
    parser.add_argument("--jobs", type=int, default=max(1, min(6, (os.cpu_count() or 2) // 2)))
    parser.add_argument("--work")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--archives", type=int, default=4)
    parser.add_argument("--entries", type=int, default=900)
    parser.add_argument("--deltas", action="store_true",
                        help="the replaced file and entries as delta records")
    args = parser.parse_args()

    started = time.monotonic()
    work = args.work or tempfile.mkdtemp(prefix="patcher-crash-")
    os.makedirs(work, exist_ok=True)
    env = environment(work)
    payload = patchgen.make_game_and_patch(work, seed=args.seed, archives=args.archives,
                                           entries=args.entries, deltas=args.deltas)
    patcher = os.path.join(work, "patcher")
    patchgen.wrap_linux(args.patcher, payload, patcher)
    old_folder = os.path.join(work, "old")
    old = patchgen.snapshot(old_folder)
    old_folders = patchgen.folders(old_folder)

    # The uninterrupted result, and how long an install takes with as many
    # running side by side as the kills will.
    def uninterrupted(slot):
        folder = os.path.join(work, "reference%d" % slot)
        fresh_copy(old_folder, folder)
        result, duration = run(patcher, folder, env)
        if result.returncode != 0:
            raise RuntimeError("uninterrupted install exited %d:\n%s" % (
                result.returncode, result.stdout.decode(errors="replace")))
        return folder, duration

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        references = list(pool.map(uninterrupted, range(args.jobs)))
    expected = patchgen.snapshot(references[0][0])
    if any(patchgen.snapshot(folder) != expected for folder, _ in references):
        print("FAIL: uninterrupted installs differ")
        return 1
    if any(path.endswith(TEMP_SUFFIX) for path in expected):
        print("FAIL: the uninterrupted install left a temporary")
        return 1
    duration = sorted(d for _, d in references)[len(references) // 2]
    checker = Checker(old, old_folders, expected, args.archives)
    print("install takes %.3f s, payload %d bytes, changes %d files"
          % (duration, len(payload), len(checker.changed)))

    # Each kill runs in a folder of its own, several at a time.
    slots = queue.Queue()
    for slot in range(args.jobs):
        slots.put((os.path.join(work, "run%d" % slot), os.path.join(work, "strace%d.log" % slot)))

    def in_slot(job):
        folder, log = slots.get()
        try:
            fresh_copy(old_folder, folder)
            return job(folder, log)
        finally:
            slots.put((folder, log))

    def scratch_of(folder):
        return folder + "-failing"

    # Kills at calls on game files.
    archives = patchgen.archive_targets(args.archives)
    events = in_slot(lambda folder, log: syscall_trace.trace_install(patcher, folder, log,
                                                                     archives, env))
    call_kills = syscall_trace.choose_events(events, args.call_kills)

    def kill_after(folder, delay, answers):
        """Starts the patcher, answering `answers`, and kills it after `delay` s."""
        process = subprocess.Popen([patcher], cwd=folder, stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        process.stdin.write(answers)
        process.stdin.close()
        time.sleep(delay)
        process.send_signal(signal.SIGKILL)
        process.wait()

    def call_kill(item):
        number, event = item
        def job(folder, log):
            what = "kill at " + event.describe()
            missed = syscall_trace.kill_at(patcher, folder, event, log, env)
            if missed:
                checker.failures.append(what + ": the patcher was not killed there: " + missed)
                return None
            checker.after_kill(what, patchgen.snapshot(folder))
            if number % 3 == 0:
                # The run that should finish the job is killed too, part way.
                delay = random.Random(number).random() * checker.typical_duration()
                what += ", then the next run at %.3f s" % delay
                kill_after(folder, delay, b"y\n")
                checker.after_kill(what, patchgen.snapshot(folder))
            checker.failing_run(what, patcher, folder, scratch_of(folder), env)
            checker.second_run(what, patcher, folder, env)
            return event.phase
        return in_slot(job)

    # Timed kills, spread over the whole run and a little past its usual end.
    rng = random.Random(args.seed)
    # As a fraction of an install's duration; the duration itself is taken
    # from the latest complete runs, as the machine's load changes.
    fractions = [1.1 * (kill + rng.random()) / args.kills for kill in range(args.kills)]
    rng.shuffle(fractions)
    checker.recent_durations.extend(d for _, d in references)

    def timed_kill(fraction):
        def job(folder, log):
            delay = fraction * checker.typical_duration()
            kill_after(folder, delay, b"")
            state = patchgen.snapshot(folder)
            what = "timed kill at %.3f s" % delay
            checker.after_kill(what, state)
            checker.failing_run(what, patcher, folder, scratch_of(folder), env)
            checker.second_run(what, patcher, folder, env)
            return checker.phase_of(state)
        return in_slot(job)

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        call_phases = count_phases(pool.map(call_kill, enumerate(call_kills)))
        print("%d kills at calls (of %d calls on game files), every third followed by a kill "
              "of the next run: %s" % (len(call_kills), len(events),
                                       ", ".join("%s %d" % kv for kv in call_phases.items())))
        timed_phases = count_phases(pool.map(timed_kill, fractions))
        print("%d timed kills: %s" % (args.kills,
                                      ", ".join("%s %d" % kv for kv in timed_phases.items())))
    for phase in REQUIRED_PHASES + tuple("archive " + a for a in archives):
        if phase not in call_phases:
            checker.failures.append("no kill landed in the phase " + phase)
    print("%.0f s in all" % (time.monotonic() - started))

    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    if checker.failures:
        for failure in checker.failures[:40]:
            print("FAIL: " + failure)
        print("%d failures" % len(checker.failures))
        return 1
    print("every kill survived")
    return 0


if __name__ == "__main__":
    sys.exit(main())
