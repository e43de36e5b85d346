"""The throwaway Wine prefixes of the tests, made one way everywhere: no
Mono or Gecko prompt, no debug output, and no crash debugger.

Wine starts `winedbg --auto` for every unhandled exception. It prints a long
report and holds the crashed program's inherited handles (a pipe the test
reads, above all) until it ends, so that a crash becomes a hang. With winedbg
disabled, both in the environment and in the prefix's registry, a crashed
program ends within seconds with its exception code as the exit status, and
Wine's one line "wine: Unhandled page fault ... at address ..." on standard
error names the exception and the address; `crash_report` finds it.
"""

import os
import re
import subprocess

# mscoree and mshtml: no installer prompt for Mono or Gecko (there is no
# network); winedbg.exe disabled: no crash debugger.
OVERRIDES = "mscoree,mshtml=;winedbg.exe=d"
CRASH_LINE = re.compile(r"wine: Unhandled .* at address (?:0x)?([0-9A-Fa-f]+).*")
# The exit status of a program that an exception ended, as Windows gives it.
EXCEPTION_CODES = {0xC0000005: "access violation", 0xC000001D: "illegal instruction",
                   0xC0000094: "integer division by zero", 0xC00000FD: "stack overflow",
                   0xC0000409: "stack buffer overrun", 0x80000003: "breakpoint"}


def environment(base, prefix, home):
    """`base` with the variables of a test prefix at `prefix`, $HOME at
    `home` (the prefix links its Desktop and Documents there)."""
    env = dict(base)
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES=OVERRIDES, HOME=home)
    os.makedirs(home, exist_ok=True)
    return env


def create(env, timeout=600):
    """Creates the prefix of `env` and turns its crash debugger off."""
    subprocess.run(["wineboot", "-i"], env=env, check=True, capture_output=True, timeout=timeout)
    subprocess.run(["wineserver", "-w"], env=env, check=False, timeout=timeout)
    # The registry too, so that a command started without the variable (or
    # with overrides of its own) gets no debugger either.
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\DllOverrides", "/v", "winedbg.exe",
                    "/d", "", "/f"], env=env, check=True, capture_output=True, timeout=timeout)


def crash_report(stderr_text, arch=None):
    """Wine's line about an unhandled exception in `stderr_text`, or None.

    Standard error also carries what Wine's own processes of the session
    (explorer.exe and the services, 64-bit in the prefix) print. For a 32-bit
    program (`arch` "win32") a fault at an address above 4 GiB cannot be its
    own, nor its driver's, and is passed over: seen once under heavy load as
    "Unhandled page fault ... at address 000000031CAA2391" in a case whose
    programs had ended as they should."""
    for match in CRASH_LINE.finditer(stderr_text or ""):
        if arch == "win32" and int(match.group(1), 16) > 0xFFFFFFFF:
            continue
        return match.group(0).strip()
    return None


def describe_exit(code):
    """An exit status as Windows reports it: an exception's code by name."""
    code &= 0xFFFFFFFF
    if code in EXCEPTION_CODES:
        return "exception 0x%08X (%s)" % (code, EXCEPTION_CODES[code])
    if code >= 0xC0000000:
        return "exception 0x%08X" % code
    return "exit code %d" % code
