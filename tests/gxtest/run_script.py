#!/usr/bin/env python3
"""Runs one script through the real program and compares its output and exit status.

usage: run_script.py <glimmerix> <script.gxs> <expected.out> [program option ...]
The script runs in its own folder with -printerror, so an error report is part of
stdout (the report names the script by its full path: the folder is left out before
comparing, so the expected file holds no checkout path). stdout must equal the
expected file. The exit status must be the number in
<expected>.status (the expected file's name with ".status" for ".out") when that file
exists, else 0; a script that ends with an error report expects 1 there.
"""
import os
import subprocess
import sys

program, script, expected = sys.argv[1:4]
options = sys.argv[4:]
folder = os.path.dirname(os.path.abspath(script))
p = subprocess.run([program, os.path.basename(script), "-quiet", "-printerror"] + options,
                   cwd=folder, capture_output=True, timeout=120)
out = p.stdout.decode("utf-8", "replace").replace(folder + os.sep, "")
with open(expected, encoding="utf-8") as f:
    want = f.read()
status_file = os.path.splitext(expected)[0] + ".status"
want_status = 0
if os.path.exists(status_file):
    with open(status_file, encoding="utf-8") as f:
        want_status = int(f.read().strip())
if p.returncode != want_status or out != want:
    print(f"exit status {p.returncode}, expected {want_status}")
    print("--- expected ---\n" + want + "--- got ---\n" + out)
    print("--- stderr ---\n" + p.stderr.decode("utf-8", "replace"))
    sys.exit(1)
