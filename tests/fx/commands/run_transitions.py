#!/usr/bin/env python3
"""The transition commands through the real glimmerix program.

usage: run_transitions.py <glimmerix>

Each case runs a script in a fresh folder under SDL's dummy video driver with
GX_DISPLAY_SNAPSHOT_DIR pointing into it, so display 1 leaves display1.ppm with what its
window showed when it closed. The scripts turn errors into return values
(ExitOnError(False)) and print GetLastError(); VWait is disabled so the steps do not wait
for the frame clock. A case gives the lines the script must print and what the snapshot
must show: "picture" (exactly the 160 x 120 test picture, every byte), one colour, or
pixels {(x, y): colour}.
"""
import sys

from fx_cases import H, W, picture_pixel, picture_script, run_cases

GLIMMERIX = sys.argv[1]
RED, GREEN, BLUE, BLACK = 0xFF0000, 0x00FF00, 0x0000FF, 0x000000


# Picture 2: every pixel its own colour (picture_pixel); picture 3 plain blue.
PRELUDE = "ExitOnError(False)\nDisableVWait()\n" + picture_script(1, 2, 3, 0x0000FF)

EFFECTS = ["HSTRIPES", "HSTRIPES64", "VSTRIPES8", "HBLINDS16", "VBLINDS8", "VOPENCURTAIN", "VCLOSECURTAIN",
           "HOPENCURTAIN", "HCLOSECURTAIN", "BARS", "QUARTERS", "REVEALLEFT", "REVEALRIGHT", "REVEALTOP",
           "REVEALBOTTOM", "VLINES2", "HLINES2", "HLINES", "VLINES", "RECTCENTER", "RECTNORTHEAST",
           "RECTBACKCENTER", "RECTBACKSOUTHEAST", "PUZZLE", "DIAGONAL", "SWISS", "QUADRECT", "HSPLIT", "VSPLIT",
           "SPIRAL", "TURNDOWNTOP", "TURNDOWNRIGHT", "STRETCHRIGHT", "VSTRETCHCENTER", "ZOOMCENTER",
           "ZOOMSOUTHWEST", "CRUSHLEFT", "CRUSHBOTTOM", "HSTRANGEPUSH", "VSTRANGEPUSH", "CROSSFADE", "FADE",
           "BLEND", "DISSOLVE", "PIXELZOOM1", "PIXELZOOM2", "WATER1", "WATER4", "STRUDEL", "SCROLLLEFT",
           "SCROLLRIGHT", "SCROLLTOP", "SCROLLBOTTOM", "SCROLLNORTHEAST", "SCROLLSOUTHEAST", "SCROLLSOUTHWEST",
           "SCROLLNORTHWEST", "SCROLLWEST", "SCROLLSOUTH", "HFLOWTOP", "HFLOWBOTTOM", "VFLOWLEFT", "VFLOWRIGHT",
           "HOPENGATE", "HCLOSEGATE", "VOPENGATE", "VCLOSEGATE", "PUSHLEFT", "PUSHRIGHT", "PUSHTOP", "PUSHBOTTOM",
           "SLIDELEFT", "SLIDERIGHT", "SLIDETOP", "SLIDEBOTTOM", "UPNDOWN", "CARDTOP", "CARDBOTTOM", "ZOOMIN",
           "ZOOMOUT", "VFLIPCOIN", "VLOWFLIPCOIN", "HFLIPCOIN", "HLOWFLIPCOIN",
           "ROLLTOP", "ROLLLEFT", "WALLPAPERTOP", "WALLPAPERLEFT",
           "CLOCKWIPE", "SUN", "STAR"]

