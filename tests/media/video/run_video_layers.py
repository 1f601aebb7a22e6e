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
error codes.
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


CASES = [("a video layer's frames, moved and scaled", play_case),
         ("the layer video commands", commands_case)]


def run_case(name, make):
    with tempfile.TemporaryDirectory() as folder:
        script, lines, check = make(folder)
        status, out, err = run_display_script(GLIMMERIX, folder, "ExitOnError(False)\n" + script)
        return name, judge(folder, status, out, err, lines, check)


def main():
    return report(run_case(name, make) for name, make in CASES)


if __name__ == "__main__":
    sys.exit(main())
