#!/usr/bin/env python3
"""The "console" library through the real glimmerix program.

usage: run_console_lib.py <glimmerix>

Plain-mode cases compare standard output. Advanced-mode cases run the script in a
detached tmux session of its own (80 x 24), read the pane with capture-pane and end the
script with send-keys.
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.case_table import compare_run, run_case_table  # noqa: E402

GLIMMERIX = sys.argv[1]
TMUX = "/usr/bin/tmux"
QUIET = "ExitOnError(False)\n"


def errors(*lines):
    return "".join(f"{line}\nDebugPrint(GetLastError())\n" for line in lines)


PLAIN = [
    ("ConsolePrint joins the values with blanks; a percent sign is printed once",
     'ConsolePrint(1, "a%", Nil)\nConsolePrintNR("b", 2)\nConsolePrint("")\nConsolePrintChr(65)\nConsolePrint("")\n'
     'DebugPrint(HaveConsole())\nConsolePrint(RepeatStr("ab", 5000))\n',
     "1 a% Nil\nb 2\nA\n1\n" + "ab" * 5000 + "\n"),
    ("ConsolePrint needs a value; advanced commands need advanced mode",
     QUIET + errors("ConsolePrint()", "SetConsoleCursor(1, 1)", "AllocConsoleColor($FF0000)", "ReadConsoleKey()",
                    'MakeConsoleChr(#CONSOLECHR_HLINE)', "OpenConsole()", "CreateConsoleWindow(1, 5, 5, 0, 0)"),
     "1014\n1676\n1676\n1676\n1676\n1288\n1676\n"),
    ("ConsolePrompt reads a line; an empty line gives the empty text",
     'Local a = ConsolePrompt("? ")\nLocal b = ConsolePrompt("")\nDebugPrint("[" .. a .. "][" .. b .. "]")\n',
     "? [abc][]\n"),
    ("ReadConsoleStr reads a line in plain mode as it was typed, blanks kept, without a prompt",
     'Local a = ReadConsoleStr()\nLocal b = ReadConsoleStr()\nDebugPrint("[" .. a .. "][" .. b .. "]")\n',
     "[  x y  ][second]\n", b"  x y  \nsecond\r\n"),
]

# Every row of the command table, run in advanced mode with arguments it accepts.
TABLE_ROWS = [
    'ConsolePrint("t")', 'ConsolePrintNR("t")', "ConsolePrintChr(66)", None, None, None, "ClearConsole()",
    "EraseConsole()", "SetConsoleCursor(0, 0)", "GetConsoleCursor()", "GetConsoleSize()", "GetConsoleOrigin()",
    "SetConsoleOptions({delay = False, keypad = True})", "ReadConsoleKey()", None, "SetConsoleStyle(4)",
    "GetConsoleStyle()", "ClearConsoleStyle(4)", "RefreshConsole()", "SetConsoleColor(1, $FF0000, 0)",
    "GetConsoleColor()", "InitConsoleColor(2, 255, -1)", "AllocConsoleColor($102030)", 'FreeConsoleColor("pen8")',
    'SetAllocConsoleColor("pen8", $405060)', 'GetAllocConsoleColor("pen1")', "DeleteConsoleChr()",
    "InsertConsoleChr(67)", 'InsertConsoleStr("ab")', "DeleteConsoleLine()", "InsertConsoleLine()",
    "BeepConsole()", "FlashConsole()", "GetConsoleChr()", "GetConsoleStr()", "ScrollConsole(0)",
    "FormatConsoleLine(2, 4)", "SetConsoleBackground(32)", "GetConsoleBackground()", "MakeConsoleChr(65, 4, 1)",
    "DecomposeConsoleChr(65)", "DrawConsoleBorder()", "DrawConsoleBox()", "DrawConsoleHLine(0, 3)",
    "DrawConsoleVLine(0, 3)", "OpenConsole()", "CloseConsole()", "HaveConsole()", 'SetConsoleTitle("t")',
    "CreateConsoleWindow(1, 10, 5, 2, 2)", "SelectConsoleWindow(1)", "TouchConsoleWindow()", "GetConsoleWindow()",
    "SelectConsoleWindow(-1)", "CopyConsoleWindow(1, True)", "MoveConsoleWindow(0, 0)", "ShowConsoleCursor()",
    "HideConsoleCursor()", "StartConsoleColorMode()", "GetConsoleControlChr(2)", "FreeConsoleWindow(1)",
]


def check_plain(case):
    name, script, expected = case[:3]
    typed = case[3] if len(case) > 3 else b"abc\n\n"
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "case.gxs")
        with open(path, "w") as f:
            f.write(script)
        p = subprocess.run([GLIMMERIX, path, "-quiet"], input=typed, capture_output=True, timeout=60,
                           env=dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy"))
        return compare_run(name, p.returncode, 0, p.stdout.decode(), expected, p.stderr.decode())


class Pane:
    """A tmux server and session of their own running one script."""

    def __init__(self, folder, script, term):
        self.socket = os.path.join(folder, "tmux.sock")
        self.folder = folder
        with open(os.path.join(folder, "case.gxs"), "w") as f:
            f.write(script)
        command = (f"env TERM={term} SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy {GLIMMERIX} case.gxs -quiet "
                   f"2> err.txt; echo $? > status.txt; sleep 60")
        self.tmux("new-session", "-d", "-x", "80", "-y", "24", "-c", folder, command)

    def tmux(self, *args):
        return subprocess.run([TMUX, "-S", self.socket, "-f", "/dev/null", *args], capture_output=True, timeout=30,
                              env=dict(os.environ, TMUX=""))

    def screen(self):
        return self.tmux("capture-pane", "-p").stdout.decode("utf-8", "replace").split("\n")

    def wait_for(self, test, seconds=20):
        end = time.time() + seconds
        while time.time() < end:
            if test():
                return True
            time.sleep(0.1)
        return False

    def status(self):
        path = os.path.join(self.folder, "status.txt")
        return open(path).read().strip() if os.path.exists(path) else None

    def close(self):
        self.tmux("kill-server")


def run_advanced(script, term, ready, keys="q"):
    """Runs script in a pane until ready(screen lines) holds, sends keys, waits for the
    end: (screen when ready or None, exit status, stdout, stderr)."""
    with tempfile.TemporaryDirectory() as folder:
        pane = Pane(folder, script, term)
        try:
            seen = []
            ok = pane.wait_for(lambda: ready(seen.append(pane.screen()) or seen[-1]))
            pane.tmux("send-keys", "-t", "0", keys)
            pane.wait_for(lambda: pane.status() is not None)
            status = pane.status()
            out = "\n".join(pane.screen())
            err = open(os.path.join(folder, "err.txt")).read() if os.path.exists(os.path.join(folder, "err.txt")) else ""
            return (seen[-1] if ok else None), status, out, err
        finally:
            pane.close()


WAIT_Q = "Local k = 0\nRepeat\n  k = ReadConsoleKey()\nUntil k = 113\nDisableAdvancedConsole()\n"


def check_cursor():
    script = ("EnableAdvancedConsole()\nSetConsoleOptions({cbreak = True, echo = False})\nSetConsoleCursor(5, 3)\nConsolePrint(\"X\")\nSetConsoleCursor(0, 10)\n"
              "ConsolePrint(\"ready\")\nRefreshConsole()\n" + WAIT_Q + 'ConsolePrint("ended")\n')
    screen, status, out, err = run_advanced(script, "xterm", lambda s: len(s) > 10 and s[10].startswith("ready"))
    if screen is None:
        return f"FAIL cursor: the screen never showed the script\n{err}"
    if len(screen[3]) < 6 or screen[3][5] != "X" or screen[3][:5].strip():
        return f"FAIL cursor: row 3 is {screen[3]!r}, expected X at column 5"
    if status != "0" or "ended" not in out:
        return f"FAIL cursor: send-keys q did not end the script (status {status})\n{out}{err}"
    return None


def check_pens():
    script = ("EnableAdvancedConsole()\nSetConsoleOptions({cbreak = True, echo = False})\nExitOnError(False)\nLocal pens = \"\"\nFor Local i = 1 To 9\n"
              "  Local p = AllocConsoleColor($102030 * i)\n"
              "  If GetLastError() = 0 Then pens = pens .. p .. \" \" Else pens = pens .. GetLastError()\nNext\n"
              "SetConsoleCursor(0, 0)\nConsolePrint(pens)\nConsolePrint(\"ready\")\nRefreshConsole()\n" + WAIT_Q)
    screen, status, out, err = run_advanced(script, "xterm-16color", lambda s: len(s) > 1 and s[1].startswith("ready"))
    want = "pen8 pen9 pen10 pen11 pen12 pen13 pen14 pen15 1646"
    if screen is None or screen[0].rstrip() != want:
        return f"FAIL pens: {screen and screen[0]!r}, expected {want!r}\n{err}"
    return None if status == "0" else f"FAIL pens: status {status}\n{err}"


def check_table():
    rows = [r for r in TABLE_ROWS if r]
    lines = ["EnableAdvancedConsole()", QUIET, 'Local bad = ""']
    for row in rows:
        lines += [row, f'If GetLastError() = 1001 Then bad = bad .. "{row.split("(")[0]} "']
    lines += ["DisableAdvancedConsole()", 'ConsolePrint("bad:" .. bad)']
    script = "\n".join(lines) + "\n"
    with tempfile.TemporaryDirectory() as folder:
        pane = Pane(folder, script, "xterm-256color")
        try:
            pane.wait_for(lambda: pane.status() is not None)
            status = pane.status()
            out = "\n".join(pane.screen())
        finally:
            pane.close()
    if status != "0" or "bad:\n" not in out + "\n" or "bad:" not in out:
        return f"FAIL table: status {status}, rows answering 'Unimplemented command!': {out[-300:]!r}"
    return None


def main():
    status = run_case_table(PLAIN, check_plain)
    for failure in (check_cursor(), check_pens(), check_table()):
        if failure:
            print(failure)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
