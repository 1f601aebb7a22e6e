#!/usr/bin/python3
"""The mode and monitor commands through the real glimmerix program (SDL dummy driver),
with a made-up mode list from GX_FAKE_SCREEN_MODES where a case gives one; the mode log
(GX_FAKE_SCREEN_MODE_LOG) tells which screen modes the program set and put back.

usage: run_modes.py <glimmerix>
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.display_scripts import pixel_at, read_ppm, run_display_script  # noqa: E402

GLIMMERIX = sys.argv[1]
QUIET = "ExitOnError(False)\n"
BLUE = "@DISPLAY {Width = 640, Height = 480, Color = $0000FF}\n" + QUIET
MODES = "800x600,320x240,1024x768,640x480,640x400,800x480"


def errors(*lines):
    """Script lines each followed by printing the error it left."""
    return "".join(f"{line}\nDebugPrint(GetLastError())\n" for line in lines)


# (name, script, mode list or None, expected output, expected mode log or None,
#  expected exit status, {display: (width, height, [(x, y, colour), ...])})
# Display 1: 640 x 400, blue, with a red top-left quarter.
QUARTER = ("@DISPLAY {Width = 640, Height = 400, Color = $0000FF}\n" + QUIET +
           "CreateBrush(1, 320, 200, $FF0000)\nDisplayBrush(1, 0, 0)\n")
# SDL's dummy driver has one monitor of 1024 x 768.
CASES = [
    ("ChangeDisplayMode refuses a screen smaller than the display; a windowed display "
     "asked for a window stays as it is",
     BLUE + errors("ChangeDisplayMode(#DISPMODE_FULLSCREEN, 320, 200)", "ChangeDisplayMode(#DISPMODE_WINDOWED)",
                   "ChangeDisplayMode(#DISPMODE_FULLSCREEN, 640, 0)", "ChangeDisplayMode(#DISPMODE_FULLSCREEN, {Monitor = 0})"),
     None, "1055\n0\n1055\n1557\n", None, 0, {1: (640, 480, [(320, 240, 0x0000FF)])}),
    ("GetDisplayModes refuses monitors out of range",
     BLUE + errors("GetDisplayModes(0)", "GetDisplayModes(-1)", "GetDisplayModes(2)"),
     None, "1557\n1557\n1557\n", None, 0, {}),
    ("GetDisplayModes lists the monitor's modes by width, then height",
     BLUE + "m = GetDisplayModes(1)\nFor i = 0 To ListItems(m) - 1\nDebugPrint(m[i].width, m[i].height)\nNext\n",
     MODES, "320 240\n640 400\n640 480\n800 480\n800 600\n1024 768\n", None, 0, {}),
    ("Full screen takes the smallest fitting mode and leaving it gives the desktop's back",
     BLUE + errors("ChangeDisplayMode(#DISPMODE_FULLSCREEN)", "ChangeDisplayMode(#DISPMODE_WINDOWED)",
                   "ChangeDisplayMode(#DISPMODE_FULLSCREEN, 700, 500)"),
     MODES, "0\n0\n0\n", ["set 640x480", "restore 1024x768", "set 800x600", "restore 1024x768"], 0,
     {1: (640, 480, [(320, 240, 0x0000FF)])}),
    ("A mode that cannot be set leaves the display in its window and the monitor in its mode",
     BLUE + errors("ChangeDisplayMode(#DISPMODE_FULLSCREEN, 700, 500)")
     + errors("ChangeDisplayMode(#DISPMODE_MODESWITCH)"),
     "800x600!,640x480,1024x768", "1004\n0\n", ["set 640x480", "restore 1024x768"], 0,
     {1: (640, 480, [(320, 240, 0x0000FF)])}),
    ("The program never ends with the screen in another mode, also after an error",
     BLUE + "ExitOnError(True)\nChangeDisplayMode(#DISPMODE_FULLSCREEN)\nDebugPrint(\"in\")\nError(\"boom\")\n",
     MODES, None, ["set 640x480", "restore 1024x768"], 1, {}),
    ("... and after End",
     BLUE + "ChangeDisplayMode(#DISPMODE_FULLSCREEN, 800, 500)\nEnd(3)\n",
     MODES, "", ["set 800x600", "restore 1024x768"], 3, {}),
    ("A full screen on a larger mode shows the picture in the middle",
     BLUE + errors("ChangeDisplayMode(#DISPMODE_FULLSCREEN)"),
     None, "0\n", None, 0,
     {1: (1024, 768, [(191, 143, 0), (192, 144, 0x0000FF), (831, 623, 0x0000FF), (832, 624, 0), (1023, 767, 0)])}),
    ("The toggle goes full screen and back to the window",
     QUARTER + errors("ChangeDisplayMode(#DISPMODE_MODESWITCH)", "ChangeDisplayMode(#DISPMODE_MODESWITCH)"),
     None, "0\n0\n", None, 0, {1: (640, 400, [(10, 10, 0xFF0000), (330, 210, 0x0000FF)])}),
    ("A full-screen scaled window covers the monitor and keeps proportions with borders",
     QUARTER + errors("ChangeDisplayMode(#DISPMODE_FULLSCREENSCALE, {KeepProportions = True})",
                      "ChangeDisplayMode(#DISPMODE_FULLSCREENSCALE)"),
     None, "0\n0\n", None, 0,
     # 640 x 400 fills 1024 x 640: 64 black rows above and below
     {1: (1024, 768, [(10, 63, 0), (10, 64, 0xFF0000), (511, 383, 0xFF0000), (512, 384, 0x0000FF),
                      (1023, 703, 0x0000FF), (1023, 704, 0), (500, 767, 0)])}),
    ("A full-screen scaled window stretches the picture without kept proportions",
     QUARTER + errors("ChangeDisplayMode(#DISPMODE_FULLSCREENSCALE)"),
     None, "0\n", None, 0,
     {1: (1024, 768, [(0, 0, 0xFF0000), (511, 383, 0xFF0000), (512, 384, 0x0000FF), (1023, 767, 0x0000FF)])}),
    ("Leaving the full-screen scaled window gives back the window and what was drawn",
     QUARTER + errors("ChangeDisplayMode(#DISPMODE_FULLSCREENSCALE)", "ChangeDisplayMode(#DISPMODE_WINDOWED)",
                      "ChangeDisplayMode(#DISPMODE_FULLSCREENSCALE)", "ChangeDisplayMode(#DISPMODE_MODESWITCH)"),
     None, "0\n0\n0\n0\n", None, 0, {1: (640, 400, [(10, 10, 0xFF0000), (319, 199, 0xFF0000), (320, 200, 0x0000FF)])}),
    ("A full screen goes to the full-screen scaled window and from there to a window",
     QUARTER + errors("ChangeDisplayMode(#DISPMODE_FULLSCREEN)", "ChangeDisplayMode(#DISPMODE_FULLSCREENSCALE)"),
     None, "0\n0\n", None, 0, {1: (1024, 768, [(0, 0, 0xFF0000), (511, 383, 0xFF0000), (512, 384, 0x0000FF)])}),
    ("... and back to a framed window of its own size",
     QUARTER + errors("ChangeDisplayMode(#DISPMODE_FULLSCREEN)", "ChangeDisplayMode(#DISPMODE_FULLSCREENSCALE)",
                      "ChangeDisplayMode(#DISPMODE_WINDOWED)"),
     None, "0\n0\n0\n", None, 0, {1: (640, 400, [(10, 10, 0xFF0000), (320, 200, 0x0000FF)])}),
]


def main():
    failures = 0
    for name, script, modes, want_out, want_log, want_rc, shots in CASES:
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "modes.log")
            extra = {"GX_FAKE_SCREEN_MODES": modes, "GX_FAKE_SCREEN_MODE_LOG": log} if modes else {}
            rc, out, err = run_display_script(GLIMMERIX, folder, script, env_extra=extra)
            problems = []
            if rc != want_rc:
                problems.append(f"exit status {rc}, wanted {want_rc}")
            if want_out is not None and out != want_out:
                problems.append(f"printed {out!r}, wanted {want_out!r}")
            if want_log is not None:
                got = open(log).read().split("\n")[:-1] if os.path.exists(log) else []
                if got != want_log:
                    problems.append(f"mode log {got}, wanted {want_log}")
            for number, (w, h, probes) in shots.items():
                path = os.path.join(folder, f"display{number}.ppm")
                if not os.path.exists(path):
                    problems.append(f"display {number} left no snapshot")
                    continue
                sw, sh, pixels = read_ppm(path)
                if (sw, sh) != (w, h):
                    problems.append(f"display {number} is {sw}x{sh}, wanted {w}x{h}")
                else:
                    for x, y, colour in probes:
                        got = pixel_at(sw, pixels, x, y)
                        if got != colour:
                            problems.append(f"display {number} shows {got:06X} at {x},{y}, wanted {colour:06X}")
            if problems:
                failures += 1
                print(f"FAIL {name}:\n  " + "\n  ".join(problems) + f"\n  stderr: {err.strip()}")
            else:
                print(f"ok   {name}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
