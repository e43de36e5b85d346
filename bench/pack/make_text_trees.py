#!/usr/bin/env python3
"""Writes the text scenario's game trees: OLD and NEW whose only difference
is 12 MB of real script text, two releases of a large JavaScript program.

  make_text_trees.py DIR

DIR/text-old and DIR/text-new hold the game's marker files (the same in
both) and, under Data/Scripts/typescript/, lib/typescript.js and the
lib/*.d.ts files of the TypeScript compiler's npm package, 5.3.3 in OLD and
5.4.5 in NEW (9.1 MB of bundled JavaScript and 3 MB of declarations). The
packages are fetched once with `npm pack` into DIR/npm/ and kept there;
nothing of them is in the repository.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tarfile

RELEASES = {"text-old": "5.3.3", "text-new": "5.4.5"}


def tarball(npm_dir, version):
    """The package's tarball, fetched with npm when it is not there yet."""
    path = os.path.join(npm_dir, f"typescript-{version}.tgz")
    if not os.path.exists(path):
        os.makedirs(npm_dir, exist_ok=True)
        subprocess.run(["npm", "pack", "--silent", f"typescript@{version}", "--pack-destination",
                        npm_dir], check=True, stdout=subprocess.DEVNULL)
    return path


def scripts_of(member):
    name = member.name
    return member.isfile() and name.startswith("package/lib/") and "/" not in name[12:] and (
        name.endswith(".d.ts") or name == "package/lib/typescript.js")


def make(out):
    npm_dir = os.path.join(out, "npm")
    for tree, version in RELEASES.items():
        root = os.path.join(out, tree)
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(os.path.join(root, "Data"))
        with open(os.path.join(root, "gf.exe"), "wb") as f:
            f.write(b"MZ" + bytes(510))
        with open(os.path.join(root, "Data", "game.ini"), "wb") as f:
            f.write(b"[game]\r\n")
        scripts = os.path.join(root, "Data", "Scripts", "typescript")
        with tarfile.open(tarball(npm_dir, version)) as package:
            for member in filter(scripts_of, package.getmembers()):
                target = os.path.join(scripts, member.name[len("package/"):])
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with package.extractfile(member) as source, open(target, "wb") as f:
                    shutil.copyfileobj(source, f)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    make(parser.parse_args().out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
