#!/usr/bin/env python3
"""The install benchmark: our patchers against zip, 7-Zip and the floor.

Started by bench/run.sh, which builds what it needs first. Generates (once
per seed and scale) a game folder and a patch at the real patch's scale, then
measures on the same data, several times each:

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
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DONE_TEXT = "Установка патча успешно завершена!"
MIB = 1024 * 1024


def log(message):
    print(f"bench: {message}", file=sys.stderr, flush=True)


def read_info(path):
    info = {}
    for line in path.read_text().splitlines():
        key, _, value = line.partition(" ")
        info[key] = value
    return info


def archive_paths(game):
    return sorted(p.relative_to(game) for p in (game / "data").glob("*.zip"))


def fresh_copy(source, target):
    if target.exists():
        shutil.rmtree(target)
    shutil.copytree(source, target)


def timed(command, cwd=None, stdin=subprocess.DEVNULL, env=None, affinity=None):
    """Runs a command; returns (seconds, peak RSS in bytes, stdout, stderr)."""
    if affinity:
        command = ["taskset", "-c", affinity] + command
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        process = subprocess.Popen(command, cwd=cwd, stdin=stdin, stdout=out, stderr=err, env=env)
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read().decode(errors="replace"), err.read().decode(errors="replace")
    if process.returncode != 0:
        raise RuntimeError(f"{command[0]} failed ({process.returncode}): {stderr.strip()[-500:]}")
    return seconds, usage.ru_maxrss * 1024, stdout, stderr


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
        self.phases = {}  # phase -> [seconds]
        self.notes = []
        self.load_before = f"{os.getloadavg()[0]:.1f}"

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
        if f"status: {DONE_TEXT}" not in stdout:
            raise RuntimeError("the Linux patcher did not report success:\n" + stdout)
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

    def run_zip(self):
        self.run_peer("zip", lambda a: ["zip", "-q", "-d", a, "-@"],
                      lambda a: ["zip", "-q", "-9", a, "-@"])

    def run_7z(self):
        # 7z reads a list file, not standard input: hand it /dev/stdin.
        self.run_peer("7z", lambda a: ["7z", "d", "-tzip", "-bd", "-bso0", a, "@/dev/stdin"],
                      lambda a: ["7z", "u", "-tzip", "-mx=9", "-bd", "-bso0", a, "@/dev/stdin"])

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

    def start_wine(self):
        self.wine_env = dict(os.environ)
        prefix = self.work / "wineprefix"
        self.wine_env.update(WINEPREFIX=str(prefix), WINEDEBUG="-all",
                             WINEDLLOVERRIDES="mscoree,mshtml=", WINEARCH="win64")
        display = ":" + str(90 + os.getpid() % 100)
        self.xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten",
                                      "tcp"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.wine_env["DISPLAY"] = display
        if not (prefix / "system.reg").exists():
            log("creating a Wine prefix (once)")
            subprocess.run(["wineboot", "-i"], env=self.wine_env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A persistent server, so that each run does not pay for starting one.
        subprocess.run(["wineserver", "-p"], env=self.wine_env)  # fails when one is running
        self.driver = self.win_build / "e2e_driver.exe"

    def stop_wine(self):
        subprocess.run(["wineserver", "-k"], env=self.wine_env)
        self.xvfb.terminate()
        self.xvfb.wait()

    def run_wine(self):
        target = self.work / "wine"
        fresh_copy(self.game, target)
        command = ["wine", str(self.driver), "Z:" + str(self.win_patcher).replace("/", "\\"),
                   "Z:" + str(target).replace("/", "\\"), "dialog", "wait-text", "1005",
                   DONE_TEXT, "press", "exit"]
        process = subprocess.Popen(command, env=self.wine_env, stdout=subprocess.PIPE,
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
        if done is None or seen_dialog is None or "exit: 0" not in lines:
            raise RuntimeError("patcher.exe under Wine did not finish:\n" + "\n".join(lines))
        # From the dialog's appearance (the worker starts there) to the done
        # text; Wine's process start-up is kept apart.
        self.record("wine", done - seen_dialog)
        self.record("wine, with process start", done - started)

    # ---- the report ----

    def report(self):
        info = self.info
        container = int(info["container_bytes"])
        floor = statistics.median(self.times["floor"])
        peers = {t: statistics.median(self.times[t]) for t in ("zip", "7z") if t in self.times}
        best_peer = min(peers.values()) if peers else None

        out = []
        out.append(f"Load average before / after: {self.load_before} / {os.getloadavg()[0]:.1f}.")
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
        text = "\n".join(out) + "\n"
        print(text)
        (self.data / "results.md").write_text(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--linux-build", default=str(ROOT / "build" / "linux"))
    parser.add_argument("--win64-build", default=str(ROOT / "build" / "win64"))
    parser.add_argument("--data-dir", default=str(ROOT / "build" / "bench"))
    parser.add_argument("--no-wine", action="store_true", help="skip patcher.exe under Wine")
    parser.add_argument("--no-peers", action="store_true", help="skip zip and 7-Zip")
    parser.add_argument("--two-cores", action="store_true",
                        help="also run the Linux patcher and the floor on cores 0 and 1")
    parser.add_argument("--experiments", action="store_true",
                        help="also break down installs without fsync and with 1 MiB stdio "
                             "buffers, and time the new entries' deflate alone")
    args = parser.parse_args()

    bench = Bench(args)
    bench.prepare()
    bench.check_floor_decode()
    wine = bench.win_patcher is not None and shutil.which("wine") and shutil.which("Xvfb")
    if not args.no_wine and not wine:
        bench.notes.append("\npatcher.exe under Wine was not measured (no win64 build or no Wine).")
    if wine:
        bench.start_wine()
    try:
        for run in range(args.runs):
            log(f"run {run + 1} of {args.runs}")
            bench.run_floor()
            bench.run_linux()
            bench.run_phases()
            if args.two_cores:
                bench.run_floor("floor, cores 0-1", affinity="0,1")
                bench.run_linux("linux, cores 0-1", affinity="0,1")
            if not args.no_peers:
                bench.run_zip()
                bench.run_7z()
            if wine:
                bench.run_wine()
            if args.experiments:
                bench.run_phases(["--no-sync"], "no fsync: ")
                bench.run_phases(["--stream-buffer", str(1 << 20)], "1 MiB stdio buffers: ")
        if args.experiments:
            _, _, stdout, _ = timed([str(bench.linux_build / "bench" / "bench_phases"),
                                     str(bench.payload), "--entries"])
            bench.notes.append("\n```\n" + stdout.strip() + "\n```")
    finally:
        if wine:
            bench.stop_wine()
    bench.report()


if __name__ == "__main__":
    main()
