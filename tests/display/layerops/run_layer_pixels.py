#!/usr/bin/env python3
"""Layers drawn into, collided and moved, through the real glimmerix program under SDL's
dummy driver.

usage: run_layer_pixels.py <glimmerix>

A case runs a script with the prelude below and compares what it prints (errors are
turned into return values with ExitOnError(False) and read with GetLastError()) and,
when given, the colours display 1 showed at some pixels as it closed (its snapshot,
640 x 480).
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.case_table import run_case_table  # noqa: E402
from gxtest.display_scripts import parse_ppm, run_display_script, script_case_problems, snapshot_bytes  # noqa: E402

GLIMMERIX = sys.argv[1]

RED, GREEN, BLUE, YELLOW, WHITE, BLACK = 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFFFFFF, 0x000000

# five_layers(): brush 2 (red, 20 x 20) shown twice, by InsertLayer ("b", at 10, 10) and
# by DisplayBrush ("d", at 50, 10); a green box ("x", at 90, 10); white text ("t", at
# 130, 10); a blue layer of its own ("c", at 200, 10). red_count(id) counts the red
# pixels of a brush.
PRELUDE = """
ExitOnError(False)
Function five_layers()
  EnableLayers()
  CreateBrush(2, 20, 20, $FF0000)
  InsertLayer(0, #BRUSH, 2, 10, 10)
  SetLayerName(1, "b")
  DisplayBrush(2, 50, 10)
  SetLayerName(2, "d")
  SetFillStyle(#FILLCOLOR)
  Box(90, 10, 20, 20, $00FF00)
  SetLayerName(3, "x")
  SetFont(#SANS, 20)
  TextOut(130, 10, "Hi", {color = $FFFFFF})
  SetLayerName(4, "t")
  CreateLayer(200, 10, 20, 20, {color = $0000FF})
  SetLayerName(5, "c")
EndFunction
Function red_count(id)
  Local t = BrushToRGBArray(id)
  Local n = 0
  For Local i = 0 To ListItems(t) - 1
    If t[i] = $FFFF0000 Then n = n + 1
  Next
  Return(n)
EndFunction
"""

FIVE = {"b": (10, RED), "d": (50, RED), "x": (90, GREEN), "t": (130, BLACK), "c": (200, BLUE)}


class SameAs:
    """The snapshot must equal, byte for byte, the one this script leaves."""

    def __init__(self, script):
        self.script = script


def drawn_into(name):
    """A yellow square at the top left corner of layer name; the corners of the others
    and the rest of every layer as they were."""
    want = {}
    for other, (x, colour) in FIVE.items():
        want[(x + 2, 12)] = YELLOW if other == name else colour
        if other != "t":
            want[(x + 15, 25)] = colour
    return want


def draw_case(name):
    return (f"drawing into the {name!r} layer changes it alone", f"""
five_layers()
SelectLayer("{name}", #SELMODE_COMBO)
DebugPrint("select", GetLastError())
Box(0, 0, 5, 5, $FFFF00)
EndSelect()
DebugPrint("brush 2", red_count(2))
""", ["select 0", "brush 2 400"], drawn_into(name))


# Brush 1 is 20 x 20, opaque (red) in its left half only, through a mask; sprites 1 to 3
# are made of it; answer(r) is r or "e" and the error code.
# tries(what, a, b) prints the answers for sprites a and b, then a against the box
# in its transparent half and the one in its opaque half, then against brush 1 at
# (115, 100) and at (105, 100).
SPRITES = """
CreateBrush(1, 20, 20, $000000)
SelectBrush(1)
SetFillStyle(#FILLCOLOR)
Box(0, 0, 10, 20, $FF0000)
EndSelect()
SetBrushTransparency(1, $000000)
For i = 1 To 3
  CreateSprite(i, #BRUSH, 1)
Next
Function answer(r)
  If GetLastError() <> 0 Then Return("e" .. GetLastError())
  Return(r)
EndFunction
Function tries(what, a, b)
  Local s = answer(Collision(#SPRITE, a, b))
  Local t1, t2 = answer(Collision(#SPRITE_VS_BOX, a, 112, 100, 5, 5)), answer(Collision(#SPRITE_VS_BOX, a, 108, 100, 5, 5))
  Local u1, u2 = answer(Collision(#SPRITE_VS_BRUSH, a, 1, 115, 100)), answer(Collision(#SPRITE_VS_BRUSH, a, 1, 105, 100))
  DebugPrint(what, s, t1, t2, u1, u2)
EndFunction
"""


TEXT = """
EnableLayers()
SetFont(#SANS, 20)
SetFontColor($FFFFFF)
CreateTextObject(1, "Hi")
"""


def sprite_case(name, script, lines, pixels=None):
    return (name, SPRITES + script, lines, pixels)


# (name, script, expected lines, snapshot pixels or None)
CASES = [draw_case(name) for name in FIVE] + [
    # Sprite 1 at (100, 100) is opaque in x 100-109; sprite 2 at (115, 100) shares only
    # transparent pixels with it, at (105, 100) opaque ones.
    sprite_case("sprites collide where opaque pixels meet, not where rectangles do", """
DisplaySprite(1, 100, 100)
DisplaySprite(2, 115, 100)
tries("apart", 1, 2)
DisplaySprite(2, 105, 100)
DebugPrint("met", answer(Collision(#SPRITE, 1, 2)), answer(Collision(#SPRITE, 2, 1)))
""", ["apart 0 0 1 0 1", "met 1 1"], {(100, 100): RED, (109, 119): RED, (110, 100): RED, (114, 119): RED,
                                        (115, 100): BLACK}),

    sprite_case("a sprite not on the screen is named by the error", """
DisplaySprite(1, 100, 100)
tries("unshown", 3, 1)
DebugPrint("second", answer(Collision(#SPRITE, 1, 3)))
RemoveSprite(1)
tries("removed", 1, 1)
""", ["unshown e1220 e1220 e1220 e1220 e1220", "second e1220", "removed e1220 e1220 e1220 e1220 e1220"]),

    sprite_case("with layers on sprites not shown give the error", """
EnableLayers()
tries("layers", 2, 1)
""", ["layers e1220 e1220 e1220 e1220 e1220"]),

    # Text object 1 ("Hi", white) shown by move lists: the first run adds it as a layer,
    # a later list moves that layer.
    ("a move list adds a text object as a layer", TEXT + """
AddMove(6, #TEXTOBJECT, 1, 500, 10)
DoMove(6)
DebugPrint(GetLastError(), GetAttribute(#LAYER, 1, #ATTRTYPE), GetAttribute(#LAYER, 1, #ATTRXPOS))
""", ["0 8 500"], SameAs(TEXT + "DisplayTextObject(1, 500, 10)\n")),

    ("a later move list moves the text object's layer", TEXT + """
AddMove(6, #TEXTOBJECT, 1, 500, 10)
DoMove(6)
AddMove(7, #TEXTOBJECT, 1, 300, 100)
DoMove(7)
DebugPrint(GetLastError(), GetAttribute(#DISPLAY, 0, #ATTRLAYERS), GetAttribute(#LAYER, 1, #ATTRYPOS))
DoMove(6)
DoMove(7)
DebugPrint(GetLastError(), GetAttribute(#DISPLAY, 0, #ATTRLAYERS))
""", ["0 1 100", "0 1"], SameAs(TEXT + "DisplayTextObject(1, 300, 100)\n")),

    # While an asynchronous move uses its layer, the layer may be neither copied nor
    # cleared away; the move goes on to its end.
    ("a layer an asynchronous move uses is neither copied nor cleared", """
EnableLayers()
CreateBrush(1, 20, 20, $FF0000)
h = MoveBrush(1, 0, 0, 100, 0, {async = True})
DebugPrint("start", GetAttribute(#DISPLAY, 0, #ATTRLAYERS))
CopyLayer(1, 2)
DebugPrint("copy", GetLastError(), GetAttribute(#DISPLAY, 0, #ATTRLAYERS))
Cls()
DebugPrint("cls", GetLastError(), GetAttribute(#DISPLAY, 0, #ATTRLAYERS))
n = 0
Repeat
  n = n + 1
Until AsyncDrawFrame(h) = True Or n > 1000
DebugPrint("end", n < 1000, GetAttribute(#LAYER, 1, #ATTRXPOS), GetAttribute(#DISPLAY, 0, #ATTRLAYERS))
CopyLayer(1, 2)
DebugPrint("copy after", GetLastError(), GetAttribute(#DISPLAY, 0, #ATTRLAYERS))
""", ["start 1", "copy 1055 1", "cls 1372 1", "end 1 100 1", "copy after 0 2"],
     {(0, 0): BLACK, (99, 10): BLACK, (100, 0): RED, (119, 19): RED, (120, 10): BLACK}),

    ("Cls clears the layers once the asynchronous move is over", """
EnableLayers()
CreateBrush(1, 20, 20, $FF0000)
h = MoveBrush(1, 0, 0, 100, 0, {async = True})
FinishAsyncDraw(h)
Cls()
DebugPrint(GetLastError(), GetAttribute(#DISPLAY, 0, #ATTRLAYERS))
""", ["0 0"], {(110, 10): BLACK}),

    ("shapes drawn as layers reach the window", """
EnableLayers()
SetFillStyle(#FILLCOLOR)
Box(10, 100, 20, 20, $00FF00)
Circle(50, 100, 10, $0000FF)
SetFillStyle(#FILLNONE)
Box(90, 100, 20, 20, $FFFFFF)
DebugPrint(GetAttribute(#DISPLAY, 0, #ATTRLAYERS))
""", ["3"], {(10, 100): GREEN, (29, 119): GREEN, (60, 110): BLUE, (90, 110): WHITE, (100, 110): BLACK}),

    ("drawing into a picture part layer leaves the picture", """
EnableLayers()
CreateBGPic(3, 100, 100, $00FF00)
DisplayBGPicPart(3, 0, 0, 30, 30, 50, 50)
Local type = GetAttribute(#LAYER, 1, #ATTRTYPE)
SelectLayer(1)
DebugPrint(GetLastError(), type)
SetFillStyle(#FILLCOLOR)
Box(0, 0, 5, 5, $FFFF00)
EndSelect()
BGPicToBrush(3, 9)
Local t = BrushToRGBArray(9)
DebugPrint(HexStr(t[0]))
""", ["0 13", "$FF00FF00"], {(52, 52): YELLOW, (60, 52): GREEN, (79, 79): GREEN, (80, 80): BLACK}),

    ("a frame on a layer without frames; an anim layer's frame", """
five_layers()
SelectLayer("b", 0, 2)
DebugPrint("brush layer", GetLastError())
SelectLayer("t", 0, 1)
DebugPrint("text layer", GetLastError())
CreateLayer(300, 10, 10, 10, {frames = 2, color = $FF0000})
SelectLayer(6)
DebugPrint("anim without frame", GetLastError())
SelectLayer(6, 0, 1)
DebugPrint("anim frame", GetLastError())
Box(0, 0, 5, 5, $FFFF00)
EndSelect()
""", ["brush layer 1155", "text layer 1155", "anim without frame 1014", "anim frame 0"],
     {(302, 12): YELLOW, (308, 8 + 8): RED}),

    # The layer shows a brush of its own afterwards: the script's brush 2 may change
    # and go without the layer following it.
    ("RenderLayer gives a brush layer a brush of its own", """
five_layers()
DebugPrint("before", GetAttribute(#LAYER, "b", #ATTRID))
RenderLayer("b")
Local id = GetAttribute(#LAYER, "b", #ATTRID)
DebugPrint("after", GetLastError(), GetType(id) = #LIGHTUSERDATA)
RenderLayer("x")
DebugPrint("box", GetLastError(), GetAttribute(#LAYER, "x", #ATTRTYPE))
SelectBrush(2)
Cls($FFFFFF)
EndSelect()
FreeBrush(2)
DebugPrint("freed", GetLastError(), GetAttribute(#LAYER, "b", #ATTRID) = id)
RefreshLayer("b")
""", ["before 2", "after 0 1", "box 0 3", "freed 0 1"],
     {(12, 12): RED, (25, 25): RED, (52, 12): RED, (92, 12): GREEN, (105, 25): GREEN}),
]


def check(case):
    name, script, want_lines, want_pixels = case
    with tempfile.TemporaryDirectory(prefix="gx_layer_pixels_") as folder:
        same_as = isinstance(want_pixels, SameAs)
        problems = script_case_problems(GLIMMERIX, folder, PRELUDE + script, want_lines, 640, 480,
                                        None if same_as else want_pixels)
        if same_as:
            got = snapshot_bytes(folder)
            reference = os.path.join(folder, "reference")
            os.mkdir(reference)
            ref_rc, ref_out, ref_err = run_display_script(GLIMMERIX, reference, PRELUDE + want_pixels.script)
            want = snapshot_bytes(reference)
            if ref_rc != 0 or want is None:
                problems.append(f"the reference script failed ({ref_rc}): {ref_out} {ref_err}")
            elif len(set(parse_ppm(want)[2])) < 2:
                problems.append("the reference script left a picture of one colour")
            elif got != want:
                problems.append("the snapshot differs from the reference script's")
    return f"FAIL {name}:\n" + "\n".join(problems) if problems else None


if __name__ == "__main__":
    sys.exit(run_case_table(CASES, check))
