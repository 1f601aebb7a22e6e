#!/usr/bin/env python3
"""InKeyStr through the real glimmerix program under SDL's dummy driver, with keys fed
through the platform input path by the evinput test plugin (as display adapters feed
them).

usage: run_line_input.py <glimmerix> <evinput.gxp>

Each case posts its keys, runs InKeyStr and checks what the script printed; the password
case also checks where ink lies on display 1 (display1.ppm, what its window showed as it
closed).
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
K_RETURN = 274
K_BACKSPACE = 271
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
    ("a selected brush refuses line input",
     'CreateBrush(1, 10, 10)\nSelectBrush(1)\nExitOnError(False)\nInKeyStr(0)\nDebugPrint(GetLastError())\n'
     'EndSelect()\n',
     "1082\n", None),
]


def main():
    failures = []
    with tempfile.TemporaryDirectory() as d:
        program = program_with_plugins(d, PROGRAM, [PLUGIN])[0]
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", GX_DISPLAY_SNAPSHOT_DIR=d,
                   XDG_CONFIG_HOME=os.path.join(d, "config"), HOME=d)
        for name, script, want, check in CASES:
            with open(os.path.join(d, "case.gxs"), "w", encoding="utf-8") as f:
                f.write(PRELUDE + script)
            snapshot = os.path.join(d, "display1.ppm")
            if os.path.exists(snapshot):
                os.remove(snapshot)
            p = subprocess.run([program, "case.gxs", "-quiet", "-printerror"], cwd=d, env=env, capture_output=True,
                               timeout=60)
            got = p.stdout.decode("utf-8", "replace")
            problems = []
            if p.returncode != 0 or got != want:
                problems.append(f"status {p.returncode}, printed {got!r}, wanted {want!r}; "
                                f"stderr {p.stderr.decode('utf-8', 'replace')[-400:]}")
            elif check:
                problems += check(d)
            failures += [f"FAIL {name}: {x}" for x in problems]
    for f in failures:
        print(f)
    print(f"{len(CASES) - len({f.split(':')[0] for f in failures})} of {len(CASES)} cases pass")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
