"""What the benchmark workloads share: timing a command with its peak
memory, the machine's load, the generated data and the patchers wrapped for
it, fresh copies of a game folder, the runs' loop, and running patcher.exe
under Wine."""

import os
import shutil
import statistics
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


def read_info(path):
    """A generator's info.txt: its key figures, one "key value" a line."""
    info = {}
    for line in path.read_text().splitlines():
        if line:
            key, _, value = line.partition(" ")
            info[key] = value
    return info


def generate(program, folder, options):
    """Runs the data generator `program` into `folder` (unless its info.txt
    is there from an earlier run); returns that info."""
    if not (folder / "info.txt").exists():
        log(f"generating {folder}")
        subprocess.run([str(program), "--out", str(folder), *options], check=True)
    return read_info(folder / "info.txt")


def wrap_patchers(linux_build, wine_builds, payload, folder):
    """Wraps `payload` into `folder` as our Linux patcher and, for each Wine
    build (arch label -> (wrap target, build folder)), a patcher.exe; returns
    (the Linux patcher, {label: patcher.exe})."""
    patchpack = linux_build / "patchpack"
    linux_patcher = folder / "patcher"
    subprocess.run([str(patchpack), "wrap", str(payload), "--target", "linux", "-o",
                    str(linux_patcher), "--stub", str(linux_build / "patcher")],
                   check=True, stdout=subprocess.DEVNULL)
    win_patchers = {}
    for label, (target, build) in wine_builds.items():
        exe = folder / f"patcher-{label}.exe"
        subprocess.run([str(patchpack), "wrap", str(payload), "--target", target, "-o",
                        str(exe), "--stub", str(build / "patcher.exe")], check=True,
                       stdout=subprocess.DEVNULL)
        win_patchers[label] = exe
    return linux_patcher, win_patchers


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


def flushed_copy(source, target):
    """A fresh copy of `source` at `target`, flushed to disk (see
    flush_files), so that a tool's clock starts with nothing of it pending."""
    fresh_copy(source, target)
    flush_files(target)
    return target


def check_linux_done(stdout):
    """Raises RuntimeError unless the Linux patcher's output reports success."""
    if f"status: {DONE_TEXT}" not in stdout:
        raise RuntimeError("the Linux patcher did not report success:\n" + stdout)


# The peers' archive edits, each (delete, add): a command for an archive that
# reads the names to delete, or the files to add, from standard input. 7z
# reads a list file, not standard input: it is handed /dev/stdin.
PEERS = {
    "zip": (lambda archive: ["zip", "-q", "-d", archive, "-@"],
            lambda archive: ["zip", "-q", "-9", archive, "-@"]),
    "7z": (lambda archive: ["7z", "d", "-tzip", "-bd", "-bso0", archive, "@/dev/stdin"],
           lambda archive: ["7z", "u", "-tzip", "-mx=9", "-bd", "-bso0", archive, "@/dev/stdin"]),
}


class Loads:
    """The machine's load before a workload's runs, at each run's start and
    after them, for the report."""

    def __init__(self):
        self.before = load()
        self.at_runs = []
        self.after = None

    def run_starts(self, workload, run, runs):
        log(f"{workload} run {run + 1} of {runs} (load {load()})")
        self.at_runs.append(load())

    def finished(self):
        self.after = load()

    def line(self):
        return (f"Load average (1/5/15 min) before: {self.before}; at each run's start: "
                f"{'; '.join(self.at_runs)}; after: {self.after}.")


def interleaved_runs(workload, runs, copy, one_run):
    """Calls `one_run` (every tool once) `runs` times, then removes the game
    copy at `copy` the tools worked in; returns the runs' Loads."""
    loads = Loads()
    try:
        for run in range(runs):
            loads.run_starts(workload, run, runs)
            one_run()
    finally:
        subprocess.run(["rm", "-rf", str(copy)])
    loads.finished()
    return loads


def case_runs(workload, runs, copy, cases, wine, run_linux, run_wine):
    """interleaved_runs of a workload of cases: in each run every case by the
    Linux patcher, then (with `wine`) by each of its patcher.exe builds."""

    def one_run():
        for case in cases:
            run_linux(case)
            if wine:
                for label in case.win_patchers:
                    run_wine(case, wine, label)

    return interleaved_runs(workload, runs, copy, one_run)


class Samples:
    """Each tool's seconds, and its peak resident bytes where measured, run by
    run, the tools in the order they first ran."""

    def __init__(self):
        self.times = {}  # tool -> [seconds]
        self.peaks = {}  # tool -> [bytes]

    def record(self, tool, seconds, peak=None):
        self.times.setdefault(tool, []).append(seconds)
        if peak is not None:
            self.peaks.setdefault(tool, []).append(peak)

    def medians(self):
        return {tool: statistics.median(values) for tool, values in self.times.items()}


def run_wine_install(wine, label, exe, game, samples, notes, timeout_ms=None):
    """One install with `exe` in `game` under Wine (see Wine.run), recorded in
    `samples` as "wine LABEL" (with the peak) and "wine LABEL, with process
    start"; what went wrong after the done text goes to `notes`."""
    seconds, with_start, peak, problem = wine.run(label, exe, game, timeout_ms)
    if problem:
        notes.append(problem)
    samples.record(f"wine {label}", seconds, peak)
    samples.record(f"wine {label}, with process start", with_start)


def wine_ratio_lines(win_labels, median, linux, target):
    """The report's line of each Wine build's median over the Linux patcher's,
    against `target` (none without a Linux median)."""
    ratios = [f"Wine {label} / Linux (medians): {median[f'wine {label}'] / linux:.2f}"
              for label in win_labels if linux and f"wine {label}" in median]
    return ["", "- " + "; ".join(ratios) + f" (target at most {target})"] if ratios else []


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
