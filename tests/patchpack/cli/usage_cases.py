#!/usr/bin/env python3
"""How every patchpack command answers arguments it cannot use, --help and
--version:

  usage_cases.py PATCHPACK VERSION

A usage error prints these lines on standard error (a long synopsis may go
on over more lines) and nothing on standard output, and exits with 2:
  patchpack[ COMMAND]: PROBLEM
  usage: patchpack[ COMMAND] SYNOPSIS
  Run 'patchpack[ COMMAND] --help' for the details.
"""

import subprocess
import sys

# (arguments, the command that answers, a piece of its problem line)
USAGE_ERRORS = [
    ([], "", "no command given"),
    (["frobnicate"], "", "unknown command 'frobnicate'"),
    (["--verbose"], "", "unknown option --verbose"),
    (["build"], "build", "give one MANIFEST"),
    (["build", "m.txt", "--fast", "-o", "x"], "build", "unknown option --fast"),
    (["diff", "a", "b", "-o", "x"], "diff", "give --version N"),
    (["diff", "a", "b", "--version", "1", "-o"], "diff", "-o needs a value"),
    (["inspect"], "inspect", "give the PAYLOAD to check"),
    (["inspect", "a", "b"], "inspect", "give one PAYLOAD"),
    (["inspect", "--all"], "inspect", "unknown option --all"),
    (["wrap"], "wrap", "no PAYLOAD given"),
    (["wrap", "p", "--target", "mac", "-o", "x"], "wrap", "unknown target 'mac'"),
    (["wrap", "p", "--target", "win32", "-o", "x", "--sign"], "wrap", "unknown option --sign"),
    (["wrap", "p", "--target", "win32", "-o", "x", "-o", "y"], "wrap", "-o is given twice"),
    (["wrap", "p", "--target", "linux", "-o", "x", "--product", "P"], "wrap",
     "--product is for the Windows targets"),
    (["compare", "game"], "compare", "give GAME_DIR and NEW_DIR"),
    (["compare", "game", "new", "--strict"], "compare", "unknown option --strict"),
    (["compare", "game", "new", "--exclude", "/"], "compare", "names no file or folder"),
    (["check"], "check", "give the PAYLOAD (or PROGRAM) and the GAME-FOLDER"),
    (["check", "p", "g", "x"], "check", "give the PAYLOAD (or PROGRAM) and the GAME-FOLDER"),
    (["check", "p", "g", "--fix"], "check", "unknown option --fix"),
]

COMMANDS = ["build", "diff", "inspect", "wrap", "compare", "check"]


def run(patchpack, args):
    result = subprocess.run([patchpack] + args, capture_output=True)
    return result.returncode, result.stdout.decode("utf-8"), result.stderr.decode("utf-8")


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    patchpack, version = argv[1:]
    problems = []
    for args, command, problem in USAGE_ERRORS:
        status, out, err = run(patchpack, args)
        name = "patchpack" + (" " + command if command else "")
        lines = err.splitlines()
        ok = (status == 2 and out == "" and len(lines) >= 3 and
              lines[0].startswith(name + ": ") and problem in lines[0] and
              lines[1].startswith("usage: " + name + " ") and
              all(line.startswith(" ") for line in lines[2:-1]) and
              lines[-1] == "Run '%s --help' for the details." % name)
        if not ok:
            problems.append("%r: exit %d, stdout %r, stderr %r" % (args, status, out, err))
    for command in COMMANDS:
        for flag in ("--help", "-h"):
            status, out, err = run(patchpack, [command, flag])
            if status != 0 or not out.startswith("usage: patchpack %s " % command) or err:
                problems.append("%s %s: exit %d, stdout %r, stderr %r" %
                                (command, flag, status, out[:80], err))
    status, out, err = run(patchpack, ["--help"])
    for command in COMMANDS:
        if "\n  %s " % command not in out:
            problems.append("patchpack --help does not list %s: %r" % (command, out))
    if status != 0 or "patchpack --version" not in out:
        problems.append("patchpack --help: exit %d, %r" % (status, out))
    for flag in ("--version", "-V"):
        status, out, err = run(patchpack, [flag])
        if (status, out, err) != (0, "patchpack %s\n" % version, ""):
            problems.append("%s: exit %d, stdout %r, stderr %r" % (flag, status, out, err))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
