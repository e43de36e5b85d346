"""The delta workload: our binary deltas against general-purpose delta tools
on real pairs (releases of npm packages: Windows programs and DLLs, x64 and
x86, a large JavaScript file, a WebAssembly binary) and on synthetic edits of
a 100 MiB incompressible file; the time and peak memory of making a delta;
the time and peak memory of installing one against the floor.

Sizes, per pair:

  whole     the new file alone, as `patchpack build` puts it in a payload
            (payload with it minus payload without it)
  bsdiff, xdelta3 -9 -S djw, zstd --patch-from --ultra -22 --long=31
            the size of each tool's delta file
  ours      the payload's growth for the changed file: `patchpack diff` of
            trees holding the old and the new file, minus the diff of trees
            where the file is unchanged, once diff writes delta records;
            until then the driver bench_make_delta (MakeDelta alone, its
            stream checked by applying it) with the stream put through
            `patchpack build` as a file, plus the delta record's 64 fixed
            bytes. The table says which made each figure.

Every synthetic file, and the game copies of the install measurements, live
under the data folder and are removed at the end.
"""

import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

from bench_tools import DONE_TEXT, MIB, flush_files, fresh_copy, load, log, timed

sys.path.insert(0, str(Path(__file__).resolve().parent / "delta"))
import anchors  # noqa: E402
import container  # noqa: E402
import npm_pairs  # noqa: E402
import synthetic  # noqa: E402

SYNTHETIC_BYTES = 100 * MIB
BIG_BYTES = 1536 * MIB
# The delta record's fields between the size mark and the stream, which a
# stream sent as a whole file lacks (delta_record.h: sizes, digests, CRC,
# stream size; the mark takes the place of the file's size).
DELTA_RECORD_EXTRA = 8 + 20 + 8 + 20 + 4 + 4 + 1
PEAK_LIMIT = 2048 * MIB
BUILD_TARGETS = {"100 MiB": 10.0, "1.5 GiB": 60.0}
APPLY_RATIO = 1.3
GAME_PATH = "data\\big.bin"


def mib(n):
    return f"{n / MIB:.1f}"


def kib(n):
    return f"{n / 1024:,.1f}"


def size_target(kind, smallest):
    """The most `ours` may be for a pair: 0.9 of the smallest anchor for
    programs and DLLs, 1.02 of it plus 1 KiB for the rest."""
    return 0.9 * smallest if kind == "exe" else 1.02 * smallest + 1024


