"""The tiny-entries workload: one small archive and a patch of very many
small new entries, where an install's time and memory go into the entries
themselves (opening, deflating, recording each), not into their bytes.

The data (bench/make_entries_game, once per case, count and seed): the game
folder with data/entries.zip (64 text entries, all kept) and a patch that
adds the case's entries to it. Cases:

  small   200,000 new entries of 0 to 256 bytes of script-like text each
  empty   50,000 empty new entries

(counts times --entries-scale). Every tool works on its own fresh copy of
the game folder, flushed to disk before its clock starts, one after the
other within each run, the runs interleaved:

  linux      our Linux patcher (process start to exit)
  wine x64   patcher.exe (win64) under Wine, the dialog's appearance to the
             done text; "with process start" from the driver's start
  wine x86   the same with the win32 build

The targets: peak memory within the container + 64 MiB for all three, and
each Wine program within 2x the Linux patcher's time.
"""

import statistics
import subprocess
from pathlib import Path

from bench_tools import DONE_TEXT, MIB, flush_files, fresh_copy, load, log, timed

# name, entries, largest entry in bytes
CASES = (("small", 200000, 256), ("empty", 50000, 0))


def read_info(path):
    return dict(line.split(" ", 1) for line in path.read_text().splitlines() if line)


class EntriesCase:
    def __init__(self, args, name, entries, largest):
        self.name = name
        self.entries = max(1, int(entries * args.entries_scale))
        self.largest = largest
        root = Path(args.data_dir).resolve()
        self.data = root / f"entries-{self.entries}-{largest}-seed-{args.seed}"
        self.times = {}  # tool -> [seconds]
        self.peaks = {}  # tool -> [bytes]

    def record(self, tool, seconds, peak=None):
        self.times.setdefault(tool, []).append(seconds)
        if peak is not None:
            self.peaks.setdefault(tool, []).append(peak)


class EntriesBench:
    def __init__(self, args, wine_builds):
        self.args = args
        self.linux_build = Path(args.linux_build).resolve()
        self.wine_builds = wine_builds  # arch label -> (wrap target, build folder)
        self.work = Path(args.data_dir).resolve() / "work"
        self.cases = [EntriesCase(args, *case) for case in CASES]
        self.loads = []
        self.notes = []

    def prepare(self):
        patchpack = self.linux_build / "patchpack"
        for case in self.cases:
            if not (case.data / "info.txt").exists():
                log(f"generating {case.data}")
                subprocess.run([str(self.linux_build / "bench" / "make_entries_game"), "--out",
                                str(case.data), "--entries", str(case.entries), "--largest",
                                str(case.largest), "--seed", str(self.args.seed)], check=True)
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
        target = self.work / "entries-copy"
        fresh_copy(case.data / "game", target)
        flush_files(target)
        return target

    def run_linux(self, case):
        target = self.copy_game(case)
        seconds, peak, stdout, _ = timed([str(case.linux_patcher)], cwd=target)
        if f"status: {DONE_TEXT}" not in stdout:
            raise RuntimeError("the Linux patcher did not report success:\n" + stdout)
        case.record("linux", seconds, peak)

    def run_wine(self, case, wine, label):
        target = self.copy_game(case)
        seconds, with_start, peak, problem = wine.run(label, case.win_patchers[label], target)
        if problem:
            self.notes.append(problem)
        case.record(f"wine {label}", seconds, peak)
        case.record(f"wine {label}, with process start", with_start)

    def run(self, wine):
        self.load_before = load()
        try:
            for run in range(self.args.runs):
                log(f"tiny-entries run {run + 1} of {self.args.runs} (load {load()})")
                self.loads.append(load())
                for case in self.cases:
                    self.run_linux(case)
                    if wine:
                        for label in case.win_patchers:
                            self.run_wine(case, wine, label)
        finally:
            subprocess.run(["rm", "-rf", str(self.work / "entries-copy")])
        self.load_after = load()

    # ---- the report ----

    def report(self):
        out = ["### Tiny-entries workload",
               "",
               f"Load average (1/5/15 min) before: {self.load_before}; at each run's start: "
               f"{'; '.join(self.loads)}; after: {self.load_after}. {self.args.runs} runs, "
               f"interleaved."]
        for case in self.cases:
            info = case.info
            container = int(info["container_bytes"])
            limit = container + 64 * MIB
            median = {tool: statistics.median(values) for tool, values in case.times.items()}
            linux = median.get("linux")
            sizes = ("empty" if info["largest"] == "0" else
                     f"of 0 to {info['largest']} bytes ({int(info['entry_bytes']) / 1e6:.1f} MB "
                     f"in all)")
            out += ["",
                    f"{info['entries']} new entries, {sizes}, added to an archive of 64; "
                    f"container {container / 1e6:.2f} MB, payload "
                    f"{int(info['payload_bytes']) / 1e6:.2f} MB; peak memory limit (container + "
                    f"64 MiB) {limit / MIB:.1f} MiB.",
                    "",
                    "| tool | best s | median s | median / linux | peak MiB | within the limit |",
                    "|---|---:|---:|---:|---:|---|"]
            for tool, values in case.times.items():
                vs_linux = f"{median[tool] / linux:.2f}" if linux else "-"
                peaks = case.peaks.get(tool)
                peak, within = "-", ""
                if peaks and None not in peaks:
                    peak = f"{max(peaks) / MIB:.1f}"
                    within = "yes" if max(peaks) <= limit else "no"
                out.append(f"| {tool} | {min(values):.3f} | {median[tool]:.3f} | {vs_linux} | "
                           f"{peak} | {within} |")
            ratios = [f"Wine {label} / Linux (medians): {median[f'wine {label}'] / linux:.2f}"
                      for label in case.win_patchers if linux and f"wine {label}" in median]
            if ratios:
                out += ["", "- " + "; ".join(ratios) + " (target at most 2)"]
        if self.notes:
            out.append("")
            out.extend(f"- {note}" for note in self.notes)
        return "\n".join(out) + "\n"
