#!/usr/bin/env python3
"""Mouse pointer commands through the real glimmerix program (SDL dummy driver).

usage: run_display_pointers.py <glimmerix>

Each case runs a script on an open display and compares what it prints (with
-printerror, an error report ends the output) and its exit status.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.case_table import compare_run, run_case_table  # noqa: E402
from gxtest.display_scripts import run_display_script  # noqa: E402

GLIMMERIX = sys.argv[1]
DISPLAY = "@DISPLAY {Width = 200, Height = 100}\nExitOnError(False)\nCreateBrush(1, 32, 32, $FF0000)\n"


def errors(*lines):
    """Script lines each followed by printing the error it left."""
    return "".join(f"{line}\nDebugPrint(GetLastError())\n" for line in lines)


# (name, script, expected output, exit status)
CASES = [
    ("standard pointers: only the system and the busy pointer",
     DISPLAY + errors("CreatePointer(1, #POINTER, 2)", "CreatePointer(1, #POINTER, -1)",
                      "CreatePointer(1, #POINTER, #STDPTR_BUSY)", "SetPointer(1)",
                      "CreatePointer(2, #POINTER, #STDPTR_SYSTEM)", "SetPointer(2)"),
     "1055\n1055\n0\n0\n0\n0\n", 0),
    ("pointers from brushes with and without a hot spot",
     DISPLAY + errors("CreatePointer(1, #BRUSH, 1)", "CreatePointer(2, #BRUSH, 1, 40, -1)", "SetPointer(2)",
                      "CreatePointer(3, #BRUSH, 9)", "CreatePointer(3, #SPRITE, 1)", "CreatePointer(3, #SPRITE, 1, 1)",
                      "CreatePointer(3, 99, 1)"),
     "0\n0\n0\n1174\n1219\n1219\n1055\n", 0),
    ("a CreatePointer that fails keeps the older pointer of its number",
     DISPLAY + errors("CreatePointer(1, #BRUSH, 1, 5, 5)", "CreatePointer(1, #BRUSH, 9)", "SetPointer(1)",
                      "CreatePointer(1, #SPRITE, 1)", "SetPointer(1)", "CreatePointer(1, #POINTER, 7)",
                      "SetPointer(1)", "CreatePointer(1, 99, 1)", "SetPointer(1)", "FreePointer(1)",
                      "SetPointer(1)"),
     "0\n1174\n0\n1219\n0\n1055\n0\n1055\n0\n0\n1320\n", 0),
    ("a freed pointer is gone by its number, also while shown",
     DISPLAY + errors("CreatePointer(1, #BRUSH, 1)", "SetPointer(1)", "FreePointer(1)", "SetPointer(1)",
                      "FreePointer(1)", "CreatePointer(1, #POINTER, 0)", "SetPointer(1)", "FreePointer(1)"),
     "0\n0\n0\n1320\n1320\n0\n0\n0\n", 0),
    ("automatic identifiers are light pointers",
     DISPLAY + "Local p = CreatePointer(Nil, #BRUSH, 1, 3, 3)\n"
     + errors("SetPointer(p)", "FreePointer(p)", "SetPointer(p)"),
     "0\n0\n1041\n", 0),
    ("show, hide and move",
     DISPLAY + errors("HidePointer()", "ShowPointer()", "ShowPointer(1)", "MovePointer(#CENTER, #CENTER)",
                      "MovePointer(10, 20)"),
     "0\n0\n0\n0\n0\n", 0),
    ("HidePointer takes no argument",
     DISPLAY + "HidePointer(1)\n",
     "\ncase.gxs:4: Too many arguments for this function!\n", 1),
]


def run_case(case):
    name, script, expected, want_status = case
    with tempfile.TemporaryDirectory() as folder:
        status, out, err = run_display_script(GLIMMERIX, folder, script, strip_folder=True)
    return compare_run(name, status, want_status, out, expected, err)


if __name__ == "__main__":
    sys.exit(run_case_table(CASES, run_case))