class DeltaBench:
    def __init__(self, args, wine_builds):
        self.args = args
        self.linux_build = Path(args.linux_build).resolve()
        self.patchpack = self.linux_build / "patchpack"
        self.driver = self.linux_build / "bench" / "bench_make_delta"
        self.wine_builds = wine_builds  # label -> (wrap target, build folder)
        data = Path(args.data_dir).resolve()
        self.cache = data / "delta-cache"  # npm downloads and anchor sizes; kept
        self.work = data / "delta-work"  # removed at the end
        self.json_path = data / "delta-results.json"
        self.sizes = []  # rows of the size table
        self.builds = []  # rows of the build-time table
        self.applies = []  # rows of the install table
        self.notes = []
        self.loads = []

    # ---- setup ----

    def prepare(self):
        missing = [tool for tool in ("npm", "bsdiff", "xdelta3", "zstd") if not shutil.which(tool)]
        if missing:
            raise RuntimeError(f"missing tools: {', '.join(missing)} (scripts/setup-deps.sh "
                               "installs them)")
        for program in (self.patchpack, self.driver):
            if not program.exists():
                raise RuntimeError(f"{program} is missing: build the linux preset first")
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)
        self.cache.mkdir(parents=True, exist_ok=True)
        self.anchor_cache = anchors.AnchorCache(self.cache / "anchor-sizes.json")
        self.patchpack_digest = anchors.digest(self.patchpack)[:12]
        log("fetching the npm pairs (once, into the cache)")
        self.pairs = npm_pairs.fetch(self.cache)
        self.empty_payload = self.build_payload([])
        self.diff_reason = self.probe_diff()
        self.build_reason = self.probe_build()
        if self.diff_reason:
            fallback = "a manifest's delta line" if self.build_reason is None else "the driver"
            self.notes.append(f"`patchpack diff` does not write delta records yet "
                              f"({self.diff_reason}): ours comes from {fallback}.")
        if self.build_reason:
            self.notes.append(f"`patchpack build` takes no delta line yet ({self.build_reason}).")

    # ---- payloads ----

    def manifest(self, files):
        """A manifest of `files`, [(path in the game, source)] or [(path,
        source, old source)] for a delta record from the old source."""
        manifest = self.work / "manifest.txt"
        lines = ["version 12"] + [f'file "{f[0]}" <- "{f[1]}"' +
                                  (f' delta "{f[2]}"' if len(f) > 2 else "") for f in files]
        manifest.write_text("\n".join(lines) + "\n")
        return manifest

    def build_payload(self, files, out=None):
        """The size of the payload `patchpack build` writes for `files` (as
        for manifest())."""
        manifest = self.manifest(files)
        out = out or self.work / "built.bin"
        # The empty manifest draws a warning (a patch that changes nothing);
        # stderr is shown only when the build fails.
        done = subprocess.run([str(self.patchpack), "build", str(manifest), "-o", str(out)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"patchpack build failed: {done.stderr.strip()[-800:]}")
        return out.stat().st_size

    def trees(self, name, old, new, markers=False):
        """Trees OLD, NEW (the file changed) and SAME (the file unchanged)
        under work/NAME, the file at data/FILE, hard links to the inputs."""
        root = self.work / name
        shutil.rmtree(root, ignore_errors=True)
        made = {}
        for tree, source in (("old", old), ("new", new), ("same", old)):
            folder = root / tree
            (folder / "data").mkdir(parents=True)
            os.link(source, folder / "data" / "big.bin")
            if markers:
                (folder / "gf.exe").write_bytes(b"MZ" + bytes(510))
                (folder / "data" / "game.ini").write_bytes(b"[game]\r\n")
                (folder / "curver.txt").write_bytes(b"11\r\n")
            made[tree] = folder
        return made

    def diff(self, old_tree, new_tree, out):
        return timed([str(self.patchpack), "diff", str(old_tree), str(new_tree), "--version", "12",
                      "-o", str(out)])

    def probe_files(self):
        """A 256 KiB file and a copy of it with one byte changed."""
        old, new = self.work / "probe-old.bin", self.work / "probe-new.bin"
        if not new.exists():
            synthetic.write_random(old, 256 * 1024, 7)
            synthetic.apply_edits(old, new, [(1000, 1, b"\x01")])
        return old, new

    def probe_build(self):
        """None when `patchpack build` writes the delta record a manifest's
        delta line asks for, else what it does instead."""
        old, new = self.probe_files()
        out = self.work / "probe-build.bin"
        try:
            self.build_payload([(GAME_PATH, new, old)], out)
            records, _ = container.whole_file_records(out)
        except (RuntimeError, ValueError) as failure:
            # The first line: the manifest line's error.
            return str(failure).strip().splitlines()[0][:300]
        kind = records.get(GAME_PATH, ("none",))[0]
        return None if kind == "delta" else f"the delta line made a '{kind}' record"

    def probe_diff(self):
        """None when `patchpack diff` writes a delta record for a changed
        file, else what it does instead."""
        old, new = self.probe_files()
        trees = self.trees("probe", old, new)
        out = self.work / "probe.bin"
        try:
            self.diff(trees["old"], trees["new"], out)
            records, _ = container.whole_file_records(out)
        except (RuntimeError, subprocess.CalledProcessError, ValueError) as failure:
            return f"diff failed on the probe: {failure}"
        kind = records.get(GAME_PATH, ("none",))[0]
        return None if kind == "delta" else f"a changed 256 KiB file went out as '{kind}'"

    # ---- ours ----

    def ours_by_diff(self, name, old, new, with_growth=True):
        """diff's figure; without `with_growth` only the diff of the change
        runs (the build-time rows)."""
        trees = self.trees(name, old, new)
        changed, same = self.work / f"{name}-changed.bin", self.work / f"{name}-same.bin"
        seconds, peak, _, _ = self.diff(trees["old"], trees["new"], changed)
        growth = None
        if with_growth:
            self.diff(trees["old"], trees["same"], same)
            growth = changed.stat().st_size - same.stat().st_size
        kind = container.whole_file_records(changed)[0].get(GAME_PATH, ("none",))[0]
        shutil.rmtree(self.work / name)
        return {"bytes": growth, "by": "diff" if kind == "delta" else f"diff ({kind})",
                "seconds": seconds, "peak": peak, "payload": changed}

    def ours_by_driver(self, name, old, new, check=True):
        """The driver's figure; `check` applies the stream and compares (the
        build-time rows leave that out of the time)."""
        stream = self.work / f"{name}.delta"
        seconds, peak, stdout, _ = timed([str(self.driver), str(old), str(new), str(stream)] +
                                         (["--check"] if check else []))
        fields = dict(line.split(" ", 1) for line in stdout.splitlines() if " " in line)
        growth = self.build_payload([(GAME_PATH, stream)]) - self.empty_payload
        return {"bytes": growth + DELTA_RECORD_EXTRA, "by": "driver", "seconds": seconds,
                "peak": peak, "stream": stream, "stream_bytes": int(fields["stream"]),
                "encode_seconds": float(fields["encode_seconds"])}

    def ours_by_build(self, name, old, new):
        out = self.work / f"{name}-built.bin"
        manifest = self.manifest([(GAME_PATH, new, old)])
        seconds, peak, _, _ = timed([str(self.patchpack), "build", str(manifest), "-o", str(out)])
        kind = container.whole_file_records(out)[0].get(GAME_PATH, ("none",))[0]
        return {"bytes": out.stat().st_size - self.empty_payload,
                "by": "build" if kind == "delta" else f"build ({kind})", "seconds": seconds,
                "peak": peak, "payload": out}

    def ours(self, name, old, new):
        if self.diff_reason is None:
            return self.ours_by_diff(name, old, new)
        if self.build_reason is None:
            return self.ours_by_build(name, old, new)
        return self.ours_by_driver(name, old, new)

    # ---- sizes ----

    def measure_pair(self, label, kind, old, new, source):
        log(f"sizes: {label}")
        keys = (anchors.digest(old), anchors.digest(new))
        row = {"pair": label, "kind": kind, "source": source, "old_bytes": old.stat().st_size,
               "new_bytes": new.stat().st_size}
        whole_key = f"whole-{self.patchpack_digest} {keys[0]} {keys[1]}"
        whole = self.anchor_cache.get(whole_key)
        if not whole:
            whole = {"bytes": self.build_payload([(GAME_PATH, new)]) - self.empty_payload}
            self.anchor_cache.put(whole_key, whole)
        row["whole"] = whole["bytes"]
        for tool in anchors.ANCHORS:
            row[tool] = anchors.measure(self.anchor_cache, timed, tool, old, new, self.work,
                                        keys)["bytes"]
        name = f"pair{len(self.sizes)}"
        ours = self.ours(name, old, new)
        row.update(ours=ours["bytes"], by=ours["by"], ours_seconds=ours["seconds"],
                   ours_peak=ours["peak"])
        smallest = min(row[tool] for tool in anchors.ANCHORS)
        row["smallest_anchor"] = smallest
        row["target"] = size_target(kind, smallest)
        row["pass"] = row["ours"] <= row["target"]
        self.sizes.append(row)
        for leftover in self.work.glob(f"{name}*"):
            leftover.unlink()
        return ours

    # ---- build time ----

    def measure_build(self, case, old, new):
        """Time and peak of making the delta for a large pair, by the driver
        and, once it writes delta records, by the whole `patchpack diff`."""
        runs = min(self.args.runs, 3)
        tools = [("driver (MakeDelta)", lambda: self.ours_by_driver("build", old, new, False))]
        if self.build_reason is None:
            tools.append(("patchpack build (delta line)",
                          lambda: self.ours_by_build("build", old, new)))
        if self.diff_reason is None:
            tools.append(("patchpack diff", lambda: self.ours_by_diff("build", old, new, False)))
        for tool, make in tools:
            log(f"build time: {case}, {tool}")
            results = [make() for _ in range(runs)]
            seconds = [r["seconds"] for r in results]
            peak = max(r["peak"] for r in results)
            target = BUILD_TARGETS[case.split(",")[0]]
            median = statistics.median(seconds)
            self.builds.append({"case": case, "tool": tool, "best": min(seconds), "median": median,
                                "peak": peak, "target_seconds": target,
                                "pass": median <= target and peak <= PEAK_LIMIT})
            for leftover in self.work.glob("build*"):
                if leftover.is_file():
                    leftover.unlink()

    # ---- install ----

    def apply_payload(self, case, old, new):
        """The payload the install measurements run: diff's, when diff
        writes delta records, else one made here around the driver's stream.
        Returns (payload, container bytes, who made it)."""
        out = self.work / "apply-payload.bin"
        if self.diff_reason is None:
            trees = self.trees("apply-trees", old, new, markers=True)
            self.diff(trees["old"], trees["new"], out)
            _, container_bytes = container.whole_file_records(out)
            shutil.rmtree(self.work / "apply-trees")
            return out, container_bytes, "patchpack diff"
        if self.build_reason is None:
            self.build_payload([(GAME_PATH, new, old)], out)
            return out, container.whole_file_records(out)[1], "patchpack build (delta line)"
        stream = self.work / "apply.delta"
        timed([str(self.driver), str(old), str(new), str(stream)])
        container_bytes = container.delta_payload(GAME_PATH, old, new, stream, 12, out)
        stream.unlink()
        return out, container_bytes, "driver stream in a payload made by the bench (liblzma)"

    def game_folder(self, old):
        game = self.work / "apply-game"
        shutil.rmtree(game, ignore_errors=True)
        (game / "data").mkdir(parents=True)
        (game / "gf.exe").write_bytes(b"MZ" + bytes(510))
        (game / "data" / "game.ini").write_bytes(b"[game]\r\n")
        (game / "curver.txt").write_bytes(b"11\r\n")
        os.link(old, game / "data" / "big.bin")
        return game

    def copy_game(self, game):
        target = self.work / "apply-copy"
        fresh_copy(game, target)
        flush_files(target)
        return target

    def wrap(self, payload, target, stub, out):
        """`patchpack wrap`; None, with its complaint, when it refuses the
        payload (a wrap that does not know delta records checks them as
        whole files and finds the container cut short)."""
        done = subprocess.run([str(self.patchpack), "wrap", str(payload), "--target", target,
                               "-o", str(out), "--stub", str(stub)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            return None, done.stderr.strip().splitlines()[0][:300]
        return out, None

    @staticmethod
    def append_payload(payload, stub, out):
        """The Linux patcher with the payload behind it and the trailer
        (payload length, GFPATCH1), as docs/payload-format.md lays it out:
        what wrap writes, without its checks."""
        data = Path(payload).read_bytes()
        with open(out, "wb") as f:
            f.write(Path(stub).read_bytes())
            f.write(data)
            f.write(len(data).to_bytes(8, "little") + b"GFPATCH1")
        os.chmod(out, 0o755)
        return out

    def linux_install(self, patcher, game, new_digest):
        """(seconds, peak) of one install; raises when it fails or leaves
        other bytes than the new file's."""
        target = self.copy_game(game)
        seconds, peak, stdout, _ = timed([str(patcher)], cwd=target)
        if f"status: {DONE_TEXT}" not in stdout:
            raise RuntimeError("the Linux patcher did not report success:\n" + stdout[-800:])
        if anchors.digest(target / "data" / "big.bin") != new_digest:
            raise RuntimeError("the Linux patcher's data/big.bin is not the new file")
        return seconds, peak

    def try_install(self, patcher, game, new_digest):
        """None when the Linux patcher installs the payload and leaves the
        new file; else what it said (its status line, or its last words)."""
        target = self.copy_game(game)
        done = subprocess.run([str(patcher)], cwd=target, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=600)
        if done.returncode == 0 and f"status: {DONE_TEXT}" in done.stdout:
            if anchors.digest(target / "data" / "big.bin") == new_digest:
                return None
            return "it reported success, but data/big.bin is not the new file"
        said = [line for line in (done.stdout + done.stderr).splitlines() if line.strip()]
        # The last lines: the failure's box text and the status before it.
        return f"exit status {done.returncode}: " + " / ".join(said[-2:])[:400]

    def measure_apply(self, case, old, new, wine):
        log(f"install: {case}")
        payload, container_bytes, made_by = self.apply_payload(case, old, new)
        game = self.game_folder(old)
        new_digest = anchors.digest(new)
        row = {"case": case, "payload_bytes": payload.stat().st_size,
               "container_bytes": container_bytes, "made_by": made_by, "times": {}, "peaks": {}}
        self.applies.append(row)
        stub = self.linux_build / "patcher"
        linux, refused = self.wrap(payload, "linux", stub, self.work / "patcher")
        if refused:
            self.notes.append(f"{case}: `patchpack wrap` refuses the payload ({refused}); the "
                              "Linux patcher was given it with the trailer appended here, and "
                              "the Windows programs were not tried.")
            linux = self.append_payload(payload, stub, self.work / "patcher")
        problem = self.try_install(linux, game, new_digest)
        if problem:
            row["unavailable"] = ("not yet available: the Linux patcher does not install the "
                                  f"delta record ({problem})")
            log(row["unavailable"])
            return
        windows = {}
        if wine and not refused:
            for label, (target, build) in self.wine_builds.items():
                exe, problem = self.wrap(payload, target, build / "patcher.exe",
                                         self.work / f"patcher-{label}.exe")
                if exe:
                    windows[label] = exe
                else:
                    self.notes.append(f"{case}: patcher.exe ({label}) not measured: {problem}")
        for run in range(self.args.runs):
            log(f"install {case}: run {run + 1} of {self.args.runs} (load {load()})")
            self.loads.append(load())
            target = self.copy_game(game)
            seconds, peak, _, _ = timed(["dd", "if=data/big.bin", "of=data/big.bin.new", "bs=1M",
                                         "conv=fsync", "status=none"], cwd=target)
            self.record(row, "floor", seconds, peak)
            # The same, then the new file renamed over the old one: what
            # replacing a file costs beyond writing it (the old file's blocks
            # are freed, which a file system mounted with discard makes slow).
            target = self.copy_game(game)
            seconds, peak, _, _ = timed(["sh", "-c", "dd if=data/big.bin of=data/big.bin.new bs=1M "
                                         "conv=fsync status=none && mv -f data/big.bin.new "
                                         "data/big.bin"], cwd=target)
            self.record(row, "floor, replacing", seconds, peak)
            self.record(row, "linux", *self.linux_install(linux, game, new_digest))
            for label, exe in windows.items():
                target = self.copy_game(game)
                seconds, _, peak, problem = wine.run(label, exe, target)
                if problem:
                    self.notes.append(problem)
                if anchors.digest(target / "data" / "big.bin") != new_digest:
                    raise RuntimeError(f"patcher.exe ({label}) left other bytes than the new file")
                self.record(row, f"wine {label}", seconds, peak)
        shutil.rmtree(self.work / "apply-copy", ignore_errors=True)

    @staticmethod
    def record(row, tool, seconds, peak):
        row["times"].setdefault(tool, []).append(seconds)
        if peak is not None:
            row["peaks"].setdefault(tool, []).append(peak)

    # ---- the run ----

    def run(self, wine):
        self.load_before = load()
        try:
            apply_only = self.args.delta_apply_only
            for label, kind, old, new, source in [] if apply_only else self.pairs:
                self.measure_pair(label, kind, old, new, source)
            # The x86 DLL's delta is LZMA data on the base: its dictionary
            # is the largest buffer any install of a delta holds.
            for label, _, old, new, _ in self.pairs:
                if label.startswith("swc.win32-ia32"):
                    self.measure_apply("swc DLL x86, LZMA on the base", old, new, wine)
            if self.args.delta_real_only:
                return
            folder = self.work / "synthetic"
            log("writing the 100 MiB synthetic files")
            base, edited = synthetic.make(folder, SYNTHETIC_BYTES, self.args.seed)
            for label, new in [] if apply_only else edited:
                self.measure_pair(f"100 MiB random, {label}", "data", Path(base), Path(new),
                                  f"synthetic, seed {self.args.seed}")
            rewritten = Path(edited[-1][1])
            if not apply_only:
                self.measure_build("100 MiB, 1 % rewritten", Path(base), rewritten)
            self.measure_apply("100 MiB, 1 % rewritten", Path(base), rewritten, wine)
            shutil.rmtree(folder)
            if self.args.delta_big:
                log("writing the 1.5 GiB synthetic files")
                base, edited = synthetic.make(folder, BIG_BYTES, self.args.seed, big=True)
                if not apply_only:
                    self.measure_build("1.5 GiB, a few changes", Path(base), Path(edited[0][1]))
                self.measure_apply("1.5 GiB, a few changes", Path(base), Path(edited[0][1]), wine)
                shutil.rmtree(folder)
            else:
                self.notes.append("The 1.5 GiB build and install were not run (--delta-big).")
        finally:
            shutil.rmtree(self.work, ignore_errors=True)
            self.load_after = load()

    # ---- the report ----

    def report(self):
        out = ["### Delta workload", "",
               f"Load average (1/5/15 min) before: {self.load_before}; after: {self.load_after}. "
               f"{os.cpu_count()} cores. Sizes in KiB (1024 bytes). Ours by `diff` is the payload "
               "growth of `patchpack diff`, by `build` that of a manifest's delta line, by "
               "`driver` MakeDelta's stream through `patchpack build` as a file plus the "
               f"record's {DELTA_RECORD_EXTRA} fixed bytes.", "",
               "| pair | old MiB | new MiB | whole | bsdiff | xdelta3 | zstd | ours | ours / "
               "smallest anchor | target | result | ours by |",
               "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|"]
        for r in self.sizes:
            ratio = r["ours"] / r["smallest_anchor"]
            target = "≤ 0.9×" if r["kind"] == "exe" else "≤ 1.02× + 1 KiB"
            out.append(f"| {r['pair']} | {mib(r['old_bytes'])} | {mib(r['new_bytes'])} | "
                       f"{kib(r['whole'])} | {kib(r['bsdiff'])} | {kib(r['xdelta3'])} | "
                       f"{kib(r['zstd'])} | {kib(r['ours'])} | {ratio:.3f} | {target} | "
                       f"{'pass' if r['pass'] else 'FAIL'} | {r['by']} |")
        out.append("")
        out.append("Sources:")
        out += [f"- {r['pair']}: {r['source']}" for r in self.sizes]
        if self.builds:
            out += ["", "Making the delta (wall time, peak resident memory of the process):", "",
                    "| case | tool | best s | median s | peak MiB | target | result |",
                    "|---|---|---:|---:|---:|---|---|"]
            for b in self.builds:
                out.append(f"| {b['case']} | {b['tool']} | {b['best']:.2f} | {b['median']:.2f} | "
                           f"{mib(b['peak'])} | ≤ {b['target_seconds']:.0f} s, ≤ "
                           f"{PEAK_LIMIT // MIB} MiB | {'pass' if b['pass'] else 'FAIL'} |")
        for a in self.applies:
            out += ["", f"Installing: {a['case']} (payload {kib(a['payload_bytes'])} KiB, "
                        f"container {kib(a['container_bytes'])} KiB, made by {a['made_by']})", ""]
            if "unavailable" in a:
                out.append(a["unavailable"])
                continue
            floor = statistics.median(a["times"]["floor"])
            limit = a["container_bytes"] + 64 * MIB
            out += ["| tool | best s | median s | / floor | peak MiB | target | result |",
                    "|---|---:|---:|---:|---:|---|---|"]
            for tool, values in a["times"].items():
                median = statistics.median(values)
                peak = max(a["peaks"].get(tool) or [0]) or None
                if tool == "floor":
                    target, verdict = "the floor: dd conv=fsync of the old file", "-"
                elif tool == "floor, replacing":
                    target, verdict = "the floor, then renamed over the old file", "-"
                else:
                    ok = median <= APPLY_RATIO * floor and (peak is None or peak <= limit)
                    target = f"≤ {APPLY_RATIO}× floor, ≤ {mib(limit)} MiB"
                    verdict = "pass" if ok else "FAIL"
                out.append(f"| {tool} | {min(values):.3f} | {median:.3f} | {median / floor:.2f} | "
                           f"{mib(peak) if peak else '-'} | {target} | {verdict} |")
        out.extend(f"\n{note}" for note in self.notes)
        return "\n".join(out) + "\n"

    def write_json(self):
        data = {"cores": os.cpu_count(), "load_before": self.load_before,
                "load_after": self.load_after, "sizes": self.sizes, "builds": self.builds,
                "applies": self.applies, "notes": self.notes}
        self.json_path.write_text(json.dumps(data, indent=1, default=str))
        log(f"delta results written to {self.json_path}")
