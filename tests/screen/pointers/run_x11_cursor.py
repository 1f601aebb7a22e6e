#!/usr/bin/python3
"""Runs the in-process pointer tests under Xvfb with SDL's x11 driver, where the cursor
SDL shows after SetPointer must be the pointer image's own.

Usage: run_x11_cursor.py <display_pointers_test>. Exits 77 (skipped) only when xvfb-run
is missing."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import run_xvfb, skip_without_xvfb, xvfb_command, x11_environment  # noqa: E402


def main():
    skip_without_xvfb(need_xdotool=False)
    env = x11_environment(SDL_AUDIODRIVER="dummy", GX_EXPECT_CURSORS="1")
    p = run_xvfb(xvfb_command() + [sys.argv[1]], 100, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                 text=True)
    sys.stdout.write(p.stdout[-6000:])
    sys.stderr.write(p.stderr[-3000:])
    return 0 if p.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
