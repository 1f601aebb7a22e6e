#!/usr/bin/env python3
"""Constant expressions nested without end stop the compile with the parser's report.

usage: run_deep.py <glimmerix>

Each case writes a script whose constant expression nests 100,000 levels deep (opening
parentheses, unary operators, right-hand sides of a right-associative operator) in one
place the preprocessor reads constants, runs it through the real program and requires
exit status 1 with "Too many syntax levels!" at the command's line. A shallow nesting in
the same places still compiles and runs.
"""
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

PROGRAM = sys.argv[1]
DEEP = 100000
SHALLOW = 50

# How a constant expression is nested: the text for a depth.
NESTINGS = {
    "parentheses": lambda n: "(" * n + "1" + ")" * n,
    "minus": lambda n: "-" * n + "1",
    "not": lambda n: "Not " * n + "1",
    "bit-not": lambda n: "~" * n + "1",
    "power": lambda n: "1 ^ " * n + "1",
}

# Where the preprocessor reads a constant expression: a script with {} for it.
PLACES = {
    "Const": "Const #deep = {}\nDebugPrint(\"ran\")\n",
    "@IF": "@IF {}\n@ENDIF\nDebugPrint(\"ran\")\n",
    "@OPTIONS": "@OPTIONS {{EnableDebug = {}}}\nDebugPrint(\"ran\")\n",
    "@DISPLAY": "@DISPLAY {{Width = 100 + 0 * {}}}\nDebugPrint(\"ran\")\n",
    "@DISPLAY id": "@DISPLAY 1 + 0 * {}, {{}}\nDebugPrint(\"ran\")\n",
    "@VERSION": "@VERSION 0 * {}, 0\nDebugPrint(\"ran\")\n",
}


def run(text):
    folder = tempfile.mkdtemp(prefix="pp-deep-")
    try:
        with open(os.path.join(folder, "deep.gxs"), "w", encoding="utf-8") as f:
            f.write(text)
        p = subprocess.run([PROGRAM, "deep.gxs", "-quiet", "-printerror"], cwd=folder,
                           capture_output=True, timeout=120)
        return p.returncode, (p.stdout + p.stderr).decode("utf-8", "replace")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def check(case):
    place, nesting = case
    template, make = PLACES[place], NESTINGS[nesting]
    found = []
    rc, out = run(template.format(make(DEEP)))
    if rc != 1 or "deep.gxs:1: Too many syntax levels!" not in out:
        found.append(f"{place}, {DEEP} x {nesting}: exit status {rc}, output:\n{out[-2000:]}")
    rc, out = run(template.format(make(SHALLOW)))
    if rc != 0 or out != "ran\n":
        found.append(f"{place}, {SHALLOW} x {nesting}: exit status {rc}, output:\n{out[-2000:]}")
    return found


with ThreadPoolExecutor(max_workers=4) as pool:
    failures = [f for found in pool.map(check, [(p, n) for p in PLACES for n in NESTINGS]) for f in found]
if failures:
    print("\n".join(failures))
    sys.exit(1)
