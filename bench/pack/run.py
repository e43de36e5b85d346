#!/usr/bin/env python3
"""Times `patchpack diff` on the benchmark's trees, a build before and after a
change side by side, and xz on the same container bytes.

  run.py DIR --after PATCHPACK [--before PATCHPACK] [--runs N] [--scenario S]...

DIR holds the trees of make_tree.py (scenarios tree and one) and of
make_text_trees.py (text). Each run's wall time and peak memory come from
/usr/bin/time -v; the machine's load average is noted before each run. Runs
of the commands alternate (after, before, xz, after, ...), so a change in the
machine's load touches all of them alike. Prints one line per run and a
summary: best and median wall time, peak memory, the load seen, a table of
the medians against xz's with the peaks, the ratio to xz round by round;
at the default level, the ratio and the peak against the encoder's targets.
"""

import argparse
import lzma
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

SCENARIOS = {
    "tree": ("old", "new"),  # the 300 MB tree: a video, archives, small files changed
    "one": ("old", "one"),  # the 120 MB video changed by one byte
    "text": ("text-old", "text-new"),  # 12 MB of real script text (make_text_trees.py)
}
# The encoder's targets at the default level: the whole `diff` against xz
# alone on the same container, and the peak of the whole `diff`.
TARGET_XZ_RATIO = 0.6
TARGET_PEAK_MIB = 400


def timed(command, log):
    """Wall seconds and peak resident kilobytes of one run."""
    load = open("/proc/loadavg").read().split()[0]
    result = subprocess.run(["/usr/bin/time", "-v"] + command, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        raise SystemExit(f"failed: {' '.join(command)}")
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", result.stderr)
    parts = [float(p) for p in wall.group(1).split(":")]
    seconds = sum(p * 60 ** i for i, p in enumerate(reversed(parts)))
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr).group(1))
    log.write(f"{' '.join(command)}\n  wall {seconds:.1f} s, peak {peak / 1024:.0f} MiB, "
              f"load {load}\n")
    log.flush()
    return seconds, peak, float(load)


def container_of(payload, out):
    """The container a payload holds, decoded with liblzma (Python's lzma)."""
    data = open(payload, "rb").read()
    size = int.from_bytes(data[6:10], "little")
    filters = [{"id": lzma.FILTER_LZMA1, "lc": data[1] % 9, "lp": data[1] // 9 % 5,
                "pb": data[1] // 45, "dict_size": 32 << 20}]
    if data[0] == 1:
        filters.insert(0, {"id": lzma.FILTER_X86})
    decoder = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=filters)
    container = decoder.decompress(data[14:-20], max_length=size)
    assert len(container) == size
    with open(out, "wb") as f:
        f.write(container)


def summary(name, runs):
    walls = [r[0] for r in runs]
    peaks = [r[1] for r in runs]
    loads = [r[2] for r in runs]
    return (f"{name:28s} best {min(walls):7.1f} s  median {statistics.median(walls):7.1f} s  "
            f"peak {max(peaks) / 1024:5.0f} MiB  load {min(loads):.1f}-{max(loads):.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir")
    parser.add_argument("--after", required=True)
    parser.add_argument("--before")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--scenario", action="append", choices=sorted(SCENARIOS))
    parser.add_argument("--level", help="--level for the after build")
    args = parser.parse_args()
    log = sys.stdout
    log.write(f"machine: {os.cpu_count()} processors, {open('/proc/loadavg').read().strip()}\n")
    work = tempfile.mkdtemp(prefix="pack-bench-")
    for scenario in args.scenario or ["tree"]:
        old, new = (os.path.join(args.dir, d) for d in SCENARIOS[scenario])
        commands = {}
        after = [args.after, "diff", old, new, "--version", "2", "-o", f"{work}/after.bin"]
        if args.level:
            after += ["--level", args.level]
        commands["after"] = after
        if args.before:
            commands["before"] = [args.before, "diff", old, new, "--version", "2", "-o",
                                  f"{work}/before.bin"]
        results = {name: [] for name in commands}
        for run in range(args.runs):
            for name, command in commands.items():
                results[name].append(timed(command, log))
            if run == 0:
                container_of(f"{work}/after.bin", f"{work}/container")
                size = os.path.getsize(f"{work}/container")
                log.write(f"container {size} bytes, payload {os.path.getsize(f'{work}/after.bin')} "
                          "bytes\n")
                # The same encoder settings as the payload's: raw LZMA1, lc3 lp0 pb2,
                # 32 MiB dictionary, preset 9's effort, one thread.
                commands["xz"] = ["xz", "-9", "-T1", "-k", "-c", "--format=raw",
                                  "--lzma1=preset=9,dict=32MiB,lc=3,lp=0,pb=2",
                                  f"{work}/container"]
                results["xz"] = [timed(commands["xz"], log)]
            if args.before and run == 0:
                same = open(f"{work}/after.bin", "rb").read() == open(f"{work}/before.bin", "rb").read()
                log.write(f"payloads of before and after are {'the same bytes' if same else 'different bytes'}"
                          f"; before {os.path.getsize(f'{work}/before.bin')} bytes\n")
        log.write(f"\nscenario {scenario}:\n")
        for name, runs in results.items():
            log.write(summary(name, runs) + "\n")
        median = {name: statistics.median(r[0] for r in runs) for name, runs in results.items()}
        if "before" in results:
            log.write(f"before/after median wall: {median['before'] / median['after']:.2f}x\n")
        log.write(f"\n| {scenario} | median s | / xz | peak MiB |\n|---|---:|---:|---:|\n")
        for name, runs in results.items():
            log.write(f"| {name} | {median[name]:.2f} | {median[name] / median['xz']:.2f} | "
                      f"{max(r[1] for r in runs) / 1024:.0f} |\n")
        # Each round's runs follow one another, so their ratio is the least
        # touched by the machine's drift.
        pairs = sorted(a[0] / x[0] for a, x in zip(results["after"], results["xz"]))
        log.write(f"\nafter / xz, round by round: median {statistics.median(pairs):.2f} "
                  f"({pairs[0]:.2f} to {pairs[-1]:.2f})\n")
        if not args.level:
            peak = max(r[1] for r in results["after"]) / 1024
            log.write(f"after / xz (medians): {median['after'] / median['xz']:.2f} (target at most "
                      f"{TARGET_XZ_RATIO}); peak of after: {peak:.0f} MiB (target at most "
                      f"{TARGET_PEAK_MIB})\n")
        log.write("\n")
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
