#!/usr/bin/python3
"""The events example ended by a key: examples/events.gxs runs under Xvfb with SDL's x11
driver, xdotool presses a key in its window, and the script must end on that key before
its timeout, saying so.

Usage: run_events_key_x11.py <glimmerix>. Exits 77 (skipped) only when xvfb-run, xauth or
xdotool is missing. The key is sent again every fifth of a second until the script ends,
since the first ones may come before the handler is installed."""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
from gxtest.x11_scripts import XDOTOOL, run_under_xvfb, send_until_exit, x11_environment  # noqa: E402

EVENTS = os.path.join(HERE, "..", "..", "..", "examples", "events.gxs")


def inside(program):
    env = x11_environment()
    with tempfile.TemporaryDirectory() as tmp:
        proc = subprocess.Popen([program, os.path.abspath(EVENTS), "-quiet"], cwd=tmp, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

        def press(window):
            subprocess.run([XDOTOOL, "windowfocus", "--sync", window], timeout=10)
            subprocess.run([XDOTOOL, "key", "--clearmodifiers", "q"], timeout=10)

        try:
            if not send_until_exit(proc, press, period=0.2):
                sys.exit("no window of the program appeared")
        finally:
            if proc.poll() is None:
                proc.kill()
            out, err = proc.communicate(timeout=60)
    if proc.returncode != 0 or not re.fullmatch(r"Ended by the key q after \d+ ticks\n", out):
        sys.exit(f"glimmerix ended with {proc.returncode}; printed:\n{out}\nstderr:\n{err}")
    print("the key ended the events example")


def main():
    run_under_xvfb(__file__, inside)


if __name__ == "__main__":
    main()
