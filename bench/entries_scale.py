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

from pathlib import Path

from bench_tools import (MIB, Samples, case_runs, check_linux_done, flushed_copy, generate,
                         run_wine_install, timed, wine_ratio_lines, wrap_patchers)

# name, entries, largest entry in bytes
CASES = (("small", 200000, 256), ("empty", 50000, 0))


class EntriesCase(Samples):
    def __init__(self, args, name, entries, largest):
        super().__init__()
        self.name = name
        self.entries = max(1, int(entries * args.entries_scale))
        self.largest = largest
        root = Path(args.data_dir).resolve()
        self.data = root / f"entries-{self.entries}-{largest}-seed-{args.seed}"


class EntriesBench:
    def __init__(self, args, wine_builds):
        self.args = args
        self.linux_build = Path(args.linux_build).resolve()
        self.wine_builds = wine_builds  # arch label -> (wrap target, build folder)
        self.work = Path(args.data_dir).resolve() / "work"
        self.cases = [EntriesCase(args, *case) for case in CASES]
        self.notes = []

    def prepare(self):
        for case in self.cases:
            case.info = generate(self.linux_build / "bench" / "make_entries_game", case.data,
                                 ["--entries", str(case.entries), "--largest", str(case.largest),
                                  "--seed", str(self.args.seed)])
            case.linux_patcher, case.win_patchers = wrap_patchers(
                self.linux_build, self.wine_builds, case.data / "payload.bin", case.data)
        self.work.mkdir(parents=True, exist_ok=True)

    def copy_game(self, case):
        return flushed_copy(case.data / "game", self.work / "entries-copy")

    def run_linux(self, case):
        target = self.copy_game(case)
        seconds, peak, stdout, _ = timed([str(case.linux_patcher)], cwd=target)
        check_linux_done(stdout)
        case.record("linux", seconds, peak)

    def run_wine(self, case, wine, label):
        target = self.copy_game(case)
        run_wine_install(wine, label, case.win_patchers[label], target, case, self.notes)

    def run(self, wine):
        self.loads = case_runs("tiny-entries", self.args.runs, self.work / "entries-copy", self.cases, wine,
                               self.run_linux, self.run_wine)

    # ---- the report ----

    def report(self):
        out = ["### Tiny-entries workload",
               "",
               f"{self.loads.line()} {self.args.runs} runs, interleaved."]
        for case in self.cases:
            info = case.info
            container = int(info["container_bytes"])
            limit = container + 64 * MIB
            median = case.medians()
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
            out += wine_ratio_lines(case.win_patchers, median, linux, 2)
        if self.notes:
            out.append("")
            out.extend(f"- {note}" for note in self.notes)
        return "\n".join(out) + "\n"
