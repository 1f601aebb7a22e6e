#!/usr/bin/env python3
"""Transformed brushes as layers through the real glimmerix program under SDL's dummy
driver: a layer shows its transformed image exactly where and as the same command draws
it with layers off.

usage: run_layer_transforms.py <glimmerix>

Each case runs three scripts and reads the pixels display 1 showed as it closed
(GX_DISPLAY_SNAPSHOT_DIR leaves display1.ppm): the command with its options drawn with
layers off and with layers on must leave identical pictures, and both must differ from
the command drawn without its options (the option did transform the brush).
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.case_table import run_case_table  # noqa: E402
from gxtest.display_scripts import run_display_script, snapshot_bytes  # noqa: E402

GLIMMERIX = sys.argv[1]

# Brush 1: 8 x 5, red with a blue block at the top left and a yellow column on the right,
# so that turns and mirrors show; brush 2 the same with its blue pixels transparent.
# Display 1 is small to keep the runs quick.
BRUSHES = """@DISPLAY {Width = 320, Height = 240}
CreateBrush(1, 8, 5, $FF0000)
CreateBrush(9, 3, 2, $0000FF)
CreateBrush(8, 2, 5, $FFFF00)
SelectBrush(1)
DisplayBrush(9, 0, 0)
DisplayBrush(8, 6, 0)
EndSelect()
CopyBrush(1, 2)
SetBrushTransparency(2, $0000FF)
"""

# (name, the command up to its options, the options table, what runs afterwards with
# layers on, what draws the same with layers off when it is not the command itself).
CASES = [
    ("scalex and scaley", "DisplayBrush(1, 40, 30", "{scalex = 2, scaley = 3}", "", ""),
    ("scalex and scaley, anchored at the centre", "DisplayBrush(1, 40, 30",
     "{scalex = 3, scaley = 2, anchorx = 0.5, anchory = 0.5}", "", ""),
    ("width and height", "DisplayBrush(1, 40, 30", "{width = 13, height = 7}", "", ""),
    ("rotate", "DisplayBrush(1, 40, 30", "{rotate = 30}", "", ""),
    ("rotate about the centre, smoothed", "DisplayBrush(1, 40, 30",
     "{rotate = 135, anchorx = 0.5, anchory = 0.5, smoothscale = True}", "", ""),
    ("transform", "DisplayBrush(1, 40, 30", "{transform = {1.5, 0.5, -0.25, 2}}", "", ""),
    ("a mirror", "DisplayBrush(1, 40, 30", "{scalex = -2}", "", ""),
    ("a masked brush scaled and turned", "DisplayBrush(2, 40, 30", "{rotate = 60, scaley = 2}", "", ""),
    ("a brush part", "DisplayBrushPart(1, 2, 1, 40, 30, 5, 3", "{scalex = 3, rotate = 20}", "", ""),
    ("a picture part", "BrushToBGPic(1, 5)\nDisplayBGPicPart(5, 1, 0, 7, 5, 40, 30", "{scalex = 2, rotate = 45}",
     "", ""),
    ("half transparent", "DisplayBrush(1, 40, 30", "{scalex = 3, transparency = 128}", "", ""),
    ("moved after it was shown", "DisplayBrush(1, 40, 30", "{rotate = 30, scalex = 2, anchorx = 0.5}",
     "ShowLayer(1, 200, 150)", "DisplayBrush(1, 200, 150, {rotate = 30, scalex = 2, anchorx = 0.5})"),
]


def picture(folder, script):
    rc, out, err = run_display_script(GLIMMERIX, folder, script, strip_folder=True)
    return rc, out + err, snapshot_bytes(folder)


def check(case):
    name, command, options, after_on, off_instead = case
    shown = f"{command}, {options})\n"
    runs = {
        "layers off": BRUSHES + (off_instead or shown) + "\n",
        "layers on": BRUSHES + "EnableLayers()\n" + shown + after_on + "\n",
        "without options": BRUSHES + command + ")\n",
    }
    shots = {}
    problems = []
    with tempfile.TemporaryDirectory() as folder:
        for label, script in runs.items():
            rc, text, shot = picture(folder, script)
            if rc or shot is None:
                problems.append(f"{label}: exit status {rc}, snapshot {'missing' if shot is None else 'made'}\n{text}")
            shots[label] = shot
    if not problems:
        if shots["layers on"] != shots["layers off"]:
            problems.append("the layer's picture differs from the one drawn without layers")
        if shots["layers off"] == shots["without options"]:
            problems.append("the options changed nothing")
    return f"FAIL {name}:\n" + "\n".join(problems) if problems else None


if __name__ == "__main__":
    sys.exit(run_case_table(CASES, check))
