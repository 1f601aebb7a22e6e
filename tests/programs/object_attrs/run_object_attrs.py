#!/usr/bin/env python3
"""GetAttribute through the real glimmerix program (SDL dummy drivers).

usage: run_object_attrs.py <glimmerix>

Each group is one script: a set-up that makes the objects, then one GetAttribute call per
row. A row is (type, identifier, attribute, expected): the attribute without its "#ATTR"
prefix, the identifier as script text (extra arguments may follow it), and expected as
the line the call prints: its results separated by spaces (tables as {item,item,...},
colour-cycling ranges as {active,reverse,rate,low,high}), or "E<code>" for the error it
fails with, or "Nil" for a nil result. An expected value that starts with "=" is script text the result must equal
(for values the machine decides, such as the monitor's size); the line is then "=".
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.case_table import run_case_table  # noqa: E402
from gxtest.display_scripts import run_display_script  # noqa: E402

GLIMMERIX = sys.argv[1]

PRELUDE = """ExitOnError(False)
Function fmt(v)
  If GetType(v) <> #TABLE Then Return(ToString(v))
  If HaveItem(v, "rate") Then Return("{" .. v.active .. "," .. v.reverse .. "," .. v.rate .. "," .. v.low .. "," .. v.high .. "}")
  Local s$ = "{"
  For i = 0 To ListItems(v) - 1
    If i > 0 Then s$ = s$ .. ","
    s$ = s$ .. fmt(v[i])
  Next
  Return(s$ .. "}")
EndFunction
Function show(...)
  Local e = GetLastError()
  If e <> 0
    DebugPrint("E" .. e)
  Else
    Local s$ = ""
    For i = 0 To arg.n - 1
      If i > 0 Then s$ = s$ .. " "
      s$ = s$ .. fmt(arg[i])
    Next
    DebugPrint(s$)
  EndIf
EndFunction
Function same(want, ...)
  Local e = GetLastError()
  If e <> 0
    DebugPrint("E" .. e)
  ElseIf fmt(want) = fmt(arg[0])
    DebugPrint("=")
  Else
    DebugPrint(fmt(arg[0]) .. " instead of " .. fmt(want))
  EndIf
