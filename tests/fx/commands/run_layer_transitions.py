#!/usr/bin/env python3
"""Layer transitions through the real glimmerix program: ShowLayerFX, HideLayerFX,
RemoveLayerFX and UndoFX, synchronous and asynchronous, on single layers and groups;
layers moved, scaled and given new pictures while an asynchronous run goes on, the
"bgpicemu" and "borderfx" options and text layers run on their ink.

usage: run_layer_transitions.py <glimmerix> [part of a case name]

Each case runs a script under SDL's dummy video driver; display 1 shows picture 2 (every
pixel its own colour, 160 x 120) with layers on, and leaves display1.ppm as it closes.
The scripts probe what the display shows while a transition runs with ReadPixel (the
composed picture that reaches the window) and print what they found; a case gives the
lines the script must print and what the snapshot must show: "picture" (exactly the
picture, every byte) or pixels {(x, y): colour}.
"""
import sys

from fx_cases import H, W, picture_pixel, picture_script, run_cases

GLIMMERIX = sys.argv[1]
RED, GREEN, BLUE = 0xFF0000, 0x00FF00, 0x0000FF


# Picture 2 on the display with layers on; brush 1 red 100 x 80, brush 2 green 20 x 20,
# brush 3 blue 10 x 10. grab() reads a rectangle of the display, same() compares two
# grabs, count() counts the pixels of a grab that have a colour.
PRELUDE = "ExitOnError(False)\nDisableVWait()\n" + picture_script(9, 2, 3, 0x000000) + f"""DisplayBGPic(2)
EnableLayers()
CreateBrush(1, 100, 80, $FF0000)
CreateBrush(2, 20, 20, $00FF00)
CreateBrush(3, 10, 10, $0000FF)
Function grab(x, y, w, h)
  Local g = {{}}
  For Local j = 0 To h - 1
    For Local i = 0 To w - 1
      g[j * w + i] = ReadPixel(x + i, y + j)
    Next
  Next
  Return(g)
EndFunction
Function same(a, b)
  For Local i = 0 To ListItems(a) - 1
    If a[i] <> b[i] Then Return(False)
  Next
  Return(True)
EndFunction
Function same_except(a, b, c)
  For Local i = 0 To ListItems(a) - 1
    If a[i] <> b[i] And a[i] <> c And b[i] <> c Then Return(False)
  Next
  Return(True)
EndFunction
Function steps(h, n)
  For Local i = 1 To n
    AsyncDrawFrame(h)
  Next
EndFunction
Function finish(h)
  Local done = False
  Repeat
    done = AsyncDrawFrame(h)
  Until done
EndFunction
Function count(g, c)
  Local n = 0
  For Local i = 0 To ListItems(g) - 1
    If g[i] = c Then n = n + 1
  Next
  Return(n)
EndFunction
"""

# Layer 1 (red, hidden) at 20, 20 under layer 2 (green) at 50, 40.
OVERLAPPED = """
InsertLayer(0, #BRUSH, 1, 20, 20)
HideLayer(1)
InsertLayer(0, #BRUSH, 2, 50, 40)
"""

SEEK_TEMPLATE = """
InsertLayer(0, #BRUSH, 1, 20, 20)
HideLayer(1)
before = grab(20, 20, 100, 80)
h = ShowLayerFX(1, {{type = #{effect}, async = True, speed = #SLOWSPEED, parameter = {parameter}{extra}}})
total = 0
For i = 1 To 6
  AsyncDrawFrame(h)
Next
six = grab(20, 20, 100, 80)
AsyncDrawFrame(h, 3)
sought = grab(20, 20, 100, 80)
CancelAsyncDraw(h)
DebugPrint("cancelled", GetLastError(), count(grab(20, 20, 100, 80), $FF0000))
h = ShowLayerFX(1, {{type = #{effect}, async = True, speed = #SLOWSPEED, parameter = {parameter}{extra}}})
For i = 1 To 3
  AsyncDrawFrame(h)
Next
three = grab(20, 20, 100, 80)
Repeat
  done = AsyncDrawFrame(h)
Until done
DebugPrint({compare}, same(three, six), same(three, before), GetLastError())
"""


