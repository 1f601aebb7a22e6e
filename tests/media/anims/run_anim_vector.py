#!/usr/bin/env python3
"""Vector anims through the real program: the TVEC test plugin (tvec_plugin.c) delivers
frames that are drawn at whatever size they are asked for, a gradient that a scaled-up
picture could not give.

usage: run_anim_vector.py <glimmerix> <tvec.gxp>

Checked: the frames at their natural size; ScaleAnim rendering them anew (pixel 1 of a
row twice as wide is the gradient's next step, not a copy of pixel 0); a copy sharing
the frames' sources, scaled back and still drawn after the original is freed; the frame
delays of the file; and a scaled vector anim refused as a layer (1667) while one at its
natural size becomes one; drawing into a frame and changing the frames refused (1668); a frame converted to a
brush with "vector" drawn anew when the brush is scaled, one without it scaled as pixels.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.program_copy import program_with_plugins  # noqa: E402

PROGRAM, PLUGIN = sys.argv[1:3]

SCRIPT = """
ExitOnError(False)
Function bpx(b, x, y)
  Local c = ReadBrushPixel(b, x, y)
  Return(HexStr(c))
EndFunction
LoadAnim(1, "a.tvec")
DebugPrint("loaded", GetLastError(), GetAttribute(#ANIM, 1, #ATTRNUMFRAMES), GetAttribute(#ANIM, 1, #ATTRWIDTH), GetAttribute(#ANIM, 1, #ATTRHEIGHT), GetAttribute(#ANIM, 1, #ATTRFRAMEDELAY, 1), GetAttribute(#ANIM, 1, #ATTRFRAMEDELAY, 2))
GetAnimFrame(2, 1, 1)
DebugPrint("natural", bpx(2, 0, 0), bpx(2, 15, 0), bpx(2, 0, 7), bpx(2, 15, 7))
ScaleAnim(1, 32, 16)
GetAnimFrame(3, 2, 1)
DebugPrint("twice", GetAttribute(#BRUSH, 3, #ATTRWIDTH), bpx(3, 0, 0), bpx(3, 1, 0), bpx(3, 31, 15))
CopyAnim(1, 4)
ScaleAnim(4, 16, 8)
FreeAnim(1)
GetAnimFrame(5, 2, 4)
DebugPrint("copy back", bpx(5, 1, 0), bpx(5, 15, 7))
ScaleAnim(4, 8, 4)
GetAnimFrame(6, 1, 4)
DebugPrint("half", GetAttribute(#BRUSH, 6, #ATTRWIDTH), bpx(6, 1, 0), bpx(6, 7, 3))
EnableLayers()
DisplayAnimFrame(4, 0, 0, 1)
DebugPrint("scaled as layer", GetLastError())
ScaleAnim(4, 16, 8)
DisplayAnimFrame(4, 0, 0, 1)
DebugPrint("natural as layer", GetLastError(), GetAttribute(#LAYER, 1, #ATTRFRAMEDELAY))
SelectAnim(4, 1)
DebugPrint("select frame", GetLastError())
ModifyAnimFrames(4, 1)
DebugPrint("add frame", GetLastError(), GetAttribute(#ANIM, 4, #ATTRNUMFRAMES))
SelectLayer(1, #SELMODE_NORMAL, 1)
DebugPrint("select layer frame", GetLastError())
ConvertToBrush(#ANIM, 4, 7, {frame = 2, vector = True})
ConvertToBrush(#ANIM, 4, 8, {frame = 2})
DebugPrint("frame brushes", GetLastError(), bpx(7, 15, 7), bpx(8, 15, 7))
ScaleBrush(7, 32, 16)
ScaleBrush(8, 32, 16)
DebugPrint("vector brush twice", bpx(7, 0, 0), bpx(7, 1, 0), bpx(7, 31, 15))
DebugPrint("plain brush twice", bpx(8, 0, 0), bpx(8, 1, 0))
"""

WANT = """loaded 0 2 16 8 50 100
natural $64 $FF0064 $FF64 $FFFF64
twice 32 $C8 $800C8 $FFFFC8
copy back $1100C8 $FFFFC8
half 8 $240064 $FFFF64
scaled as layer 1667
natural as layer 0 50
select frame 1668
add frame 1668 2
select layer frame 1668
frame brushes 0 $FFFFC8 $FFFFC8
vector brush twice $C8 $800C8 $FFFFC8
plain brush twice $C8 $C8
"""

with tempfile.TemporaryDirectory() as folder:
    program, _ = program_with_plugins(folder, PROGRAM, [PLUGIN])
    with open(os.path.join(folder, "a.tvec"), "wb") as f:
        f.write(b"TVEC")
    with open(os.path.join(folder, "t.gxs"), "w") as f:
        f.write(SCRIPT)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=folder)
    p = subprocess.run([program, "t.gxs", "-quiet", "-printerror"], cwd=folder, env=env, capture_output=True,
                       timeout=60)
    out, err = p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")
    if (p.returncode, out, err) != (0, WANT, ""):
        print(f"FAIL exit {p.returncode}\n--- got ---\n{out}\n--- want ---\n{WANT}\n--- stderr ---\n{err}")
        sys.exit(1)
print("ok")
