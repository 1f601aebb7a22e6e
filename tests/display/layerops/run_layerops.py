#!/usr/bin/env python3
"""The "layers" library through the real glimmerix program under SDL's dummy driver.

usage: run_layerops.py <glimmerix>

Output cases run a script and compare what it prints and its exit status. Scripts that
check error codes turn errors into return values with ExitOnError(False) and print
GetLastError(); report cases let the error end the run. Picture cases read the pixels
display 1 showed as it closed (GX_DISPLAY_SNAPSHOT_DIR leaves display1.ppm): either two
scripts must leave identical pictures, or given pixels must have given colours.
"""
import concurrent.futures
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.display_scripts import parse_ppm, pixel_at, run_display_script, snapshot_bytes  # noqa: E402

GLIMMERIX = sys.argv[1]

# Brushes 1 (red) and 2 (green), 20 x 10, shown by layers 1 and 2 at (10, 10) and
# (100, 10); display 1 is 640 x 480 black.
PRELUDE = """
Function two_layers()
  EnableLayers()
  CreateBrush(1, 20, 10, $FF0000)
  CreateBrush(2, 20, 10, $00FF00)
  InsertLayer(0, #BRUSH, 1, 10, 10)
  InsertLayer(0, #BRUSH, 2, 100, 10)
EndFunction
Function at(x, y)
  Local n, name = GetLayerAtPos(x, y)
  Return(n .. ":" .. name)
EndFunction
"""


def run(folder, script):
    """Exit status, stdout, stderr and the snapshot of display 1 (None without one)."""
    rc, out, err = run_display_script(GLIMMERIX, folder, PRELUDE + script, strip_folder=True)
    return rc, out, err, snapshot_bytes(folder)


LONG255 = "n" * 255
LONG256 = "n" * 256