def seek_case(effect, parameter, extra="", background=None):
    compare = f"same_except(sought, three, {background})" if background is not None else "same(sought, three)"
    return (f"an asynchronous {effect} sought back to step 3 shows what 3 fresh steps show",
            SEEK_TEMPLATE.format(effect=effect, parameter=parameter, extra=extra, compare=compare),
            ["cancelled 0 0", "1 0 0 0"], {(20, 20): RED, (119, 99): RED, (120, 100): picture_pixel(120, 100)})


# The scroll effects move the layer itself: brush 2 (20 x 20) at 100, 50 travels from
# outside the 160 x 120 picture (by effect: left, right, top, bottom, north-east,
# south-east, south-west, north-west) in steps of 20 along the longer axis, the other
# axis following the straight line, and back out for a hide run.
SCROLLS = [("SCROLLLEFT", (-20, 50)), ("SCROLLRIGHT", (160, 50)), ("SCROLLTOP", (100, -20)),
           ("SCROLLBOTTOM", (100, 120)), ("SCROLLNORTHEAST", (160, -20)), ("SCROLLSOUTHEAST", (160, 120)),
           ("SCROLLSOUTHWEST", (-20, 120)), ("SCROLLNORTHWEST", (-20, -20))]


def scroll_path(start, end, step=20):
    """The positions of a straight move from start to end, the start included."""
    (x0, y0), (x1, y1) = start, end
    vertical = abs(y1 - y0) > abs(x1 - x0)
    a0, a1 = (y0, y1) if vertical else (x0, x1)
    b0, b1 = (x0, x1) if vertical else (y0, y1)
    sign = 1 if a1 >= a0 else -1
    path, a = [], a0
    while True:
        b = b0 + (b1 - b0) * (a - a0) / (a1 - a0) if a1 != a0 else b1
        b = int(b + 0.5) if b >= 0 else -int(-b + 0.5)
        path.append((b, a) if vertical else (a, b))
        if a == a1:
            return path
        a = a + sign * step
        if sign * (a - a1) > 0:
            a = a1


def scroll_case():
    script = """
InsertLayer(0, #BRUSH, 2, 100, 50)
HideLayer(1)
Function pic(x, y)
  Return((x * 3 % 256) * $10000 + (y * 5 % 256) * $100 + (x + y) % 256)
EndFunction
Function on(x, y)
  Return(x >= 0 And x < 160 And y >= 0 And y < 120)
EndFunction
Function pos()
  Return(GetAttribute(#LAYER, 1, #ATTRXPOS) .. "," .. GetAttribute(#LAYER, 1, #ATTRYPOS))
EndFunction
; The path with each position once, and the frames where the layer did not show at its
; place or was left behind at its previous one.
Function run(h)
  Local px, py = GetAttribute(#LAYER, 1, #ATTRXPOS), GetAttribute(#LAYER, 1, #ATTRYPOS)
  Local p, bad, done = pos(), 0, False
  If on(px + 10, py + 10) And ReadPixel(px + 10, py + 10) <> $00FF00 Then bad = bad + 1
  Repeat
    done = AsyncDrawFrame(h)
    Local x, y = GetAttribute(#LAYER, 1, #ATTRXPOS), GetAttribute(#LAYER, 1, #ATTRYPOS)
    If x <> px Or y <> py
      p = p .. " " .. pos()
      Local shown = GetAttribute(#LAYER, 1, #ATTRVISIBLE)
      If shown And on(x + 10, y + 10) And ReadPixel(x + 10, y + 10) <> $00FF00 Then bad = bad + 1
      If (Abs(px - x) >= 20 Or Abs(py - y) >= 20) And on(px + 10, py + 10)
        If ReadPixel(px + 10, py + 10) <> pic(px + 10, py + 10) Then bad = bad + 1
      EndIf
      px, py = x, y
    EndIf
  Until done
  DebugPrint(p, bad, GetAttribute(#LAYER, 1, #ATTRVISIBLE), GetLastError())
EndFunction
"""
    lines = []
    for name, outside in SCROLLS:
        script += f"run(ShowLayerFX(1, {{type = #{name}, speed = 20, async = True}}))\n"
        script += f"run(HideLayerFX(1, {{type = #{name}, speed = 20, async = True}}))\n"
        show = scroll_path(outside, (100, 50))
        hide = scroll_path((100, 50), outside) + [(100, 50)]
        lines.append(" ".join(f"{x},{y}" for x, y in show) + " 0 1 0")
        lines.append(" ".join(f"{x},{y}" for x, y in hide) + " 0 0 0")
    return ("every scroll effect moves the layer itself in from outside and out again, ending at its place",
            script, lines, "picture")


