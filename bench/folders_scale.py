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

from pathlib import Path

from bench_tools import (Samples, case_runs, check_linux_done, flushed_copy, generate, log,
                         run_wine_install, timed, wine_ratio_lines, wrap_patchers)

FAILURE_STEPS = ["dialog", "box", "answer", "ok", "gone", "exit"]
# The deep case's chain, and 20,000 folders, took minutes under Wine: more
# than the driver's usual wait.
WAIT_MS = 3600 * 1000


class FoldersCase(Samples):
    def __init__(self, args, name, options):
        super().__init__()
        self.name = name
        self.options = options
        root = Path(args.data_dir).resolve()
        self.data = root / ("folders-" + name + "-" + "-".join(options[1::2]))

    def record(self, tool, seconds, peak=None):
        super().record(tool, seconds, peak)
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
        self.notes = []

    def prepare(self):
        for case in self.cases:
            case.info = generate(self.linux_build / "bench" / "make_folders_game", case.data,
                                 ["--case", case.name, *case.options])
            case.linux_patcher, case.win_patchers = wrap_patchers(
                self.linux_build, self.wine_builds, case.data / "payload.bin", case.data)
        self.work.mkdir(parents=True, exist_ok=True)

    def copy_game(self, case):
        return flushed_copy(case.data / "game", self.work / "folders-copy")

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
        else:
            check_linux_done(stdout)
        case.record("linux", seconds)

    def run_wine(self, case, wine, label):
        target = self.copy_game(case)
        tool = f"wine {label}"
        if case.name == "many":
            run_wine_install(wine, label, case.win_patchers[label], target, case, self.notes,
                             WAIT_MS)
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
        self.loads = case_runs("folders", self.args.runs, self.work / "folders-copy", self.cases, wine,
                               self.run_linux, self.run_wine)

    # ---- the report ----

    def report(self):
        out = ["### Folders workload",
               "",
               f"{self.loads.line()} {self.args.runs} runs, interleaved."]
        for case in self.cases:
            info = case.info
            median = case.medians()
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
            out += wine_ratio_lines(case.win_patchers, median, linux, 2)
        if self.notes:
            out.append("")
            out.extend(f"- {note}" for note in self.notes)
        return "\n".join(out) + "\n"
