"""The peak resident memory of a process that is not our child.

A Windows program under Wine runs in a Linux process started by Wine, not by
the caller, so wait4 cannot report it. PeakWatcher samples VmHWM (the peak
resident set, which only grows) of every process whose command line names a
given program, from /proc, until it is stopped.
"""

import os
import threading


def vm_hwm(pid):
    """The peak resident set of a running process in bytes, or None."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        return None
    return None


class PeakWatcher:
    """Samples, every 20 ms, the peak resident set of the processes whose
    command line holds `program`'s path (as a Linux path or as Wine's Z:
    path), until the with-block ends. Wine names the program in its process's
    command line, e.g. "/usr/lib/wine/wine64 Z:\\path\\patcher.exe"."""

    def __init__(self, program):
        path = os.path.abspath(program)
        self.needles = [path.encode().lower(), path.replace("/", "\\").encode().lower()]
        self.peaks = {}     # pid -> bytes
        self.commands = {}  # pid -> command line, or None when not watched
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)

    def watched(self, command):
        lowered = command.lower()
        return any(needle in lowered for needle in self.needles) and b"e2e_driver" not in lowered

    def sample(self):
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            pid = int(name)
            # A process seen before it has exec'd the program still shows its
            # parent's command line: one not watched is looked at again.
            if self.commands.get(pid) is None:
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                        command = cmdline.read()
                except OSError:
                    continue
                self.commands[pid] = command if self.watched(command) else None
            if self.commands[pid] is not None:
                peak = vm_hwm(pid)
                if peak is not None:
                    self.peaks[pid] = max(self.peaks.get(pid, 0), peak)

    def watch(self):
        while not self.stop.is_set():
            self.sample()
            self.stop.wait(0.02)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stop.set()
        self.thread.join()

    def peak(self):
        """The largest peak seen, in bytes, or None when no process was seen."""
        return max(self.peaks.values(), default=None)