# (name, script, expected output lines, snapshot)
CASES = [
    ("every built effect ends on the picture byte for byte",
     "effects = {" + ", ".join("#" + e for e in EFFECTS) + "}\n"
     "For i = 0 To ListItems(effects) - 1\n"
     "  DisplayTransitionFX(3, effects[i], #FASTSPEED)\n  DisplayTransitionFX(2, effects[i])\n"
     "  If GetLastError() <> 0 Then DebugPrint(effects[i], GetLastError())\nNext\n"
     "DisplayTransitionFX(3, {type = #VLINES})\nDisplayTransitionFX(2, #HSTRIPES)\nDebugPrint(GetLastError())\n",
     ["0"], "picture"),

    ("a random effect ends on the picture too, and GetRandomFX keeps to its set", """
For i = 1 To 6
  DisplayTransitionFX(3)
  DisplayTransitionFX(2, #RANDOMEFFECT, #FASTSPEED)
Next
bad = 0
For i = 1 To 3000
  Local e = GetRandomFX(True)
  If e = 113 Or e > 139 Or e < 0 Or (e >= 74 And e <= 81) Or (e >= 118 And e <= 131) Then bad = bad + 1
Next
DebugPrint(GetLastError(), bad)
""", ["0 0"], "picture"),

    ("refusals", """
DisplayTransitionFX(2, {type = #HSTRIPES, async = True})
DebugPrint("async", GetLastError(), GetErrorName(GetLastError()))
RGBArrayToBrush(4, {$80FF0000, $80FF0000}, 2, 1, #ALPHACHANNEL)
BrushToBGPic(4, 5)
DisplayTransitionFX(5, #HSTRIPES)
DebugPrint("alpha target", GetLastError())
SelectBGPic(3, #SELMODE_NORMAL)
DebugPrint("select", GetLastError())
DisplayTransitionFX(2, #HSTRIPES)
DebugPrint("selected other", GetLastError(), GetErrorName(GetLastError()))
EndSelect()
DisplayTransitionFX(2, 200)
DebugPrint("no such effect", GetLastError())
DisplayTransitionFX(9, #HSTRIPES)
DebugPrint("no picture", GetLastError())
DisplayTextObjectFX(1, 0, 0, #HSTRIPES)
DebugPrint("text object", GetLastError())
DisplayBGPicPartFX(2, 0, 0, 10, 10, {layers = True})
DebugPrint("part as layer", GetLastError())
ShowLayerFX(1)
DebugPrint("show layer", GetLastError())
HideLayerFX(1)
DebugPrint("hide layer", GetLastError())
RemoveLayerFX(1)
DebugPrint("remove layer", GetLastError())
UndoFX(#BRUSH, 1)
DebugPrint("undo", GetLastError())
SelectBGPic(2, #SELMODE_NORMAL)
DisplayTransitionFX(2, #VLINES)
DebugPrint("selected itself", GetLastError())
""", ["async 1055 Wrong usage/parameters for this command!", "Read the documentation!", "alpha target 1055", "select 0", "selected other 1056 This command cannot be used when SelectBGPic() is active!", "no such effect 1055",
      "no picture 1177", "text object 1175", "part as layer 1055", "show layer 1078", "hide layer 1078",
      "remove layer 1078", "undo 1078", "selected itself 0"], "picture"),

    ("a brush at its position; the table's dx replaces x", """
CreateBrush(6, 20, 10, $FF0000)
DisplayBrushFX(6, 10, 20, {type = #BARS, dx = 50})
DisplayBrushFX(6, 300, 400, #VBLINDS8, #SLOWSPEED)
DebugPrint(GetLastError())
""", ["0"], {(50, 20): RED, (69, 29): RED, (49, 20): BLACK, (70, 29): BLACK, (50, 19): BLACK, (50, 30): BLACK,
             (300, 400): RED, (319, 409): RED, (10, 20): BLACK, (320, 410): BLACK}),

    ("a brush scrolls in from outside and leaves no trail; motion effects and a bad parameter end on the place",
     """
CreateBrush(6, 20, 10, $FF0000)
DisplayBrushFX(6, 50, 40, #SCROLLNORTHEAST)
DisplayBrushFX(6, 10, 80, {type = #SCROLLLEFT, parameter = 9})
DisplayBrushFX(6, 120, 5, {type = #SCROLLBOTTOM, parameter = #BOUNCE})
DisplayBrushFX(6, 90, 90, {type = #SCROLLSOUTHWEST, parameter = #DAMPED, speed = 3})
DebugPrint(GetLastError())
DisplayBrushFX(6, 0, 0, #SCROLLTOP, 0)
DebugPrint(GetLastError())
""", ["0", "1055"], {(50, 40): RED, (69, 49): RED, (49, 40): BLACK, (70, 40): BLACK, (50, 39): BLACK,
                     (50, 50): BLACK, (100, 20): BLACK, (159, 0): BLACK, (10, 80): RED, (29, 89): RED,
                     (9, 80): BLACK, (0, 85): BLACK, (30, 80): BLACK, (120, 5): RED, (139, 14): RED,
                     (120, 15): BLACK, (120, 119): BLACK, (90, 90): RED, (109, 99): RED, (89, 90): BLACK,
                     (90, 100): BLACK, (0, 119): BLACK, (0, 0): BLACK}),

    ("a brush with transparency shows what is under it", """
CreateBrush(6, 20, 20, $00FF00)
DisplayBrush(6, 100, 100)
RGBArrayToBrush(7, {$FFFF0000, $00FF0000, $FFFF0000, $00FF0000}, 2, 2, #ALPHACHANNEL)
ScaleBrush(7, 20, 20)
DisplayBrushFX(7, 100, 100, #REVEALTOP)
DebugPrint(GetLastError())
""", ["0"], {(100, 100): RED, (119, 100): GREEN, (119, 119): GREEN, (100, 119): RED, (99, 100): BLACK}),

    ("a part of a picture at its place or moved", f"""
DisplayBGPicPartFX(2, 10, 20, 30, 40, #VLINES)
DisplayBGPicPartFX(2, 0, 0, 8, 8, #QUARTERS, #FASTSPEED, -1, 200, 300)
DebugPrint(GetLastError())
""", ["0"], {(10, 20): picture_pixel(10, 20), (39, 59): picture_pixel(39, 59), (9, 20): BLACK, (40, 59): BLACK,
             (200, 300): picture_pixel(0, 0), (207, 307): picture_pixel(7, 7), (208, 307): BLACK}),

    ("a scroll refused for its speed still leaves the display showing its new picture", """
DisplayTransitionFX(3, #SCROLLTOP, 0)
DebugPrint(GetLastError())
""", ["1055"], BLUE),

    ("ClearScreen ends on one colour", """
DisplayTransitionFX(2, #HSTRIPES)
ClearScreen(#BARS, $FF0000)
ClearScreen(#REVEALLEFT, $00FF00, {speed = #FASTSPEED})
DebugPrint(GetLastError())
""", ["0"], GREEN),
]


run_cases(GLIMMERIX, PRELUDE, CASES)
