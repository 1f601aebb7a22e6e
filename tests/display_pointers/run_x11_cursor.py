#!/usr/bin/python3
"""Runs the in-process pointer tests under Xvfb with SDL's x11 driver, where the cursor
SDL shows after SetPointer must be the pointer image's own.

Usage: run_x11_cursor.py <display_pointers_test>. Exits 77 (skipped) only when xvfb-run
is missing."""
import os
import subprocess
import sys

XVFB_RUN = "/usr/bin/xvfb-run"


def main():
    if not os.path.exists(XVFB_RUN):
        print("xvfb-run is not installed")
        return 77
    # The D-Bus client library SDL's x11 driver starts keeps its connection to the end of
    # the process: the leak report is left to the headless runs, the address checks stay.
    asan = os.environ.get("ASAN_OPTIONS", "")
    env = dict(os.environ, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy", GX_EXPECT_CURSORS="1",
               ASAN_OPTIONS=(asan + ":" if asan else "") + "detect_leaks=0")
    p = subprocess.run([XVFB_RUN, "-a", "-s", "-screen 0 640x480x24", sys.argv[1]], env=env,
                       capture_output=True, text=True, timeout=100)
    sys.stdout.write(p.stdout[-6000:])
    sys.stderr.write(p.stderr[-3000:])
    return 0 if p.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