EndFunction
"""

DISPLAY_SETUP = """@DISPLAY {Width = 320, Height = 200, Title = "Attrs", Sizeable = True, NoClose = True}
CreateBGPic(5, 64, 48, $112233)
CreateDisplay(2, {Width = 100, Height = 80, Borderless = True, Fixed = True, NoHide = True})
m = GetMonitors()
hostw, hosth = m[0].width, m[0].height
; a window opens centred on its monitor
xpos, ypos = m[0].x + (hostw - 320) / 2, m[0].y + (hosth - 200) / 2
"""

DISPLAY_ROWS = [
    # The picture the display shows, its window and its monitor.
    ("DISPLAY", "1", "WIDTH", "320"), ("DISPLAY", "0", "HEIGHT", "200"),
    ("DISPLAY", "1", "HOSTWIDTH", "=hostw"), ("DISPLAY", "1", "HOSTHEIGHT", "=hosth"),
    ("DISPLAY", "1", "MAXWIDTH", "=hostw - (GetAttribute(#DISPLAY, 1, #ATTRBORDERLEFT) + "
     "GetAttribute(#DISPLAY, 1, #ATTRBORDERRIGHT))"),
    ("DISPLAY", "1", "MAXHEIGHT", "=hosth - (GetAttribute(#DISPLAY, 1, #ATTRBORDERTOP) + "
     "GetAttribute(#DISPLAY, 1, #ATTRBORDERBOTTOM))"),
    ("DISPLAY", "1", "BORDERLEFT", "0"), ("DISPLAY", "1", "BORDERTOP", "0"),
    ("DISPLAY", "1", "BORDERRIGHT", "0"), ("DISPLAY", "1", "BORDERBOTTOM", "0"),
    ("DISPLAY", "1", "HOSTTITLEBARHEIGHT", "0"),
    ("DISPLAY", "1", "BGPIC", "=GetAttribute(#DISPLAY, 1, #ATTRBGPIC)"),
    ("DISPLAY", "1", "LAYERS", "0"), ("DISPLAY", "1", "SPRITES", "0"),
    ("DISPLAY", "1", "XPOS", "=xpos"), ("DISPLAY", "1", "YPOS", "=ypos"),
    ("DISPLAY", "1", "CURSORX", "0"), ("DISPLAY", "1", "CURSORY", "0"),
    ("DISPLAY", "1", "POINTER", "-1"), ("DISPLAY", "1", "STATE", "1"), ("DISPLAY", "2", "STATE", "0"),
    ("DISPLAY", "1", "ACTIVE", "=GetAttribute(#DISPLAY, 1, #ATTRACTIVE)"),
    ("DISPLAY", "1", "MODE", "1"), ("DISPLAY", "1", "SCALEMODE", "0"),
    ("DISPLAY", "1", "SCALEWIDTH", "320"), ("DISPLAY", "1", "SCALEHEIGHT", "200"),
    # The option bits: display 1 is sizeable with no close gadget, display 2 borderless,
    # fixed and never hidden.
    ("DISPLAY", "1", "BORDERLESS", "0"), ("DISPLAY", "2", "BORDERLESS", "1"),
    ("DISPLAY", "1", "SIZEABLE", "1"), ("DISPLAY", "2", "SIZEABLE", "0"),
    ("DISPLAY", "1", "FIXED", "0"), ("DISPLAY", "2", "FIXED", "1"),
    ("DISPLAY", "1", "NOHIDE", "0"), ("DISPLAY", "2", "NOHIDE", "1"),
    ("DISPLAY", "1", "NOMODESWITCH", "0"),
    ("DISPLAY", "1", "NOCLOSE", "1"), ("DISPLAY", "2", "NOCLOSE", "0"),
    ("DISPLAY", "1", "TITLE", "Attrs"), ("DISPLAY", "2", "WIDTH", "100"),
    ("DISPLAY", "1", "MARGINLEFT", "0"), ("DISPLAY", "1", "MARGINRIGHT", "319"),
    ("DISPLAY", "1", "OUTPUTDEVICE", "21 1 0"), ("DISPLAY", "1", "DOUBLEBUFFER", "0"),
    ("DISPLAY", "1", "HOSTDEPTH", "=GetAttribute(#DISPLAY, 2, #ATTRHOSTDEPTH)"),
    ("DISPLAY", "1", "MASKMODE", "0"), ("DISPLAY", "1", "ALPHAINTENSITY", "-1"),
    ("DISPLAY", "1", "RAWWIDTH", "320"), ("DISPLAY", "1", "RAWHEIGHT", "200"),
    ("DISPLAY", "1", "LAYERSON", "0"), ("DISPLAY", "1", "ORIENTATION", "0"),
    ("DISPLAY", "1", "KEYBOARD", "0"), ("DISPLAY", "1", "DENSITY", "0"),
    ("DISPLAY", "1", "XDPI", "96"), ("DISPLAY", "1", "YDPI", "96"),
    ("DISPLAY", "1", "MONITOR", "1"), ("DISPLAY", "1", "ADAPTER", "inbuilt"),
    ("DISPLAY", "1", "MENU", "-1"), ("DISPLAY", "1", "HOSTMONITORS", "1"),
    ("DISPLAY", "1", "MAXIMIZED", "0"), ("DISPLAY", "1", "HOSTTASKBAR", "0 0 0 0 0"),
    ("DISPLAY", "1", "HOSTSCALEX", "1"), ("DISPLAY", "1", "HOSTSCALEY", "1"), ("DISPLAY", "1", "HOSTSCALE", "1"),
    ("DISPLAY", "1", "IMMERSIVEMODE", "0"), ("DISPLAY", "1", "SYSTEMBARS", "0"),
    ("DISPLAY", "1", "DEPTH", "24"), ("DISPLAY", "1", "PALETTE", "{}"),
    ("DISPLAY", "1", "TRANSPARENTPEN", "-1"), ("DISPLAY", "1", "CYCLE", "{}"),
    ("DISPLAY", "1", "PEN", "1"), ("DISPLAY", "1", "SHADOWPEN", "2"), ("DISPLAY", "1", "BORDERPEN", "3"),
    ("DISPLAY", "1", "BULLETPEN", "1"),
    ("DISPLAY", "1", "PALETTEMODE", "1"), ("DISPLAY", "1", "DITHERMODE", "0"),
    ("DISPLAY", "1", "INTERPOLATE", "0"), ("DISPLAY", "1", "SCALESWITCH", "0"),
    ("DISPLAY", "1", "COUNT", "2"), ("DISPLAY", "77", "COUNT", "2"),
    # The font attributes of the current font (the built-in default font).
    ("DISPLAY", "1", "FONTNAME", "topaz"), ("DISPLAY", "1", "FONTSIZE", "8"),
    ("DISPLAY", "1", "FONTHEIGHT", "=GetAttribute(#DISPLAY, 1, #ATTRFONTASCENDER) + "
     "GetAttribute(#DISPLAY, 1, #ATTRFONTDESCENDER)"),
    ("DISPLAY", "1", "FONTSCALABLE", "0"), ("DISPLAY", "1", "FONTAA", "0"),
    ("DISPLAY", "1", "FONTTYPE", "0"), ("DISPLAY", "1", "FONTENGINE", "0"),
    ("DISPLAY", "1", "FONTLOADER", "native"), ("DISPLAY", "1", "FONTDEPTH", "1"),
    ("DISPLAY", "1", "FONTPALETTE", "{}"), ("DISPLAY", "1", "FONTTRANSPARENTPEN", "-1"),
    ("DISPLAY", "1", "FONTCHARMAP", "=GetAttribute(#DISPLAY, 0, #ATTRFONTCHARMAP)"),
    ("DISPLAY", "1", "FONTFORMAT", "=GetAttribute(#DISPLAY, 0, #ATTRFONTFORMAT)"),
    # Not found, and attributes displays do not list.
    ("DISPLAY", "9", "WIDTH", "E1344"), ("DISPLAY", "9", "FONTNAME", "E1344"),
    ("DISPLAY", "1", "ELAPSE", "E1080"), ("DISPLAY", "1", "TRANSPARENTCOLOR", "E1080"),
    ("DISPLAY", "1", "TEXT", "E1080"),
]

IMAGE_SETUP = """@DISPLAY {Width = 320, Height = 200}
CreatePalette(1, {$000000, $FF0000, $00FF00, $0000FF}, {Depth = 2, TransparentPen = 3,
              Cycle = {{Active = 1, Reverse = 1, Rate = 5000, Low = 1, High = 3}}})
