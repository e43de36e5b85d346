"""The folders workload: new folders, where an install's time goes into
making (and, when it fails, removing) folders, not into bytes.

The data (bench/make_folders_game, once per case and size):

  deep   one whole file 2,100 folders deep (--folders-depth), then an archive
         that is no archive: the whole chain is made, the install fails with
         the error box (at the host's longest path or at the archive), and
         once it is answered the rollback removes the chain, innermost first
  many   one small whole file in each of 20,000 new folders, 200 x 100
         (--folders-tops, --folders-per-top), and an install that succeeds

Every tool works on its own fresh copy of the game folder, flushed to disk
before its clock starts, one after the other within each run, the runs
interleaved:

  linux      our Linux patcher (process start to exit)
  wine x64   patcher.exe (win64) under Wine: the dialog's appearance to the
             done text, or for deep to the dialog going after the box is
             answered (the rollback included), with the time to the box and
             the rollback's apart
  wine x86   the same with the win32 build

The target: each Wine program within 2x the Linux patcher's time.
"""

import statistics
import subprocess
from pathlib import Path

from bench_tools import DONE_TEXT, flush_files, fresh_copy, load, log, timed

FAILURE_STEPS = ["dialog", "box", "answer", "ok", "gone", "exit"]
# The deep case's chain, and 20,000 folders, took minutes under Wine: more
# than the driver's usual wait.
WAIT_MS = 3600 * 1000


def read_info(path):
    return dict(line.split(" ", 1) for line in path.read_text().splitlines() if line)


class FoldersCase:
    def __init__(self, args, name, options):
        self.name = name
        self.options = options
        root = Path(args.data_dir).resolve()
        self.data = root / ("folders-" + name + "-" + "-".join(options[1::2]))
        self.times = {}  # tool -> [seconds]

    def record(self, tool, seconds):
        self.times.setdefault(tool, []).append(seconds)
        # As it comes: a run of the deep case can take half an hour.
        log(f"folders {self.name}, {tool}: {seconds:.3f} s")


class FoldersBench:
    def __init__(self, args, wine_builds):
        self.args = args
        self.linux_build = Path(args.linux_build).resolve()
        self.wine_builds = wine_builds  # arch label -> (wrap target, build folder)
        self.work = Path(args.data_dir).resolve() / "work"
        self.cases = [
            FoldersCase(args, "deep", ["--depth", str(args.folders_depth)]),
            FoldersCase(args, "many", ["--tops", str(args.folders_tops), "--per-top",
                                       str(args.folders_per_top)]),
        ]
        self.loads = []
        self.notes = []

    def prepare(self):
        patchpack = self.linux_build / "patchpack"
        for case in self.cases:
            if not (case.data / "info.txt").exists():
                log(f"generating {case.data}")
                subprocess.run([str(self.linux_build / "bench" / "make_folders_game"), "--out",
                                str(case.data), "--case", case.name, *case.options], check=True)
            case.info = read_info(case.data / "info.txt")
            payload = case.data / "payload.bin"
            case.linux_patcher = case.data / "patcher"
            subprocess.run([str(patchpack), "wrap", str(payload), "--target", "linux", "-o",
                            str(case.linux_patcher), "--stub", str(self.linux_build / "patcher")],
                           check=True, stdout=subprocess.DEVNULL)
            case.win_patchers = {}
            for label, (target, build) in self.wine_builds.items():
                exe = case.data / f"patcher-{label}.exe"
                subprocess.run([str(patchpack), "wrap", str(payload), "--target", target, "-o",
                                str(exe), "--stub", str(build / "patcher.exe")], check=True,
                               stdout=subprocess.DEVNULL)
                case.win_patchers[label] = exe
        self.work.mkdir(parents=True, exist_ok=True)

    def copy_game(self, case):
        target = self.work / "folders-copy"
        fresh_copy(case.data / "game", target)
        flush_files(target)
        return target

    def check_rolled_back(self, case, game, tool):
        # The chain is deeper than Python's recursion: the top is enough.
        if (game / "d").exists():
            raise RuntimeError(f"{tool} left the deep case's folders")

    def run_linux(self, case):
        target = self.copy_game(case)
        failing = case.name == "deep"
        seconds, _, stdout, _ = timed([str(case.linux_patcher)], cwd=target,
                                      exit_codes=(1,) if failing else (0,))
        if failing:
            if "error: " not in stdout:
                raise RuntimeError("the Linux patcher did not fail:\n" + stdout)
            self.check_rolled_back(case, target, "the Linux patcher")
        elif f"status: {DONE_TEXT}" not in stdout:
            raise RuntimeError("the Linux patcher did not report success:\n" + stdout)
        case.record("linux", seconds)

    def run_wine(self, case, wine, label):
        target = self.copy_game(case)
        tool = f"wine {label}"
        if case.name == "many":
            seconds, with_start, _, problem = wine.run(label, case.win_patchers[label], target,
                                                       WAIT_MS)
            if problem:
                self.notes.append(problem)
            case.record(tool, seconds)
            case.record(f"{tool}, with process start", with_start)
            return
        marks = wine.timeline(label, case.win_patchers[label], target,
                              ["timeout", str(WAIT_MS)] + FAILURE_STEPS)
        if "exit: 1" not in marks:
            raise RuntimeError(f"patcher.exe ({label}) did not fail as expected: {list(marks)}")
        box = next(line for line in marks if line.startswith("box: "))
        self.check_rolled_back(case, target, f"patcher.exe ({label})")
        case.record(tool, marks["gone"] - marks["dialog"])
        case.record(f"{tool}: to the box", marks[box] - marks["dialog"])
        case.record(f"{tool}: the rollback", marks["gone"] - marks["buttons: ok"])

    def run(self, wine):
        self.load_before = load()
        try:
            for run in range(self.args.runs):
                log(f"folders run {run + 1} of {self.args.runs} (load {load()})")
                self.loads.append(load())
                for case in self.cases:
                    self.run_linux(case)
                    if wine:
                        for label in case.win_patchers:
                            self.run_wine(case, wine, label)
        finally:
            subprocess.run(["rm", "-rf", str(self.work / "folders-copy")])
        self.load_after = load()

    # ---- the report ----

    def report(self):
        out = ["### Folders workload",
               "",
               f"Load average (1/5/15 min) before: {self.load_before}; at each run's start: "
               f"{'; '.join(self.loads)}; after: {self.load_after}. {self.args.runs} runs, "
               f"interleaved."]
        for case in self.cases:
            info = case.info
            median = {tool: statistics.median(values) for tool, values in case.times.items()}
            linux = median.get("linux")
            if case.name == "deep":
                what = (f"A chain of {info['folders']} new folders, then a failure and its "
                        f"rollback.")
            else:
                what = (f"{info['files']} new files, one in each of {info['folders']} new "
                        f"folders; the install succeeds.")
            out += ["", what, "",
                    "| tool | best s | median s | median / linux |",
                    "|---|---:|---:|---:|"]
            for tool, values in case.times.items():
                vs_linux = f"{median[tool] / linux:.2f}" if linux else "-"
                out.append(f"| {tool} | {min(values):.3f} | {median[tool]:.3f} | {vs_linux} |")
            ratios = [f"Wine {label} / Linux (medians): {median[f'wine {label}'] / linux:.2f}"
                      for label in case.win_patchers if linux and f"wine {label}" in median]
            if ratios:
                out += ["", "- " + "; ".join(ratios) + " (target at most 2)"]
        if self.notes:
            out.append("")
            out.extend(f"- {note}" for note in self.notes)
        return "\n".join(out) + "\n"
