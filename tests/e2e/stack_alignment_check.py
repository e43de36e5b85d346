#!/usr/bin/env python3
"""Checks, without running anything, that 32-bit Windows code never relies on
more stack alignment than Windows gives (4 bytes where the system calls in:
thread starts, window procedures, callbacks).

An SSE instruction without a VEX prefix faults on a 16-byte memory operand
that is not 16-byte aligned. Such an instruction on the stack is safe only in
a function that realigns its own stack pointer (`and $-16, %esp` or
stricter), which GCC emits when it is told the incoming stack may be aligned
to 4 bytes only (-mincoming-stack-boundary=2). The check reads the linked
program's machine code function by function (the copy that keeps its symbol
table) and lists every function that uses such an instruction on the stack
without realigning. It finds them whatever CPU this machine has: a CPU
without the SHA extensions never runs the SHA-1 path that faults, but its
code is in the program all the same.

It also checks that every C and C++ compile of the build tree had the flag,
and first proves itself on two small functions compiled here, with and
without it: the one without must be found, the one with must not.

The copy with symbols is linked from the same objects as the shipped
program; the check first makes sure that their code is the same bytes.

usage: stack_alignment_check.py --build DIR [--program patcher.exe]
       [--compiler i686-w64-mingw32-gcc-posix] [--objdump i686-w64-mingw32-objdump]
       [--objcopy i686-w64-mingw32-objcopy]
  each program is named as shipped, relative to the build tree; its copy
  with symbols is symbols/NAME.
Exits 0 when every check passes, 1 otherwise, 77 (skipped) when the build
tree or the tools are missing.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

FLAG = "-mincoming-stack-boundary=2"

# Legacy SSE instructions whose memory operand may be unaligned: the explicit
# unaligned moves, and those that read or write less than 16 bytes.
UNALIGNED_OK = {
    "movdqu", "movups", "movupd", "lddqu", "movd", "movq", "movss", "movsd", "movlps",
    "movhps", "movlpd", "movhpd", "movntss", "movntsd", "maskmovdqu", "insertps",
    "extractps", "pmovmskb", "movmskps", "movmskpd",
}
UNALIGNED_PREFIXES = ("pinsr", "pextr", "pmovzx", "pmovsx", "cvt")
# VEX forms tolerate any alignment except these.
VEX_ALIGNED = {"vmovaps", "vmovapd", "vmovdqa", "vmovntps", "vmovntpd", "vmovntdq",
               "vmovntdqa"}

FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
# `and $0xfffffff0,%esp`, or a stricter mask (32, 64 bytes).
REALIGN = re.compile(r"^and\s+\$0xff+[fec]0,%esp$")
STACK_OPERAND = re.compile(r"\((%esp|%ebp)[,)]")


def needs_alignment(mnemonic, operands):
    """Whether the instruction faults on an unaligned memory operand."""
    if "%xmm" not in operands or "(" not in operands:
        return False
    if mnemonic.startswith("v"):
        return mnemonic in VEX_ALIGNED
    if mnemonic in UNALIGNED_OK or mnemonic.startswith(UNALIGNED_PREFIXES):
        return False
    # Scalar arithmetic reads 4 or 8 bytes (addss, mulsd, comiss, ucomisd...).
    if mnemonic.endswith(("ss", "sd")) and not mnemonic.endswith(("ps", "pd")):
        return False
    return True


def unsafe_functions(disassembly):
    """Functions with an alignment-bound SSE access on the stack and no
    realignment: [(function, address, instruction)]."""
    found = []
    name, realigns, accesses = None, False, []

    def close():
        if name is not None and accesses and not realigns:
            found.append((name,) + accesses[0])

    for line in disassembly.splitlines():
        header = FUNCTION.match(line)
        if header:
            close()
            name, realigns, accesses = header.group(1), False, []
            continue
        match = INSTRUCTION.match(line)
        if not match or name is None:
            continue
        address, mnemonic, operands = match.groups()
        operands = operands.split("#")[0].strip()
        if REALIGN.match(f"{mnemonic} {operands}".replace("  ", " ")):
            realigns = True
        elif needs_alignment(mnemonic, operands) and STACK_OPERAND.search(operands):
            accesses.append((address, f"{mnemonic} {operands}"))
    close()
    return found


def disassemble(objdump, path):
    result = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], capture_output=True,
                            text=True, errors="replace")
    if result.returncode != 0:
        raise RuntimeError(f"{objdump} {path}: {result.stderr.strip()}")
    return result.stdout


# The shape of the LZMA SDK's SHA-1 path: an SSE function with more live
# vectors than registers, so that the compiler keeps some on the stack and
# uses them there as operands.
PROBE_SOURCE = r"""
typedef long long v2di __attribute__((vector_size(16)));
__attribute__((target("sse2"), noinline)) v2di probe_mix(const v2di* in, int n) {
  v2di a = in[0], b = in[1], c = in[2], d = in[3], e = in[4], f = in[5], g = in[6], h = in[7],
       i = in[8], j = in[9], k = in[10], l = in[11];
  for (int r = 0; r < n; ++r) {
    a ^= l + b; b ^= a + c; c ^= b + d; d ^= c + e; e ^= d + f; f ^= e + g;
    g ^= f + h; h ^= g + i; i ^= h + j; j ^= i + k; k ^= j + l; l ^= k + a;
  }
  return a ^ b ^ c ^ d ^ e ^ f ^ g ^ h ^ i ^ j ^ k ^ l;
}
"""


def self_test(compiler, objdump, work):
    """The check finds the probe compiled without the flag and passes it
    compiled with; a problem line per way it did not."""
    source = os.path.join(work, "probe.c")
    with open(source, "w") as f:
        f.write(PROBE_SOURCE)
    problems = []
    for flags, expect_found in (([], True), ([FLAG], False)):
        obj = os.path.join(work, "probe%d.o" % len(flags))
        subprocess.run([compiler, "-O2", "-c", source, "-o", obj] + flags, check=True,
                       capture_output=True)
        found = [f for f in unsafe_functions(disassemble(objdump, obj)) if "probe_mix" in f[0]]
        if bool(found) != expect_found:
            problems.append("self-test: the probe compiled with %s was %s" % (
                " ".join(flags) or "no flag", "found" if found else "not found"))
    return problems


def code_bytes(objcopy, path, work):
    """The bytes of the program's code section."""
    out = os.path.join(work, os.path.basename(path) + ".text")
    subprocess.run([objcopy, "-O", "binary", "--only-section=.text", path, out], check=True,
                   capture_output=True)
    with open(out, "rb") as f:
        return f.read()


