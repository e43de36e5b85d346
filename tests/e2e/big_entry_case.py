"""The end-to-end case of an archive holding a 1.5 GiB stored entry.

patcher.exe adds one small entry to an archive whose other entry is a
1.5 GiB stored movie. It must install (in the x86 program too, where 1.5 GiB
cannot be held in the address space at all) with flat memory: the Windows
process's peak resident set, read from /proc (VmHWM of the Wine process that
runs patcher.exe, sampled while it runs; the figure only grows), Wine's own
libraries and heaps included (about 25 MiB), must stay within the decoded
container plus 64 MiB. The rebuilt archive is
then tested by an independent reader (`unzip -t`, every entry's CRC-32), the
large entry's size and CRC-32 must be the old ones and the new entry's bytes
the patch's. The large files are removed at the end of the case.
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import big_entry_archive  # noqa: E402
import process_peak  # noqa: E402

MIB = big_entry_archive.MIB
BIG_SIZE = 1536 * MIB
def install(suite, arch, folder, big_size, steps, lines_expected, failure):
    """Builds the game and the patcher in `folder`, installs it; returns (the
    game folder, peak resident bytes, container bytes, the large entry's
    CRC-32)."""
    game = os.path.join(folder, "game")
    big_crc = big_entry_archive.make_game(game, big_size)
    manifest = big_entry_archive.write_manifest(folder)
    payload = os.path.join(folder, "patch.payload")
    suite.patchpack("build", manifest, "-o", payload)
    exe = suite.wrap(arch, payload, folder)
    with process_peak.PeakWatcher(exe) as watcher:
        lines = suite.drive(arch, os.path.basename(folder), exe, game, steps)
    if not all(line in lines for line in lines_expected):
        raise failure("the install did not succeed:\n  " + "\n  ".join(lines))
    if watcher.peak() is None:
        raise failure("the Wine process of patcher.exe was not found in /proc")
    return game, watcher.peak(), big_entry_archive.container_size(payload), big_crc


def run(suite, arch, folder, steps, lines_expected, failure):
    try:
        game, peak, container, big_crc = install(suite, arch, folder, BIG_SIZE, steps,
                                                 lines_expected, failure)
        limit = container + 64 * MIB
        print(f"e2e: {arch} big-entry: peak resident {peak / MIB:.1f} MiB, limit {limit / MIB:.1f} "
              f"MiB (container {container} bytes + 64 MiB)", flush=True)
        if peak > limit:
            raise failure(f"peak resident memory {peak / MIB:.1f} MiB is over {limit / MIB:.1f} MiB "
                          f"(container {container} bytes + 64 MiB)")
        faults = big_entry_archive.archive_faults(os.path.join(game, "data", "movies.zip"),
                                                  big_crc, BIG_SIZE)
        if faults:
            raise failure("\n".join(faults))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder, exist_ok=True)
