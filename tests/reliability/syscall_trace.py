"""The file-system calls of one patcher run, as strace sees them, and runs
that strace kills with SIGKILL on entry to one chosen call.

A kill point is named by the syscall, the game file it touches and its
ordinal among the calls of that syscall on that file. strace counts only the
calls that match its path filter (-P), so the kill lands on exactly that call
however many other calls the program makes.
"""

import os
import re
import subprocess

SYSCALLS = ("openat", "write", "fsync", "rename", "link", "unlink", "mkdir")
TEMP_SUFFIX = ".updtmp"
ASIDE_SUFFIX = ".updold"

_LINE = re.compile(r"^(\d+) +(\w+)\((.*)$")
_STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
_FD_PATH = re.compile(r"^\d+<([^>]*)>")


class Event:
    """One call on a game file: `path` is relative to the game folder,
    `ordinal` counts the calls of the same syscall on that path from 1, and
    `phase` names the part of the install the call belongs to."""

    def __init__(self, syscall, path, ordinal, args, phase):
        self.syscall = syscall
        self.path = path
        self.ordinal = ordinal
        self.args = args
        self.phase = phase

    def describe(self):
        return "%s: %s #%d on %s" % (self.phase, self.syscall, self.ordinal, self.path)


def _parse(log_path):
    """(tid, syscall, args) of every call started, in order."""
    calls = []
    with open(log_path, errors="replace") as f:
        for line in f:
            match = _LINE.match(line.rstrip("\n"))
            if match and "resumed>" not in line:
                calls.append((int(match.group(1)), match.group(2), match.group(3)))
    return calls


def _path_of(name, args, folder):
    """The game file a call touches, relative to `folder`; None for any other."""
    if name in ("write", "fsync"):
        match = _FD_PATH.match(args)
        path = match.group(1) if match else None
        if path is None or not (path == folder or path.startswith(folder + os.sep)):
            return None
        return os.path.relpath(path, folder)
    match = _STRING.search(args)
    if match is None or match.group(1).startswith("/"):
        return None
    return match.group(1)


def _strace(log_path, syscalls, extra=()):
    # Without --seccomp-bpf: with it, strace 6.1 does not inject into the calls it traces.
    return ["strace", "-f", "-qq", "-o", log_path, "-e", "trace=" + ",".join(syscalls)] + list(extra)


def trace_install(patcher, folder, log_path, archives, env):
    """Runs one uninterrupted install in `folder` (an absolute path) under
    strace and returns its calls on game files from the read of the version
    stamp on, each with its phase. `archives` are the archive paths as the
    host names them."""
    result = subprocess.run(_strace(log_path, SYSCALLS, ["-y"]) + [patcher], cwd=folder,
                            stdin=subprocess.DEVNULL, capture_output=True, env=env)
    if result.returncode != 0:
        raise RuntimeError("traced install exited %d: %s" % (result.returncode, result.stdout))
    counts = {}
    events = []
    phase = None
    stamp_replaced = False
    for _, name, args in _parse(log_path):
        path = _path_of(name, args, folder)
        if path is None:
            continue
        writing = "O_WRONLY" in args or "O_RDWR" in args
        if name == "openat" and path == "curver.txt" and not writing:
            phase = "stamp check"
        elif name == "openat" and writing and path in ("curver.txt", "curver.txt" + TEMP_SUFFIX):
            # Through a temporary of its own, after every target is replaced;
            # its sync, the stamp's own set-aside and replace and the folder
            # syncs after it belong to the same phase.
            phase = "stamp write"
        elif name == "openat" and writing and path.endswith(TEMP_SUFFIX):
            target = path[: -len(TEMP_SUFFIX)]
            phase = "archive " + target if target in archives else "whole files"
        elif name == "fsync" and phase and (phase == "whole files" or phase.startswith("archive")):
            phase = "commit"
        elif name == "rename" and phase == "stamp write" and path == "curver.txt" + TEMP_SUFFIX:
            stamp_replaced = True
        elif name == "unlink" and phase == "stamp write" and stamp_replaced:
            # The old files set aside go, then the retired ones.
            phase = "removals"
        key = (name, path)
        counts[key] = counts.get(key, 0) + 1
        if phase:
            events.append(Event(name, path, counts[key], args, phase))
    return events


def choose_events(events, count):
    """Every call other than a write; the first and the last write of every
    phase; and further writes spread evenly over the whole install, `count`
    in all when there is room."""
    file_events = events
    chosen = set()
    first_last = {}
    for i, e in enumerate(file_events):
        if e.syscall != "write":
            chosen.add(i)
        else:
            first_last.setdefault(e.phase, [i, i])[1] = i
    for first, last in first_last.values():
        chosen.update((first, last))
    writes = [i for i, e in enumerate(file_events) if e.syscall == "write" and i not in chosen]
    room = count - len(chosen)
    if room > 0 and writes:
        chosen.update(writes[k * len(writes) // room] for k in range(min(room, len(writes))))
    return [file_events[i] for i in sorted(chosen)]


def kill_at(patcher, folder, event, log_path, env):
    """Runs the patcher in `folder` until strace kills it on entry to `event`.
    Returns None when it was killed there, else what happened instead."""
    paths = ["-P", event.path, "-P", os.path.join(folder, event.path)]
    inject = ["-e", "inject=%s:signal=KILL:when=%d" % (event.syscall, event.ordinal)]
    result = subprocess.run(_strace(log_path, (event.syscall,), paths + inject) + [patcher],
                            cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, env=env)
    with open(log_path, errors="replace") as f:
        log = f.read()
    # The stopped call ends in "= ?", on its own line or, when another
    # thread's line came between, on its "<... resumed>" line. Another thread
    # may be inside a traced call on the same file when the signal lands
    # (under a sanitizer, or with the compression pool busy); its call stops
    # too, so the kill landed as long as one stopped call is there.
    stopped = [line for line in log.splitlines() if line.endswith("= ?")]
    if result.returncode == -9 and stopped:
        return None
    return "exit %d, %d calls stopped; strace log ends %r; stderr ends %r" % (
        result.returncode, len(stopped), log[-400:], result.stderr[-300:])


# The error each call fails with when a fault is injected: what a full disk,
# a broken disk or another program holding the file would give.
FAULT_ERRNO = {"openat": "EACCES", "write": "ENOSPC", "fsync": "EIO", "rename": "EBUSY",
               "link": "EMLINK", "unlink": "EBUSY", "mkdir": "EACCES"}


def fail_at(patcher, folder, event, log_path, env, answers=b""):
    """Runs the patcher in `folder` with `event` failing (FAULT_ERRNO) and
    everything else as usual; returns the finished process's result and
    whether the fault was injected."""
    paths = ["-P", event.path, "-P", os.path.join(folder, event.path)]
    inject = ["-e", "inject=%s:error=%s:when=%d" % (event.syscall, FAULT_ERRNO[event.syscall],
                                                    event.ordinal)]
    result = subprocess.run(_strace(log_path, (event.syscall,), paths + inject) + [patcher],
                            cwd=folder, input=answers, capture_output=True, env=env)
    # Raw lines: the mark may stand on a "<... resumed>" line.
    with open(log_path, errors="replace") as f:
        injected = "(INJECTED)" in f.read()
    return result, injected