# (name, script, expected lines, exit status)
OUTPUT_CASES = [
    ("layer commands need layers; switching is idempotent", """
ExitOnError(False)
GetLayerAtPos(0, 0)
DebugPrint("off", GetLastError())
DisableLayers()
DebugPrint("disable while off", GetLastError())
EnableLayers()
EnableLayers()
DebugPrint("twice", GetLastError(), at(0, 0))
DisableLayers()
LayerExists("x")
DebugPrint("off again", GetLastError())
""", ["off 1078", "disable while off 0", "twice 0 0:", "off again 1078"], 0),

    ("selections and double buffering stop the layer commands and the switch", """
ExitOnError(False)
CreateBrush(1, 20, 10, $FF0000)
BeginDoubleBuffer()
EnableLayers()
DebugPrint("double buffer", GetLastError())
EndDoubleBuffer()
SelectBrush(1)
EnableLayers()
DebugPrint("enable selected", GetLastError())
EndSelect()
EnableLayers()
SelectBrush(1)
GetLayerAtPos(0, 0)
DebugPrint("brush", GetLastError())
DisableLayers()
DebugPrint("disable selected", GetLastError())
EndSelect()
SelectAlphaChannel(1)
LayerExists("x")
DebugPrint("alpha", GetLastError())
EndSelect()
BeginDoubleBuffer()
EnableLayers()
DebugPrint("on already", GetLastError())
""", ["double buffer 1229", "enable selected 1163", "brush 1082", "disable selected 1163", "alpha 1167",
      "on already 0"], 0),

    ("layers already on: the switch succeeds at once whatever is selected", """
ExitOnError(False)
CreateBrush(1, 20, 10, $FF0000)
EnableLayers()
SelectBrush(1)
EnableLayers()
DebugPrint("brush", GetLastError())
EndSelect()
SelectAlphaChannel(1)
EnableLayers()
DebugPrint("alpha", GetLastError())
EndSelect()
InsertLayer(0, #BRUSH, 1, 0, 0)
DebugPrint("still on", GetLastError(), at(5, 5))
DisableLayers()
SelectBrush(1)
EnableLayers()
DebugPrint("off and selected", GetLastError())
""", ["brush 0", "alpha 0", "still on 0 1:", "off and selected 1163"], 0),

    ("EnableLayers takes no arguments", "EnableLayers(1)\n",
     ["", "case.gxs:13: Too many arguments for this function!"], 1),

    ("lookup by position and by name, names without regard to case", """
two_layers()
SetLayerName(1, "Red")
SetLayerName(0, "green")
DebugPrint(at(15, 15), at(105, 15), at(300, 300))
DebugPrint(LayerExists("RED"), LayerExists("GREEN"), LayerExists("blue"))
SwapLayers("red", "Green")
DebugPrint(at(15, 15), at(105, 15))
SetLayerZPos(2, 1)
DebugPrint(at(15, 15), at(105, 15))
""", ["1:Red 2:green 0:", "1 1 0", "2:Red 1:green", "1:Red 2:green"], 0),

    ("names: 255 bytes kept whole, 256 refused, duplicates refused, a refused name leaves none", f"""
ExitOnError(False)
two_layers()
SetLayerName(1, "keep")
SetLayerName(2, "other")
SetLayerName(1, "{LONG256}")
DebugPrint("long", GetLastError(), at(15, 15))
SetLayerName(1, "OTHER")
DebugPrint("taken", GetLastError(), at(15, 15))
SetLayerName(1, "KEEP")
DebugPrint("own", GetLastError(), at(15, 15))
SetLayerName(1, "{LONG255}")
Local n, name = GetLayerAtPos(15, 15)
DebugPrint("255", GetLastError(), StrLen(name), LayerExists("{LONG255}"))
SetLayerName(1, "")
DebugPrint("cleared", at(15, 15))
SetLayerName(9, "x")
DebugPrint("range", GetLastError())
SetLayerName(1, "keep")
SetLayerName(1, "KEEP")
DebugPrint("own", GetLastError(), at(15, 15))
SetLayerName(2, "keep")
DebugPrint("other's", GetLastError(), at(105, 15), LayerExists("other"))
""", ["long 1373 1:", "taken 1161 1:", "own 0 1:KEEP", "255 0 255 1", "cleared 1:",
      "range 1081", "own 0 1:KEEP", "other's 1161 2: 0"], 0),

    ("a layer argument of another type, an unknown name and a bad position", """
ExitOnError(False)
two_layers()
ShowLayer({})
DebugPrint("table", GetLastError())
HideLayer("nobody")
DebugPrint("name", GetLastError())
HideLayer(3)
DebugPrint("range", GetLastError())
SwapLayers(1, 1)
DebugPrint("same", GetLastError())
""", ["table 1183", "name 1369", "range 1081", "same 1055"], 0),

    ("an unknown layer name is named in the report", """
two_layers()
HideLayer("nobody")
""", ["", 'case.gxs:15: Cannot find layer "nobody" in current BGPic!'], 1),

    # ShowLayer and TranslateLayer move through the relative band: 95010 is the current
    # position minus 4990, 105000 an absolute coordinate, 100000 keeps.
    ("moves: the relative band, absolute values, keeping and translating", """
two_layers()
SetLayerName(1, "red")
ShowLayer("red", 95010, 100000)
DebugPrint(at(10 - 4990, 10), at(15, 15))
ShowLayer("red", 105000, 100020)
DebugPrint(at(105000, 30), at(105000, 10))
ShowLayer("red", 10, 10)
TranslateLayer(1, -5, 7)
DebugPrint(at(5, 17), at(4, 17))
ShowLayer("red", -100000, -70000)  ; centred, at the top
DebugPrint(at(310, 0), at(309, 0), at(329, 9), at(330, 9))
""", ["1:red 0:", "1:red 0:", "1:red 0:", "1:red 0: 1:red 0:"], 0),

    # Layers L1 to L5 side by side; order() gives the list position of each.
    ("LayerToFront and LayerToBack: swapping with the end, or moving with the others kept", """
EnableLayers()
CreateBrush(1, 20, 10, $FF0000)
For i = 1 To 5
  DisplayBrush(1, i * 30, 10, {name = "L" .. i})
Next
Function order()
  Local s = ""
  For i = 1 To 5
    s = s .. " " .. GetLayerAtPos(i * 30 + 1, 11)
  Next
  Return(s)
EndFunction
LayerToFront(3)
DebugPrint(order())
LayerToFront("L2", False)
DebugPrint(order())
LayerToBack(5)
DebugPrint(order())
LayerToBack(1)
LayerToFront("L4")
LayerToBack(1, False)
DebugPrint(order())
""", [" 1 2 5 4 3", " 1 5 4 3 2", " 5 1 4 3 2", " 3 1 4 5 2"], 0),

    ("CreateLayer: option checks, a layer of frames, empty spots", """
ExitOnError(False)
EnableLayers()
CreateLayer(0, 0, 10, 10, {mask = 1, alphachannel = 1})
DebugPrint("both", GetLastError())
CreateLayer(0, 0, 10, 10, {frames = -1})
DebugPrint("negative", GetLastError())
CreateLayer(0, 0, 10, 10, {frames = 3, color = $FF0000})
DebugPrint("frames", GetLastError(), at(5, 5))
CreateLayer(0, 0, 100000, 100000)
DebugPrint("huge", GetLastError(), GetAttribute(#LAYER, 1, #ATTRLAYERS))
CreateLayer(0, 0, 16385, 16384, {alphachannel = 1})
DebugPrint("past 2^28 pixels", GetLastError(), GetAttribute(#LAYER, 1, #ATTRLAYERS))
CreateLayer(5, 6, 10, 20, {color = $FF0000, name = "red"})
DebugPrint("made", GetLastError(), at(5, 6), at(14, 25), at(15, 25), at(300, 300))
DebugPrint(GetAttribute(#LAYER, "red", #ATTRWIDTH), GetAttribute(#LAYER, "red", #ATTRHEIGHT))
RemoveLayer("red")
DebugPrint("removed", at(5, 6))
""", ["both 1055", "negative 1055", "frames 0 1:", "huge 1522 1", "past 2^28 pixels 1522 1", "made 0 2:red 2:red 0: 0:", "10 20",
      "removed 1:"], 0),

    ("groups: joining, moving, listing in order, members, and the name checks", f"""
ExitOnError(False)
two_layers()
InsertLayer(0, #BRUSH, 1, 200, 10)
InsertLayer(0, #BRUSH, 1, 300, 10)
SetLayerName(1, "one")
GroupLayer("S", 1, 2)
GroupLayer("M", 2)
DebugPrint("moved", GetAttribute(#LAYER, 1, #ATTRGROUP), GetAttribute(#LAYER, 2, #ATTRGROUP))
GroupLayer("Alpha", 1, 3)
GroupLayer("beta", 2)
GroupLayer("ALPHA", 4)
Local g = GetLayerGroups()
DebugPrint("groups", ListItems(g), g[0], g[1])
Local m = GetLayerGroupMembers("alpha")
DebugPrint("members", ListItems(m), m[0], m[1], m[2])
GroupLayer("{"g" * 64}", 1)
DebugPrint("64", GetLastError())
GroupLayer("{"g" * 65}", 1)
DebugPrint("65", GetLastError())
GroupLayer("ONE", 2)
DebugPrint("layer name", GetLastError())
SetLayerName(1, "two")
GroupLayer("ONE", 2)
DebugPrint("after rename", GetLastError(), LayerGroupExists("one"))
GroupLayer("", 2)
DebugPrint("empty", GetLastError())
GroupLayer("x", 1, 9)
DebugPrint("range", GetLastError(), GetAttribute(#LAYER, 1, #ATTRGROUP))
UngroupLayer(2)
DebugPrint("ungrouped", LayerGroupExists("one"))
GetLayerGroupMembers("one")
DebugPrint("gone", GetLastError())
HideLayer("alpha")
DebugPrint("hidden", GetAttribute(#LAYER, 3, #ATTRVISIBLE), GetAttribute(#LAYER, 4, #ATTRVISIBLE))
""", ["moved S M", "groups 2 Alpha beta", "members 3 one 3 4", "64 0", "65 1373", "layer name 1374",
      "after rename 0 1", "empty 1055", "range 1081 x", "ungrouped 0", "gone 1672", "hidden 0 0"], 0),

    # Brush 3 is opaque only at 0..4, brush 4 only at 10..14 (in brush coordinates);
    # brush 5 has a mask and an alpha plane that is clear everywhere.
    ("Collision: boxes, brushes, masks, layers and the kinds", """
ExitOnError(False)
CreateBrush(1, 20, 20, $FF0000)
CreateBrush(2, 20, 20, $00FF00)
CreateBrush(9, 5, 5, $FFFFFF)
CreateBrush(3, 20, 20, $FF, {mask = 1, clear = 1})
CreateBrush(4, 20, 20, $FF, {mask = 1, clear = 1})
SelectMask(3)
SetMaskMode(#MASKVISIBLE)
DisplayBrush(9, 0, 0)
EndSelect()
SelectMask(4)
SetMaskMode(#MASKVISIBLE)
DisplayBrush(9, 10, 10)
EndSelect()
DebugPrint("boxes", Collision(#BOX, 0, 0, 10, 10, 9, 9, 5, 5), Collision(#BOX, 0, 0, 10, 10, 10, 0, 5, 5),
           Collision(#BOX, 0, 0, -5, -5, 2, 2, 5, 5))
DebugPrint("brushes", Collision(#BRUSH, 1, 0, 0, 2, 19, 19), Collision(#BRUSH, 1, 0, 0, 2, 20, 0))
DebugPrint("masks", Collision(#BRUSH, 3, 0, 0, 4, 0, 0), Collision(#BRUSH, 3, 0, 0, 4, -6, -6))
DebugPrint("mask vs box", Collision(#BRUSH_VS_BOX, 3, 0, 0, 5, 5, 9, 9), Collision(#BRUSH_VS_BOX, 3, 0, 0, 4, 4, 1, 1))
Collision(99, 1, 2, 3)
DebugPrint("kind 99", GetLastError())
Collision(#BRUSH, 1, 0, 0, 7, 0, 0)
DebugPrint("no brush", GetLastError())
Collision(#SPRITE, 1, 2)
DebugPrint("sprite", GetLastError())
Collision(#LAYER, 1, 2)
DebugPrint("layers off", GetLastError())
EnableLayers()
InsertLayer(0, #BRUSH, 3, 100, 100)
InsertLayer(0, #BRUSH, 4, 100, 100)
DebugPrint("layers", Collision(#LAYER, 1, 2), Collision(#LAYER_VS_BOX, 1, 104, 104, 1, 1),
           Collision(#LAYER_VS_BOX, 1, 105, 105, 10, 10))
ShowLayer(2, 94, 94)
SelectBrush(1)
DebugPrint("moved, brush selected", Collision(#LAYER, 1, 2))
EndSelect()
Collision(#LAYER, 1, 3)
DebugPrint("range", GetLastError())
""", ["boxes 1 0 0", "brushes 1 0", "masks 0 1", "mask vs box 0 1", "kind 99 1055", "no brush 1174",
      "sprite 1220", "layers off 1078", "layers 0 1 0", "moved, brush selected 1", "range 1081"], 0),

    ("move lists: automatic and numbered lists, the missing ones", """
ExitOnError(False)
two_layers()
Local m = AddMove(Nil, #LAYER, 1, 300, 200)
AddMove(m, #HIDELAYER, 2)
DoMove(m)
DebugPrint("moved", GetLastError(), at(305, 205), GetAttribute(#LAYER, 2, #ATTRVISIBLE))
DebugPrint(AddMove(7, #BRUSH, 2, 0, 0), GetLastError())
DoMove(7)
DebugPrint("shown", GetLastError(), at(5, 5), at(101, 11))
DoMove(m)
DebugPrint("again", GetLastError(), GetAttribute(#LAYER, 1, #ATTRLAYERS))
ClearMove(7)
ClearMove(7)
DebugPrint("cleared", GetLastError())
DoMove(m)
ClearMove(m)
DoMove(m)
DebugPrint("automatic", GetLastError())
AddMove(8, #HIDEBRUSH, 5)
DoMove(8)
DebugPrint("no layer shows it", GetLastError())
AddMove(9, #LAYER, 7, 0, 0)
DoMove(9)
DebugPrint("range", GetLastError())
DisableLayers()
DoMove(8)
DebugPrint("layers off", GetLastError())
""", ["moved 0 1: 0", "Nil 0", "shown 0 2: 0:", "again 0 2", "cleared 1182", "automatic 1041",
      "no layer shows it 1055", "range 1081", "layers off 1078"], 0),

    ("the 513th entry of a move list is refused", """
two_layers()
Local m = AddMove(Nil, #LAYER, 1, 0, 0)
For Local i = 2 To 512 Do AddMove(m, #LAYER, 1, i, 0)
DebugPrint("512 entries")
AddMove(m, #LAYER, 1, 0, 0)
""", ["512 entries", "", "case.gxs:18: Internal limit encountered! Contact the author..."], 1),

    ("a missing move list is named in the report", "ClearMove(5)\n",
     ["", "case.gxs:13: Could not find move queue 5!"], 1),

    ("GetAttribute follows moves and the stack; CopyLayer takes visibility and a name", """
ExitOnError(False)
two_layers()
SetLayerName(1, "red")
ShowLayer("red", 50, 60)
DebugPrint("moved", GetAttribute(#LAYER, "red", #ATTRXPOS), GetAttribute(#LAYER, "red", #ATTRYPOS))
TranslateLayer("red", 5, -5)
DebugPrint("translated", GetAttribute(#LAYER, 1, #ATTRXPOS), GetAttribute(#LAYER, 1, #ATTRYPOS))
LayerToFront("red")
DebugPrint("front", GetAttribute(#LAYER, "red", #ATTRZPOS), GetAttribute(#LAYER, 2, #ATTRID))
HideLayer("red")
CopyLayer("red", 1)
DebugPrint("copy", GetLastError(), GetAttribute(#LAYER, 1, #ATTRVISIBLE), GetAttribute(#LAYER, 1, #ATTRXPOS), at(56, 56))
CopyLayer(2, 0, {name = "green"})
DebugPrint("named", GetLastError(), LayerExists("green"), GetAttribute(#LAYER, "green", #ATTRZPOS))
CopyLayer(1, 0, {name = "green"})
DebugPrint("taken", GetLastError(), GetAttribute(#LAYER, 1, #ATTRLAYERS))
CopyLayer(2, 0, {hidden = True})
DebugPrint("hidden", GetAttribute(#LAYER, 5, #ATTRVISIBLE))
""", ["moved 50 60", "translated 55 55", "front 2 1", "copy 0 0 55 3:red", "named 0 1 4", "taken 1161 4",
      "hidden 0"], 0),

    ("DumpLayers lists the layers from the bottom", """
two_layers()
SetLayerName(2, "top")
HideLayer(2)
DumpLayers()
""", ["LAYER SYSTEM INFO - BGPIC: 1 ((nil))", "sizeof(gxLayer): SIZE", "Layers: 2",
      '(1) BRUSH #1 ((nil) / "") - X: 10 (10) - Y: 10 (10) - Width: 20 (20) - Height: 10 (10) - Visible: 1',
      '(2) BRUSH #2 ((nil) / "top") - X: 100 (100) - Y: 10 (10) - Width: 20 (20) - Height: 10 (10) - Visible: 0'],
     0),

    ("hidden layers are still found at their place; RemoveLayer takes them away", """
two_layers()
HideLayer(2)
DebugPrint(at(105, 15))
ShowLayer(2)
RemoveLayer(1)
DebugPrint(at(105, 15), at(15, 15))
""", ["2:", "1: 0:"], 0),

    ("groups: names and groups exclude each other; ShowLayer and HideLayer take a group", f"""
ExitOnError(False)
EnableLayers()
CreateBrush(1, 20, 10, $FF0000)
DisplayBrush(1, 10, 10, {{group = "team"}})
DisplayBrush(1, 40, 10, {{group = "Team"}})
DisplayBrush(1, 70, 10, {{name = "solo"}})
SetLayerName(3, "TEAM")
DebugPrint("rename", GetLastError(), at(75, 15))
DisplayBrush(1, 100, 10, {{name = "team"}})
DebugPrint("display", GetLastError(), at(105, 15))
DisplayBrush(1, 100, 10, {{name = "{LONG256}"}})
DebugPrint("long", GetLastError(), at(105, 15))
HideLayer("TEAM")
ShowLayer("team", 95000 + 5000, 100030)
DebugPrint(at(15, 45), at(45, 45), at(15, 15), at(75, 15))
""", ["rename 1161 3:", "display 1161 0:", "long 1373 0:", "1: 2: 0: 3:"], 0),

    ("Undo removes the newest matching layer first; no match is no error", """
two_layers()
InsertLayer(0, #BRUSH, 1, 10, 200)
SetLayerName(0, "top")
Undo(#BRUSH, 3)
Undo(#BRUSH, 1, 3)
Undo(#BRUSH, 1, 0)
DebugPrint(at(15, 205), at(15, 15))
Undo(#BRUSH, 1, 2)
DebugPrint(at(15, 205), at(15, 15), at(105, 15))
Undo(#BRUSH, 1)
DebugPrint(at(15, 205), at(105, 15))
""", ["3:top 1:", "2:top 0: 1:", "0: 1:"], 0),
]

