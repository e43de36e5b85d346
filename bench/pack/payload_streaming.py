#!/usr/bin/env python3
"""Times `patchpack wrap` and `patchpack inspect` on a large payload, a build
before and after a change side by side.

  payload_streaming.py DIR --after PATCHPACK [--before PATCHPACK] [--runs N]
                  [--stubs BUILD]

DIR gets the payload (made once, by the after build's `patchpack build
--level 0` from a manifest of a 120 MB incompressible file and 70 MB of
text: about 140 MB of payload, 190 MB of container) and the programs.
BUILD is the build folder whose patcher, win32/patcher.exe and
win64/patcher.exe are the stubs (default: the folder of the after build,
as laid out by scripts/build.sh). Each run's wall time and peak memory
come from /usr/bin/time -v; runs alternate (after, before, after, ...).
The programs both builds write are compared byte for byte, and the
records `inspect` lists, line for line.
"""

import argparse
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import summary, timed  # noqa: E402

RANDOM_MB = 120
TEXT_MB = 70


def make_payload(patchpack, folder):
    payload = os.path.join(folder, "large.payload")
    if os.path.exists(payload):
        return payload
    rng = random.Random(20)
    with open(os.path.join(folder, "video.bik"), "wb") as f:
        f.write(rng.randbytes(RANDOM_MB << 20))
    words = "swamp fen glimmer tower gate spell potion knight river castle".split()
    with open(os.path.join(folder, "dialog.txt"), "w") as f:
        written = 0
        while written < TEXT_MB << 20:
            line = " ".join(rng.choice(words) for _ in range(9)) + "\n"
            f.write(line)
            written += len(line)
    manifest = os.path.join(folder, "manifest.txt")
    with open(manifest, "w") as f:
        f.write("version 12\nfile data/video.bik <- video.bik\nfile dialog.txt <- dialog.txt\n")
    subprocess.run([patchpack, "build", manifest, "-o", payload, "--level", "0"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return payload


def records(patchpack, path):
    """The record lines of `inspect` (the ones both builds print)."""
    out = subprocess.run([patchpack, "inspect", path], capture_output=True, check=True).stdout
    kept = ("version ", "file ", "archive ", "  add ", "  drop ", "remove ")
    return [line for line in out.decode().splitlines() if line.startswith(kept)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir")
    parser.add_argument("--after", required=True)
    parser.add_argument("--before")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--stubs")
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    log = sys.stdout
    log.write(f"machine: {os.cpu_count()} processors, {open('/proc/loadavg').read().strip()}\n")
    payload = make_payload(args.after, args.dir)
    stubs = args.stubs or os.path.dirname(os.path.abspath(args.after))
    stub = {"linux": os.path.join(stubs, "patcher"),
            "win32": os.path.join(stubs, "..", "win32", "patcher.exe"),
            "win64": os.path.join(stubs, "..", "win64", "patcher.exe")}
    log.write(f"payload {os.path.getsize(payload)} bytes\n")

    builds = {"after": args.after}
    if args.before:
        builds["before"] = args.before
    tasks = []
    for target in ("linux", "win32", "win64"):
        for name in builds:
            os.makedirs(os.path.join(args.dir, name), exist_ok=True)
        out = {name: os.path.join(args.dir, name, "patcher" + ("" if target == "linux" else
                                                                ".exe"))
               for name in builds}
        tasks.append((f"wrap {target}", {
            name: [patchpack, "wrap", payload, "--target", target, "--stub", stub[target],
                   "-o", out[name] + "-" + target] for name, patchpack in builds.items()}))
    tasks.append(("inspect payload", {name: [patchpack, "inspect", payload]
                                      for name, patchpack in builds.items()}))
    program = os.path.join(args.dir, "after", "patcher.exe-win32")
    tasks.append(("inspect win32 program", {name: [patchpack, "inspect", program]
                                            for name, patchpack in builds.items()}))

    results = {}
    for task, commands in tasks:
        for run in range(args.runs):
            for name, command in commands.items():
                results.setdefault((task, name), []).append(timed(command, log))
        if task.startswith("wrap") and args.before:
            made = [open(command[-1], "rb").read() for command in commands.values()]
            log.write(f"{task}: the programs are {'the same' if made[0] == made[1] else 'DIFFERENT'}"
                      " bytes\n")
    if args.before:
        same = all(records(args.after, path) == records(args.before, path)
                   for path in (payload, program))
        log.write(f"inspect: the records are {'the same' if same else 'DIFFERENT'}\n")
    log.write("\n")
    for (task, name), runs in results.items():
        log.write(summary(f"{task}, {name}", runs) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