CreatePalette(2, {$FFFFFF, $000000}, {Depth = 1})
CreateBrush(1, 40, 30, $FF0000)
CreateBrush(2, 8, 4, {Palette = 1})
CreateBrush(3, 6, 5, $00FF00, {Mask = True})
CreateBrush(4, 6, 5, 0, {AlphaChannel = True})
CreateBGPic(5, 64, 48, $112233)
CreateBGPic(6, 16, 8, 0, {Palette = 2, Depth = 1})
SaveBrush(1, "b.png", $FF00FF, #IMGFMT_PNG)
LoadBrush(7, "b.png", {Transparency = $FF00FF})
LoadBGPic(8, "b.png")
CreateClipRegion(3, 14, 1, 2, 10, 20)
SetClipRegion(3)
"""

IMAGE_ROWS = [
    # A true-colour brush made by CreateBrush, one loaded from a PNG file, a palette brush
    # and brushes with a mask and an alpha channel.
    ("BRUSH", "1", "WIDTH", "40"), ("BRUSH", "1", "HEIGHT", "30"),
    ("BRUSH", "1", "TRANSPARENTCOLOR", "4294967295"), ("BRUSH", "7", "TRANSPARENTCOLOR", "16711935"),
    ("BRUSH", "1", "TRANSPARENTPEN", "-1"), ("BRUSH", "2", "TRANSPARENTCOLOR", "-1"),
    ("BRUSH", "2", "TRANSPARENTPEN", "3"),
    ("BRUSH", "1", "TYPE", "0"), ("BRUSH", "1", "HASMASK", "0"), ("BRUSH", "3", "HASMASK", "1"),
    ("BRUSH", "1", "HASALPHA", "0"), ("BRUSH", "4", "HASALPHA", "1"),
    ("BRUSH", "1", "FORMAT", ""), ("BRUSH", "7", "FORMAT", "PNG"),
    ("BRUSH", "1", "COUNT", "5"), ("BRUSH", "99", "COUNT", "5"),
    ("BRUSH", "1", "HARDWARE", "0"), ("BRUSH", "1", "DISPLAY", "-1"),
    ("BRUSH", "1", "LOADER", "inbuilt"), ("BRUSH", "7", "LOADER", "inbuilt"),
    ("BRUSH", "1", "DEPTH", "24"), ("BRUSH", "3", "DEPTH", "32"), ("BRUSH", "2", "DEPTH", "2"),
    ("BRUSH", "2", "PALETTE", "{0,16711680,65280,255}"), ("BRUSH", "1", "PALETTE", "{}"),
    ("BRUSH", "2", "CYCLE", "{{1,1,5000,1,3}}"), ("BRUSH", "1", "CYCLE", "{}"),
    ("BRUSH", "99", "WIDTH", "E1174"), ("BRUSH", "99", "ELAPSE", "E1174"),
    ("BRUSH", "1", "ELAPSE", "E1080"), ("BRUSH", "1", "LAYERS", "E1080"),
    # Background pictures: created, loaded, a palette picture and one with a clip region.
    ("BGPIC", "5", "WIDTH", "64"), ("BGPIC", "5", "HEIGHT", "48"),
    ("BGPIC", "8", "TRANSPARENTCOLOR", "4294967295"), ("BGPIC", "6", "TRANSPARENTCOLOR", "-1"),
    ("BGPIC", "6", "TRANSPARENTPEN", "4294967295"), ("BGPIC", "5", "TRANSPARENTPEN", "-1"),
    ("BGPIC", "5", "LAYERS", "0"), ("BGPIC", "5", "TYPE", "0"),
    ("BGPIC", "5", "HASMASK", "0"), ("BGPIC", "5", "HASALPHA", "0"),
    ("BGPIC", "8", "FORMAT", "PNG"), ("BGPIC", "5", "FORMAT", ""),
    ("BGPIC", "5", "CLIPREGION", "-1"), ("BGPIC", "GetAttribute(#DISPLAY, 1, #ATTRBGPIC)", "CLIPREGION", "3"),
    ("BGPIC", "5", "COUNT", "=GetAttribute(#BGPIC, 0, #ATTRCOUNT)"),
    ("BGPIC", "8", "LOADER", "inbuilt"), ("BGPIC", "5", "LOADER", ""),
    ("BGPIC", "5", "SPRITES", "0"), ("BGPIC", "5", "DEPTH", "24"), ("BGPIC", "6", "DEPTH", "1"),
    ("BGPIC", "6", "PALETTE", "{16777215,0}"), ("BGPIC", "5", "PALETTE", "{}"),
    ("BGPIC", "5", "CYCLE", "{}"),
    ("BGPIC", "99", "WIDTH", "E1177"), ("BGPIC", "5", "XPOS", "E1080"),
    # Palettes answer -1 for what they do not list.
    ("PALETTE", "1", "COUNT", "2"), ("PALETTE", "1", "LOADER", "inbuilt"),
    ("PALETTE", "1", "DEPTH", "2"), ("PALETTE", "2", "DEPTH", "1"),
    ("PALETTE", "1", "PALETTE", "{0,16711680,65280,255}"), ("PALETTE", "2", "PALETTE", "{16777215,0}"),
    ("PALETTE", "1", "TRANSPARENTPEN", "3"), ("PALETTE", "2", "TRANSPARENTPEN", "4294967295"),
    ("PALETTE", "1", "CYCLE", "{{1,1,5000,1,3}}"), ("PALETTE", "2", "CYCLE", "{}"),
    ("PALETTE", "1", "WIDTH", "-1"), ("PALETTE", "1", "TRANSPARENTCOLOR", "-1"),
    ("PALETTE", "99", "DEPTH", "E1649"),
    # The graphics library's clip regions.
    ("CLIPREGION", "3", "WIDTH", "10"), ("CLIPREGION", "3", "HEIGHT", "20"),
    ("CLIPREGION", "3", "XPOS", "1"), ("CLIPREGION", "3", "YPOS", "2"),
    ("CLIPREGION", "3", "COUNT", "1"), ("CLIPREGION", "4", "WIDTH", "E1215"),
    ("CLIPREGION", "3", "TYPE", "E1080"),
]

LAYER_SETUP = """@DISPLAY {Width = 320, Height = 200}
CreateBrush(1, 40, 30, $FF0000)
GetAttribute(#LAYER, 1, #ATTRWIDTH)
DebugPrint("E" .. GetLastError())
EnableLayers()
DisplayBrush(1, 10, 20)
SetLayerName(1, "red")
TextOut(5, 6, "Hello")
"""

LAYER_ROWS = [
    # A brush layer and a text-out layer of the current display's picture.
    ("LAYER", "1", "WIDTH", "40"), ("LAYER", "\"red\"", "HEIGHT", "30"),
    ("LAYER", "1", "XPOS", "10"), ("LAYER", "1", "YPOS", "20"),
    ("LAYER", "1", "RAWXPOS", "10"), ("LAYER", "1", "RAWYPOS", "20"),
    ("LAYER", "1", "RAWWIDTH", "40"), ("LAYER", "1", "RAWHEIGHT", "30"),
    ("LAYER", "1", "LAYERS", "2"), ("LAYER", "1", "TYPE", "3"), ("LAYER", "2", "TYPE", "9"),
    ("LAYER", "1", "VISIBLE", "1"), ("LAYER", "1", "LAYERID", "1"), ("LAYER", "2", "ZPOS", "2"),
    ("LAYER", "2", "NUMFRAMES", "1"), ("LAYER", "2", "CURFRAME", "1"),
    ("LAYER", "1", "NUMFRAMES", "E1515"), ("LAYER", "1", "CURFRAME", "E1515"),
    ("LAYER", "1", "DURATION", "E1515"), ("LAYER", "1", "POSITION", "E1515"),
    ("LAYER", "1", "FORMAT", "E1515"), ("LAYER", "1", "CANSEEK", "E1515"),
    ("LAYER", "1", "PLAYING", "E1515"), ("LAYER", "1", "PAUSED", "E1515"),
    ("LAYER", "1", "FRAMEDELAY", "E1155"), ("LAYER", "1", "GROUP", ""),
    ("LAYER", "1", "ID", "1"), ("LAYER", "2", "ID", "E1515"), ("LAYER", "1", "BUTTON", "Nil"),
    ("LAYER", "1", "DEPTH", "24"), ("LAYER", "1", "PALETTE", "{}"), ("LAYER", "1", "TRANSPARENTPEN", "-1"),
    ("LAYER", "2", "TEXT", "Hello"), ("LAYER", "1", "TEXT", "E1311"),
    ("LAYER", "2", "FONTNAME", "topaz"), ("LAYER", "2", "FONTSIZE", "8"), ("LAYER", "1", "FONTNAME", "E1311"),
    ("LAYER", "2", "FONTHEIGHT", "=GetAttribute(#DISPLAY, 1, #ATTRFONTHEIGHT)"),
    ("LAYER", "3", "WIDTH", "E1081"), ("LAYER", "\"blue\"", "WIDTH", "E1369"),
    ("LAYER", "1", "ELAPSE", "E1080"), ("LAYER", "1", "COUNT", "E1080"),
]

# The objects displays and layers name: a menu bar given by number or by an automatic
# identifier, and buttons on layers (numbered, automatic, one deleted again).
LINKS_SETUP = """@DISPLAY {Width = 320, Height = 200}
Function pressed()
EndFunction
CreateMenu(1, {{"File", {{"Open", id = "o"}}}})
editmenu = CreateMenu(Nil, {{"Edit", {{"Copy", id = "c"}}}})
CreateDisplay(2, {Width = 100, Height = 80, Menu = 1})
CreateDisplay(3, {Width = 100, Height = 80, menu = editmenu})
CreateBrush(1, 40, 30, $FF0000)
EnableLayers()
DisplayBrush(1, 10, 20)
SetLayerName(1, "box")
DisplayBrush(1, 60, 20)
DisplayBrush(1, 110, 20)
DisplayBrush(1, 160, 20)
MakeButton(1, #LAYERBUTTON, "box", {OnMouseUp = pressed})
autobutton = MakeButton(Nil, #LAYERBUTTON, 2, {OnMouseUp = pressed})
MakeButton(3, #LAYERBUTTON, 3, {OnMouseUp = pressed})
DeleteButton(3)
"""

LINKS_ROWS = [
    ("DISPLAY", "1", "MENU", "-1"), ("DISPLAY", "2", "MENU", "1"), ("DISPLAY", "3", "MENU", "=editmenu"),
    ("LAYER", "\"box\"", "BUTTON", "1"), ("LAYER", "1", "BUTTON", "1"),
    ("LAYER", "2", "BUTTON", "=autobutton"),
    ("LAYER", "3", "BUTTON", "Nil"), ("LAYER", "4", "BUTTON", "Nil"),
    ("LAYER", "5", "BUTTON", "E1081"), ("LAYER", "\"nobox\"", "BUTTON", "E1369"),
]

MISC_SETUP = """@DISPLAY {Width = 320, Height = 200}
Function tick()
EndFunction
AllocMem(1, 100)
OpenFile(1, "f.txt", #MODE_WRITE)
OpenDirectory(1, ".")
StartTimer(1)
SetTimerElapse(1, 250)
StartTimer(2)
SetInterval(1, tick, 1000, "every")
SetTimeout(1, tick, 5000)
InstallEventHandler({OnKeyDown = tick, CloseWindow = tick}, "keys")
CreatePointer(1, #POINTER, #STDPTR_BUSY)
OpenFont(1, "topaz", 8)
"""

MISC_ROWS = [
    ("MEMORY", "1", "SIZE", "100"), ("MEMORY", "1", "COUNT", "1"), ("MEMORY", "2", "SIZE", "E1180"),
    ("MEMORY", "1", "WIDTH", "E1080"),
    ("FILE", "1", "FORMAT", ""), ("FILE", "1", "MODE", "=#MODE_WRITE"), ("FILE", "1", "ADAPTER", "inbuilt"),
    ("FILE", "1", "ENCODING", "=GetAttribute(#FILE, 1, #ATTRENCODING)"),
    ("FILE", "1", "COUNT", "1"), ("FILE", "2", "MODE", "E1179"), ("FILE", "1", "SIZE", "E1080"),
    ("DIRECTORY", "1", "FORMAT", ""), ("DIRECTORY", "1", "ADAPTER", "inbuilt"), ("DIRECTORY", "1", "COUNT", "1"),
    ("DIRECTORY", "2", "FORMAT", "E1318"), ("DIRECTORY", "1", "MODE", "E1080"),
    ("TIMER", "1", "ELAPSE", "250"), ("TIMER", "2", "ELAPSE", "0"), ("TIMER", "1", "COUNT", "2"),
    ("TIMER", "3", "ELAPSE", "E1181"), ("TIMER", "1", "DURATION", "E1080"),
    ("INTERVAL", "1", "DURATION", "1000"), ("INTERVAL", "1", "FUNCTION", "=tick"),
    ("INTERVAL", "1", "USERDATA", "every"), ("INTERVAL", "2", "DURATION", "E1194"),
    ("INTERVAL", "1", "COUNT", "E1080"),
    ("TIMEOUT", "1", "DURATION", "5000"), ("TIMEOUT", "1", "FUNCTION", "=tick"), ("TIMEOUT", "1", "USERDATA", "0"),
    ("TIMEOUT", "2", "FUNCTION", "E1195"), ("TIMEOUT", "1", "SIZE", "E1080"),
    ("EVENTHANDLER", "\"OnKeyDown\"", "FUNCTION", "=tick"), ("EVENTHANDLER", "\"closewindow\"", "USERDATA", "keys"),
    ("EVENTHANDLER", "\"OnKeyUp\"", "FUNCTION", "0"), ("EVENTHANDLER", "\"RunFinished\"", "USERDATA", "0"),
    ("EVENTHANDLER", "\"NoSuchEvent\"", "FUNCTION", "E1222"), ("EVENTHANDLER", "\"OnKeyDown\"", "COUNT", "E1080"),
    ("POINTER", "1", "WIDTH", "=GetAttribute(#POINTER, 1, #ATTRWIDTH)"), ("POINTER", "1", "TYPE", "1"),
    ("POINTER", "1", "HEIGHT", "=GetAttribute(#POINTER, 1, #ATTRHEIGHT)"), ("POINTER", "1", "COUNT", "1"),
    ("POINTER", "2", "WIDTH", "E1320"), ("POINTER", "1", "XPOS", "E1080"),
    ("ASYNCDRAW", "1", "COUNT", "0"), ("ASYNCDRAW", "1", "TYPE", "E1326"),
    ("FONT", "1", "FONTNAME", "topaz"), ("FONT", "1", "FONTSIZE", "8"), ("FONT", "1", "COUNT", "1"),
    ("FONT", "1", "FONTASCENDER", "=GetAttribute(#DISPLAY, 0, #ATTRFONTASCENDER)"),
    ("FONT", "1", "FONTDESCENDER", "=GetAttribute(#DISPLAY, 0, #ATTRFONTDESCENDER)"),
    ("FONT", "1", "FONTSCALABLE", "0"), ("FONT", "1", "FONTAA", "0"), ("FONT", "1", "FONTDEPTH", "1"),
    ("FONT", "1", "FONTPALETTE", "{}"), ("FONT", "1", "FONTTRANSPARENTPEN", "-1"),
    ("FONT", "1", "FONTTYPE", "0"), ("FONT", "1", "FONTENGINE", "0"), ("FONT", "1", "FONTLOADER", "native"),
    ("FONT", "1", "FONTCHARMAP", "=GetAttribute(#DISPLAY, 0, #ATTRFONTCHARMAP)"),
    ("FONT", "1", "FONTHEIGHT", "=GetAttribute(#DISPLAY, 0, #ATTRFONTHEIGHT)"),
    ("FONT", "1", "FONTFORMAT", "=GetAttribute(#DISPLAY, 0, #ATTRFONTFORMAT)"),
    ("FONT", "2", "FONTNAME", "E1334"), ("FONT", "1", "WIDTH", "E1080"),
    # The types whose libraries are not built yet still count (nothing) and tell a
    # missing object apart.
    ("VECTORPATH", "1", "COUNT", "0"), ("MOVELIST", "1", "COUNT", "0"), ("ANIMSTREAM", "1", "COUNT", "0"),
    ("CLIENT", "1", "COUNT", "0"), ("SERVER", "1", "COUNT", "0"), ("UDPOBJECT", "1", "COUNT", "0"),
    ("MENU", "1", "COUNT", "0"), ("SERIAL", "1", "COUNT", "0"), ("ASYNCOBJ", "1", "COUNT", "0"),
    ("CONSOLEWINDOW", "1", "COUNT", "0"),
    # A serial port that is not open is not found by its library.
    ("SERIAL", "1", "WIDTH", "E1619"),
    # Type numbers past the built-in ones that no plugin registered.
    ("65", "1", "COUNT", "E1055"), ("200", "1", "WIDTH", "E1055"),
]

GROUPS = [
    ("displays", DISPLAY_SETUP, DISPLAY_ROWS),
    ("brushes, pictures, palettes and clip regions", IMAGE_SETUP, IMAGE_ROWS),
    ("layers", LAYER_SETUP, LAYER_ROWS),
    ("menus of displays and buttons of layers", LINKS_SETUP, LINKS_ROWS),
    ("memory, files, directories, timers, events, pointers and fonts", MISC_SETUP, MISC_ROWS),
]


def row_script(row):
    type_, ident, attr, want = row
    type_expr = type_ if type_.isdigit() else "#" + type_
    call = f"GetAttribute({type_expr}, {ident}, #ATTR{attr})"
    if want == "Nil":
        # a nil result cannot travel through a function's extra arguments
        return f"nothing = {call}\nIf IsNil(nothing) Then DebugPrint(\"Nil\") Else DebugPrint(\"E\" .. GetLastError())\n", want
    if want.startswith("="):
        return f"same({want[1:]}, {call})\n", "="
    return f"show({call})\n", want


def run_group(group):
    name, setup, rows = group
    lines = [row_script(r) for r in rows]
    # The set-up's own lines print nothing; a layer group first checks the error of a
    # layer asked for before layers are on.
    expected_head = "E1078\n" if name == "layers" else ""
    script = PRELUDE + setup + "".join(line for line, _ in lines)
    expected = expected_head + "".join(want + "\n" for _, want in lines)
    with tempfile.TemporaryDirectory() as folder:
        status, out, err = run_display_script(GLIMMERIX, folder, script)
    if status == 0 and out == expected:
        return None
    got = out.split("\n")
    wanted = expected.split("\n")
    offset = len(expected_head.split("\n")) - 1
    wrong = [f"  {rows[i - offset][:3]}: expected {w!r}, got {g!r}"
             for i, (w, g) in enumerate(zip(wanted, got)) if w != g and i >= offset]
    head = [] if got[:offset] == wanted[:offset] else [f"  set-up printed {got[:offset]!r}"]
    return (f"FAIL {name}: exit status {status}\n" + "\n".join(head + wrong) +
            (f"\n  {len(got)} lines for {len(wanted)}" if len(got) != len(wanted) else "") +
            f"\n--- stderr ---\n{err}")


if __name__ == "__main__":
    sys.exit(run_case_table(GROUPS, run_group))
