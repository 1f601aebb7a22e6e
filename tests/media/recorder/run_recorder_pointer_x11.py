#!/usr/bin/python3
"""The mouse pointer in a display recording, on a real X server (Xvfb, SDL's x11 driver):
the mouse is put at 100, 100 over a window at the screen's top-left corner, and the same
script is recorded plainly and with -videopointer. Decoded by ffmpeg, the last frames
must differ only in the pointer's rectangle there (the standard arrow's white pixels show
in it; MovePointer does not move it), not at all after HidePointer, and show a custom
pointer's colour after SetPointer.

Usage: run_recorder_pointer_x11.py <glimmerix>. Exits 77 (skipped) only when xvfb-run is
missing."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
from gxtest.x11_scripts import XDOTOOL, run_under_xvfb, x11_environment  # noqa: E402

W, H = 200, 160
MOUSE = 100
POINTER = 46  # the standard pointers' size
# JPEG blocks reach 16 pixels past the rectangle; the level of a changed pixel.
BLEED, CHANGED = 16, 60
# Compression noise between two encodings of the same picture.
NOISE = 12

SCRIPT = """@DISPLAY {Width = %d, Height = %d, X = 0, Y = 0, Borderless = True, Color = $3060C0, Title = "gx-rec"}
ExitOnError(False)
@@BEFORE@@
SetFillStyle(#FILLCOLOR)
Box(20, 20, 60, 40, $C04020)
Wait(30)
""" % (W, H)

CUSTOM = """CreateBrush(5, 20, 20, $00FF00)
CreatePointer(1, #BRUSH, 5)
SetPointer(1)"""


def last_frame(program, tmp, name, before, args):
    """The last frame of the script's recording. Every recording is "rec.avi" in a folder
    of its own: the status line names the file."""
    folder = os.path.join(tmp, name)
    os.makedirs(folder)
    with open(os.path.join(folder, "rec.gxs"), "w", encoding="utf-8") as f:
        f.write(SCRIPT.replace("@@BEFORE@@", before))
    avi = os.path.join(folder, "rec.avi")
    subprocess.run([XDOTOOL, "mousemove", str(MOUSE), str(MOUSE)], check=True, timeout=30)
    run = subprocess.run([program, "rec.gxs", "-quiet", "-printerror", "-overwrite", "-videoout", avi,
                          "-videofps", "10", "-videoquality", "100", *args], cwd=folder, env=x11_environment(),
                         capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        sys.exit(f"{name}: status {run.returncode}: {run.stdout}{run.stderr}")
    raw = subprocess.run(["/usr/bin/ffmpeg", "-v", "error", "-sseof", "-0.3", "-i", avi, "-f", "rawvideo", "-pix_fmt",
                          "rgb24", "-"], capture_output=True, check=True, timeout=60).stdout
    size = W * H * 3
    if len(raw) < size:
        sys.exit(f"{name}: no frame decoded")
    return raw[len(raw) - size:]


def differences(a, b):
    """(x, y, largest channel difference) of every pixel where the two frames differ past
    the compression noise."""
    out = []
    for i in range(0, len(a), 3):
        d = max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2]))
        if d > NOISE:
            out.append(((i // 3) % W, (i // 3) // W, d))
    return out


def inside_pointer(x, y, margin=0):
    return MOUSE - margin <= x < MOUSE + POINTER + margin and MOUSE - margin <= y < MOUSE + POINTER + margin


def pixel(frame, x, y):
    i = (y * W + x) * 3
    return frame[i], frame[i + 1], frame[i + 2]


def inside(program):
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        plain = last_frame(program, tmp, "plain", "", [])
        cases = {
            "standard pointer": ("", True),
            "after HidePointer": ("HidePointer()", False),
            "after HidePointer and ShowPointer": ("HidePointer()\nShowPointer()", True),
            # MovePointer leaves the recorded pointer at the mouse.
            "after MovePointer": ("MovePointer(10, 10)", True),
            "custom pointer": (CUSTOM, True),
        }
        for name, (before, shown) in cases.items():
            frame = last_frame(program, tmp, name.replace(" ", "_"), before, ["-videopointer"])
            diff = differences(plain, frame)
            outside = [d for d in diff if not inside_pointer(d[0], d[1], BLEED)]
            if outside:
                problems.append(f"{name}: {len(outside)} pixels differ outside the pointer, e.g. {outside[:3]}")
            strong = [d for d in diff if d[2] >= CHANGED and inside_pointer(d[0], d[1])]
            if shown and not strong:
                problems.append(f"{name}: the pointer's rectangle shows no pointer")
            if not shown and diff:
                problems.append(f"{name}: {len(diff)} pixels differ from the plain recording")
            if name == "standard pointer" and max(pixel(frame, MOUSE + 3, MOUSE + 12)) < 200:
                problems.append(f"{name}: the arrow is not white inside: {pixel(frame, MOUSE + 3, MOUSE + 12)}")
            if name == "custom pointer":
                r, g, b = pixel(frame, MOUSE + 10, MOUSE + 10)
                if not (g > 200 and r < 60 and b < 60):
                    problems.append(f"{name}: the custom pointer's green is not there: {(r, g, b)}")
    for p in problems:
        print("FAIL " + p)
    if problems:
        sys.exit(1)
    print("the pointer shows in its rectangle only, not after HidePointer, in a custom pointer's colour")


def main():
    # The server keeps the mouse where the test put it when the last client goes.
    run_under_xvfb(__file__, inside, timeout=300, keep=True)


if __name__ == "__main__":
    main()