# Pairs of scripts whose pictures must be identical.
SAME_PICTURE_CASES = [
    ("Undo of a displayed brush restores the picture pixel for pixel", """
EnableLayers()
CreateBrush(1, 20, 10, $FF0000)
CreateBrush(2, 30, 30, $00FF00)
DisplayBrush(1, 10, 10)
DisplayBrush(2, 15, 5)
Undo(#BRUSH, 2)
""", """
EnableLayers()
CreateBrush(1, 20, 10, $FF0000)
DisplayBrush(1, 10, 10)
"""),
    ("Undo restores the picture pixel for pixel", """
two_layers()
InsertLayer(0, #BRUSH, 1, 15, 12)
Undo(#BRUSH, 1)
""", """
two_layers()
"""),
    ("FreeLayers keeps the picture as it looks, without layers", """
two_layers()
FreeLayers()
DebugPrint(at(15, 15))
""", """
two_layers()
DebugPrint("0:")
"""),
    ("RemoveLayers and FreeLayers(False) show the bare background", """
two_layers()
RemoveLayers()
DisplayBrush(2, 300, 300)
FreeLayers(False)
DebugPrint(at(15, 15))
""", """
EnableLayers()
DebugPrint("0:")
"""),
    ("hiding and showing again restores the picture", """
two_layers()
HideLayer(1)
ShowLayer(1)
""", """
two_layers()
"""),
]

