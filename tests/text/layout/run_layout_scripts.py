#!/usr/bin/env python3
"""Text layout through the real glimmerix program (SDL dummy driver): TextOut into a
brush, the brush's pixels printed as rows of "#" (ink) and "." (background), and the
messages of refused format codes, lists and options.

usage: run_layout_scripts.py <glimmerix>
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.display_scripts import run_display_script  # noqa: E402

GLIMMERIX = sys.argv[1]
HEAD = "@DISPLAY {Width = 320, Height = 200}\nExitOnError(False)\n"
W, H = 96, 32


def art(call):
    """Draws with call into a black W x H brush and prints its rows."""
    return (f"CreateBrush(1, {W}, {H}, $000000)\nSelectBrush(1)\n{call}\nEndSelect()\n"
            "t = BrushToRGBArray(1)\n"
            f"For y = 0 To {H - 1}\n  s = \"\"\n  For x = 0 To {W - 1}\n"
            f"    If t[y * {W} + x] = $FF000000\n      s = s .. \".\"\n    Else\n      s = s .. \"#\"\n"
            "    EndIf\n  Next\n  DebugPrint(s)\nNext\n")


def messages(*lines):
    return "".join(f"{line}\nDebugPrint(GetErrorName(GetLastError()))\n" for line in lines)


def ink_columns(rows, line):
    """First and last ink column of the 8-pixel line `line`, or None."""
    cols = [x for row in rows[line * 8:line * 8 + 8] for x, c in enumerate(row) if c == "#"]
    return (min(cols), max(cols)) if cols else None


def check_right(rows):
    a, b, c = (ink_columns(rows, n) for n in range(3))
    # Every line ends on the widest line's last ink pixel; the widest keeps its first column.
    return b == (2, 29) and a[1] == b[1] and c[1] == b[1]


def check_justified(rows):
    # "ccc" moves from x = 32 to the last cells of the widest line (64 to 71).
    first, second = ink_columns(rows, 0), ink_columns(rows, 1)
    return first[0] == second[0] and 64 <= second[1] <= first[1]


def check_tab_wrap(rows):
    # The tab at x = 120 would reach the stop at 200, beyond the wrap width: "b" starts line 2.
    return ink_columns(rows, 0)[1] < 120 and ink_columns(rows, 1)[0] < 8


def check_loose_last_line(rows):
    # "c" of the last line stays behind "bb " instead of moving to the right edge.
    return ink_columns(rows, 1)[1] < 40


CASES = [
    ("right alignment", art('TextOut(0, 0, "MM\\nMMMM\\nM", {Align = #RIGHT, WordWrap = 500})'), check_right),
    ("justified lines", art('TextOut(0, 0, "aaaaaaaaa bbb ccc", {Align = #JUSTIFIED, WordWrap = 80})'),
     check_justified),
    ("justified loose last line", art('TextOut(0, 0, "aaaaaaaaa bb c", {Align = #JUSTIFIED, WordWrap = 80})'),
     check_loose_last_line),
    ("tab stops and wrapping",
     art('TextOut(0, 0, "aaaaaaaaaaaaaaa\\tb", {Tabs = {100, 200}, WordWrap = 150})'), check_tab_wrap),
]

MESSAGES = (
    HEAD + messages('TextOut(0, 0, "[bx]")', 'TextOut(0, 0, "[b]x]")', 'TextOut(0, 0, "[color]x")',
                    'TextOut(0, 0, "[shadow=$FF,65]x")', 'TextOut(0, 0, "a\\n\\t\\tb", {ListMode = True})',
                    'TextOut(0, 0, "a", {Tabs = {"x"}})', 'TextOut(0, 0, "a", {ListBullet = 3})',
                    'TextOut(0, 0, "a", {DefListIndent = -1})', 'TextOut(0, 0, "[[x]] [B]b[/b]")'),
    "Text format tag after square bracket not recognized!\n"
    "Syntax error in text format specification!\n"
    "Not enough arguments to this text format tag!\n"
    "Wrong usage/parameters for this command!\nRead the documentation!\n"
    "Wrong usage/parameters for this command!\nRead the documentation!\n"
    "Number expected in table argument \"tabs\"!\n"
    "Table expected!\n"
    "Wrong usage/parameters for this command!\nRead the documentation!\n"
    "No error occurred!\n",
)


def main():
    failures = []
    for name, script, check in CASES:
        with tempfile.TemporaryDirectory() as folder:
            status, out, err = run_display_script(GLIMMERIX, folder, HEAD + script)
            rows = out.splitlines()
            ok = status == 0 and len(rows) == H
            try:
                ok = ok and check(rows)
            except (TypeError, IndexError):
                ok = False
            if not ok:
                failures.append(f"FAIL: {name}\nexit status {status}\n{out}\n--- stderr ---\n{err}")
    with tempfile.TemporaryDirectory() as folder:
        script, want = MESSAGES
        status, out, err = run_display_script(GLIMMERIX, folder, script)
        if status != 0 or out != want:
            failures.append(f"FAIL: messages\nexit status {status}\n--- expected ---\n{want}--- got ---\n{out}"
                            f"--- stderr ---\n{err}")
    for f in failures:
        print(f)
    print(f"{len(CASES) + 1 - len(failures)} of {len(CASES) + 1} cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
