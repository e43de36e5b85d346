#!/usr/bin/env python3
"""patchpack.exe (the win64 build) under Wine, as an author on Windows runs it:
`diff`, `build`, `inspect` and `wrap` on folders and files with Cyrillic
names, each checked against the Linux patchpack on the same input (payloads
and programs byte for byte, listings line for line); `check` against
patcher.exe's install into the same folders (check_cases.py); the version resource of
the programs it wraps, read back with GetFileVersionInfoW (version_info.exe);
and a wrapped program signed with osslsigncode and a throw-away certificate,
verified, and installing a patch under Wine.

usage: run_exe_tests.py --native DIR --win32 DIR --win64 DIR --out DIR
                        [--only NAME]...

Needs the linux, win32 and win64 builds (patchpack, patcher, patchpack.exe,
patcher.exe of both, e2e_driver.exe, version_info.exe), Wine, Xvfb, openssl
and osslsigncode. The Wine prefix, the Russian locale and every file live
under --out.
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
import run_e2e as e2e  # noqa: E402
import check_cases  # noqa: E402

VERSION_STRINGS = {
    "CompanyName": "ООО «Морровейн»",
    "FileDescription": "Установщик патча 12",
    "FileVersion": "12",
    "InternalName": "патч 12.exe",
    "LegalCopyright": "© 2026 Морровейн",
    "OriginalFilename": "патч 12.exe",
    "ProductName": "Болотный огонь",
    "ProductVersion": "12",
}
VERSION_OPTIONS = ["--description", VERSION_STRINGS["FileDescription"],
                   "--product", VERSION_STRINGS["ProductName"],
                   "--company", VERSION_STRINGS["CompanyName"],
                   "--copyright", VERSION_STRINGS["LegalCopyright"]]


class Failure(Exception):
    pass


class Tools:
    def __init__(self, args, env):
        self.args = args
        self.env = env

    def linux(self, *arguments, cwd=None):
        """The Linux patchpack; (exit status, stdout bytes, stderr text)."""
        result = subprocess.run([os.path.join(self.args.native, "patchpack"), *arguments],
                                capture_output=True, cwd=cwd, env=self.env)
        return result.returncode, result.stdout, result.stderr.decode("utf-8", "replace")

    def exe(self, *arguments):
        """patchpack.exe under Wine, host paths given as Windows paths."""
        result = subprocess.run(["wine", os.path.join(self.args.win64, "patchpack.exe"),
                                 *arguments], capture_output=True, env=self.env, timeout=600)
        return result.returncode, result.stdout, result.stderr.decode("utf-8", "replace")

    def expect_same(self, what, exe_run, linux_run, status=0):
        if exe_run[0] != status or linux_run[0] != status:
            raise Failure(f"{what}: exit {exe_run[0]} (patchpack.exe), {linux_run[0]} (Linux), "
                          f"expected {status}\n  exe: {exe_run[2]}\n  linux: {linux_run[2]}")


W = e2e.windows_path


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def expect_identical_files(what, a, b):
    if read(a) != read(b):
        raise Failure(f"{what}: {a} and {b} differ")


def cyrillic_trees(root):
    """OLD and NEW game trees under Cyrillic folder names, with Cyrillic file
    names, a changed archive and a removal."""
    old, new = os.path.join(root, "Игра 11"), os.path.join(root, "Игра 12")
    for tree, version in ((old, "11"), (new, "12")):
        write(os.path.join(tree, "gf.exe"), b"MZ" + e2e.noise(1, 3000))
        write(os.path.join(tree, "data", "game.ini"), b"[game]\r\nedition=online\r\n")
        write(os.path.join(tree, "curver.txt"), f"{version}\r\nonline".encode())
    write(os.path.join(old, "Данные", "Ёлка.txt"), "старая ёлка".encode("utf-8"))
    write(os.path.join(new, "Данные", "Ёлка.txt"), "новая ёлка".encode("utf-8"))
    write(os.path.join(new, "Новая папка", "Щит №1.dds"), e2e.noise(3, 5000))
    write(os.path.join(old, "устаревшее.dll"), e2e.noise(4, 2000))
    for tree, entries in ((old, [("textures/grass.dds", e2e.noise(10, 5000), False),
                                 ("textures/old.dds", e2e.noise(12, 4000), True)]),
                          (new, [("textures/grass.dds", e2e.noise(11, 5000), False),
                                 ("textures/snow.dds", b"snow " * 900, True)])):
        os.makedirs(os.path.join(tree, "data"), exist_ok=True)
        e2e.write_zip(os.path.join(tree, "data", "текстуры.zip"), entries)
    return old, new


def case_version_and_usage(tools, folder):
    status, out, err = tools.exe("--version")
    linux = tools.linux("--version")
    if (status, out, err) != (0, linux[1], ""):
        raise Failure(f"--version: exit {status}, {out!r}, {err!r}; Linux says {linux[1]!r}")
    status, out, err = tools.exe("wrap", "payload", "--target", "win32")
    linux = tools.linux("wrap", "payload", "--target", "win32")
    if (status, out, err) != (2, b"", linux[2]) or "Run 'patchpack wrap --help'" not in err:
        raise Failure(f"usage error: exit {status}, {out!r}, {err!r}; Linux: {linux[2]!r}")


def case_diff(tools, folder):
    old, new = cyrillic_trees(os.path.join(folder, "Патчи"))
    exe_payload = os.path.join(folder, "Патчи", "патч 12.bin")
    linux_payload = os.path.join(folder, "linux.bin")
    exe_run = tools.exe("diff", W(old), W(new), "--version", "12", "-o", W(exe_payload))
    linux_run = tools.linux("diff", old, new, "--version", "12", "-o", linux_payload)
    tools.expect_same("diff", exe_run, linux_run)
    expect_identical_files("diff", exe_payload, linux_payload)
    # The summary names the same patch (paths aside: the -o line differs).
    if exe_run[1].splitlines()[:4] != linux_run[1].splitlines()[:4]:
        raise Failure(f"diff summaries differ:\n{exe_run[1].decode()}\n{linux_run[1].decode()}")
    # A missing OLD is named as the author wrote it.
    missing = os.path.join(folder, "Патчи", "Нет такой")
    status, _, err = tools.exe("diff", W(missing), W(new), "--version", "12", "-o",
                               W(os.path.join(folder, "x.bin")))
    if status != 1 or W(missing) not in err or "does not exist" not in err:
        raise Failure(f"diff of a missing OLD: exit {status}, {err!r}")


def case_deltas(tools, folder):
    """A changed file and a changed entry go as deltas, the same bytes as the
    Linux tool's; the entry is larger than what is inflated in memory, so it
    goes through a temporary file beside the payload, which is gone after."""
    old, new = os.path.join(folder, "Игра 11"), os.path.join(folder, "Игра 12")
    big = random.Random(20).randbytes(17 << 20)
    program = e2e.noise(21, 60000)
    for tree, changed in ((old, b""), (new, b"v12")):
        write(os.path.join(tree, "gf.exe"), b"MZ" + program[:30000] + changed + program[30000:])
        write(os.path.join(tree, "data", "game.ini"), b"[game]\r\nedition=online\r\n")
        e2e.write_zip(os.path.join(tree, "data", "карты.zip"),
                      [("maps/north.map", big[:9 << 20] + changed + big[9 << 20:], False)])
    out = os.path.join(folder, "Патчи")
    os.makedirs(out, exist_ok=True)
    exe_payload = os.path.join(out, "патч 12.bin")
    linux_payload = os.path.join(folder, "linux.bin")
    exe_run = tools.exe("diff", W(old), W(new), "--version", "12", "-o", W(exe_payload),
                        "--level", "0", "--verbose")
    linux_run = tools.linux("diff", old, new, "--version", "12", "-o", linux_payload,
                            "--level", "0", "--verbose")
    tools.expect_same("diff with deltas", exe_run, linux_run)
    expect_identical_files("diff with deltas", exe_payload, linux_payload)
    deltas = [line for line in exe_run[1].decode("utf-8").splitlines()
              if line.startswith("delta ")]
    wanted = ["delta gf.exe ", "delta data\\карты.zip entry maps/north.map ",
              "delta files: 1 ", "delta entries: 1 "]
    missing = [w for w in wanted if not any(line.startswith(w) for line in deltas)]
    if missing:
        raise Failure(f"diff with deltas lacks lines starting {missing}:\n{exe_run[1].decode()}")
    left = [name for name in os.listdir(out) if name != "патч 12.bin"]
    if left:
        raise Failure(f"diff with deltas left {left} beside the payload")


def case_build(tools, folder):
    patch = os.path.join(folder, "Патч 12")
    write(os.path.join(patch, "файлы", "Справка.txt"), "Справка к патчу 12\r\n".encode("cp1251"))
    write(os.path.join(patch, "файлы", "щит.dds"), e2e.noise(5, 7000))
    manifest = os.path.join(patch, "манифест.txt")
    write(manifest, "\n".join([
        "version 12",
        'file "Справка.txt" <- "файлы/Справка.txt"',
        "archive data/textures.zip",
        '  add "textures/щит.dds" <- "файлы/щит.dds"',
        "  drop textures/old.dds",
        'remove "старое.dll"',
    ]).encode("utf-8") + b"\n")
    exe_payload = os.path.join(patch, "патч.bin")
    linux_payload = os.path.join(folder, "linux.bin")
    tools.expect_same("build", tools.exe("build", W(manifest), "-o", W(exe_payload)),
                      tools.linux("build", manifest, "-o", linux_payload))
    expect_identical_files("build", exe_payload, linux_payload)


def case_inspect(tools, folder):
    old, new = cyrillic_trees(os.path.join(folder, "Патчи"))
    payload = os.path.join(folder, "Патчи", "патч 12.bin")
    tools.expect_same("diff", tools.linux("diff", old, new, "--version", "12", "-o", payload),
                      (0, b"", ""))
    program = os.path.join(folder, "Патчи", "патч 12.exe")
    tools.linux("wrap", payload, "--target", "win32", "--stub",
                os.path.join(tools.args.win32, "patcher.exe"), "-o", program)
    damaged = os.path.join(folder, "Патчи", "испорчен.bin")
    data = bytearray(read(payload))
    data[len(data) // 2] ^= 1
    write(damaged, bytes(data))
    for path, status in ((payload, 0), (program, 0), (damaged, 1)):
        exe_run, linux_run = tools.exe("inspect", W(path)), tools.linux("inspect", path)
        tools.expect_same("inspect " + os.path.basename(path), exe_run, linux_run, status)
        # The same lines, but for the file's name as each was given it.
        if exe_run[1].replace(W(path).encode("utf-8"), path.encode("utf-8")) != linux_run[1]:
            raise Failure(f"inspect {path}: patchpack.exe printed\n{exe_run[1].decode()}\n"
                          f"the Linux patchpack\n{linux_run[1].decode()}")
    listing = tools.exe("inspect", W(payload))[1].decode("utf-8")
    if "file Новая папка\\Щит №1.dds 5000" not in listing:
        raise Failure(f"inspect does not list the Cyrillic name:\n{listing}")
    status, _, err = tools.exe("inspect", W(os.path.join(folder, "Нет файла.bin")))
    if status != 2 or "cannot read" not in err or "Нет файла.bin" not in err:
        raise Failure(f"inspect of a missing file: exit {status}, {err!r}")


def case_compare(tools, folder):
    old, new = cyrillic_trees(os.path.join(folder, "Патчи"))
    # A copy of NEW whose names differ only in case is the same to Windows.
    copy = os.path.join(folder, "Патчи", "Копия 12")
    shutil.copytree(new, copy)
    os.rename(os.path.join(copy, "Данные", "Ёлка.txt"), os.path.join(copy, "Данные", "ЁЛКА.TXT"))
    os.rename(os.path.join(copy, "Данные"), os.path.join(copy, "ДАННЫЕ"))
    status, out, err = tools.exe("compare", W(copy), W(new))
    if (status, out) != (0, b"same\n"):
        raise Failure(f"compare of a copy of NEW: exit {status}, {out!r}, {err!r}")
    # OLD differs line for line as on Linux, the paths written the Windows way.
    exe_run, linux_run = tools.exe("compare", W(old), W(new)), tools.linux("compare", old, new)
    tools.expect_same("compare", exe_run, linux_run, 1)
    exe_lines = exe_run[1].decode("utf-8").replace(W(folder), folder).replace("\\", "/")
    if exe_lines != linux_run[1].decode("utf-8") or "Ёлка.txt: differs" not in exe_lines:
        raise Failure(f"compare: patchpack.exe printed\n{exe_run[1].decode()}\n"
                      f"the Linux patchpack\n{linux_run[1].decode()}")


def version_info(tools, program):
    result = subprocess.run(["wine", os.path.join(tools.args.win64, "version_info.exe"),
                             W(program)], capture_output=True, env=tools.env, timeout=120)
    lines = result.stdout.decode("utf-8", "replace").splitlines()
    if result.returncode != 0:
        raise Failure(f"version_info.exe failed on {program}: {lines}")
    return lines


def case_wrap(tools, folder):
    payload = os.path.join(folder, "патч 12.bin")
    e2e.small_patch().write_manifest(os.path.join(folder, "patch"))
    tools.expect_same("build", tools.linux("build", os.path.join(folder, "patch", "manifest.txt"),
                                           "-o", payload), (0, b"", ""))
    for target in ("win32", "win64"):
        out = os.path.join(folder, target, "Готово", "патч 12.exe")
        os.makedirs(os.path.dirname(out))
        linux_out = os.path.join(folder, target, "патч 12.exe")
        # No --stub: patchpack.exe takes build/<target>/patcher.exe through
        # its own folder, build/win64.
        exe_run = tools.exe("wrap", W(payload), "--target", target, "-o", W(out), *VERSION_OPTIONS)
        linux_run = tools.linux("wrap", payload, "--target", target, "--stub",
                                os.path.join(getattr(tools.args, target), "patcher.exe"),
                                "-o", linux_out, *VERSION_OPTIONS)
        tools.expect_same("wrap " + target, exe_run, linux_run)
        expect_identical_files("wrap " + target, out, linux_out)
        lines = version_info(tools, out)
        expected = ["fixed 000c0000 00000000 000c0000 00000000", "translation 0409 04b0"]
        expected += [f"string {key}={value}" for key, value in sorted(VERSION_STRINGS.items())]
        if lines != expected:
            raise Failure(f"the version resource of {out} reads\n  " + "\n  ".join(lines) +
                          "\nexpected\n  " + "\n  ".join(expected))
    out = os.path.join(folder, "linux", "патч")
    os.makedirs(os.path.dirname(out))
    stub = os.path.join(tools.args.native, "patcher")
    tools.expect_same("wrap linux", tools.exe("wrap", W(payload), "--target", "linux", "--stub",
                                              W(stub), "-o", W(out)),
                      tools.linux("wrap", payload, "--target", "linux", "-o", out + ".linux"))
    expect_identical_files("wrap linux", out, out + ".linux")
    # A damaged payload is refused with the English reason.
    damaged = os.path.join(folder, "испорчен.bin")
    write(damaged, read(payload)[:-1])
    status, _, err = tools.exe("wrap", W(damaged), "--target", "win32", "-o",
                               W(os.path.join(folder, "нет.exe")))
    if status != 1 or "SHA-1" not in err or os.path.exists(os.path.join(folder, "нет.exe")):
        raise Failure(f"wrap of a damaged payload: exit {status}, {err!r}")


def case_signed_install(tools, folder):
    """A program wrapped by patchpack.exe, signed afterwards, verifies and
    installs; wrapped again, it loses the signature with a warning."""
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", "/CN=Throw-away patch author",
                    "-addext", "extendedKeyUsage=codeSigning"], check=True, capture_output=True)
    suite = tools.suite
    game = os.path.join(folder, "игра")
    e2e.make_game(game)
    before = e2e.snapshot(game)
    patch = e2e.small_patch()
    payload = suite.build_payload(patch, folder)
    for arch in ("win32", "win64"):
        wrapped = os.path.join(folder, f"{arch}.exe")
        signed = os.path.join(folder, f"{arch}-подписан.exe")
        tools.expect_same("wrap", tools.exe("wrap", W(payload), "--target", arch, "-o", W(wrapped)),
                          (0, b"", ""))
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n",
                        "Glimmerfen patch 12", "-in", wrapped, "-out", signed],
                       check=True, capture_output=True)
        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed],
                                capture_output=True, text=True)
        if verify.returncode != 0 or "Signature verification: ok" not in verify.stdout:
            raise Failure(f"osslsigncode verify {signed}: {verify.stdout[-800:]}")
        copy = os.path.join(folder, f"{arch}-game")
        shutil.copytree(game, copy)
        steps = ["dialog", "shot", "running"] + e2e.success_steps()
        e2e.expect_lines(suite.drive(arch, "signed", signed, copy, steps), e2e.success_lines())
        e2e.expect_tree(copy, patch.expected(before, "online"))

        rewrapped = os.path.join(folder, f"{arch}-снова.exe")
        status, _, err = tools.exe("wrap", W(payload), "--target", arch, "--stub", W(signed),
                                   "-o", W(rewrapped))
        if status != 0 or "carries a signature, which wrapping removes" not in err:
            raise Failure(f"wrap of a signed stub: exit {status}, {err!r}")
        again = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", rewrapped],
                               capture_output=True, text=True)
        if again.returncode == 0:
            raise Failure(f"{rewrapped} still verifies: {again.stdout[-400:]}")
        # The same payload and records; the program lines before them differ
        # (its name is in its version strings).
        listings = [tools.exe("inspect", W(path)) for path in (rewrapped, wrapped)]
        carried = [run[1][run[1].find(b"\npayload: "):] for run in listings]
        if listings[0][0] != 0 or not carried[0].strip() or carried[0] != carried[1]:
            raise Failure(f"{rewrapped} does not carry the payload: {listings[0]}")
        if b"\nsignature: none\n" not in listings[0][1]:
            raise Failure(f"inspect {rewrapped}: no 'signature: none' line: {listings[0]}")


CASES = [
    ("version-and-usage", case_version_and_usage),
    ("diff", case_diff),
    ("deltas", case_deltas),
    ("build", case_build),
    ("inspect", case_inspect),
    ("compare", case_compare),
    ("wrap", case_wrap),
    ("signed-install", case_signed_install),
    ("check", check_cases.case_check),
]


def start_xvfb(env):
    """Xvfb on a display it picks itself (-displayfd), so that stale lock files
    of other runs never stand in the way."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                "1024x768x24", "-nolisten", "tcp"], pass_fds=(write_end,),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        process.kill()
        raise RuntimeError("cannot start Xvfb")
    env["DISPLAY"] = ":" + number
    return process