def missing_flag(build):
    """Compiles of the build tree's C and C++ sources without the flag."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = json.load(f)
    return [entry["file"] for entry in commands
            if entry["file"].endswith((".c", ".cpp", ".cc"))
            and FLAG not in entry.get("command", " ".join(entry.get("arguments", [])))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the win32 build tree")
    parser.add_argument("--program", action="append",
                        help="linked program with symbols, relative to the build tree")
    parser.add_argument("--compiler", default="i686-w64-mingw32-gcc-posix")
    parser.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    parser.add_argument("--objcopy", default="i686-w64-mingw32-objcopy")
    args = parser.parse_args()
    shipped = [os.path.join(args.build, p) for p in args.program or ["patcher.exe"]]
    programs = [os.path.join(os.path.dirname(p), "symbols", os.path.basename(p)) for p in shipped]
    missing = [p for p in shipped + programs + [os.path.join(args.build, "compile_commands.json")]
               if not os.path.exists(p)]
    missing += [t for t in (args.compiler, args.objdump, args.objcopy) if shutil.which(t) is None]
    if missing:
        print("SKIP: missing " + ", ".join(missing))
        return 77

    with tempfile.TemporaryDirectory(prefix="patcher-align-") as work:
        problems = self_test(args.compiler, args.objdump, work)
        for program, copy in zip(shipped, programs):
            if code_bytes(args.objcopy, program, work) != code_bytes(args.objcopy, copy, work):
                problems.append("%s: its code differs from the copy with symbols, %s" % (
                    os.path.relpath(program, args.build), os.path.relpath(copy, args.build)))
    problems += ["compiled without %s: %s" % (FLAG, path) for path in missing_flag(args.build)]
    for program in programs:
        for function, address, instruction in unsafe_functions(disassemble(args.objdump,
                                                                           program)):
            problems.append("%s: %s uses %s at 0x%s without realigning its stack" % (
                os.path.relpath(program, args.build), function, instruction, address))
    for problem in problems:
        print("FAIL: " + problem)
    if problems:
        return 1
    print("stack alignment: %s realign wherever SSE code uses the stack; every compile has %s"
          % (", ".join(os.path.relpath(p, args.build) for p in programs), FLAG))
    return 0


if __name__ == "__main__":
    sys.exit(main())
