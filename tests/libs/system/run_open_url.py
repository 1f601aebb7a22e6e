#!/usr/bin/env python3
"""OpenURL through the real program: the desktop's opener (a stand-in first on PATH that
writes down its arguments) gets the text once, as its one argument, without a shell
between; the command does not wait for it. Without any opener the command reports that
it could not start one.

usage: run_open_url.py <glimmerix>
"""
import os
import subprocess
import sys
import tempfile
import time

PROGRAM = sys.argv[1]
# Blanks, quotes, shell characters: all must reach the opener as they stand.
URL = "https://example.invalid/a b?c='1'&d=$HOME;`x`"
OPENER = """#!/bin/sh
printf '%s\\n' "$#" "$@" >> "$GX_OPENED.part"
mv "$GX_OPENED.part" "$GX_OPENED"
"""


def run(folder, path, script):
    with open(os.path.join(folder, "u.gxs"), "w", encoding="utf-8") as f:
        f.write(script)
    env = dict(os.environ, PATH=path, GX_OPENED=os.path.join(folder, "opened"),
               SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    p = subprocess.run([PROGRAM, "u.gxs", "-quiet", "-printerror"], cwd=folder, env=env,
                       capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace").strip()


def main():
    problems = []
    with tempfile.TemporaryDirectory() as folder:
        bin_dir = os.path.join(folder, "bin")
        os.mkdir(bin_dir)
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write(OPENER)
        os.chmod(opener, 0o755)
        rc, out = run(folder, bin_dir + ":/usr/bin:/bin",
                      f'ExitOnError(False)\nOpenURL("{URL}")\nDebugPrint(GetLastError())\n')
        if rc != 0 or out != "0":
            problems.append(f"with an opener: status {rc}, printed {out!r}, want 0")
        opened = os.path.join(folder, "opened")
        deadline = time.monotonic() + 60
        while not os.path.exists(opened) and time.monotonic() < deadline:
            time.sleep(0.05)
        got = open(opened, encoding="utf-8").read() if os.path.exists(opened) else None
        if got != f"1\n{URL}\n":
            problems.append(f"the opener got {got!r}, want one argument {URL!r}")

        empty = os.path.join(folder, "empty")
        os.mkdir(empty)
        rc, out = run(folder, empty, 'ExitOnError(False)\nOpenURL("file:///x")\n'
                                     'DebugPrint(GetLastError(), GetErrorName(GetLastError()))\n')
        if rc != 0 or not out.startswith("1579 "):
            problems.append(f"without an opener: status {rc}, printed {out!r}, want 1579")
    if problems:
        print("\n".join(problems))
        sys.exit(1)


main()
