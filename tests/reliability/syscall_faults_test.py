#!/usr/bin/env python3
"""Makes one real file-system call of a large install fail at a time - every
open, sync, rename, unlink and folder creation, and writes spread over each
phase - with strace's error injection (ENOSPC for a write, EIO for a sync,
EBUSY for a rename or unlink, EACCES for an open or a folder), and checks
what the player is left with:

- before the first rename of the commit: the box MsgWriteError (a temporary
  that cannot be written or synced) or MsgUnknownError (an old archive that
  cannot be opened), and the folder exactly as before;
- a failed rename of the commit, the stamp's included: MsgUnknownError, and
  every replace before it taken back: the folder exactly as before;
- the stamp's temporary: MsgWriteError, the folder exactly as before;
- a failed link that keeps a target's old file aside: the file is renamed
  aside instead, and the install succeeds;
- anything the install does not examine (folder creation, syncing folders,
  removals): success, with the retired file, or the old file set aside,
  still there where that call failed;
- an unreadable stamp reads as no stamp: success, and the stamp is written
  without an edition word;
- the other reads before anything is written (the free-space check's reads
  of the old archives' directories, the record of folders a killed run made)
  count for nothing: success;
- the record of the folders made that cannot be removed at the end: success,
  the record left (harmless: its folders hold files).
Never a temporary left but that record, never a box on success.

usage: syscall_faults_test.py PATCHER [--faults N] [--work DIR]
"""

import argparse
import collections
import concurrent.futures
import os
import queue
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import patchgen  # noqa: E402
import syscall_trace  # noqa: E402

WRITE_ERROR = ("Ошибка записи во временный файл. Возможно не хватает места на диске, "
               "на котором расположена папка с игрой.")
UNKNOWN_ERROR = "Неизвестная ошибка"
TEMP_SUFFIX = ".updtmp"
ASIDE_SUFFIX = ".updold"
FOLDER_RECORD = "folders..updtmp"
ARCHIVES = 3


class Expectations:
    def __init__(self, old, expected, deltas=False):
        self.old = old
        self.expected = expected
        # A delta's whole file is read as its base before its temporary is written.
        self.delta_bases = ["readme.txt"] if deltas else []
        self.commit_order = patchgen.commit_order(ARCHIVES)

    def judge(self, event, status, boxes, state):
        """What is wrong with the outcome of `event` failing; empty when nothing."""
        record_stays = event.path == FOLDER_RECORD and event.syscall == "unlink" and \
            event.phase in ("stamp write", "removals")
        problems = ["temporary left: " + p for p in state if p.endswith(TEMP_SUFFIX)
                    and not (record_stays and p == FOLDER_RECORD)]
        target = event.path[: -len(TEMP_SUFFIX)] if event.path.endswith(TEMP_SUFFIX) else None

        def expect(want_status, want_boxes, want_state, label):
            if status != want_status or boxes != want_boxes:
                problems.append("exit %d with boxes %s, wanted exit %d with %s (%s)" % (
                    status, boxes, want_status, want_boxes, label))
            diff = sorted(p for p in set(state) | set(want_state)
                          if state.get(p) != want_state.get(p) and not p.endswith(TEMP_SUFFIX))
            if diff:
                problems.append("%s: differs in %s" % (label, diff[:6]))
            return label

        before_commit = event.phase in ("stamp check", "whole files", "commit") or \
            event.phase.startswith("archive ")
        aside_of = event.path[: -len(ASIDE_SUFFIX)] if event.path.endswith(ASIDE_SUFFIX) else None
        if event.syscall == "unlink" and target is not None and before_commit:
            # Clearing whatever stands at a temporary's name before creating
            # it: not examined, since the exclusive creation that follows
            # fails if anything is still there.
            outcome = expect(0, [], self.expected, "stale temporary cleared")
        elif event.phase == "stamp check" and event.path == "curver.txt":
            # An unreadable stamp counts as none: version 0, no edition word.
            outcome = expect(0, [], dict(self.expected, **{"curver.txt": b"12\r\n"}),
                             "unreadable stamp read as none")
        elif event.phase == "stamp check":
            # Read before anything is written: an old archive's directory for
            # the free-space check (it then counts as no kept entries), or the
            # record of a killed run's folders (there is none then).
            outcome = expect(0, [], self.expected, "read before writing failed harmlessly")
        elif record_stays:
            outcome = expect(0, [], dict(self.expected, **{FOLDER_RECORD: state.get(FOLDER_RECORD)}),
                             "folder record left")
        elif event.syscall == "unlink" and aside_of is not None and event.phase != "removals":
            # Clearing the name an old file is kept under: the link after it
            # tells.
            outcome = expect(0, [], self.expected, "stale aside cleared")
        elif event.syscall == "link":
            outcome = expect(0, [], self.expected, "old file renamed aside instead")
        elif event.syscall == "rename" and target is not None and event.path != FOLDER_RECORD:
            # The commit's replace of a target or of the stamp: every replace
            # before it is taken back.
            outcome = expect(1, [UNKNOWN_ERROR], self.old, "commit stopped at %s" % target)
        elif event.phase == "removals" and aside_of is not None:
            outcome = expect(0, [], dict(self.expected, **{event.path: self.old[aside_of]}),
                             "old file set aside stays")
        elif event.phase == "removals":
            outcome = expect(0, [], dict(self.expected, **{event.path: self.old[event.path]})
                             if event.path in self.old else self.expected, "removal failed")
        elif event.phase == "stamp write" and event.path == "curver.txt" + TEMP_SUFFIX:
            # Creating, writing or syncing the stamp's temporary: the targets
            # replaced before it are taken back.
            outcome = expect(1, [WRITE_ERROR], self.old, "stamp not written")
        elif target is not None and event.phase != "stamp write":
            # Creating, writing or syncing a temporary.
            outcome = expect(1, [WRITE_ERROR], self.old, "temporary failed")
        elif event.syscall == "openat" and event.phase == "whole files" and \
                event.path in self.delta_bases:
            # Opening a delta's old file to read it as the base.
            outcome = expect(1, [UNKNOWN_ERROR], self.old, "delta base unreadable")
        elif event.syscall == "openat" and event.path in patchgen.archive_targets(ARCHIVES):
            # Opening an old archive, to learn its size or to read it.
            outcome = expect(1, [UNKNOWN_ERROR], self.old, "old archive unreadable")
        elif event.syscall == "mkdir":
            # Its result is not examined; the temporary's open then tells.
            if status == 0:
                outcome = expect(0, [], self.expected, "folder creation failed harmlessly")
            else:
                outcome = expect(1, [WRITE_ERROR], self.old, "folder missing for a temporary")
        else:
            # Syncing folders: not examined.
            outcome = expect(0, [], self.expected, "folder sync failed")
        return outcome, problems


