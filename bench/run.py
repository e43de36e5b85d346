#!/usr/bin/env python3
"""The install benchmark: our patchers against zip, 7-Zip and the floor.

Started by bench/run.sh, which builds what it needs first. Five workloads,
each on data generated once per seed and size, every tool several times, the
runs interleaved (see bench/game_scale.py, bench/entries_scale.py,
bench/delta_scale.py and bench/folders_scale.py for all but the second):

  game-scale    a few large archives (1 GiB by default) of ~1 MiB assets; the
                patch replaces, adds and drops one entry in each
  many-entries  a game folder and a patch at the real patch's scale: thousands
                of new entries and excluded names in 8 archives
  tiny-entries  200,000 small and 50,000 empty new entries in one archive; our
                three programs only, for time and peak memory per entry
  delta         binary deltas of real releases (npm packages) and of edits of
                a 100 MiB file against bsdiff, xdelta3 and zstd; the time and
                memory of making one and of installing one (not part of
                "all": run it with --workload delta)
  folders       a chain of 2,100 new folders and a failure (the rollback), and
                20,000 new folders of one file each; our three programs only

For the many-entries workload:

  linux      our Linux patcher (patchpack wrap --target linux) in a fresh copy
  wine       our patcher.exe (patchpack wrap --target win64) under Wine in Xvfb,
             driven by tests/e2e's driver until the dialog shows the done text
  zip        Info-ZIP: zip -d of the dropped names, zip -9 of the new entries
  7z         7-Zip: 7z d of the dropped names, 7z u -mx=9 of the new entries
  floor      cp of the old archives to new files, plus decoding the payload's
             LZMA stream with xz
  phases     the engine's phase breakdown (bench_phases), same data

Every copy of the game or the archives is made outside the timing.
"""

import argparse
import os
import shutil
import statistics
import subprocess
from pathlib import Path

from bench_tools import (MIB, PEERS, ROOT, Wine, check_linux_done, fresh_copy, load, log,
                         read_info, timed)
from delta_scale import DeltaBench
from entries_scale import EntriesBench
from folders_scale import FoldersBench
from game_scale import GameBench


def archive_paths(game):
    return sorted(p.relative_to(game) for p in (game / "data").glob("*.zip"))


