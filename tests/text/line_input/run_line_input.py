#!/usr/bin/env python3
"""InKeyStr through the real glimmerix program under SDL's dummy driver, with keys fed
through the platform input path by the evinput test plugin (as display adapters feed
them).

usage: run_line_input.py <glimmerix> <evinput.gxp>

Each case posts its keys, runs InKeyStr and checks what the script printed; the password
case also checks where ink lies on display 1 (display1.ppm, what its window showed as it
closed).

The cursor table types key sequences into InKeyStr with the cursor box (and without it)
and checks the text returned and that the display then shows exactly what typing the
same text plainly shows: the final line from where the input began, and neither the
cursor box nor an echo layer left behind.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.display_scripts import read_ppm  # noqa: E402
from gxtest.program_copy import program_with_plugins  # noqa: E402

PROGRAM, PLUGIN = sys.argv[1:3]

# keys("abc") posts the characters, press(code) a key press (RETURN 274, BACKSPACE 271).
PRELUDE = """Function keys(s)
  For i = 1 To StrLen(s)
    evinput.Post(10, Asc(MidStr(s, i - 1, 1)))
  Next
EndFunction
Function press(code)
  evinput.Post(4, code, 1, 0)
EndFunction
Function ctrl_v()
  evinput.Post(12, 312, 1)
  evinput.Post(12, 86, 1)
  evinput.Post(12, 86, 0)
  evinput.Post(12, 312, 0)
