#!/usr/bin/env python3
"""Truth values that commands answer are the numbers 1 and 0.

usage: run_truth.py <glimmerix>

For every command that answers a truth value, a one-case script in a fresh folder
compares a call that must answer True and one that must answer False with True, False,
1 and 0. A command that answers anything but a number stops the script ("Wrong
operator!" for a boolean), one that answers the wrong value prints a 0.
"""
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

PROGRAM = sys.argv[1]

# What every case may use: a file read to its end (handle 1) and one not (handle 2), a
# folder, a table, a function that gives GetEnv's second result.
PRELUDE = """\
StringToFile("x", "t.txt")
MakeDirectory("d")
OpenFile(1, "t.txt")
ReadChr(1)
OpenFile(2, "t.txt")
t = {a = 1}
SetObjectData(#FILE, 1, "k", 1)
Function p_EnvFound(name)
  Local value, found = GetEnv(name)
  Return(found)
EndFunction
"""

# Steps an asynchronous copy: its first step answers False, its last True.
ASYNC = """\
StringToFile(RepeatStr("x", 100000), "big.txt")
op = CopyFile("big.txt", "copy", {async = True, buffersize = 30000})
first_step = ContinueAsyncOperation(op)
Repeat
  last_step = ContinueAsyncOperation(op)
Until last_step = True
"""

# command: (call answering True, call answering False[, setup])
CASES = {
    "Eof": ("Eof(1)", "Eof(2)"),
    "Exists": ('Exists("t.txt")', 'Exists("missing.txt")'),
    "HaveVolume": ('HaveVolume("/")', 'HaveVolume("/nonexistent-volume")'),
    "IsDirectory": ('IsDirectory("d")', 'IsDirectory("t.txt")'),
    "MatchPattern": ('MatchPattern("a.txt", "*.txt")', 'MatchPattern("a.txt", "*.gxs")'),
    "IsAbsolutePath": ('IsAbsolutePath("/a")', 'IsAbsolutePath("a")'),
    "GetEnv": ('p_EnvFound("GX_TRUTH_SET")', 'p_EnvFound("GX_TRUTH_UNSET")'),
    "HaveObject": ("HaveObject(#FILE, 1)", "HaveObject(#FILE, 9)"),
    "HaveObjectData": ('HaveObjectData(#FILE, 1, "k")', 'HaveObjectData(#FILE, 1, "j")'),
    "HavePlugin": None,  # filled below: no plugin is installed, so only False
    "IsNil": ("IsNil(Nil)", "IsNil(0)"),
    "RawEqual": ("RawEqual(t, t)", "RawEqual(t, {})"),
    "HaveItem": ('HaveItem(t, "a")', 'HaveItem(t, "b")'),
    "HasItem": ('HasItem(t, "a")', 'HasItem(t, "b")'),
    "IsTableEmpty": ("IsTableEmpty({})", "IsTableEmpty(t)"),
    "StartsWith": ('StartsWith("abc", "ab")', 'StartsWith("abc", "b")'),
    "EndsWith": ('EndsWith("abc", "bc")', 'EndsWith("abc", "b")'),
    "EmptyStr": ('EmptyStr(" \\t")', 'EmptyStr(" a")'),
    "ValidateStr": ('ValidateStr("abc")', "ValidateStr(ByteChr(255) .. \"a\")"),
    "IsAlNum": ('IsAlNum("a")', 'IsAlNum("-")'),
    "IsAlpha": ('IsAlpha("a")', 'IsAlpha("1")'),
    "IsCntrl": ("IsCntrl(Chr(9))", 'IsCntrl("a")'),
    "IsDigit": ('IsDigit("1")', 'IsDigit("a")'),
    "IsGraph": ('IsGraph("a")', 'IsGraph(" ")'),
    "IsLower": ('IsLower("a")', 'IsLower("A")'),
    "IsPrint": ('IsPrint(" ")', "IsPrint(Chr(9))"),
    "IsPunct": ('IsPunct("!")', 'IsPunct("a")'),
    "IsSpace": ('IsSpace(" ")', 'IsSpace("a")'),
    "IsUpper": ('IsUpper("A")', 'IsUpper("a")'),
    "IsXDigit": ('IsXDigit("f")', 'IsXDigit("g")'),
    "BitTest": ("BitTest(5, 2)", "BitTest(5, 1)"),
    "IsNan": ("IsNan(Sqrt(-1))", "IsNan(1)"),
    "IsInf": ("IsInf(10 ^ 400)", "IsInf(1)"),
    "IsFinite": ("IsFinite(1)", "IsFinite(10 ^ 400)"),
    "NearlyEqual": ("NearlyEqual(1, 1)", "NearlyEqual(1, 2)"),
    "IsUnicode": ("IsUnicode()", None),
    "ContinueAsyncOperation": ("last_step", "first_step", ASYNC),
}
CASES["HavePlugin"] = (None, 'HavePlugin("nosuchplugin")')


def script_for(true_call, false_call, setup=""):
    checks = []
    if true_call:
        checks += [f"{true_call} = True", f"{true_call} = 1", f"({true_call} = False) = False"]
    if false_call:
        checks += [f"{false_call} = False", f"{false_call} = 0", f"({false_call} = True) = False"]
    return PRELUDE + setup + "DebugPrint(" + ", ".join(checks) + ")\n", " ".join(["1"] * len(checks)) + "\n"


def run_case(item):
    name, calls = item
    text, want = script_for(*calls)
    folder = tempfile.mkdtemp(prefix="truth-")
    try:
        with open(os.path.join(folder, "t.gxs"), "w", encoding="utf-8") as f:
            f.write(text)
        env = dict(os.environ, GX_TRUTH_SET="yes")
        env.pop("GX_TRUTH_UNSET", None)
        p = subprocess.run([PROGRAM, "t.gxs", "-quiet", "-printerror"], cwd=folder, env=env,
                           capture_output=True, timeout=120)
        out = p.stdout.decode("utf-8", "replace")
        if p.returncode != 0 or out != want:
            return (f"{name}: exit status {p.returncode}, expected {want.strip()!r}, got:\n{out}"
                    f"{p.stderr.decode('utf-8', 'replace')}")
        return None
    finally:
        shutil.rmtree(folder, ignore_errors=True)


with ThreadPoolExecutor(max_workers=4) as pool:
    failures = [r for r in pool.map(run_case, CASES.items()) if r]
if failures:
    print("\n".join(failures))
    sys.exit(1)
