#!/usr/bin/env python3
"""@INCLUDE reads regular files only, and none longer than the longest string.

usage: run_include_kinds.py <glimmerix>

Each case includes one kind of file through the real program: a device that never
ends, a pipe with no writer, a (sparse) file one byte past the limit. Each must stop at
once with exit status 1 and its report at the command's line.
"""
import os
import shutil
import subprocess
import sys
import tempfile

PROGRAM = sys.argv[1]
STRING_MAX = 2147483646  # base/limits.h


def make_pipe(folder):
    os.mkfifo(os.path.join(folder, "pipe"))
    return "pipe"


def make_big(folder):
    with open(os.path.join(folder, "big.gxs"), "wb") as f:
        f.truncate(STRING_MAX + 1)
    return "big.gxs"


# (what is included, how it is made, the report)
CASES = [
    ("a device", lambda folder: "/dev/zero", "Cannot read file zero !"),
    ("a pipe", make_pipe, "Cannot read file pipe !"),
    ("a file past the limit", make_big, "Out of memory!"),
]

failures = []
for what, make, report in CASES:
    folder = tempfile.mkdtemp(prefix="pp-include-")
    try:
        name = make(folder)
        with open(os.path.join(folder, "s.gxs"), "w", encoding="utf-8") as f:
            f.write(f'@INCLUDE "{name}"\nDebugPrint("never runs")\n')
        try:
            p = subprocess.run([PROGRAM, "s.gxs", "-quiet", "-printerror"], cwd=folder,
                               capture_output=True, timeout=60)
        except subprocess.TimeoutExpired:
            failures.append(f"{what}: still reading after 60 seconds")
            continue
        out = (p.stdout + p.stderr).decode("utf-8", "replace")
        if p.returncode != 1 or f"s.gxs:1: {report}" not in out or "never runs" in out:
            failures.append(f"{what}: exit status {p.returncode}, output:\n{out}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
if failures:
    print("\n".join(failures))
    sys.exit(1)
