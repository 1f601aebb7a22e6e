#!/usr/bin/env python3
"""The program's own font requester on a real X server (Xvfb, SDL's x11 driver) lists
the built-in families and the system's fonts as fc-list knows them.

usage: run_font_request_x11.py <glimmerix>

The system's fonts come from a font configuration of the test's own whose folder holds
DejaVu faces in subfolders. The script asks again and again, each time with the last
answer preselected; xdotool moves the pick down by one row and confirms, so the answers
walk the whole list; when the last row is answered twice the script stops. The answers
must be the built-in families and fc-list's, sorted. Exits 77 (skipped) only when
xvfb-run, xauth or xdotool is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.font_config import fc_list_families, private_font_config  # noqa: E402
from gxtest.x11_scripts import find_window, focus_and_keys, run_under_xvfb, x11_environment  # noqa: E402

BUILT_IN = {"Bitstream Vera Sans", "Bitstream Vera Sans Mono", "Bitstream Vera Serif"}
DEJAVU = "/usr/share/fonts/truetype/dejavu"
PLACED = {"a/b/DejaVuSans.ttf": "DejaVuSans.ttf", "c/DejaVuSerif-Bold.ttf": "DejaVuSerif-Bold.ttf",
          "c/d/DejaVuSansMono.ttf": "DejaVuSansMono.ttf"}
LIMIT = 40  # dialogs at most: a list that never ends fails instead of hanging

SCRIPT = f"""Local name = ""
For Local k = 1 To {LIMIT}
  Local f = FontRequest("Font " .. k, name, 12)
  If f.name = name Then Break
  DebugPrint(f.name)
  name = f.name
Next
DebugPrint("end")
"""


def inside(glimmerix):
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        fonts = os.path.join(folder, "fonts")
        for target, source in PLACED.items():
            os.makedirs(os.path.dirname(os.path.join(fonts, target)), exist_ok=True)
            shutil.copy(os.path.join(DEJAVU, source), os.path.join(fonts, target))
        config = private_font_config(folder, [fonts])
        system = {name for names in fc_list_families(config).values() for name in names}
        want = sorted(BUILT_IN | system)
        with open(os.path.join(folder, "ask.gxs"), "w") as f:
            f.write(SCRIPT)
        env = x11_environment(SDL_AUDIODRIVER="dummy", HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"),
                              **config)
        env.pop("GX_REQUESTER_ANSWERS", None)
        proc = subprocess.Popen([glimmerix, "ask.gxs", "-quiet"], cwd=folder, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        try:
            for k in range(1, LIMIT + 1):
                found = find_window(f"Font {k}", proc, seconds=90)
                if not found:
                    break
                # The first dialog answers its preselected first row; the others one row further.
                keys = ("Tab", "Return") if k == 1 else ("Tab", "Down", "Return")
                if not focus_and_keys(found[0], *keys):
                    failures.append(f"dialog {k} could not be given the focus")
                    break
            out, err = proc.communicate(timeout=90)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    got = out.splitlines()
    if proc.returncode != 0 or got != want + ["end"]:
        failures.append(f"status {proc.returncode}, the requester answered {got}, expected {want + ['end']} "
                        f"(fc-list: {sorted(system)})\n{err}")
    if not system:
        failures.append("fc-list lists none of the test's fonts")
    for f in failures:
        print("FAIL", f)
    if failures:
        sys.exit(1)
    print("the font requester listed the built-in families and fc-list's")


if __name__ == "__main__":
    run_under_xvfb(__file__, inside, screen="1024x768x24")
