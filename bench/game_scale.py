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
from pathlib import Path

from bench_tools import (MIB, PEERS, Samples, check_linux_done, flushed_copy, generate,
                         interleaved_runs, run_wine_install, timed, wrap_patchers)


class GameBench(Samples):
    def __init__(self, args, wine_builds):
        super().__init__()
        self.args = args
        self.linux_build = Path(args.linux_build).resolve()
        self.wine_builds = wine_builds  # arch label -> build folder
        mib = args.game_mib
        self.data = Path(args.data_dir).resolve() / f"game-seed-{args.seed}-{mib}mib"
        self.work = Path(args.data_dir).resolve() / "work"
        self.notes = []
        self.phases = {}  # phase -> [seconds]

    def prepare(self):
        self.info = generate(self.linux_build / "bench" / "make_big_game", self.data,
                             ["--seed", str(self.args.seed), "--mib", str(self.args.game_mib),
                              "--archive-mib", str(self.args.game_archive_mib)])
        self.game = self.data / "game"
        self.archives = sorted(p.relative_to(self.game) for p in (self.game / "data").glob("*.zip"))
        self.work.mkdir(parents=True, exist_ok=True)
        self.linux_patcher, self.win_patchers = wrap_patchers(
            self.linux_build, self.wine_builds, self.data / "payload.bin", self.data)

    def copy_game(self):
        # One copy at a time (the last tool's is removed first): with 4 GiB
        # of archives, a copy per tool would need seven times that on disk.
        return flushed_copy(self.game, self.work / "game-copy")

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
        check_linux_done(stdout)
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
        run_wine_install(wine, label, self.win_patchers[label], target, self, self.notes)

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

    def run(self, wine):
        def one_run():
            self.run_floor()
            self.run_linux()
            self.run_phases()
            if wine:
                for label in self.win_patchers:
                    self.run_wine(wine, label)
            if not self.args.no_peers:
                for tool, (delete, add) in PEERS.items():
                    self.run_peer(tool, delete, add)

        self.loads = interleaved_runs("game-scale", self.args.runs, self.work / "game-copy",
                                      one_run)

    # ---- the report ----

    def report(self):
        info = self.info
        median = self.medians()
        floor, linux = median["floor"], median.get("linux")
        out = [f"### Game-scale workload",
               "",
               self.loads.line(),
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