EndFunction
K_RETURN = 274
K_BACKSPACE = 271
K_RIGHT = 258
K_LEFT = 259
K_DEL = 277
"""


def ink_only_in(x0, y0, x1, y1):
    """A check: display 1 has ink inside the rectangle and none elsewhere."""
    def check(folder):
        w, h, px = read_ppm(os.path.join(folder, "display1.ppm"))
        ink = [(x, y) for y in range(h) for x in range(w) if any(px[(y * w + x) * 3:(y * w + x) * 3 + 3])]
        if not ink:
            return ["no ink on the display"]
        out = [p for p in ink if not (x0 <= p[0] <= x1 and y0 <= p[1] <= y1)]
        return [f"ink outside ({x0}, {y0})-({x1}, {y1}), first at {out[0]}"] if out else []
    return check


def no_ink(folder):
    """A check: display 1 shows nothing but the black backfill."""
    _, _, px = read_ppm(os.path.join(folder, "display1.ppm"))
    return ["ink left on the display"] if any(px) else []


CASES = [
    ("a line ends with RETURN; a maximum length of 3 ignores a fourth character",
     'keys("abc")\npress(K_RETURN)\nDebugPrint("[" .. InKeyStr(0) .. "]")\nkeys("wxyz")\npress(K_RETURN)\n'
     'DebugPrint("[" .. InKeyStr(3) .. "]")\n',
     "[abc]\n[wxy]\n", None),
    # The close request typed between the characters is not lost: the handler runs at the
    # next wait, after the line ended.
    ("a close request during input reaches the CloseWindow handler afterwards",
     'closed = False\nFunction p_close(msg)\n  DebugPrint("close")\n  closed = True\nEndFunction\n'
     'InstallEventHandler({CloseWindow = p_close})\nkeys("ab")\nevinput.Post(5)\nkeys("c")\npress(K_RETURN)\n'
     'DebugPrint("[" .. InKeyStr(0) .. "]")\nRepeat\n  WaitEvent()\nUntil closed\n',
     "[abc]\nclose\n", None),
    ("NUMERICAL refuses the blank; BACKSPACE takes the last character back",
     'keys("1 2")\npress(K_BACKSPACE)\nkeys("3x")\npress(K_RETURN)\nDebugPrint("[" .. InKeyStr(0, #NUMERICAL) .. "]")\n'
     'press(K_BACKSPACE)\nkeys("a b")\npress(K_RETURN)\nDebugPrint("[" .. InKeyStr(0, #ALL) .. "]")\n',
     "[13]\n[a b]\n", None),
    ("a password line returns its text and leaves three stars drawn, no echo layers",
     'Locate(0, 100)\nkeys("pwd")\npress(K_RETURN)\nDebugPrint("[" .. InKeyStr(0, #ALL, True) .. "]")\n'
     'DebugPrint(GetAttribute(#DISPLAY, 1, #ATTRLAYERS), TextWidth("***"))\n',
     "[pwd]\n0 24\n", ink_only_in(0, 100, 23, 107)),
    # A stop request (from a worker thread, once the keys were taken) finishes the line:
    # InKeyStr returns what was typed and prints it where the input began, the box and
    # the echoes go; the run stops at its next look at events.
    ("a quit during input with the cursor ends the line, leaving neither the box nor an echo",
     'Locate(0, 100)\nkeys("ab")\npress(259)\nevinput.QuitLater(300)\nExitOnError(False)\n'
     'a = InKeyStr(0, #ALL, False, True)\nDebugPrint("[" .. a .. "]", GetLastError())\nExitOnError(True)\nWaitEvent()\n'
     'DebugPrint("not reached")\n',
     ("[ab] 0\n", 1), ink_only_in(0, 100, 15, 107)),
    # A stop request pending before the first look ends the line before any key is taken.
    ("a quit pending as the input starts ends it at once with an empty line",
     'keys("ab")\nevinput.Post(0)\nExitOnError(False)\nDebugPrint("[" .. InKeyStr(0) .. "]", GetLastError())\n'
     'ExitOnError(True)\nWaitEvent()\nDebugPrint("not reached")\n',
     ("[] 0\n", 1), None),
    # Control and V paste the clipboard: only while a control key is down at the V (the
    # pending control key events tell), each character through the class and length rules.
    ("Ctrl+V pastes the clipboard's text at the insertion point, within the maximum length",
     'SetClipboard(#CLIPBOARD_TEXT, "x1y")\nkeys("a")\nctrl_v()\nkeys("b")\npress(K_RETURN)\nDebugPrint("[" .. InKeyStr(0) .. "]")\n'
     'keys("ab")\npress(K_LEFT)\nctrl_v()\npress(K_RETURN)\nDebugPrint("[" .. InKeyStr(0, #ALL, False, True) .. "]")\n'
     'keys("a")\nctrl_v()\nkeys("b")\npress(K_RETURN)\nDebugPrint("[" .. InKeyStr(3) .. "]")\n'
     'keys("a")\nctrl_v()\npress(K_RETURN)\nDebugPrint("[" .. InKeyStr(0, #ALPHABETICAL) .. "]")\n',
     "[ax1yb]\n[ax1yb]\n[ax1]\n[axy]\n", None),
    # The right control key pressed during one line is still down at the V of the next.
    ("V pastes only while a control key is down; an empty clipboard pastes nothing",
     'SetClipboard(#CLIPBOARD_TEXT, "zz")\nkeys("a")\nevinput.Post(12, 86, 1)\nevinput.Post(12, 86, 0)\n'
     'evinput.Post(12, 312, 1)\nevinput.Post(12, 312, 0)\nevinput.Post(12, 86, 1)\nevinput.Post(12, 86, 0)\n'
     'keys("b")\npress(K_RETURN)\nDebugPrint("[" .. InKeyStr(0) .. "]")\n'
     'evinput.Post(12, 313, 1)\nkeys("d")\npress(K_RETURN)\nDebugPrint("[" .. InKeyStr(0) .. "]")\n'
     'evinput.Post(12, 86, 1)\npress(K_RETURN)\nDebugPrint("[" .. InKeyStr(0) .. "]")\nevinput.Post(12, 313, 0)\n'
     'ClearClipboard()\nkeys("c")\nctrl_v()\npress(K_RETURN)\nDebugPrint("[" .. InKeyStr(0) .. "]")\n',
     "[ab]\n[d]\n[zz]\n[c]\n", None),
    # The plugin's switch (internal value 48) reaches the other modal waits as well.
    ("while a plugin forbids modal commands line input and the waits are refused with 1638",
     'evinput.ForbidModal(1)\nExitOnError(False)\nInKeyStr(0)\nDebugPrint(GetLastError(), GetErrorName(1638))\n'
     'WaitLeftMouse()\nDebugPrint(GetLastError())\n'
     'evinput.ForbidModal(0)\nkeys("ok")\npress(K_RETURN)\nDebugPrint("[" .. InKeyStr(0) .. "]")\n',
     "1638 This command has been disabled by a plugin!\n1638\n[ok]\n", None),
    ("a selected brush refuses line input",
     'CreateBrush(1, 10, 10)\nSelectBrush(1)\nExitOnError(False)\nInKeyStr(0)\nDebugPrint(GetLastError())\n'
     'EndSelect()\n',
     "1082\n", None),
]


# The cursor table: (what it shows, the keys typed, the cursor and password arguments,
# the text InKeyStr returns). In the keys, "<" is LEFT, ">" RIGHT, "#" BACKSPACE and "~" DEL.
CURSOR_CASES = [
    ("a character typed after two LEFTs goes between the others", "abc<<X", 1, 0, "aXbc"),
    ("DEL deletes the character at the insertion point", "abcd<<~", 1, 0, "abd"),
    ("BACKSPACE deletes the character before the insertion point", "abcd<<#", 1, 0, "acd"),
    ("two insertions at one point keep their order", "ad<bc", 1, 0, "abcd"),
    ("LEFT stops at the start, RIGHT at the end", "abc<<<<<X>>>>>Y", 1, 0, "XabcY"),
    ("BACKSPACE at the start and DEL at the end do nothing", "ab<<#>>~", 1, 0, "ab"),
    ("deleting then inserting in the middle of a longer line", "hello world<<<<<<~#_<<<W", 1, 0, "heWll_world"),
    ("two-byte characters are inserted and deleted whole", "a\u00e9b\u00fc<~<<\u00f6<#", 1, 0, "\u00f6\u00e9b"),
    ("LEFT and RIGHT without the cursor do nothing", "abc<<X>~", 0, 0, "abcX"),
    ("a password line with the cursor returns the real text", "pwd<X", 1, 1, "pwXd"),
]


def typed(keys):
    """Script lines posting the keys of a cursor case."""
    names = {"<": "press(K_LEFT)", ">": "press(K_RIGHT)", "#": "press(K_BACKSPACE)", "~": "press(K_DEL)"}
    return "".join((names[c] if c in names else f"evinput.Post(10, {ord(c)})") + "\n" for c in keys)


# Each cursor case types its line at its own height, all in one run.
def case_y(i):
    return 20 + 24 * i


def cursor_scripts():
    """The script of all cursor cases and its reference: the same lines typed plainly."""
    script, reference = [], []
    for i, (_, keys, cursor, password, want) in enumerate(CURSOR_CASES):
        line = (f'Locate(0, {case_y(i)})\n{{}}press(K_RETURN)\n'
                f'DebugPrint("[" .. InKeyStr(0, #ALL, {password}, {{}}) .. "]")\n')
        script.append(line.format(typed(keys), cursor))
        reference.append(line.format(typed(want), 0))
    return "".join(script), "".join(reference)


def run_case(program, env, d, script):
    """(status, stdout, stderr, the display's pixels or None) of one script run."""
    with open(os.path.join(d, "case.gxs"), "w", encoding="utf-8") as f:
        f.write(PRELUDE + script)
    snapshot = os.path.join(d, "display1.ppm")
    if os.path.exists(snapshot):
        os.remove(snapshot)
    p = subprocess.run([program, "case.gxs", "-quiet", "-printerror"], cwd=d, env=env, capture_output=True,
                       timeout=60)
    pixels = read_ppm(snapshot) if os.path.exists(snapshot) else None
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")[-400:], pixels


def cursor_problems(program, env, d):
    """Runs the cursor table; a failure line for each case that went wrong."""
    script, reference = cursor_scripts()
    status, got, err, pixels = run_case(program, env, d, script)
    _, _, _, plain = run_case(program, env, d, reference)
    lines = got.split("\n")
    failures = []
    for i, (name, _, _, _, want) in enumerate(CURSOR_CASES):
        printed = lines[i] if i < len(lines) else None
        if status != 0 or printed != f"[{want}]":
            failures.append(f"FAIL {name}: status {status}, printed {printed!r}, wanted {want!r}; stderr {err}")
            continue
        # The case's band of rows: the line and the next one, where RETURN leaves the cursor.
        w = pixels[0] if pixels else 0
        band = slice(case_y(i) * w * 3, (case_y(i) + 24) * w * 3)
        if pixels is None or plain is None or pixels[2][band] != plain[2][band]:
            failures.append(f"FAIL {name}: the display differs from the same line typed plainly")
    if not failures and pixels != plain:
        failures.append("FAIL the cursor table: the display differs from the plain lines outside them")
    return failures


def main():
    failures = []
    with tempfile.TemporaryDirectory() as d:
        program = program_with_plugins(d, PROGRAM, [PLUGIN])[0]
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", GX_DISPLAY_SNAPSHOT_DIR=d,
                   XDG_CONFIG_HOME=os.path.join(d, "config"), HOME=d)
        for name, script, want, check in CASES:
            # want: the printed text, or (text, exit status) for a run that does not end well.
            want, want_status = want if isinstance(want, tuple) else (want, 0)
            status, got, err, _ = run_case(program, env, d, script)
            problems = []
            if status != want_status or got != want:
                problems.append(f"status {status}, printed {got!r}, wanted {want!r} and {want_status}; stderr {err}")
            elif check:
                problems += check(d)
            failures += [f"FAIL {name}: {x}" for x in problems]
        failures += cursor_problems(program, env, d)
    for f in failures:
        print(f)
    total = len(CASES) + len(CURSOR_CASES)
    print(f"{total - len({f.split(':')[0] for f in failures})} of {total} cases pass")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
