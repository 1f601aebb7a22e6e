#!/usr/bin/python3
"""Input from a real X server reaches the input commands: xdotool clicks a button of the
display's picture, clicks again for WaitLeftMouse and MouseX/MouseY, holds left shift
for WaitKeyDown("lshift") (read from the qualifiers), types a capital A (code 65,
not 97) for WaitKeyDown("A"), and
escape ends the run once EscapeQuit is on (SDL's x11 driver, the input sink, the event
system).

Usage: run_input_x11.py <glimmerix>. Exits 77 (skipped) only when
xvfb-run, xauth or xdotool is missing. Every round of input is sent again each half
second until the script ends: each round moves the script on by at least one phase."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import XDOTOOL, run_under_xvfb, send_until_exit, x11_environment  # noqa: E402

WANT = "OnMouseDown 5\nclick 20 30\nlshift\nA\n"
ABORT_STATUS = 1  # the run ended by the user: a failure status without an error report


def inside(program):
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as tmp:
        script = shutil.copy(os.path.join(here, "input_x11.gxs"), tmp)
        proc = subprocess.Popen([program, script, "-quiet"], cwd=tmp, env=x11_environment(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

        def one_round(window):
            def xdo(*args):
                subprocess.run([XDOTOOL, *args], timeout=10)
            xdo("windowfocus", "--sync", window)
            xdo("mousemove", "--window", window, "20", "30", "click", "1")
            xdo("keydown", "Shift_L")
            xdo("keyup", "Shift_L")
            xdo("key", "--clearmodifiers", "shift+a")
            xdo("key", "Escape")

        try:
            if not send_until_exit(proc, one_round):
                sys.exit("no window of the program appeared")
        finally:
            if proc.poll() is None:
                proc.kill()
            out, err = proc.communicate(timeout=60)
    if proc.returncode != ABORT_STATUS or out != WANT or "File:" in err:
        sys.exit(f"glimmerix ended with {proc.returncode}; printed:\n{out}\nwanted:\n{WANT}\nstderr:\n{err}")
    print("the input commands followed the X server's input")


def main():
    run_under_xvfb(__file__, inside)


if __name__ == "__main__":
    main()