class Bench:
    def __init__(self, args):
        self.args = args
        self.linux_build = Path(args.linux_build).resolve()
        self.win_build = Path(args.win64_build).resolve()
        name = f"seed-{args.seed}-scale-{args.scale:g}"
        self.data = Path(args.data_dir).resolve() / name
        self.work = Path(args.data_dir).resolve() / "work"
        self.times = {}  # tool -> [seconds]
        self.rss = []
        self.wine_rss = []
        self.loads = []
        self.phases = {}  # phase -> [seconds]
        self.notes = []
        self.load_before = load()

    # ---- data ----

    def prepare(self):
        if not (self.data / "info.txt").exists():
            log(f"generating {self.data}")
            subprocess.run([str(self.linux_build / "bench" / "make_bench_game"), "--out",
                            str(self.data), "--seed", str(self.args.seed), "--scale",
                            str(self.args.scale)], check=True)
        self.info = read_info(self.data / "info.txt")
        self.game = self.data / "game"
        self.payload = self.data / "payload.bin"
        self.archives = archive_paths(self.game)
        payload = self.payload.read_bytes()
        self.stream = self.data / "stream.lzma"
        self.stream.write_bytes(payload[14:len(payload) - 20])
        self.work.mkdir(parents=True, exist_ok=True)

        patchpack = self.linux_build / "patchpack"
        self.linux_patcher = self.data / "patcher"
        subprocess.run([str(patchpack), "wrap", str(self.payload), "--target", "linux", "-o",
                        str(self.linux_patcher), "--stub", str(self.linux_build / "patcher")],
                       check=True, stdout=subprocess.DEVNULL)
        self.win_patcher = None
        if not self.args.no_wine and (self.win_build / "patcher.exe").exists():
            self.win_patcher = self.data / "patcher.exe"
            subprocess.run([str(patchpack), "wrap", str(self.payload), "--target", "win64", "-o",
                            str(self.win_patcher), "--stub", str(self.win_build / "patcher.exe")],
                           check=True, stdout=subprocess.DEVNULL)

    def record(self, tool, seconds):
        self.times.setdefault(tool, []).append(seconds)

    # ---- the tools ----

    def run_linux(self, tool="linux", affinity=None):
        target = self.work / "linux"
        fresh_copy(self.game, target)
        seconds, rss, stdout, _ = timed([str(self.linux_patcher)], cwd=target, affinity=affinity)
        check_linux_done(stdout)
        self.record(tool, seconds)
        if affinity is None:
            self.rss.append(rss)

    def run_phases(self, extra=(), key_prefix=""):
        target = self.work / "phases"
        fresh_copy(self.game, target)
        _, _, stdout, _ = timed([str(self.linux_build / "bench" / "bench_phases"),
                                 str(self.payload), *extra], cwd=target)
        for line in stdout.splitlines():
            seconds, _, phase = line.partition("\t")
            self.phases.setdefault(key_prefix + phase, []).append(float(seconds))

    def copy_archives(self, name):
        target = self.work / name
        if target.exists():
            shutil.rmtree(target)
        for archive in self.archives:
            (target / archive).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(self.game / archive, target / archive)
        return target

    def edits(self):
        """(archive path, drop list, add list, new-entry folder) in container order."""
        order = ["textures", "meshes", "sounds", "scripts", "interface", "levels", "fonts",
                 "shaders"]
        by_stem = {p.stem: p for p in self.archives}
        for k, stem in enumerate(order):
            folder = self.data / "edits" / str(k)
            yield by_stem[stem], folder / "drop.lst", folder / "add.lst", folder / "new"

    def run_peer(self, tool, delete, add):
        target = self.copy_archives(tool)
        total = 0.0
        for archive, drop, add_list, new in self.edits():
            path = str(target / archive)
            if drop.stat().st_size > 0:
                with open(drop, "rb") as names:
                    total += timed(delete(path), stdin=names)[0]
            if add_list.stat().st_size > 0:
                with open(add_list, "rb") as names:
                    total += timed(add(path), cwd=new, stdin=names)[0]
        self.record(tool, total)

    def run_floor(self, tool="floor", affinity=None):
        target = self.work / "floor"
        if target.exists():
            shutil.rmtree(target)
        (target / "data").mkdir(parents=True)
        copies = " && ".join(f"cp '{self.game / a}' '{target / a}'" for a in self.archives)
        # Without an end marker xz decodes every byte, then reports the end of
        # its input; that report is expected.
        decode = (f"{{ xz -d --format=raw --lzma1=lc=3,lp=0,pb=2,dict=32MiB -c '{self.stream}' "
                  f"2>/dev/null >/dev/null; [ $? -le 1 ]; }}")
        seconds = timed(["bash", "-c", f"{copies} && {decode}"], affinity=affinity)[0]
        self.record(tool, seconds)

    def check_floor_decode(self):
        out = subprocess.run(["xz", "-d", "--format=raw", "--lzma1=lc=3,lp=0,pb=2,dict=32MiB",
                              "-c", str(self.stream)], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL).stdout
        # Without an end marker xz goes on past the container's last byte
        # until its input ends, which can yield a byte or two more.
        if not 0 <= len(out) - int(self.info["container_bytes"]) <= 16:
            raise RuntimeError(f"xz decoded {len(out)} bytes, not {self.info['container_bytes']}")

    # ---- Wine ----

    def run_wine(self, wine):
        target = self.work / "wine"
        fresh_copy(self.game, target)
        seconds, with_start, peak, problem = wine.run("x64", self.win_patcher, target)
        if problem:
            self.notes.append(f"\n{problem}")
        # From the dialog's appearance (the worker starts there) to the done
        # text; Wine's process start-up is kept apart.
        self.record("wine", seconds)
        self.record("wine, with process start", with_start)
        self.wine_rss.append(peak)

    # ---- the report ----

    def report(self):
        info = self.info
        container = int(info["container_bytes"])
        floor = statistics.median(self.times["floor"])
        peers = {t: statistics.median(self.times[t]) for t in ("zip", "7z") if t in self.times}
        best_peer = min(peers.values()) if peers else None

        out = []
        out.append("### Many-entries workload")
        out.append("")
        out.append(f"Load average (1/5/15 min) before: {self.load_before}; at each run's start: "
                   f"{'; '.join(self.loads)}; after: {load()}.")
        out.append(f"Data: seed {info['seed']}, scale {info['scale']}: container "
                   f"{container / 1e6:.1f} MB, payload {int(info['payload_bytes']) / 1e6:.2f} MB, "
                   f"{info['whole_files']} whole files, {info['archives']} archives, "
                   f"{info['new_entries']} new entries, {info['excluded_names']} excluded names, "
                   f"{info['removals']} removals; old archives "
                   f"{int(info['old_archive_bytes']) / 1e6:.0f} MB in {info['old_entries']} "
                   f"entries. {os.cpu_count()} cores, {self.args.runs} runs each.")
        out.append("")
        linux = statistics.median(self.times["linux"]) if "linux" in self.times else None
        out.append("| tool | best s | median s | median / floor | median / linux patcher |")
        out.append("|---|---:|---:|---:|---:|")
        for tool, values in self.times.items():
            median = statistics.median(values)
            vs_linux = f"{median / linux:.2f}" if linux else "-"
            out.append(f"| {tool} | {min(values):.3f} | {median:.3f} | {median / floor:.2f} | "
                       f"{vs_linux} |")
        out.append("")
        if best_peer and linux:
            faster = min(peers, key=peers.get)
            out.append(f"The faster peer ({faster}, archive edits only) takes {best_peer / linux:.2f}x "
                       f"the Linux patcher's whole install.")
        if self.rss:
            peak = max(self.rss)
            limit = container + 64 * MIB
            out.append(f"Peak resident memory of the Linux patcher: {peak / MIB:.1f} MiB "
                       f"(container + 64 MiB = {limit / MIB:.1f} MiB).")
        if self.wine_rss and None not in self.wine_rss:
            out.append(f"Peak resident memory of patcher.exe under Wine: "
                       f"{max(self.wine_rss) / MIB:.1f} MiB.")
        if "wine" in self.times and "linux" in self.times:
            out.append(f"patcher.exe under Wine / Linux patcher (medians): "
                       f"{statistics.median(self.times['wine']) / statistics.median(self.times['linux']):.2f}")
        out.append("")
        if self.phases:
            out.append("| phase (bench_phases) | median s |")
            out.append("|---|---:|")
            for phase, values in self.phases.items():
                out.append(f"| {phase} | {statistics.median(values):.3f} |")
        out.extend(self.notes)
        return "\n".join(out) + "\n"