ALL_EFFECTS = [e for e in range(140) if e != 113]

# (name, script, expected output lines, snapshot)
CASES = [
    ("ShowLayerFX under a higher layer: the higher layer stays on top in every frame", OVERLAPPED + """
h = ShowLayerFX(1, {type = #HSTRIPES, async = True, parameter = 4})
frames, covered, mixed = 0, 0, 0
Repeat
  done = AsyncDrawFrame(h)
  frames = frames + 1
  g = grab(50, 40, 20, 20)
  If count(g, $00FF00) <> 400 Then covered = covered + 1
  l = grab(20, 20, 30, 80)
  If count(l, $FF0000) > 0 And count(l, $FF0000) < 2400 Then mixed = mixed + 1
Until done
DebugPrint(frames > 3, covered, mixed > 1, GetLastError())
""", ["1 0 1 0"], {(20, 20): RED, (119, 99): RED, (50, 40): GREEN, (69, 59): GREEN, (70, 60): RED,
                          (19, 20): picture_pixel(19, 20), (120, 99): picture_pixel(120, 99)}),

    ("a synchronous ShowLayerFX under a higher layer ends with both in place", OVERLAPPED + """
ShowLayerFX(1, #VBLINDS8)
DebugPrint(GetLastError())
""", ["0"], {(20, 20): RED, (119, 99): RED, (50, 40): GREEN, (69, 59): GREEN, (70, 60): RED,
             (20, 100): picture_pixel(20, 100)}),

    ("HideLayerFX of a lone top layer ends on exactly the background", """
InsertLayer(0, #BRUSH, 1, 20, 20)
DebugPrint(ReadPixel(30, 30) = $FF0000)
HideLayerFX(1, #HSTRIPES)
DebugPrint(GetLastError())
""", ["1", "0"], "picture"),

    ("every effect shows and removes a lone layer and ends on exactly its look", f"""
bad = 0
effects = {{{", ".join(map(str, ALL_EFFECTS))}}}
For i = 0 To ListItems(effects) - 1
  InsertLayer(0, #BRUSH, 1, 20, 20)
  HideLayer(1)
  ShowLayerFX(1, effects[i], #FASTSPEED)
  If GetLastError() <> 0 Or count(grab(20, 20, 100, 80), $FF0000) <> 8000
    DebugPrint("show", effects[i], GetLastError())
  EndIf
  RemoveLayerFX(1, effects[i], #FASTSPEED)
  If GetLastError() <> 0 Or ReadPixel(30, 30) <> {picture_pixel(30, 30)}
    DebugPrint("remove", effects[i], GetLastError())
  EndIf
Next
Local n = GetLayerAtPos(30, 30)
DebugPrint(n)
""", ["0"], "picture"),

    ("UndoFX removes the newest layer of the object, then reports that none is left", """
InsertLayer(0, #BRUSH, 3, 0, 0)
InsertLayer(0, #BRUSH, 3, 30, 30)
UndoFX(#BRUSH, 3, #BARS)
Local a = GetLayerAtPos(32, 32)
Local b = GetLayerAtPos(2, 2)
DebugPrint(GetLastError(), a, b)
UndoFX(#BRUSH, 3, {type = #VLINES, undolevel = 1})
UndoFX(#BRUSH, 3)
DebugPrint(GetLastError())
""", ["0 0 1", "1041"], "picture"),

    ("groups: without async nothing is returned and every member ends visible", """
DisplayBrush(3, 10, 100, {group = "team"})
DisplayBrush(3, 140, 100, {group = "team"})
HideLayer("team")
r = ShowLayerFX("team", #VLINES)
DebugPrint(GetType(r) = #NIL, GetLastError(), ReadPixel(12, 102) = $0000FF, ReadPixel(142, 102) = $0000FF)
""", ["1 0 1 1"], {(10, 100): BLUE, (149, 109): BLUE, (140, 100): BLUE, (150, 110): picture_pixel(150, 110)}),

    ("groups: with async one handle; CancelAsyncDraw cancels every member", """
DisplayBrush(3, 10, 100, {group = "team"})
DisplayBrush(3, 140, 100, {group = "team"})
HideLayer("team")
h = ShowLayerFX("team", {type = #HSTRIPES, async = True})
DebugPrint(GetType(h) = #LIGHTUSERDATA Or GetType(h) = #USERDATA, GetLastError())
AsyncDrawFrame(h)
CancelAsyncDraw(h)
DebugPrint(GetLastError(), ReadPixel(12, 102) = $0000FF, ReadPixel(142, 102) = $0000FF)
h2 = ShowLayerFX(2, {type = #HSTRIPES, async = True})
DebugPrint("second member free", GetLastError())
Repeat
  done = AsyncDrawFrame(h2)
Until done
h = ShowLayerFX("team", {type = #VLINES, async = True})
Repeat
  done = AsyncDrawFrame(h)
Until done
DebugPrint(ReadPixel(12, 102) = $0000FF, ReadPixel(142, 102) = $0000FF)
""", ["1 0", "0 0 0", "second member free 0", "1 1"],
     {(10, 100): BLUE, (149, 109): BLUE}),

    ("refusals: a position past the stack, a layer already driven, layers off", """
InsertLayer(0, #BRUSH, 1, 20, 20)
ShowLayerFX(5, #HSTRIPES)
DebugPrint("range", GetLastError())
h = HideLayerFX(1, {type = #HSTRIPES, async = True})
ShowLayerFX(1, {type = #HSTRIPES, async = True})
DebugPrint("driven", GetLastError())
RemoveLayerFX(1, #HSTRIPES)
DebugPrint("driven sync", GetLastError())
ShowLayerFX(1, {type = #SLIDELEFT, bgpicemu = True})
DebugPrint("no bgpic", GetLastError())
ShowLayerFX(1, {type = #SLIDELEFT, bgpicemu = True, bgpic = 77})
DebugPrint("bad bgpic", GetLastError())
Repeat
  done = AsyncDrawFrame(h)
Until done
DebugPrint("hidden", GetLastError(), ReadPixel(30, 30) = $FF0000)
""", ["range 1081", "driven 1371", "driven sync 1371", "no bgpic 1014", "bad bgpic 1177", "hidden 0 0"],
     "picture"),

    ("an asynchronous transition left running when the program ends is freed with it", OVERLAPPED + """
h = ShowLayerFX(1, {type = #CROSSFADE, async = True})
AsyncDrawFrame(h)
AsyncDrawFrame(h)
DebugPrint(GetLastError())
""", ["0"], {(50, 40): GREEN}),

    ("with layers on, a brush, a picture part and a text object shown with an effect become top layers", """
DisplayBrushFX(1, 20, 20, #VLINES)
Local a = GetLayerAtPos(30, 30)
DisplayBGPicPartFX(3, 0, 0, 10, 10, #HSTRIPES, #NORMALSPEED, -1, 25, 25)
Local b = GetLayerAtPos(30, 30)
CreateTextObject(1, "Hi")
DisplayTextObjectFX(1, 100, 100, #HSTRIPES)
DebugPrint(GetLastError(), a, b)
""", ["0 1 2"], {(20, 20): RED, (119, 99): RED, (25, 25): 0, (34, 34): 0, (35, 35): RED}),

    seek_case("HSTRIPES", 4),
    seek_case("VBLINDS16", -1),
    seek_case("CROSSFADE", -1),
    seek_case("SLIDELEFT", "$FF00FF", ", bgpicemu = True, bgpic = 3", background="$FF00FF"),

    ("a layer moved during an asynchronous run goes on at its new place and ends there", OVERLAPPED + """
h = ShowLayerFX(1, {type = #HSTRIPES, async = True, parameter = 4})
steps(h, 4)
a = count(grab(20, 20, 100, 80), $FF0000)
SetLayerStyle(1, {x = 40, y = 30})
left = count(grab(20, 20, 20, 80), $FF0000) + count(grab(20, 20, 100, 10), $FF0000)
b = count(grab(40, 30, 100, 80), $FF0000)
AsyncDrawFrame(h)
c = count(grab(40, 30, 100, 80), $FF0000)
finish(h)
DebugPrint(a > 0, a < 8000, left, b >= a - 400, c > b, GetLastError())
""", ["1 1 0 1 1 0"], {(40, 30): RED, (139, 109): RED, (50, 40): GREEN, (69, 59): GREEN, (70, 60): RED,
                        (20, 20): picture_pixel(20, 20), (39, 29): picture_pixel(39, 29),
                        (140, 110): picture_pixel(140, 110)}),

    ("a layer hidden while moved ends hidden, the picture intact at both places", """
InsertLayer(0, #BRUSH, 1, 20, 20)
h = HideLayerFX(1, {type = #VLINES, async = True})
AsyncDrawFrame(h)
AsyncDrawFrame(h)
TranslateLayer(1, 30, 10)
finish(h)
DebugPrint(GetLastError())
""", ["0"], "picture"),

    ("a layer scaled during an asynchronous run restarts at the same share and ends at its new size", """
InsertLayer(0, #BRUSH, 1, 20, 20)
HideLayer(1)
h = ShowLayerFX(1, {type = #HSTRIPES, async = True, parameter = 4})
total = GetAttribute(#ASYNCDRAW, h, #ATTRNUMFRAMES)
steps(h, total / 2)
ScaleLayer(1, 50, 40)
DebugPrint(GetAttribute(#ASYNCDRAW, h, #ATTRCURFRAME) * 2 >= GetAttribute(#ASYNCDRAW, h, #ATTRNUMFRAMES) - 1)
finish(h)
DebugPrint(count(grab(20, 20, 50, 40), $FF0000), GetLastError())
""", ["1", "2000 0"], {(20, 20): RED, (69, 59): RED, (70, 60): picture_pixel(70, 60),
                       (20, 60): picture_pixel(20, 60), (100, 30): picture_pixel(100, 30)}),

    ("a layer given a new brush during an asynchronous run shows the new picture to the end", OVERLAPPED + """
h = ShowLayerFX(1, {type = #VBLINDS8, async = True})
AsyncDrawFrame(h)
AsyncDrawFrame(h)
SetLayerStyle(1, {id = 3})
AsyncDrawFrame(h)
DebugPrint(count(grab(20, 20, 100, 80), $FF0000))
finish(h)
DebugPrint(count(grab(20, 20, 10, 10), $0000FF), GetLastError())
UndoFX(#BRUSH, 2)
DebugPrint(GetLastError())
""", ["0", "100 0", "0"], {(20, 20): BLUE, (29, 29): BLUE, (30, 30): picture_pixel(30, 30),
                           (50, 40): picture_pixel(50, 40), (119, 99): picture_pixel(119, 99)}),

    ("bgpicemu: the named picture stands for the layer while the effect runs, and follows its changes", """
InsertLayer(0, #BRUSH, 1, 20, 20)
HideLayer(1)
h = ShowLayerFX(1, {type = #HSTRIPES, async = True, parameter = 4, bgpicemu = True, bgpic = 3})
steps(h, 3)
g = grab(20, 20, 100, 80)
a = count(g, $FF0000)
b = count(g, $000000)
SetFillStyle(#FILLCOLOR)
SelectBGPic(3, #SELMODE_NORMAL)
Box(0, 0, 160, 120, $0000FF)
EndSelect()
AsyncDrawFrame(h)
c = count(grab(20, 20, 100, 80), $0000FF)
finish(h)
DebugPrint(a, b > 0, b < 8000, c >= b, GetLastError())
""", ["0 1 1 1 0"], {(20, 20): RED, (119, 99): RED, (120, 100): picture_pixel(120, 100)}),

    ("bgpicemu with an effect that moves the whole picture: the named picture slides in", """
InsertLayer(0, #BRUSH, 1, 20, 20)
HideLayer(1)
SetFillStyle(#FILLCOLOR)
SelectBGPic(3, #SELMODE_NORMAL)
Box(0, 0, 50, 120, $00FF00)
EndSelect()
h = ShowLayerFX(1, {type = #SLIDELEFT, async = True, bgpicemu = True, bgpic = 3})
total = GetAttribute(#ASYNCDRAW, h, #ATTRNUMFRAMES)
steps(h, total - 1)
g = grab(20, 20, 100, 80)
DebugPrint(count(g, $FF0000), count(g, $00FF00), count(g, $000000), GetLastError())
finish(h)
""", ["0 4000 4000 0"], {(20, 20): RED, (119, 99): RED, (120, 100): picture_pixel(120, 100)}),

    ("a TextOut layer runs on its visible pixels: a line-by-line effect takes the rows of its ink", """
SetFont(#SANS, 40)
SetFontColor($FFFF00)
TextOut(20, 20, "--")
shown = grab(0, 0, 160, 120)
Local height = GetAttribute(#LAYER, 1, #ATTRHEIGHT)
HideLayer(1)
h = ShowLayerFX(1, {type = #HLINES, async = True})
Local frames = GetAttribute(#ASYNCDRAW, h, #ATTRNUMFRAMES)
AsyncDrawFrame(h)
first = count(grab(0, 0, 160, 120), $FFFF00)
finish(h)
DebugPrint(height > 30, frames < 10, first > 0, same(grab(0, 0, 160, 120), shown), GetLastError())
""", ["1 1 1 1 0"], {(0, 0): picture_pixel(0, 0), (159, 119): picture_pixel(159, 119)}),

    ("a bordered layer's border follows the shown part of a picture with a mask, else keeps the whole shape", """
SetFillStyle(#FILLCOLOR)
SelectBrush(1)
Box(0, 0, 50, 80, $00FF00)
EndSelect()
SetBrushTransparency(1, $00FF00)
CreateBrush(4, 50, 80, $FF0000)
runs = {{1, 20, -1}, {1, 20, 0}, {4, 70, -1}, {4, 70, 1}}
For k = 0 To 3
  InsertLayer(0, #BRUSH, runs[k][0], runs[k][1], 20)
  SetLayerBorder(1, True, $0000FF, 3)
  shown = grab(0, 0, 160, 120)
  HideLayer(1)
  If runs[k][2] = -1
    h = ShowLayerFX(1, {type = #HSTRIPES, async = True, parameter = 8})
  Else
    h = ShowLayerFX(1, {type = #HSTRIPES, async = True, parameter = 8, borderfx = runs[k][2]})
  EndIf
  steps(h, 6)
  g = grab(70, 20, 50, 80)
  red = count(g, $FF0000)
  inside = count(g, $0000FF)
  finish(h)
  DebugPrint(k, red > 0, inside > 0, same(grab(0, 0, 160, 120), shown), GetLastError())
  RemoveLayer(1)
Next
""", ["0 1 1 1 0", "1 1 0 1 0", "2 1 0 1 0", "3 1 1 1 0"], "picture"),

    ("a palette display: runs end on exactly its composed picture, a wipe's frames hold only old or new pixels", """
CreateBGPic(5, 160, 120, 0, {palette = #PALETTE_WINDOWS, fillpen = 3})
DisplayBGPic(5)
CreateBrush(6, 60, 50, {palette = #PALETTE_WINDOWS, fillpen = 9})
InsertLayer(0, #BRUSH, 6, 10, 10)
InsertLayer(0, #BRUSH, 1, 40, 30)
InsertLayer(0, #BRUSH, 2, 60, 50)
InsertLayer(0, #BRUSH, 3, 145, 105)
SetLayerTransparency(1, 64)
SetLayerTransparency(2, 128)
Function between(m, a, b)
  For Local i = 0 To ListItems(m) - 1
    If m[i] <> a[i] And m[i] <> b[i] Then Return(False)
  Next
  Return(True)
EndFunction
For k = 1 To 4
  composed = grab(0, 0, 160, 120)
  HideLayer(k)
  under = grab(0, 0, 160, 120)
  ShowLayerFX(k, #HSTRIPES)
  a = same(grab(0, 0, 160, 120), composed)
  HideLayerFX(k, #VLINES)
  b = same(grab(0, 0, 160, 120), under)
  h = ShowLayerFX(k, {type = #HSTRIPES, async = True, parameter = 4})
  steps(h, 3)
  m = grab(0, 0, 160, 120)
  finish(h)
  DebugPrint(k, a, b, between(m, under, composed), same(m, under), same(m, composed),
             same(grab(0, 0, 160, 120), composed), GetLastError())
Next
""", ["1 1 1 1 0 0 1 0", "2 1 1 1 0 0 1 0", "3 1 1 1 0 0 1 0", "4 1 1 1 0 0 1 0"],
     {(0, 0): 0x808000, (10, 10): 0x9CB7B3, (39, 29): 0x9CB7B3, (40, 30): 0xCD5C5A, (60, 50): GREEN,
      (79, 69): GREEN, (139, 109): 0xBF4000, (140, 110): 0x808000,
      (145, 105): BLUE, (154, 114): BLUE}),

    ("a layer under an asynchronous run can be neither undone nor freed", """
InsertLayer(0, #BRUSH, 1, 20, 20)
HideLayer(1)
h = ShowLayerFX(1, {type = #HSTRIPES, async = True})
AsyncDrawFrame(h)
Undo(#BRUSH, 1)
DebugPrint(GetLastError())
FreeLayers()
DebugPrint(GetLastError())
finish(h)
""", ["1372", "1372"], {(20, 20): RED, (119, 99): RED}),
    scroll_case(),

    ("scroll runs: synchronous ones end in place, a cancelled show ends hidden at its place, a finished one shown", """
InsertLayer(0, #BRUSH, 2, 100, 50)
HideLayer(1)
Function at()
  Return(GetAttribute(#LAYER, 1, #ATTRXPOS) .. "," .. GetAttribute(#LAYER, 1, #ATTRYPOS) .. " " ..
         GetAttribute(#LAYER, 1, #ATTRVISIBLE))
EndFunction
ShowLayerFX(1, {type = #SCROLLRIGHT, speed = 20})
DebugPrint(at(), ReadPixel(100, 50) = $00FF00, GetLastError())
HideLayerFX(1, #SCROLLSOUTHWEST)
DebugPrint(at(), ReadPixel(110, 60) = $00FF00, GetLastError())
h = ShowLayerFX(1, {type = #SCROLLLEFT, speed = 20, async = True})
steps(h, 2)
DebugPrint(at(), ReadPixel(30, 60) = $00FF00)
CancelAsyncDraw(h)
DebugPrint(at(), ReadPixel(30, 60) = $00FF00, ReadPixel(110, 60) = $00FF00, GetLastError())
h = ShowLayerFX(1, {type = #SCROLLTOP, speed = 20, async = True})
steps(h, 2)
FinishAsyncDraw(h)
DebugPrint(at(), ReadPixel(110, 10) = $00FF00, ReadPixel(110, 60) = $00FF00, GetLastError())
DisplayBrushFX(3, 10, 90, {type = #SCROLLBOTTOM, speed = 7})
DebugPrint(GetLastError(), ReadPixel(10, 90) = $0000FF, ReadPixel(19, 99) = $0000FF)
""", ["100,50 1 1 0", "100,50 0 0 0", "20,50 1 1", "100,50 0 0 0 0", "100,50 1 0 1 0", "0 1 1"],
     {(100, 50): GREEN, (119, 69): GREEN, (120, 70): picture_pixel(120, 70), (99, 49): picture_pixel(99, 49),
      (30, 60): picture_pixel(30, 60), (110, 10): picture_pixel(110, 10), (10, 90): BLUE, (19, 99): BLUE,
      (20, 100): picture_pixel(20, 100), (10, 80): picture_pixel(10, 80)}),
]


# An optional second argument runs only the cases whose name holds it.
if len(sys.argv) > 2:
    CASES = [c for c in CASES if sys.argv[2] in c[0]]
run_cases(GLIMMERIX, PRELUDE, CASES, workers=4)