# (name, script, {(x, y): colour}, box): with a box (x1, y1, x2, y2, inclusive) every
# pixel that is not black must lie inside it.
PIXEL_CASES = [
    # Red, a fully opaque mask (blue) and a cleared mask (green, so nothing shows).
    ("CreateLayer fills its layer; a cleared mask shows nothing", """
EnableLayers()
CreateLayer(0, 0, 10, 10, {color = $FF0000})
CreateLayer(20, 0, 10, 10, {color = $0000FF, mask = 1})
CreateLayer(40, 0, 10, 10, {color = $00FF00, mask = 1, clear = 1})
CreateLayer(60, 0, 10, 10, {color = $FFFF00, hidden = True})
""", {(0, 0): 0xFF0000, (9, 9): 0xFF0000, (25, 5): 0x0000FF, (45, 5): 0x000000, (65, 5): 0x000000},
     (0, 0, 29, 9)),
    # Layer 1 moves off the picture, layer 2 is hidden and brush 2 shows at 200, 100;
    # nothing else may be left anywhere.
    ("DoMove refreshes old and new places at once", """
two_layers()
Local m = AddMove(Nil, #LAYER, 1, 1000, 1000)
AddMove(m, #HIDELAYER, 2)
AddMove(m, #BRUSH, 2, 200, 100)
AddMove(m, #INSERTBRUSH, 1, 300, 100, 1)
DoMove(m)
""", {(205, 105): 0x00FF00, (305, 105): 0xFF0000}, (200, 100, 319, 109)),
    # The move's refresh covers the old shadow, which reaches past the union of the old
    # and the new rectangle of the brush itself.
    ("a moved layer with a shadow leaves no shadow behind", """
EnableLayers()
CreateBrush(1, 20, 10, $FF0000)
DisplayBrush(1, 100, 100, {shadow = True, shadowsize = 6, shadowdir = 3, shadowcolor = $000000FF,
                           shadowradius = 1})
ShowLayer(1, 10, 10)
""", {(15, 15): 0xFF0000}, (10, 10, 36, 26)),
    ("two overlapping brushes with layers on give the top brush's colour at the overlap", """
EnableLayers()
CreateBrush(1, 20, 10, $FF0000)
CreateBrush(2, 20, 10, $00FF00)
DisplayBrush(1, 10, 10)
DisplayBrush(2, 20, 15)
DisplayBrush(1, 200, 10)
HideLayer(3)
""", {(12, 12): 0xFF0000, (25, 17): 0x00FF00, (29, 19): 0x00FF00, (35, 12): 0x000000, (205, 15): 0x000000}),
    ("inserted layers show their brushes, the top one over the other", """
two_layers()
InsertLayer(0, #BRUSH, 2, 20, 15)
""", {(12, 12): 0xFF0000, (25, 20): 0x00FF00, (105, 15): 0x00FF00, (5, 5): 0x000000, (40, 22): 0x000000}),
    ("Undo shows what lay beneath", """
two_layers()
InsertLayer(0, #BRUSH, 2, 20, 15)
Undo(#BRUSH, 2)
""", {(25, 17): 0xFF0000, (25, 22): 0x000000, (105, 15): 0x00FF00}),
    ("Undo without refresh leaves the screen as it was; 0 is no such request", """
two_layers()
InsertLayer(0, #BRUSH, 2, 20, 15)
InsertLayer(0, #BRUSH, 2, 300, 15)
Undo(#BRUSH, 2, 1, True)
Undo(#BRUSH, 2, 1, 0)
""", {(305, 20): 0x00FF00, (25, 17): 0xFF0000, (35, 20): 0x000000}),
    ("a moved layer leaves its old place and shows at the new one", """
two_layers()
ShowLayer(1, 95010 + 4990 + 300, 100000)
""", {(15, 15): 0x000000, (315, 15): 0xFF0000}),
]


