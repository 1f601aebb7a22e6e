#!/usr/bin/python3
"""The clipboard on a real X server: another program (xclip) puts a text on the
clipboard, a script run by the real glimmerix under Xvfb with SDL's x11 driver reads it
and puts its own text there, which xclip then reads while the script runs.

Usage: run_clipboard.py <glimmerix>. Exits 77 (skipped) only when xvfb-run is missing."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import run_under_xvfb, x11_environment  # noqa: E402

XCLIP = "/usr/bin/xclip"
OURS = "from glimmerix \u00e4"
THEIRS = "from xclip \u00f6"


def wait_for(path, proc, seconds):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        if proc.poll() is not None or time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def inside(program):
    here = os.path.dirname(os.path.abspath(__file__))
    env = x11_environment(LANG="C.UTF-8")
    subprocess.run([XCLIP, "-i", "-selection", "clipboard"], input=THEIRS.encode(), check=True, timeout=30)
    with tempfile.TemporaryDirectory() as tmp:
        script = shutil.copy(os.path.join(here, "clipboard.gxs"), tmp)
        proc = subprocess.Popen([program, script, "-quiet", "-printerror"], cwd=tmp, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            if not wait_for(os.path.join(tmp, "ready"), proc, 60):
                sys.exit("the script did not put its text on the clipboard")
            got = subprocess.run([XCLIP, "-o", "-selection", "clipboard"], capture_output=True,
                                 timeout=30).stdout.decode("utf-8", "replace")
        finally:
            open(os.path.join(tmp, "stop"), "w").close()
            out = proc.communicate(timeout=60)[0].decode("utf-8", "replace")
    if proc.returncode != 0:
        sys.exit(f"glimmerix ended with {proc.returncode}:\n{out}")
    if out.splitlines()[:1] != [f"1 {THEIRS}"]:
        sys.exit(f"the script read {out!r} from the clipboard, not {THEIRS!r}")
    if got != OURS:
        sys.exit(f"xclip read {got!r} from the clipboard, not {OURS!r}")
    print("the clipboard went both ways")


if __name__ == "__main__":
    run_under_xvfb(__file__, inside)
