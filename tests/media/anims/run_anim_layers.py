#!/usr/bin/env python3
"""Anims as layers through the real glimmerix program.

usage: run_anim_layers.py <glimmerix>

An anim shown while layers are on becomes an ANIM layer; NextFrame, move lists,
ModifyLayerFrames, SelectLayer and SelectAnim change or draw into its frames. The
scripts print ReadPixel of the composed picture after each step (frame k of the strips
is red k * 20), and the snapshot display 1 left when it closed is probed too.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_anims  # noqa: E402
from run_anims import red  # noqa: E402

# Boxes are filled. anim1(): anim 1 of three 32 x 32 frames. px(x, y): the composed pixel as a number.
PRELUDE = """
SetFillStyle(#FILLCOLOR)
Function anim1()
  strip(1, 3, 3)
  CreateAnim(1, 1, 32, 32, 3, 3)
  FreeBrush(1)
EndFunction
Function px(x, y)
  Return(ReadPixel(x, y) & $FFFFFF)
EndFunction
"""

R1, R2, R3 = red(1), red(2), red(3)


def errs(*statements):
    """Runs each statement and prints the error codes they left, on one line."""
    lines = [f"{st}\ne_{i} = GetLastError()" for i, st in enumerate(statements)]
    return "\n".join(lines) + "\nDebugPrint(" + ", ".join(f"e_{i}" for i in range(len(statements))) + ")"

# (name, script, expected lines, pixels of the snapshot, None)
CASES = [
    ("an anim shown with layers on is a layer whose frames NextFrame steps", """
anim1()
EnableLayers()
DisplayAnimFrame(1, 0, 0, 2)
DebugPrint(GetAttribute(#LAYER, 1, #ATTRTYPE), GetAttribute(#LAYER, 1, #ATTRNUMFRAMES), GetAttribute(#LAYER, 1, #ATTRCURFRAME))
DebugPrint(px(16, 16))
NextFrame(1)
DebugPrint(px(16, 16))
NextFrame(1)
DebugPrint(px(16, 16), GetAttribute(#LAYER, 1, #ATTRCURFRAME))
NextFrame(1, 100010, 100000)
DebugPrint(px(26, 16), px(5, 16), GetAttribute(#LAYER, 1, #ATTRXPOS))
NextFrame(1, 100000, 100000, -1)
DebugPrint(px(26, 16))
""" + errs('NextFrame(1, 100000, 100000, 4)', 'NextFrame(1, 100000, 100000, -2)', 'NextFrame(7)') + """
CreateBrush(2, 8, 8, $FFFFFF)
DisplayBrush(2, 200, 0)
""" + errs('NextFrame(2)') + """
FreeAnim(1)
DebugPrint(GetAttribute(#LAYER, 1, #ATTRNUMFRAMES))
""" + errs('GetAttribute(#ANIM, 1, #ATTRNUMFRAMES)') + """
NextFrame(1, 100000, 100000, 1)
DebugPrint(px(26, 16))
strip(1, 1, 1)
CreateAnim(1, 1, 32, 32, 1, 1)
DebugPrint(GetAttribute(#ANIM, 1, #ATTRNUMFRAMES))
NextFrame(1)
""",
     ["4 3 2", str(R2), str(R3), f"{R1} 1", f"{R2} 0 10", str(R3), "1094 1094 1081", "1155", "3", "1176",
      str(R1), "1"],
     {(26, 16): R2, (5, 16): 0, (204, 4): 0xFFFFFF}, None),

    ("move lists step anim layers and add missing ones", """
anim1()
strip(2, 1, 1)
CreateAnim(2, 2, 32, 32, 1, 1)
EnableLayers()
AddMove(1, #NEXTFRAME, 1, 0, 0, 0)
AddMove(1, #NEXTFRAME, 2, 100, 0, 0)
DoMove(1)
DebugPrint(px(16, 16), px(116, 16), GetAttribute(#LAYER, 1, #ATTRCURFRAME))
DoMove(1)
DebugPrint(px(16, 16), px(116, 16))
AddMove(2, #NEXTFRAME2, 1, 200, 0, 1)
DoMove(2)
DebugPrint(px(16, 16), px(216, 16))
AddMove(3, #NEXTFRAME, 1, 0, 0, 4)
AddMove(4, #NEXTFRAME, 7, 0, 0, 0)
""" + errs('DoMove(3)', 'DoMove(4)') + """
AddMove(5, #NEXTFRAME, 1, 0, 100, 7)
""" + errs('DoMove(5)') + """
DebugPrint(GetAttribute(#DISPLAY, 1, #ATTRLAYERS))
InsertLayer(1, #ANIM, 1, 300, 0)
NextFrame(1)
DebugPrint(GetAttribute(#DISPLAY, 1, #ATTRLAYERS), GetAttribute(#LAYER, 1, #ATTRCURFRAME), px(316, 16))
""", [f"{R2} {R1} 2", f"{R3} {R1}", f"0 {R1}", "1094 1176", "1094", "2", f"3 2 {R2}"], {(216, 16): R1, (116, 16): R1}, None),

    ("CreateLayer with frames makes an anim layer of its own", """
EnableLayers()
CreateLayer(0, 0, 10, 10, {frames = 3, color = $FF0000})
CreateLayer(20, 0, 10, 10, {frames = 2, color = $00FF00, mask = 1, clear = 1})
DebugPrint(GetAttribute(#LAYER, 1, #ATTRTYPE), GetAttribute(#LAYER, 1, #ATTRNUMFRAMES), GetAttribute(#LAYER, 1, #ATTRCURFRAME))
DebugPrint(px(5, 5), px(25, 5))
NextFrame(1)
NextFrame(1)
DebugPrint(px(5, 5), GetAttribute(#LAYER, 1, #ATTRCURFRAME))
""" + errs('CreateLayer(0, 0, 10, 10, {frames = -1})', 'CreateLayer(0, 0, 10, 10, {frames = 2, mask = 1, alphachannel = 1})') + """
DebugPrint(GetAttribute(#DISPLAY, 1, #ATTRLAYERS))
RemoveLayer(1)
DebugPrint(px(5, 5), GetAttribute(#DISPLAY, 1, #ATTRLAYERS))
""", ["4 3 1", f"{0xFF0000} 0", f"{0xFF0000} 3", "1055 1055", "2", "0 1"], {(5, 5): 0, (25, 5): 0}, None),

    ("ModifyLayerFrames changes the layer's own copy and keeps the frame shown", """
anim1()
EnableLayers()
DisplayAnimFrame(1, 0, 0, 2)
DisplayAnimFrame(1, 100, 0, 2)
ModifyLayerFrames(1, 2, 1)
DebugPrint(GetAttribute(#LAYER, 1, #ATTRNUMFRAMES), GetAttribute(#LAYER, 1, #ATTRCURFRAME), px(16, 16))
DebugPrint(GetAttribute(#ANIM, 1, #ATTRNUMFRAMES), GetAttribute(#LAYER, 2, #ATTRNUMFRAMES))
NextFrame(1)
DebugPrint(px(16, 16), GetAttribute(#LAYER, 1, #ATTRCURFRAME))
NextFrame(1)
DebugPrint(px(16, 16))
ModifyLayerFrames(1, -1, 5)
DebugPrint(GetAttribute(#LAYER, 1, #ATTRNUMFRAMES), GetAttribute(#LAYER, 1, #ATTRCURFRAME), px(16, 16))
NextFrame(1, 100000, 100000, 4)
ModifyLayerFrames(1, -2, 3)
DebugPrint(GetAttribute(#LAYER, 1, #ATTRNUMFRAMES), GetAttribute(#LAYER, 1, #ATTRCURFRAME), px(16, 16))
""" + errs('ModifyLayerFrames(1, -2)', 'ModifyLayerFrames(1, 1, 4)', 'ModifyLayerFrames(9, 1)', 'ModifyLayerFrames(1, 0)') + """
CreateBrush(2, 8, 8, $FFFFFF)
DisplayBrush(2, 200, 0)
""" + errs('ModifyLayerFrames(3, 1)') + """
DebugPrint(px(116, 16), GetAttribute(#ANIM, 1, #ATTRNUMFRAMES))
""", ["5 4 " + str(R2), "3 3", f"{R3} 5", "0", f"4 1 0", f"2 1 0", "1055 1055 1081 1055", "1155",
      f"{R2} 3"], {(116, 16): R2}, None),

    ("SelectLayer draws into the layer's frame; the anim stays as it was", """
anim1()
EnableLayers()
DisplayAnimFrame(1, 0, 0, 1)
DisplayAnimFrame(1, 100, 0, 2)
SelectLayer(1, 0, 2)
Box(0, 0, 8, 8, $00FF00)
EndSelect()
DebugPrint(px(4, 4), px(16, 16))
NextFrame(1)
DebugPrint(px(4, 4), px(16, 16), px(104, 4))
""" + errs('SelectLayer(1)', 'SelectLayer(1, 0, 4)', 'SelectLayer(9, 0, 1)') + """
CreateBrush(2, 8, 8, $FFFFFF)
DisplayBrush(2, 200, 0)
""" + errs('SelectLayer(3, 0, 1)') + """
SelectLayer(2, 0, 2)
Box(8, 8, 4, 4, $0000FF)
EndSelect()
DebugPrint(px(110, 10), px(10, 10))
""", [f"{R1} {R1}", f"{0x00FF00} {R2} {R2}", "1014 1094 1081", "1155", f"{0x0000FF} {R2}"],
     {(4, 4): 0x00FF00, (110, 10): 0x0000FF, (104, 4): R2}, None),

    ("SelectAnim draws into a frame; layers keep what they showed", """
anim1()
SelectAnim(1, 2)
Box(0, 0, 8, 8, $00FF00)
EndSelect()
DisplayAnimFrame(1, 0, 0, 2)
DisplayAnimFrame(1, 40, 0, 1)
DebugPrint(px(4, 4), px(16, 16), px(44, 4))
EnableLayers()
DisplayAnimFrame(1, 100, 0, 3)
SelectAnim(1, 3)
Box(0, 0, 8, 8, $0000FF)
""" + errs('ModifyAnimFrames(1, 1)', 'FreeAnim(1)') + """
EndSelect()
DebugPrint(px(104, 4))
DisplayAnimFrame(1, 200, 0, 3)
DebugPrint(px(204, 4), px(216, 16))
""" + errs('SelectAnim(1, 4)', 'SelectAnim(1, 0)', 'SelectAnim(9, 1)') + """
SaveAnim(1, "o.gif", #ANMFMT_GIF)
OpenAnim(3, "o.gif")
""" + errs('SelectAnim(3, 1)') + """
ScaleAnim(1, 8, 8)
NextFrame(2, 100000, 100000, 1)
DebugPrint(px(216, 16), px(230, 30), GetAttribute(#ANIM, 1, #ATTRWIDTH))
DisplayAnimFrame(3, 300, 0, 1)
NextFrame(3)
DebugPrint(px(304, 4), px(316, 16))
NextFrame(3, 100000, 100000, -1)
DebugPrint(px(304, 4), px(316, 16))
""" + errs('SelectLayer(3, 0, 1)', 'ModifyLayerFrames(3, 1)') + """
""", [f"{0x00FF00} {R2} {R1}", "1340 1340", str(R3), f"{0x0000FF} {R3}", "1094 1094 1176", "1338",
      f"{R1} {R1} 8", f"{0x00FF00} {R2}", f"{0x0000FF} {R3}", "1338 1338"],
     {(104, 4): R3, (204, 4): R1, (4, 4): 0x00FF00}, None),

    ("PlayAnim with layers on plays in one layer, synchronously and asynchronously", """
anim1()
EnableLayers()
PlayAnim(1, 0, 0)
DebugPrint(GetAttribute(#DISPLAY, 1, #ATTRLAYERS), GetAttribute(#LAYER, 1, #ATTRCURFRAME), px(16, 16))
h = PlayAnim(1, 100, 0, {speed = 1, async = True, times = 2})
AsyncDrawFrame(h)
DebugPrint(GetAttribute(#DISPLAY, 1, #ATTRLAYERS), px(116, 16))
Wait(30, #MILLISECONDS)
AsyncDrawFrame(h)
DebugPrint(px(116, 16))
""" + errs('RemoveLayer(2)') + """
StartTimer(2)
Repeat
  done = AsyncDrawFrame(h)
Until done = True Or GetTimer(2) > 10000
DebugPrint(GetAttribute(#DISPLAY, 1, #ATTRLAYERS), GetAttribute(#LAYER, 2, #ATTRCURFRAME), px(116, 16))
""", ["1 3 " + str(R3), f"2 {R1}", str(R2), "1372", f"2 3 {R3}"], {(116, 16): R3, (16, 16): R3}, None),

    # Frame delays 150, 0 (none set) and 250: the layer keeps the delay of the frame it
    # shows, and a playback at the anim's own speed waits it (lower bounds only).
    ("anim layers keep the delay of their frame and play by it", """
anim1()
SetAnimFrameDelay(1, 1, 150)
SetAnimFrameDelay(1, 3, 250)
EnableLayers()
DisplayAnimFrame(1, 0, 0, 3)
DebugPrint(GetAttribute(#LAYER, 1, #ATTRFRAMEDELAY))
NextFrame(1)
DebugPrint(GetAttribute(#LAYER, 1, #ATTRFRAMEDELAY), GetAttribute(#LAYER, 1, #ATTRCURFRAME))
NextFrame(1)
DebugPrint(GetAttribute(#LAYER, 1, #ATTRFRAMEDELAY))
CreateBrush(2, 8, 8, $FFFFFF)
DisplayBrush(2, 200, 0)
""" + errs('GetAttribute(#LAYER, 2, #ATTRFRAMEDELAY)') + """
StartTimer(1)
PlayAnim(1, 100, 0, {speed = #DEFAULTSPEED})
DebugPrint(GetTimer(1) >= 390, GetAttribute(#LAYER, 3, #ATTRFRAMEDELAY), GetAttribute(#LAYER, 3, #ATTRCURFRAME))
""", ["250", "150 1", "0", "1155", "1 250 3"], {(116, 16): R3}, None),
]


if __name__ == "__main__":
    sys.exit(run_anims.main([(n, PRELUDE + s, l, p, c) for n, s, l, p, c in CASES]))
