"""The delta workload's anchors: general-purpose delta tools on the same
bytes, each one's delta file size (with its time and peak memory), kept in a
cache file by the pair's digests since the tools are deterministic."""

import hashlib
import json
import os
from pathlib import Path

# name -> command making OUT from OLD and NEW.
ANCHORS = {
    "bsdiff": lambda old, new, out: ["bsdiff", old, new, out],
    "xdelta3": lambda old, new, out: ["xdelta3", "-9", "-S", "djw", "-e", "-f", "-s", old, new,
                                      out],
    "zstd": lambda old, new, out: ["zstd", "-q", "-f", "--ultra", "-22", "--long=31",
                                   f"--patch-from={old}", new, "-o", out],
}


def digest(path):
    sha1 = hashlib.sha1()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 24):
            sha1.update(chunk)
    return sha1.hexdigest()


class AnchorCache:
    """{tool old-digest new-digest: {bytes, seconds, peak}} in a JSON file."""

    def __init__(self, path):
        self.path = Path(path)
        self.entries = json.loads(self.path.read_text()) if self.path.exists() else {}

    def get(self, key):
        return self.entries.get(key)

    def put(self, key, value):
        self.entries[key] = value
        partial = self.path.with_suffix(".partial")
        partial.write_text(json.dumps(self.entries, indent=1, sort_keys=True))
        os.replace(partial, self.path)


def measure(cache, timed, tool, old, new, work, keys):
    """{bytes, seconds, peak, cached} of `tool`'s delta from OLD to NEW.
    `keys` are the pair's digests."""
    key = f"{tool} {keys[0]} {keys[1]}"
    known = cache.get(key)
    if known:
        return dict(known, cached=True)
    out = Path(work) / f"anchor.{tool}"
    seconds, peak, _, _ = timed(ANCHORS[tool](str(old), str(new), str(out)))
    value = {"bytes": out.stat().st_size, "seconds": seconds, "peak": peak}
    out.unlink()
    cache.put(key, value)
    return dict(value, cached=False)