def check_output(case, folder):
    name, script, want, want_rc = case
    rc, out, err, _ = run(folder, script)
    out = re.sub(r"sizeof\(gxLayer\): \d+", "sizeof(gxLayer): SIZE", out)
    problems = []
    if rc != want_rc:
        problems.append(f"exit status {rc}, expected {want_rc}")
    if out != "".join(line + "\n" for line in want):
        problems.append("--- expected ---\n" + "\n".join(want) + "\n--- got ---\n" + out)
    return name, problems, err, out


def check_same(case, folder):
    name, a, b = case
    rc_a, out_a, err_a, shot_a = run(folder, a)
    rc_b, out_b, err_b, shot_b = run(folder, b)
    problems = []
    if rc_a or rc_b or out_a != out_b:
        problems.append(f"exit status {rc_a}, {rc_b}:\n{out_a}---\n{out_b}")
    elif shot_a is None or shot_b is None:
        problems.append("no snapshot")
    elif shot_a != shot_b:
        problems.append("the pictures differ")
    return name, problems, err_a + err_b, out_a + out_b


def check_pixels(case, folder):
    name, script, want = case[:3]
    box = case[3] if len(case) > 3 else None
    rc, out, err, shot = run(folder, script)
    problems = []
    if rc:
        problems.append(f"exit status {rc}:\n{out}")
    elif shot is None:
        problems.append("no snapshot")
    else:
        w, h, pixels = parse_ppm(shot)
        for (x, y), colour in want.items():
            got = pixel_at(w, pixels, x, y)
            if got != colour:
                problems.append(f"pixel {x},{y}: {got:06X}, expected {colour:06X}")
        if box:
            outside = [(x, y) for y in range(h) for x in range(w)
                       if pixel_at(w, pixels, x, y) and not (box[0] <= x <= box[2] and box[1] <= y <= box[3])]
            if outside:
                problems.append(f"{len(outside)} pixels outside {box}, first {outside[0]}")
    return name, problems, err, out


def main():
    jobs = [(check_output, c) for c in OUTPUT_CASES] + [(check_same, c) for c in SAME_PICTURE_CASES] + \
        [(check_pixels, c) for c in PIXEL_CASES]
    failures = []
    with tempfile.TemporaryDirectory() as root, concurrent.futures.ThreadPoolExecutor(4) as pool:
        futures = []
        for i, (fn, case) in enumerate(jobs):
            folder = os.path.join(root, str(i))
            os.mkdir(folder)
            futures.append(pool.submit(fn, case, folder))
        for f in futures:
            name, problems, err, out = f.result()
            if problems:
                failures.append(f"{name}:\n" + "\n".join(problems) + "\n--- stderr ---\n" + err)
    for f in failures:
        print("FAIL " + f)
    print(f"{len(jobs) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
