#!/usr/bin/env python3
"""Video layers through the real glimmerix program, under SDL's dummy drivers.

usage: run_video_layers.py <glimmerix>

A generated CDXL video (cdxl_gen) plays as a layer; the script reads pixels of the
composed picture (ReadPixel) and the display leaves a snapshot of its window as it closes.
ffmpeg's decoding of the same file (-f rawvideo -pix_fmt rgb24) is the oracle: once the
video has ended, the layer's pixels and the window's must be the last frame exactly, also
after the layer was moved and scaled. The layer commands (pause, resume, seek, volume,
stop, play again), the clone a busy video gets, closing a video that a layer still shows,
removing a playing layer and switching layers off must stop cleanly with the system's
error codes. A seek of a paused or stopped layer shows the sought picture at once, and a
display with layer scaling shows the layer's pictures at its scale. A playing video layer
changed into another kind ("type") shows what that kind draws afresh at its place, in the
composed picture and in the window, also some frames later; its video stops as it does
when its layer is removed, and a change that lacks the new kind's keys is refused with
the layer playing on to the stream's last frame.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", ".."))
import cdxl_gen  # noqa: E402
from video_cases import WAIT_END, judge, report  # noqa: E402
from gxtest.display_scripts import pixel_at, read_ppm, run_display_script  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "..", "display", "graphics_cmds"))
from png_pixels import read_png  # noqa: E402

GLIMMERIX = sys.argv[1]
FFMPEG = "/usr/bin/ffmpeg"
W, H, FRAMES = 24, 16, 20
# Where the script probes the frame (frame coordinates).
PROBES = [(0, 0), (5, 3), (23, 0), (11, 9), (0, 15), (23, 15), (17, 6)]

PROBE = """
Function probe(name, x0, y0, sx)
  s = name
  For i = 0 To ListItems(probes) - 1
    s = s .. " " .. (ReadPixel(x0 + probes[i][0] * sx, y0 + probes[i][1] * sx) & $FFFFFF)
  Next
  DebugPrint(s)
EndFunction
"""


def frames(path):
    data = subprocess.run([FFMPEG, "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          capture_output=True, check=True).stdout
    size = W * H * 3
    return [data[i:i + size] for i in range(0, len(data), size)]


def color(frame, x, y):
    i = (y * W + x) * 3
    return frame[i] << 16 | frame[i + 1] << 8 | frame[i + 2]


def probe_line(label, frame):
    return label + "".join(f" {color(frame, x, y)}" for x, y in PROBES)


def play_case(folder):
    """Played as a layer to its end, then moved and scaled and played again."""
    cdxl_gen.make(os.path.join(folder, "v.cdxl"), width=W, height=H, planes=4, frames=FRAMES, audio_size=20,
                  chunk_size=6000, seed=11)
    probes = "{" + ", ".join(f"{{{x}, {y}}}" for x, y in PROBES) + "}"
    script = f"""@DISPLAY {{Width = 80, Height = 60}}