def run_sweep(patcher, work, count, jobs, deltas=False):
    env = dict(os.environ, WINEPREFIX=os.path.join(work, "noprefix"))
    payload = patchgen.make_game_and_patch(work, seed=11, archives=ARCHIVES, entries=500,
                                           deltas=deltas)
    wrapped = os.path.join(work, "patcher")
    patchgen.wrap_linux(patcher, payload, wrapped)
    old_folder = os.path.join(work, "old")
    old = patchgen.snapshot(old_folder)

    slots = queue.Queue()
    for slot in range(jobs):
        slots.put((os.path.join(work, "run%d" % slot), os.path.join(work, "strace%d.log" % slot)))

    def in_slot(job):
        folder, log = slots.get()
        try:
            shutil.rmtree(folder, ignore_errors=True)
            shutil.copytree(old_folder, folder)
            return job(folder, log)
        finally:
            slots.put((folder, log))

    def reference(folder, log):
        events = syscall_trace.trace_install(wrapped, folder, log,
                                             patchgen.archive_targets(ARCHIVES), env)
        return events, patchgen.snapshot(folder)

    events, expected = in_slot(reference)
    judge = Expectations(old, expected, deltas)
    chosen = syscall_trace.choose_events(events, count)
    failures = []

    def one(event):
        def job(folder, log):
            result, injected = syscall_trace.fail_at(wrapped, folder, event, log, env)
            what = "%s failing with %s" % (event.describe(), syscall_trace.FAULT_ERRNO[event.syscall])
            if not injected:
                failures.append(what + ": the fault was not injected")
                return None
            boxes = [line[len("error: "):] for line in result.stdout.decode().splitlines()
                     if line.startswith("error: ")]
            outcome, problems = judge.judge(event, result.returncode, boxes,
                                            patchgen.snapshot(folder))
            failures.extend("%s: %s" % (what, p) for p in problems)
            return outcome
        return in_slot(job)

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        outcomes = collections.Counter(o for o in pool.map(one, chosen) if o)
    return len(chosen), outcomes, failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("patcher")
    parser.add_argument("--faults", type=int, default=120)
    parser.add_argument("--jobs", type=int, default=max(1, min(6, (os.cpu_count() or 2) // 2)))
    parser.add_argument("--work")
    parser.add_argument("--deltas", action="store_true",
                        help="the replaced file and entries as delta records")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="patcher-syscall-faults-")
    os.makedirs(work, exist_ok=True)
    count, outcomes, failures = run_sweep(args.patcher, work, args.faults, args.jobs,
                                          args.deltas)
    print("%d faults injected: %s" % (count, ", ".join("%s %d" % kv for kv in sorted(outcomes.items()))))
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures[:30]:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
