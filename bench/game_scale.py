"""The game-scale workload: a few large archives, a handful of edits.

The data (bench/make_big_game, once per seed and size): archives of ~1 MiB
assets, mostly stored bytes that are already compressed, every eighth entry
deflated; the patch replaces one entry in each archive, adds one and drops
one. Every tool works on its own fresh copy of the game folder (made and
flushed to disk before the clock starts), one after the other within each
run, the runs interleaved:

  floor      for each archive: cp to a new file beside it, sync that file,
             mv it over the old one
  linux      our Linux patcher (process start to exit)
  wine-x64   patcher.exe (win64) under Wine, the dialog's appearance to the
             done text; "with process start" from the driver's start
  wine-x86   the same with the win32 build
  zip        zip -d of the replaced and dropped names, zip -9 of the new
             entries, sync of the archive
  7z         7z d, 7z u -mx=9, sync of the archive
  phases     the engine's phase breakdown (bench_phases), same data
"""

import statistics
import subprocess
from pathlib import Path

from bench_tools import DONE_TEXT, MIB, Wine, flush_files, fresh_copy, load, log, timed


def read_info(path):
    return dict(line.split(" ", 1) for line in path.read_text().splitlines() if line)


class GameBench:
    def __init__(self, args, wine_builds):
        self.args = args
        self.linux_build = Path(args.linux_build).resolve()
        self.wine_builds = wine_builds  # arch label -> build folder
        mib = args.game_mib
        self.data = Path(args.data_dir).resolve() / f"game-seed-{args.seed}-{mib}mib"
        self.work = Path(args.data_dir).resolve() / "work"
        self.times = {}  # tool -> [seconds]
        self.peaks = {}  # tool -> [bytes]
        self.loads = []
        self.notes = []
        self.phases = {}  # phase -> [seconds]

    def prepare(self):
        if not (self.data / "info.txt").exists():
            log(f"generating {self.data}")
            subprocess.run([str(self.linux_build / "bench" / "make_big_game"), "--out",
                            str(self.data), "--seed", str(self.args.seed), "--mib",
                            str(self.args.game_mib), "--archive-mib",
                            str(self.args.game_archive_mib)], check=True)
        self.info = read_info(self.data / "info.txt")
        self.game = self.data / "game"
        self.archives = sorted(p.relative_to(self.game) for p in (self.game / "data").glob("*.zip"))
        self.work.mkdir(parents=True, exist_ok=True)
        patchpack = self.linux_build / "patchpack"
        payload = self.data / "payload.bin"
        self.linux_patcher = self.data / "patcher"
        subprocess.run([str(patchpack), "wrap", str(payload), "--target", "linux", "-o",
                        str(self.linux_patcher), "--stub", str(self.linux_build / "patcher")],
                       check=True, stdout=subprocess.DEVNULL)
        self.win_patchers = {}
        for label, (target, build) in self.wine_builds.items():
            exe = self.data / f"patcher-{label}.exe"
            subprocess.run([str(patchpack), "wrap", str(payload), "--target", target, "-o",
                            str(exe), "--stub", str(build / "patcher.exe")], check=True,
                           stdout=subprocess.DEVNULL)
            self.win_patchers[label] = exe

    def record(self, tool, seconds, peak=None):
        self.times.setdefault(tool, []).append(seconds)
        if peak is not None:
            self.peaks.setdefault(tool, []).append(peak)

    def copy_game(self):
        # One copy at a time (the last tool's is removed first): with 4 GiB
        # of archives, a copy per tool would need seven times that on disk.
        target = self.work / "game-copy"
        fresh_copy(self.game, target)
        flush_files(target)
        return target

    # ---- the tools ----

    def run_floor(self):
        target = self.copy_game()
        steps = " && ".join(f"cp '{a}' '{a}.new' && sync '{a}.new' && mv '{a}.new' '{a}'"
                            for a in self.archives)
        seconds, peak, _, _ = timed(["bash", "-c", steps], cwd=target)
        self.record("floor", seconds, peak)

    def run_linux(self):
        target = self.copy_game()
        seconds, peak, stdout, _ = timed([str(self.linux_patcher)], cwd=target)
        if f"status: {DONE_TEXT}" not in stdout:
            raise RuntimeError("the Linux patcher did not report success:\n" + stdout)
        self.record("linux", seconds, peak)

    def run_phases(self):
        target = self.copy_game()
        _, _, stdout, _ = timed([str(self.linux_build / "bench" / "bench_phases"),
                                 str(self.data / "payload.bin")], cwd=target)
        for line in stdout.splitlines():
            seconds, _, phase = line.partition("\t")
            self.phases.setdefault(phase, []).append(float(seconds))

    def run_wine(self, wine, label):
        target = self.copy_game()
        seconds, with_start, peak, problem = wine.run(label, self.win_patchers[label], target)
        if problem:
            self.notes.append(problem)
        self.record(f"wine {label}", seconds, peak)
        self.record(f"wine {label}, with process start", with_start)

    def run_peer(self, tool, delete, add):
        target = self.copy_game()
        total, peak = 0.0, 0
        for k, archive in enumerate(self.archives):
            edits = self.data / "edits" / str(k)
            path = str(target / archive)
            with open(edits / "drop.lst", "rb") as names:
                seconds, rss, _, _ = timed(delete(path), stdin=names)
            total, peak = total + seconds, max(peak, rss)
            with open(edits / "add.lst", "rb") as names:
                seconds, rss, _, _ = timed(add(path), cwd=edits / "new", stdin=names)
            total, peak = total + seconds, max(peak, rss)
            seconds, _, _, _ = timed(["sync", path])
            total += seconds
        self.record(tool, total, peak)

    def run_zip(self):
        self.run_peer("zip", lambda a: ["zip", "-q", "-d", a, "-@"],
                      lambda a: ["zip", "-q", "-9", a, "-@"])

    def run_7z(self):
        # 7z reads a list file, not standard input: hand it /dev/stdin.
        self.run_peer("7z", lambda a: ["7z", "d", "-tzip", "-bd", "-bso0", a, "@/dev/stdin"],
                      lambda a: ["7z", "u", "-tzip", "-mx=9", "-bd", "-bso0", a, "@/dev/stdin"])

    def run(self, wine):
        self.load_before = load()
        try:
            for run in range(self.args.runs):
                log(f"game-scale run {run + 1} of {self.args.runs} (load {load()})")
                self.loads.append(load())
                self.run_floor()
                self.run_linux()
                self.run_phases()
                if wine:
                    for label in self.win_patchers:
                        self.run_wine(wine, label)
                if not self.args.no_peers:
                    self.run_zip()
                    self.run_7z()
        finally:
            subprocess.run(["rm", "-rf", str(self.work / "game-copy")])
        self.load_after = load()

    # ---- the report ----

    def report(self):
        info = self.info
        median = {tool: statistics.median(values) for tool, values in self.times.items()}
        floor, linux = median["floor"], median.get("linux")
        out = [f"### Game-scale workload",
               "",
               f"Load average (1/5/15 min) before: {self.load_before}; at each run's start: "
               f"{'; '.join(self.loads)}; after: {self.load_after}.",
               f"Data: seed {info['seed']}: {info['archives']} archive(s), "
               f"{int(info['old_archive_bytes']) / 1e6:.0f} MB in {info['old_entries']} entries "
               f"(~1 MiB, every eighth deflated); the patch replaces 1, adds 1 and drops 1 entry "
               f"in each (container {int(info['container_bytes']) / 1e6:.2f} MB, payload "
               f"{int(info['payload_bytes']) / 1e6:.2f} MB). {self.args.runs} runs, interleaved.",
               "",
               "| tool | best s | median s | median / floor | median / linux | peak MiB |",
               "|---|---:|---:|---:|---:|---:|"]
        for tool, values in self.times.items():
            vs_linux = f"{median[tool] / linux:.2f}" if linux else "-"
            peak = f"{max(self.peaks[tool]) / MIB:.1f}" if self.peaks.get(tool) else "-"
            out.append(f"| {tool} | {min(values):.3f} | {median[tool]:.3f} | "
                       f"{median[tool] / floor:.2f} | {vs_linux} | {peak} |")
        out.append("")
        if linux:
            out.append(f"- ours / floor (medians): {linux / floor:.2f} (target at most 1.25)")
            peers = {t: median[t] for t in ("zip", "7z") if t in median}
            if peers:
                faster = min(peers, key=peers.get)
                out.append(f"- fastest peer ({faster}) / ours: {peers[faster] / linux:.2f} "
                           f"(target at least 1.3)")
            for label in self.win_patchers:
                if f"wine {label}" in median:
                    out.append(f"- Wine {label} / Linux: {median[f'wine {label}'] / linux:.2f} "
                               f"(target at most 1.5)")
            limit = int(info["container_bytes"]) + 64 * MIB
            out.append(f"- peak memory limit for ours (container + 64 MiB): {limit / MIB:.1f} MiB")
        out.extend(f"- {note}" for note in self.notes)
        if self.phases:
            out += ["", "| phase (bench_phases) | median s |", "|---|---:|"]
            out += [f"| {phase} | {statistics.median(values):.3f} |"
                    for phase, values in self.phases.items()]
        return "\n".join(out) + "\n"
