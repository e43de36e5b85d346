"""What both benchmark workloads share: timing a command with its peak
memory, the machine's load, and running patcher.exe under Wine."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "support"))
import process_peak  # noqa: E402

DONE_TEXT = "Установка патча успешно завершена!"
MIB = 1024 * 1024


def log(message):
    print(f"bench: {message}", file=sys.stderr, flush=True)


def load():
    """The machine's load averages (1, 5 and 15 minutes), as /proc/loadavg has them."""
    with open("/proc/loadavg") as loadavg:
        return " ".join(loadavg.read().split()[:3])


def fresh_copy(source, target):
    if target.exists():
        shutil.rmtree(target)
    shutil.copytree(source, target)


def flush_files(root):
    """Writes the dirty pages of every file under `root` to disk, then commits
    the file system's journal (`sync -f`), so that neither the writeback of a
    copy made outside the clock nor the freeing (and, on a file system mounted
    with `discard`, the trimming) of the blocks of the copy removed before it
    falls inside the next tool's time: whichever tool syncs first would pay
    for them."""
    files = [str(p) for p in Path(root).rglob("*") if p.is_file()]
    if files:
        subprocess.run(["sync", "--data", *files], check=True)
    subprocess.run(["sync", "-f", str(root)], check=True)


GNU_TIME = "/usr/bin/time"


def timed(command, cwd=None, stdin=subprocess.DEVNULL, env=None, affinity=None, exit_codes=(0,)):
    """Runs a command; returns (seconds, peak RSS in bytes, stdout, stderr).
    An exit status outside `exit_codes` raises RuntimeError.

    The peak is the command's own: GNU time (when installed) forks it from a
    small process and reports its ru_maxrss. Without it the figure is wait4's
    ru_maxrss, which for a child of this Python process also counts the
    interpreter's resident pages at the fork (about 15 MiB)."""
    if affinity:
        command = ["taskset", "-c", affinity] + command
    name = command[0]
    measured = os.path.exists(GNU_TIME)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile(mode="r") as peak_file:
        if measured:
            command = [GNU_TIME, "-f", "%M", "-o", peak_file.name, *command]
        start = time.perf_counter()
        process = subprocess.Popen(command, cwd=cwd, stdin=stdin, stdout=out, stderr=err, env=env)
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read().decode(errors="replace"), err.read().decode(errors="replace")
        peak = usage.ru_maxrss * 1024
        if measured:
            # The last line: GNU time puts a "Command exited with non-zero
            # status" line before it when the command fails.
            lines = peak_file.read().split()
            peak = int(lines[-1]) * 1024 if lines and lines[-1].isdigit() else peak
    if process.returncode not in exit_codes:
        raise RuntimeError(f"{name} failed ({process.returncode}): {stderr.strip()[-500:]}")
    return seconds, peak, stdout, stderr


class Wine:
    """A Wine prefix (made once under `folder`), Xvfb and a persistent
    wineserver for all runs; runs patcher.exe through tests/e2e's driver."""

    def __init__(self, folder, drivers):
        self.drivers = drivers  # arch -> e2e_driver.exe
        self.env = dict(os.environ)
        Path(folder).mkdir(parents=True, exist_ok=True)
        prefix = Path(folder) / "wineprefix"
        self.env.update(WINEPREFIX=str(prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d", WINEARCH="win64")
        display = ":" + str(90 + os.getpid() % 100)
        self.xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten",
                                      "tcp"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.env["DISPLAY"] = display
        if not (prefix / "system.reg").exists():
            log("creating a Wine prefix (once)")
            subprocess.run(["wineboot", "-i"], env=self.env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A persistent server, so that each run does not pay for starting one.
        subprocess.run(["wineserver", "-p"], env=self.env)  # fails when one is running

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env)
        self.xvfb.terminate()
        self.xvfb.wait()

    def timeline(self, arch, exe, game, steps):
        """Drives `exe` in `game` through the driver's `steps`; returns each
        line the driver printed with the time it came (perf_counter seconds),
        in order (a dict: a line printed twice keeps its first time)."""
        command = ["wine", str(self.drivers[arch]), "Z:" + str(exe).replace("/", "\\"),
                   "Z:" + str(game).replace("/", "\\"), *steps]
        process = subprocess.Popen(command, env=self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        marks = {}
        for raw in process.stdout:
            marks.setdefault(raw.decode("utf-8", errors="replace").rstrip("\r\n"),
                             time.perf_counter())
        process.wait()
        return marks

    def run(self, arch, exe, game, timeout_ms=None):
        """Installs with `exe` in `game` (the driver's waits raised to
        `timeout_ms` when given); returns (seconds from the dialog's
        appearance to the done text, seconds from the driver's start, the
        Windows process's peak resident bytes, and None or what went wrong
        after the done text: the program not ending once Close was pressed
        is reported, not fatal, since the install itself was measured)."""
        longer = ["timeout", str(timeout_ms)] if timeout_ms else []
        command = ["wine", str(self.drivers[arch]), "Z:" + str(exe).replace("/", "\\"),
                   "Z:" + str(game).replace("/", "\\"), *longer, "dialog", "wait-text", "1005",
                   DONE_TEXT, "press", "exit"]
        with process_peak.PeakWatcher(exe) as watcher:
            process = subprocess.Popen(command, env=self.env, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            started = time.perf_counter()
            seen_dialog = done = None
            lines = []
            for raw in process.stdout:
                line = raw.decode("utf-8", errors="replace").rstrip("\r\n")
                lines.append(line)
                if line == "dialog" and seen_dialog is None:
                    seen_dialog = time.perf_counter()
                elif line == f"text 1005: {DONE_TEXT}":
                    done = time.perf_counter()
            process.wait()
        if done is None or seen_dialog is None:
            raise RuntimeError(f"patcher.exe ({arch}) under Wine did not finish:\n" +
                               "\n".join(lines))
        problem = None
        if "exit: 0" not in lines:
            problem = (f"patcher.exe ({arch}) showed the done text but then: " +
                       " / ".join(lines[lines.index(f"text 1005: {DONE_TEXT}") + 1:]))
        return done - seen_dialog, done - started, watcher.peak(), problem
