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
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts_common"))
from x11_scripts import XDOTOOL, run_under_xvfb, x11_environment  # noqa: E402

EVENTS = os.path.join(HERE, "..", "..", "examples", "events.gxs")


def inside(program):
    env = x11_environment()
    with tempfile.TemporaryDirectory() as tmp:
        proc = subprocess.Popen([program, os.path.abspath(EVENTS), "-quiet"], cwd=tmp, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            found = subprocess.run([XDOTOOL, "search", "--sync", "--pid", str(proc.pid)],
                                   capture_output=True, text=True, timeout=60).stdout.split()
            if not found:
                sys.exit("no window of the program appeared")
            deadline = time.monotonic() + 60
            while proc.poll() is None and time.monotonic() < deadline:
                now = subprocess.run([XDOTOOL, "search", "--pid", str(proc.pid)],
                                     capture_output=True, text=True, timeout=10).stdout.split()
                if now:
                    subprocess.run([XDOTOOL, "windowfocus", "--sync", now[-1]], timeout=10)
                    subprocess.run([XDOTOOL, "key", "--clearmodifiers", "q"], timeout=10)
                try:
                    proc.wait(timeout=0.2)
                except subprocess.TimeoutExpired:
                    pass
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