probes = {probes}
{WAIT_END}
{PROBE}
EnableLayers()
OpenVideo(1, "v.cdxl")
PlayVideo(1, 8, 4, {{uselayer = True}})
DebugPrint("layer", GetAttribute(#DISPLAY, 1, #ATTRLAYERS), GetAttribute(#LAYER, 1, #ATTRTYPE), GetAttribute(#LAYER, 1, #ATTRPLAYING), GetAttribute(#LAYER, 1, #ATTRFORMAT))
changes = 0
previous = -1
n = 0
While ends = 0 And n < 4000
  c = ReadPixel(8 + 11, 4 + 9) & $FFFFFF
  If c <> previous Then changes = changes + 1
  previous = c
  CheckEvents()
  Wait(1, #MILLISECONDS)
  n = n + 1
Wend
wait_end(1)
DebugPrint("changed", IIf(changes > 2, 1, 0))
DebugPrint("ended", ends, GetAttribute(#VIDEO, 1, #ATTRSTATE), GetAttribute(#LAYER, 1, #ATTRPLAYING))
probe("last", 8, 4, 1)
SetVideoSize(1, 10, 10)
DebugPrint("size", GetLastError())
SetLayerStyle(1, {{x = 30, y = 20, scalex = 2, scaley = 2}})
PlayLayer(1)
wait_end(2)
DebugPrint("again", ends, GetAttribute(#LAYER, 1, #ATTRWIDTH), GetAttribute(#LAYER, 1, #ATTRHEIGHT))
probe("scaled", 30, 20, 2)
SetLayerStyle(1, {{scalex = 1, scaley = 1, x = 50, y = 40}})
"""
    last = frames(os.path.join(folder, "v.cdxl"))[-1]
    lines = ["layer 1 50 1 CDXL", "changed 1", "ended 1 4 0", probe_line("last", last), "size 1517",
             f"again 2 {2 * W} {2 * H}", probe_line("scaled", last)]

    def check(f):
        w, h, pixels = read_ppm(os.path.join(f, "display1.ppm"))
        bad = [(x, y) for y in range(H) for x in range(W) if pixel_at(w, pixels, 50 + x, 40 + y) != color(last, x, y)]
        return [f"the window's layer differs from the last frame at {bad[:4]}"] if bad else []
    return script, lines, check


def commands_case(folder):
    """The layer video commands, clones, closing, removing and switching layers off."""
    cdxl_gen.make(os.path.join(folder, "v.cdxl"), width=W, height=H, planes=4, frames=400, audio_size=20,
                  chunk_size=6000, seed=12)
    script = f"""@DISPLAY {{Width = 80, Height = 60}}
OpenVideo(1, "v.cdxl")
PlayVideo(1, 0, 0, {{uselayer = True}})
DebugPrint("no layers", GetLastError())
EnableLayers()
CreateBrush(5, 4, 4)
DisplayBrush(5, 70, 50)
PauseLayer(1)
DebugPrint("brush layer", GetLastError())
PlayVideo(1, 0, 0, {{uselayer = True}})
PauseLayer(2)
DebugPrint("paused", GetAttribute(#LAYER, 2, #ATTRPAUSED), IsVideoPlaying(1))
PauseLayer(2)
DebugPrint("pause twice", GetLastError())
SeekLayer(2, -1)
DebugPrint("seek", GetLastError())
SeekLayer(2, 500)
SetLayerVolume(2, 100)
ResumeLayer(2)
ResumeLayer(2)
DebugPrint("resume twice", GetLastError(), IsVideoPlaying(1))
SetVideoPosition(1, 3, 3)
DebugPrint("position", GetLastError())
PlayVideo(1, 40, 30, {{uselayer = True}})
DebugPrint("clone", GetLastError(), GetAttribute(#DISPLAY, 1, #ATTRLAYERS), GetAttribute(#LAYER, 3, #ATTRPLAYING), GetAttribute(#LAYER, 3, #ATTRTYPE))
StopLayer(2)
DebugPrint("stopped", GetLastError(), IsVideoPlaying(1), GetAttribute(#LAYER, 3, #ATTRPLAYING))
StopLayer(2)
DebugPrint("stop twice", GetLastError())
PlayVideo(1)
DebugPrint("direct", GetLastError())
RemoveLayer(3)
DebugPrint("removed", GetLastError(), GetAttribute(#DISPLAY, 1, #ATTRLAYERS))
PlayLayer(2)
Wait(5)
CloseVideo(1)
DebugPrint("closed", GetLastError(), GetAttribute(#LAYER, 2, #ATTRPLAYING))
OpenVideo(1, "v.cdxl")
DebugPrint("reopened", GetLastError(), IsVideoPlaying(1))
DisableLayers()
DebugPrint("layers off", GetLastError())
EnableLayers()
DebugPrint("kept", GetAttribute(#DISPLAY, 1, #ATTRLAYERS), GetAttribute(#LAYER, 2, #ATTRPLAYING))
PlayLayer(2)
Wait(5)
RemoveLayer(2)
DebugPrint("removed playing", GetLastError(), GetAttribute(#DISPLAY, 1, #ATTRLAYERS))
PlayVideo(1, 0, 0, {{uselayer = True}})
Wait(5)
DebugPrint("end", GetLastError(), IsVideoPlaying(1))
"""
    lines = ["no layers 1078", "brush layer 1515", "paused 1 0", "pause twice 1451", "seek 1233",
             "resume twice 1452 1", "position 1517", "clone 0 3 1 50", "stopped 0 0 1", "stop twice 1516",
             "direct 1512", "removed 0 2", "closed 0 1", "reopened 0 0", "layers off 0", "kept 2 0",
             "removed playing 0 1", "end 0 1"]
    return script, lines, None


def seek_case(folder):
    """Seeks of a paused and of a stopped video layer put the sought picture into the
    layer at once; the paused one stays until it resumes, and playback goes on from
    there."""
    cdxl_gen.make(os.path.join(folder, "v.cdxl"), width=W, height=H, planes=4, frames=400, audio_size=20,
                  chunk_size=6000, seed=13)
    probes = "{" + ", ".join(f"{{{x}, {y}}}" for x, y in PROBES) + "}"
    # 25.6 pictures a second: 5020 ms is picture 128, 10020 ms picture 256.
    script = f"""@DISPLAY {{Width = 80, Height = 60}}
probes = {probes}
{PROBE}
EnableLayers()
OpenVideo(1, "v.cdxl")
PlayVideo(1, 8, 4, {{uselayer = True}})
Wait(3)
PauseLayer(1)
SeekLayer(1, 5020)
probe("paused", 8, 4, 1)
DebugPrint("position", GetAttribute(#LAYER, 1, #ATTRPOSITION), GetAttribute(#LAYER, 1, #ATTRPAUSED))
Wait(10)
probe("still", 8, 4, 1)
ResumeLayer(1)
Wait(10)
p = GetAttribute(#LAYER, 1, #ATTRPOSITION)
DebugPrint("resumed", IIf(p > 5020 And p < 9000, 1, 0))
StopLayer(1)
SeekLayer(1, 10020)
probe("stopped", 8, 4, 1)
DebugPrint("stopped", GetAttribute(#VIDEO, 1, #ATTRPOSITION), IsVideoPlaying(1))
PlayLayer(1)
Wait(10)
DebugPrint("from there", IIf(GetAttribute(#LAYER, 1, #ATTRPOSITION) >= 10000, 1, 0))
"""
    pictures = frames(os.path.join(folder, "v.cdxl"))
    lines = [probe_line("paused", pictures[128]), "position 5020 1", probe_line("still", pictures[128]),
             "resumed 1", probe_line("stopped", pictures[256]), "stopped 10020 0", "from there 1"]
    return script, lines, None


def layer_scale_case(folder):
    """A display of 80 x 60 shown at 160 x 120 by layer scaling: the video layer's pictures
    are drawn at twice their size at twice their position, to the end of the stream and
    after a seek while paused."""
    cdxl_gen.make(os.path.join(folder, "v.cdxl"), width=W, height=H, planes=4, frames=FRAMES, audio_size=20,
                  chunk_size=6000, seed=14)
    script = f"""@DISPLAY {{Width = 80, Height = 60, ScaleWidth = 160, ScaleHeight = 120, ScaleMode = #SCALEMODE_LAYER}}
{WAIT_END}
EnableLayers()
OpenVideo(1, "v.cdxl")
PlayVideo(1, 8, 4, {{uselayer = True}})
wait_end(1)
DebugPrint("ended", ends, GetAttribute(#LAYER, 1, #ATTRWIDTH), GetAttribute(#LAYER, 1, #ATTRHEIGHT))
SaveSnapshot("last.png", #SNAPDISPLAY, #IMGFMT_PNG)
PlayLayer(1)
Wait(3)
PauseLayer(1)
SeekLayer(1, 400)
DebugPrint("seek", GetLastError())
"""
    pictures = frames(os.path.join(folder, "v.cdxl"))

    def scaled_problems(label, w, h, rgb, frame):
        bad = [(x, y) for y in range(2 * H) for x in range(2 * W)
               if rgb(16 + x, 8 + y) != color(frame, x // 2, y // 2)]
        return [f"{label}: the window differs from the picture at twice its size at {bad[:4]}"] if bad else []

    def check(f):
        # 400 ms is picture 10 (10.24).
        w, h, pixels = read_ppm(os.path.join(f, "display1.ppm"))
        if (w, h) != (160, 120):
            return [f"the window is {w} x {h}, wanted 160 x 120"]
        out = scaled_problems("after the paused seek", w, h, lambda x, y: pixel_at(w, pixels, x, y), pictures[10])
        data = subprocess.run([FFMPEG, "-v", "error", "-i", os.path.join(f, "last.png"), "-f", "rawvideo",
                               "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
        snap = (160, lambda x, y: int.from_bytes(data[(y * 160 + x) * 3:(y * 160 + x) * 3 + 3], "big"))
        return out + scaled_problems("at the end", 160, 120, snap[1], pictures[-1])
    return script, ["ended 1 24 16", "seek 0"], check


# Waits (passes of about a millisecond) until the video has played the given time, and
# lets about `ms` milliseconds of passes go by.
PASSES = """
Function wait_position(ms)
  n = 0
  While GetAttribute(#VIDEO, 1, #ATTRPOSITION) < ms And n < 4000
    CheckEvents()
    Wait(1, #MILLISECONDS)
    n = n + 1
  Wend
EndFunction
Function passes(ms)
  For i = 1 To ms
    CheckEvents()
    Wait(1, #MILLISECONDS)
  Next
EndFunction
Function snap(f)
  SaveSnapshot(f, #SNAPDISPLAY, #IMGFMT_PNG)
EndFunction
"""

# A brush of two colours (5), a small one for the layers around the video layer (6), an
# anim (7), a text object (8), a picture (9) and a vector path (1).
RETYPE_SOURCES = """CreateBrush(5, 24, 16, $FF8000)
SelectBrush(5)
Box(2, 2, 10, 6, $00FF00)
EndSelect()
CreateBrush(6, 6, 6, $0000FF)
CreateAnim(7, 5, 12, 16, 2, 2)
CreateTextObject(8, "Object")
CreateBGPic(9, 30, 20, $FF00FF)
StartPath(1)
MoveTo(1, 0, 0)
LineTo(1, 20, 0)
LineTo(1, 10, 12)
ClosePath(1)
"""

# (the kind, the style that changes the playing video layer, the thing drawn afresh)
RETYPE_PAIRS = [("brush", "{type = #BRUSH, id = 5}", "DisplayBrush(5, 8, 4)", 3),
                ("text", '{type = #TEXTOUT, text = "Hi"}', 'TextOut(8, 4, "Hi")', 9),
                ("circle", "{type = #CIRCLE, radius = 7}", "Circle(8, 4, 7, $FFFFFF)", 15)]


def retype_case(kind, style, fresh, type_number):
    """The thing drawn afresh between two layers is saved (fresh.png) and removed; a video
    then plays in a layer in its list place and is changed by the style while it plays.
    The composed picture right after the change (changed.png), about ten frames later
    (later.png) and the window as the program ends must all be the fresh picture: no frame
    of the video reaches the new layer or the window once it changed."""
    def make(folder):
        cdxl_gen.make(os.path.join(folder, "v.cdxl"), width=W, height=H, planes=4, frames=400, audio_size=20,
                      chunk_size=6000, seed=15)
        script = f"""@DISPLAY {{Width = 80, Height = 60, Color = $102030}}
{PASSES}
EnableLayers()
{RETYPE_SOURCES}
DisplayBrush(6, 0, 0)
{fresh}
DisplayBrush(6, 70, 50)
snap("fresh.png")
RemoveLayer(2)
OpenVideo(1, "v.cdxl")
PlayVideo(1, 8, 4, {{uselayer = True, name = "vid", insertpos = 2}})
wait_position(400)
snap("before.png")
DebugPrint("playing", IsVideoPlaying(1), GetLayerStyle("vid").type)
SetLayerStyle("vid", {style})
Local s = GetLayerStyle("vid")
DebugPrint("changed", GetLastError(), s.type, s.z, s.name, GetAttribute(#DISPLAY, 1, #ATTRLAYERS))
snap("changed.png")
passes(400)
snap("later.png")
DebugPrint("video", GetAttribute(#VIDEO, 1, #ATTRSTATE), IsVideoPlaying(1))
"""
        lines = ["playing 1 50", f"changed 0 {type_number} 2 vid 3", "video 0 0"]

        def check(f):
            fresh_png = read_png(os.path.join(f, "fresh.png"))
            w, h, rows = fresh_png
            problems = []
            before = read_png(os.path.join(f, "before.png"))[2]
            if not any((before[y][x] ^ rows[y][x]) & 0xFFFFFF for y in range(h) for x in range(w)):
                problems.append("the video layer showed what the new kind draws before it changed")
            for name in ("changed.png", "later.png"):
                got = read_png(os.path.join(f, name))
                bad = [(x, y) for y in range(h) for x in range(w) if (got[2][y][x] ^ rows[y][x]) & 0xFFFFFF]
                if got[:2] != fresh_png[:2] or bad:
                    problems.append(f"{name} differs from the {kind} drawn afresh at {bad[:4]}")
            ww, wh, pixels = read_ppm(os.path.join(f, "display1.ppm"))
            bad = [(x, y) for y in range(h) for x in range(w)
                   if (ww, wh) != (w, h) or pixel_at(ww, pixels, x, y) != rows[y][x] & 0xFFFFFF]
            if bad:
                problems.append(f"the window differs from the {kind} drawn afresh at {bad[:4]}")
            return problems
        return script, lines, check
    return make


def retype_kinds_case(folder):
    """A playing video layer changed into each kind keeps its name, list place, shadow and
    transparency; its video stops as when a playing layer is removed (the same answers of
    GetAttribute, IsVideoPlaying and StopVideo) and plays again in a new layer."""
    cdxl_gen.make(os.path.join(folder, "v.cdxl"), width=W, height=H, planes=4, frames=400, audio_size=20,
                  chunk_size=6000, seed=16)
    styles = ["{type = #BRUSHPART, id = 5, partx = 2, party = 2, partwidth = 10, partheight = 6}",
              "{type = #BGPICPART, id = 9}", "{type = #ANIM, id = 7, frame = 2}", "{type = #TEXTOBJECT, id = 8}",
              '{type = #PRINT, text = "Printed"}', "{type = #VECTORPATH, id = 1}", "{type = #BOX}",
              '{type = #LINE, x1 = 0, y1 = 0, x2 = 20, y2 = 9}']
    script = f"""@DISPLAY {{Width = 80, Height = 60}}
{PASSES}
EnableLayers()
{RETYPE_SOURCES}
DisplayBrush(6, 0, 0)
DisplayBrush(6, 70, 50)
OpenVideo(1, "v.cdxl")
Function video_answers()
  Local state = GetAttribute(#VIDEO, 1, #ATTRSTATE)
  Local playing = IsVideoPlaying(1)
  StopVideo(1)
  Return(state .. " " .. playing .. " " .. GetLastError())
EndFunction
Function play()
  PlayVideo(1, 8, 4, {{uselayer = True, name = "vid", insertpos = 2}})
  SetLayerStyle("vid", {{shadow = True, transparency = 40}})
  wait_position(120)
EndFunction
play()
RemoveLayer("vid")
DebugPrint("removed", GetAttribute(#DISPLAY, 1, #ATTRLAYERS), video_answers())
styles = {{{", ".join(styles)}}}
For k = 0 To ListItems(styles) - 1
  play()
  SetLayerStyle("vid", styles[k])
  Local e = GetLastError()
  Local s = GetLayerStyle("vid")
  DebugPrint(e, s.type, s.z, s.name, s.shadow, s.transparency, GetAttribute(#DISPLAY, 1, #ATTRLAYERS), video_answers())
  RemoveLayer("vid")
Next
"""
    lines = ["removed 2 0 0 1516"] + [f"0 {t} 2 vid 1 40 3 0 0 1516" for t in (12, 13, 4, 8, 11, 49, 14, 17)]
    return script, lines, None


def retype_refused_case(folder):
    """A type change that lacks the new kind's defining keys (the text, the object, a
    radius, the end points, the path) answers 1014 and leaves the layer a playing video
    layer, which shows the stream's last frame when it ends."""
    cdxl_gen.make(os.path.join(folder, "v.cdxl"), width=W, height=H, planes=4, frames=FRAMES, audio_size=20,
                  chunk_size=6000, seed=17)
    probes = "{" + ", ".join(f"{{{x}, {y}}}" for x, y in PROBES) + "}"
    styles = ["{type = #TEXTOUT}", "{type = #PRINT}", "{type = #BRUSH}", "{type = #ANIM}", "{type = #TEXTOBJECT}",
              "{type = #CIRCLE}", "{type = #LINE, x1 = 3}", "{type = #VECTORPATH}"]
    script = f"""@DISPLAY {{Width = 80, Height = 60}}
probes = {probes}
{WAIT_END}
{PROBE}
EnableLayers()
CreateBrush(6, 6, 6, $0000FF)
DisplayBrush(6, 0, 0)
OpenVideo(1, "v.cdxl")
PlayVideo(1, 8, 4, {{uselayer = True, name = "vid"}})
styles = {{{", ".join(styles)}}}
For k = 0 To ListItems(styles) - 1
  SetLayerStyle("vid", styles[k])
  Local e = GetLastError()
  DebugPrint(e, GetLayerStyle("vid").type, GetLayerStyle("vid").z, GetAttribute(#LAYER, "vid", #ATTRPLAYING))
Next
wait_end(1)
DebugPrint("ended", ends, GetAttribute(#VIDEO, 1, #ATTRSTATE))
probe("last", 8, 4, 1)
"""
    last = frames(os.path.join(folder, "v.cdxl"))[-1]
    return script, ["1014 50 2 1"] * len(styles) + ["ended 1 4", probe_line("last", last)], None


def retype_others_case(folder):
    """The layer of a busy video's clone, a paused video layer and the layer of a closed
    video changed into other kinds: each one's video stops and goes with it (a clone and
    a closed video are freed), the other layers' videos go on."""
    cdxl_gen.make(os.path.join(folder, "v.cdxl"), width=W, height=H, planes=4, frames=400, audio_size=20,
                  chunk_size=6000, seed=18)
    script = """@DISPLAY {Width = 80, Height = 60}
EnableLayers()
CreateBrush(5, 24, 16, $FF8000)
OpenVideo(1, "v.cdxl")
PlayVideo(1, 8, 4, {uselayer = True, name = "a"})
PlayVideo(1, 40, 30, {uselayer = True, name = "b"})
Wait(5)
PauseLayer("a")
SetLayerStyle("b", {type = #BRUSH, id = 5})
DebugPrint("clone", GetLastError(), GetLayerStyle("b").type, GetAttribute(#LAYER, "a", #ATTRPAUSED), IsVideoPlaying(1))
SetLayerStyle("a", {type = #TEXTOUT, text = "x"})
DebugPrint("paused", GetLastError(), GetLayerStyle("a").type, IsVideoPlaying(1), GetAttribute(#VIDEO, 1, #ATTRSTATE))
PlayVideo(1, 8, 4, {uselayer = True, name = "c"})
Wait(5)
CloseVideo(1)
SetLayerStyle("c", {type = #BOX})
DebugPrint("closed", GetLastError(), GetLayerStyle("c").type, GetAttribute(#DISPLAY, 1, #ATTRLAYERS))
OpenVideo(1, "v.cdxl")
PlayVideo(1, 8, 4, {uselayer = True})
Wait(5)
DebugPrint("again", GetLastError(), IsVideoPlaying(1))
"""
    return script, ["clone 0 3 1 0", "paused 0 9 0 0", "closed 0 14 3", "again 0 1"], None


CASES = [("a video layer's frames, moved and scaled", play_case),
         ("seeks of a paused and of a stopped video layer", seek_case),
         ("a video layer under layer scaling", layer_scale_case),
         ("the layer video commands", commands_case),
         ("a playing video layer changed into each kind", retype_kinds_case),
         ("a video layer change that lacks the new kind's keys", retype_refused_case),
         ("a clone's, a paused and a closed video's layers changed", retype_others_case)] + [
    (f"a playing video layer changed into a {kind}", retype_case(kind, style, fresh, t))
    for kind, style, fresh, t in RETYPE_PAIRS]


def run_case(name, make):
    with tempfile.TemporaryDirectory() as folder:
        script, lines, check = make(folder)
        status, out, err = run_display_script(GLIMMERIX, folder, "ExitOnError(False)\n" + script)
        return name, judge(folder, status, out, err, lines, check)


def main():
    return report(run_case(name, make) for name, make in CASES)


if __name__ == "__main__":
    sys.exit(main())