def run_many(args, wine):
    bench = Bench(args)
    bench.prepare()
    bench.check_floor_decode()
    if not wine:
        bench.notes.append("\npatcher.exe under Wine was not measured (no win64 build or no Wine).")
    for run in range(args.runs):
        log(f"many-entries run {run + 1} of {args.runs} (load {load()})")
        bench.loads.append(load())
        bench.run_floor()
        bench.run_linux()
        bench.run_phases()
        if args.two_cores:
            bench.run_floor("floor, cores 0-1", affinity="0,1")
            bench.run_linux("linux, cores 0-1", affinity="0,1")
        if not args.no_peers:
            for tool, (delete, add) in PEERS.items():
                bench.run_peer(tool, delete, add)
        if wine and bench.win_patcher:
            bench.run_wine(wine)
        if args.experiments:
            bench.run_phases(["--no-sync"], "no fsync: ")
            bench.run_phases(["--stream-buffer", str(1 << 20)], "1 MiB stdio buffers: ")
    if args.experiments:
        _, _, stdout, _ = timed([str(bench.linux_build / "bench" / "bench_phases"),
                                 str(bench.payload), "--entries"])
        bench.notes.append("\n```\n" + stdout.strip() + "\n```")
    return bench.report()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--workload",
                        choices=["many", "game", "entries", "folders", "delta", "both", "all"],
                        default="both",
                        help="the many-entries workload, the game-scale one, the tiny-entries "
                             "one, the folders one, the delta one, the first two (both, the "
                             "default) or the first four (all)")
    parser.add_argument("--delta-big", action="store_true",
                        help="also make and install a delta of a 1.5 GiB file (delta; needs "
                             "about 5 GiB of disk in the data folder while it runs)")
    parser.add_argument("--delta-apply-only", action="store_true",
                        help="delta workload: only the install measurements (no sizes, no "
                        "making of deltas but the one the install needs)")
    parser.add_argument("--delta-real-only", action="store_true",
                        help="only the size table of the real pairs (delta)")
    parser.add_argument("--entries-scale", type=float, default=1.0,
                        help="the tiny-entries workload's entry counts times this (default 1)")
    parser.add_argument("--folders-depth", type=int, default=2100,
                        help="the folders workload's chain of nested folders (default 2100)")
    parser.add_argument("--folders-tops", type=int, default=200,
                        help="the folders workload's many case: this many new folders ...")
    parser.add_argument("--folders-per-top", type=int, default=100,
                        help="... of this many new folders each (default 200 x 100)")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="the many-entries workload's scale (1.0: the real patch)")
    parser.add_argument("--game-mib", type=int,
                        default=int(os.environ.get("BENCH_GAME_MIB", "1024")),
                        help="the game-scale archives' size in MiB (default 1024, or "
                             "$BENCH_GAME_MIB; 4096 for the 4 GB run)")
    parser.add_argument("--game-archive-mib", type=int, default=1024,
                        help="at most this many MiB per game-scale archive (default 1024)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--linux-build", default=str(ROOT / "build" / "linux"))
    parser.add_argument("--win64-build", default=str(ROOT / "build" / "win64"))
    parser.add_argument("--win32-build", default=str(ROOT / "build" / "win32"))
    parser.add_argument("--data-dir", default=str(ROOT / "build" / "bench"))
    parser.add_argument("--no-wine", action="store_true", help="skip patcher.exe under Wine")
    parser.add_argument("--no-wine-x86", action="store_true",
                        help="skip the win32 patcher.exe in the game-scale, tiny-entries and "
                             "folders workloads")
    parser.add_argument("--no-peers", action="store_true", help="skip zip and 7-Zip")
    parser.add_argument("--two-cores", action="store_true",
                        help="also run the Linux patcher and the floor on cores 0 and 1 "
                             "(many-entries)")
    parser.add_argument("--experiments", action="store_true",
                        help="also break down installs without fsync and with 1 MiB stdio "
                             "buffers, and time the new entries' deflate alone (many-entries)")
    args = parser.parse_args()

    # patcher.exe builds with their drivers: label -> (wrap target, build folder).
    builds = {}
    if not args.no_wine and shutil.which("wine") and shutil.which("Xvfb"):
        for label, target, folder, wanted in (("x64", "win64", args.win64_build, True),
                                              ("x86", "win32", args.win32_build,
                                               not args.no_wine_x86)):
            folder = Path(folder).resolve()
            if wanted and (folder / "patcher.exe").exists() and (folder / "e2e_driver.exe").exists():
                builds[label] = (target, folder)
    if not args.no_wine and "x64" not in builds:
        log("patcher.exe under Wine is not measured (no win64 build, or no Wine or Xvfb)")
    wine = None
    if builds:
        wine = Wine(Path(args.data_dir).resolve() / "work",
                    {label: folder / "e2e_driver.exe" for label, (_, folder) in builds.items()})
    reports = []
    try:
        if args.workload in ("game", "both", "all"):
            game = GameBench(args, builds)
            game.prepare()
            game.run(wine)
            reports.append(game.report())
        if args.workload in ("entries", "all"):
            entries = EntriesBench(args, builds)
            entries.prepare()
            entries.run(wine)
            reports.append(entries.report())
        if args.workload == "delta":
            delta = DeltaBench(args, builds)
            delta.prepare()
            delta.run(wine)
            reports.append(delta.report())
            delta.write_json()
        if args.workload in ("folders", "all"):
            folders = FoldersBench(args, builds)
            folders.prepare()
            folders.run(wine)
            reports.append(folders.report())
        if args.workload in ("many", "both", "all"):
            if "x64" not in builds and wine:
                wine = None
            reports.append(run_many(args, wine))
    finally:
        if wine:
            wine.stop()
    text = f"{os.cpu_count()} cores.\n\n" + "\n".join(reports)
    print(text)
    results = Path(args.data_dir).resolve() / "results.md"
    results.write_text(text)
    log(f"report written to {results}")


if __name__ == "__main__":
    main()