def russian_locale(out, env):
    """Wine reads UTF-8 file names and arguments, and takes the ANSI code
    page 1251, from the locale; built into the work tree when missing."""
    env["LANG"] = "ru_RU.UTF-8"
    env.pop("LC_ALL", None)
    if "ru_RU.utf8" in subprocess.run(["locale", "-a"], capture_output=True,
                                      text=True).stdout.lower():
        return
    folder = os.path.join(out, "locale")
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["localedef", "-i", "ru_RU", "-c", "-f", "UTF-8",
                    os.path.join(folder, "ru_RU.UTF-8")], check=False, capture_output=True)
    env["LOCPATH"] = folder


def main():
    parser = argparse.ArgumentParser()
    for name in ("--native", "--win32", "--win64", "--out"):
        parser.add_argument(name, required=True)
    parser.add_argument("--only", action="append")
    args = parser.parse_args()
    args.out = os.path.abspath(args.out)
    args.screenshots = os.path.join(args.out, "screenshots")
    e2e.MESSAGES = e2e.load_messages(os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "resources", "messages.txt"))
    for file in (os.path.join(args.win64, "patchpack.exe"),
                 os.path.join(args.win64, "version_info.exe")):
        if not os.path.isfile(file):
            print(f"patchpack.exe tests: {file} is missing; build the win64 preset")
            return 1
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.screenshots)

    suite = e2e.Suite(args)
    env = suite.env
    env.update(e2e.wine_prefix.environment(env, os.path.join(args.out, "prefix"),
                                           os.path.join(args.out, "home")))
    russian_locale(args.out, env)
    tools = Tools(args, env)
    tools.suite = suite
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(130))
    xvfb = start_xvfb(env)
    started = time.time()
    results = []
    try:
        e2e.wine_prefix.create(env)
        suite.wine_reg("add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f")
        print(f"patchpack.exe: Wine prefix ready in {time.time() - started:.0f} s", flush=True)
        for name, case in CASES:
            if args.only and name not in args.only:
                continue
            folder = os.path.join(args.out, "cases", name)
            os.makedirs(folder)
            case_started = time.time()
            try:
                case(tools, folder)
                outcome, detail = "PASS", ""
            except (Failure, check_cases.Failure, e2e.CaseFailure) as failure:
                outcome, detail = "FAIL", str(failure)
            except Exception as error:  # a broken case counts as a failure too
                outcome, detail = "FAIL", f"{type(error).__name__}: {error}"
            results.append(outcome)
            print(f"patchpack.exe: {outcome} {name} ({time.time() - case_started:.1f} s)",
                  flush=True)
            if detail:
                print("  " + detail.replace("\n", "\n  "), flush=True)
    finally:
        subprocess.run(["wineserver", "-k"], env=env, check=False, capture_output=True)
        # SIGTERM, not SIGKILL: Xvfb then removes its lock file and socket,
        # which would otherwise keep the display number taken.
        xvfb.terminate()
        try:
            xvfb.wait(timeout=10)
        except subprocess.TimeoutExpired:
            xvfb.kill()
            xvfb.wait()
    failed = results.count("FAIL")
    print(f"patchpack.exe: {len(results) - failed} passed, {failed} failed, "
          f"{time.time() - started:.0f} s in all")
    return 1 if failed or not results else 0


if __name__ == "__main__":
    sys.exit(main())
