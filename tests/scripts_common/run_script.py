#!/usr/bin/env python3
"""Runs one script through the real program and compares its output.

usage: run_script.py <glimmerix> <script.gxs> <expected.out>
The script runs in its own folder; stdout must equal the expected file and the exit
status must be 0.
"""
import os
import subprocess
import sys

program, script, expected = sys.argv[1:4]
p = subprocess.run([program, os.path.basename(script), "-quiet", "-printerror"],
                   cwd=os.path.dirname(os.path.abspath(script)), capture_output=True, timeout=120)
out = p.stdout.decode("utf-8", "replace")
with open(expected, encoding="utf-8") as f:
    want = f.read()
if p.returncode != 0 or out != want:
    print(f"exit status {p.returncode}")
    print("--- expected ---\n" + want + "--- got ---\n" + out)
    print("--- stderr ---\n" + p.stderr.decode("utf-8", "replace"))
    sys.exit(1)
