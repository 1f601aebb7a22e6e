#!/usr/bin/env python3
"""Videos decoded by VIDEO plugins, through the real glimmerix program.

usage: run_video_plugins.py <glimmerix> <tvid.gxp> <tvidbad.gxp> <tvidthrow.gxp> <audiolog.gxp>

Each case runs a private copy of the program with one of the TVID test plugins in its
"Plugins" folder. The plugin's pictures are known from the frame number (see
tvid_plugin.cpp), so the dumped PNGs, the grabbed brush and the dumped sound are compared
with the values the test computes. The failing variants must give the system's errors and
leave the program running: one answers "no packet" forever, one lets exceptions out of
its entries. The audiolog audio adapter (tests/media/soundlib) records the samples the
video's channel plays; the plugin's log of its seeks shows where the player sent it.
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", ".."))
from gxtest.display_scripts import pixel_at, read_ppm, run_display_script  # noqa: E402
from gxtest.program_copy import program_with_plugins  # noqa: E402
from video_cases import WAIT_END, judge, report  # noqa: E402

GLIMMERIX, TVID, TVIDBAD, TVIDTHROW, AUDIOLOG = sys.argv[1:6]
FFMPEG = "/usr/bin/ffmpeg"
SOX = "/usr/bin/sox"


def tvid(path, width, height, frames, flags, fps=10, size=0):
    """Writes a TVID file, padded with zeros to size bytes."""
    head = b"TVID" + struct.pack("<HHHBB", width, height, frames, flags, fps)
    with open(path, "wb") as f:
        f.write(head + bytes(max(0, size - len(head))))


def rgb_frame(n, w, h):
    return b"".join(bytes(((n * 37 + x * 5) & 255, (y * 11 + n * 3) & 255, 0x55 ^ n))
                    for y in range(h) for x in range(w))


def clamp(v):
    return max(0, min(255, v))


def div(a, b):
    """Division truncating towards zero, as the player's integer equations do."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def yuv_pixel(y, u, v):
    r = clamp(div(1904000 * y + 2609823 * v - 363703744, 1635200))
    g = clamp(div(3827562 * y - 2672387 * v - 1287801 * u + 447306710, 3287200))
    b = clamp(div(952000 * y + 1649289 * u - 225932192, 817600))
    return bytes((r, g, b))


def yuv_frame(n, w, h):
    return b"".join(yuv_pixel(16 + (x + y + 7 * n) % 200, 128 + n % 50, 100 + (x // 2) % 50)
                    for y in range(h) for x in range(w))


def png_rgb(path):
    return subprocess.run([FFMPEG, "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          capture_output=True, check=True).stdout


def run_with(plugin, folder, script):
    """Runs the script with the plugin (a list: several, the audiolog adapter required at
    start-up among them)."""
    plugins = plugin if isinstance(plugin, list) else [plugin]
    program, _ = program_with_plugins(folder, GLIMMERIX, plugins)
    args = ("-requireplugins", "audiolog") if AUDIOLOG in plugins else ()
    return run_display_script(program, folder, "ExitOnError(False)\n" + script, args=args)


def frame_problems(folder, label, n, w, h, x0, y0, scale=1):
    """Where the window's snapshot differs from RGB picture n (w x h) drawn at x0, y0 at
    scale times its size."""
    sw, _, pixels = read_ppm(os.path.join(folder, "display1.ppm"))
    want = rgb_frame(n, w, h)

    def colour(x, y):
        i = (y // scale * w + x // scale) * 3
        return int.from_bytes(want[i:i + 3], "big")
    bad = [(x, y) for y in range(h * scale) for x in range(w * scale)
           if pixel_at(sw, pixels, x0 + x, y0 + y) != colour(x, y)]
    return [f"{label}: the window differs from picture {n} at {scale} times its size at {bad[:4]}"] if bad else []


def resize_case(folder):
    """SetVideoSize on a playing video scales its pictures: the last one stays in the
    window at twice its size."""
    tvid(os.path.join(folder, "rgb.tvid"), 20, 10, 8, 0, fps=25)
    script = "@DISPLAY {Width = 80, Height = 60}\n" + WAIT_END + """
OpenVideo(1, "rgb.tvid")
PlayVideo(1, 5, 5)
SetVideoSize(1, 40, 20)
wait_end(1)
DebugPrint("ends", ends, GetAttribute(#VIDEO, 1, #ATTRSCALEWIDTH))
"""
    return TVID, script, ["ends 1 40"], lambda f: frame_problems(f, "ended", 7, 20, 10, 5, 5, 2)


def layer_scale_case(folder):
    """A video played directly on a display of 80 x 60 that layer scaling shows at
    160 x 120 is drawn at the display's scale: its last picture at twice its size at
    twice its position."""
    tvid(os.path.join(folder, "rgb.tvid"), 20, 10, 8, 0, fps=25)
    script = ("@DISPLAY {Width = 80, Height = 60, ScaleWidth = 160, ScaleHeight = 120, "
              "ScaleMode = #SCALEMODE_LAYER}\n") + WAIT_END + """
OpenVideo(1, "rgb.tvid")
PlayVideo(1, 5, 5)
wait_end(1)
DebugPrint("ends", ends)
"""
    return TVID, script, ["ends 1"], lambda f: frame_problems(f, "layer scaling", 7, 20, 10, 10, 10, 2)


def paused_resize_case(folder):
    """A paused video sought and then resized shows the sought picture at the new size at
    once."""
    tvid(os.path.join(folder, "rgb.tvid"), 20, 10, 40, 0, fps=25)
    script = "@DISPLAY {Width = 80, Height = 60}\n" + """
OpenVideo(1, "rgb.tvid")
PlayVideo(1, 5, 5)
Wait(3)
PauseVideo(1)
SeekVideo(1, 200)
SetVideoSize(1, 40, 20)
Wait(10)
DebugPrint("paused", GetLastError(), GetAttribute(#VIDEO, 1, #ATTRPAUSED), GetAttribute(#VIDEO, 1, #ATTRPOSITION))
"""
    return TVID, script, ["paused 0 1 200"], lambda f: frame_problems(f, "resized", 5, 20, 10, 5, 5, 2)


def decode_case(folder):
    """Pictures (RGB rows wider than the picture, YUV planes), sound and grabbing."""
    tvid(os.path.join(folder, "rgb.tvid"), 20, 10, 6, 2)
    tvid(os.path.join(folder, "yuv.tvid"), 16, 8, 4, 1 | 4)
    tvid(os.path.join(folder, "refused.tvid"), 8, 8, 2, 0x80)
    script = """
OpenVideo(1, "rgb.tvid")
DebugPrint(GetAttribute(#VIDEO, 1, #ATTRFORMAT), GetAttribute(#VIDEO, 1, #ATTRLOADER), GetAttribute(#VIDEO, 1, #ATTRNUMFRAMES), GetAttribute(#VIDEO, 1, #ATTRWIDTH), GetAttribute(#VIDEO, 1, #ATTRDURATION), GetAttribute(#VIDEO, 1, #ATTRCANSEEK))
DumpVideo(1, 0, 0, "rgb", 1)
OpenVideo(2, "yuv.tvid")
DumpVideo(2, 0, 0, "yuv", 1)
GetVideoFrame(3, 3, 1)
SaveBrush(3, "grab.png", #NOCOLOR, #IMGFMT_PNG)
OpenVideo(4, "refused.tvid")
DebugPrint("refused", GetLastError())
OpenVideo(4, "rgb.tvid", {loader = "inbuilt"})
DebugPrint("inbuilt only", GetLastError(), IsVideo("rgb.tvid"), IsVideo("rgb.tvid", {loader = "inbuilt"}))
"""
    lines = ["TVID test video tvid 6 20 600 1", "refused 1450", "inbuilt only 1450 1 0"]

    def check(f):
        out = []
        for n in range(6):
            p = os.path.join(f, f"rgb{n}.png")
            if not os.path.exists(p) or png_rgb(p) != rgb_frame(n, 20, 10):
                out.append(f"RGB frame {n} differs")
        for n in range(4):
            p = os.path.join(f, f"yuv{n}.png")
            if not os.path.exists(p) or png_rgb(p) != yuv_frame(n, 16, 8):
                out.append(f"YUV frame {n} differs")
        if png_rgb(os.path.join(f, "grab.png")) != rgb_frame(2, 20, 10):
            out.append("the grabbed third frame differs")
        wav = os.path.join(f, "rgb.wav")
        info = [subprocess.run([SOX, "--i", flag, wav], capture_output=True, text=True).stdout.strip()
                for flag in ("-r", "-c")]
        if info != ["8000", "2"]:
            out.append(f"rgb.wav is {info}, wanted 8000 Hz stereo")
        with open(wav, "rb") as w:
            data = w.read()[44:]
        want = b"".join(struct.pack("<hh", n * 100 + i, -(n * 100 + i)) for n in range(6) for i in range(100))
        if data != want:
            out.append(f"rgb.wav holds {len(data)} bytes that differ from the plugin's sound")
        return out
    return TVID, script, lines, check


def play_case(folder):
    """Played to the end through the plugin, with sound: one OnVideoEnd, state 4."""
    tvid(os.path.join(folder, "rgb.tvid"), 20, 10, 8, 2, fps=25)
    script = WAIT_END + """
OpenVideo(1, "rgb.tvid")
PlayVideo(1, 5, 5)
wait_end(1)
DebugPrint("ends", ends, GetAttribute(#VIDEO, 1, #ATTRSTATE))
StopVideo(1)
CloseVideo(1)
"""
    return TVID, script, ["ends 1 4"], None


def fail_case(folder):
    """A plugin that never has a packet: grabbing finds no frame, a dump ends without
    pictures, playback runs until it is stopped."""
    tvid(os.path.join(folder, "rgb.tvid"), 20, 10, 6, 2)
    script = """
OpenVideo(1, "rgb.tvid")
GetVideoFrame(2, 1, 1)
DebugPrint("grab", GetLastError())
DumpVideo(1, 0, 0, "bad", 1)
DebugPrint("dump", GetLastError(), Exists("bad0.png"))
PlayVideo(1)
Wait(20)
DebugPrint("playing", IsVideoPlaying(1))
StopVideo(1)
DebugPrint("stopped", GetLastError(), IsVideoPlaying(1))
CloseVideo(1)
"""
    return TVIDBAD, script, ["grab 1457", "dump 0 0", "playing 1", "stopped 0 0"], None


def throw_case(folder):
    """A plugin whose entries throw: the open is refused with the system's error, the
    pictures are skipped, and the stream still ends."""
    tvid(os.path.join(folder, "rgb.tvid"), 20, 10, 6, 2, fps=25)
    tvid(os.path.join(folder, "refused.tvid"), 8, 8, 2, 0x80)
    script = WAIT_END + """
OpenVideo(4, "refused.tvid")
DebugPrint("refused", GetLastError())
OpenVideo(1, "rgb.tvid")
GetVideoFrame(2, 1, 1)
DebugPrint("grab", GetLastError())
PlayVideo(1)
wait_end(1)
DebugPrint("ends", ends)
StopVideo(1)
"""
    return TVIDTHROW, script, ["refused 1450", "grab 1457", "ends 1"], None


def stereo_case(folder):
    """A plugin's stereo sound reaches the audio adapter as stereo frames: every left and
    right sample as the plugin gave them, in order (the adapter pulls faster than the
    sound plays, so silence comes between them). The pictures follow the sound: the
    adapter took the 5 seconds of sound at once, so the pictures catch up with it and the
    video ends well before its 5 seconds."""
    tvid(os.path.join(folder, "rgb.tvid"), 20, 10, 50, 2, fps=10)
    script = WAIT_END + """
StartTimer(1)
OpenVideo(1, "rgb.tvid")
PlayVideo(1, 5, 5)
wait_end(1)
DebugPrint("ends", ends, IIf(GetTimer(1) < 4000, 1, 0))
Wait(10)
StopVideo(1)
"""

    def check(f):
        out = []
        with open(os.path.join(f, "audiolog.txt")) as log:
            allocs = [l.strip() for l in log if l.startswith("alloc")]
        if allocs[:1] != ["alloc 1 format 5 frequency 8000 volume 64 zeros 0 0"]:
            out.append(f"the video's channel was allocated as {allocs[:1]}, wanted 16-bit stereo at 8000 Hz")
        with open(os.path.join(f, "audiolog-1.raw"), "rb") as raw:
            data = raw.read()
        frames = [struct.unpack_from("<hh", data, i) for i in range(0, len(data) - 3, 4)]
        got = [fr for fr in frames if fr != (0, 0)]
        want = [(n * 100 + i, -(n * 100 + i)) for n in range(50) for i in range(100) if n or i]
        if got != want:
            out.append(f"the channel played {len(got)} sounding frames {got[:3]}..., wanted {len(want)} {want[:3]}...")
        return out
    return [TVID, AUDIOLOG], script, ["ends 1 1"], check


def byte_seek_case(folder):
    """A reader that seeks by bytes gets byte offsets: from the byte rate while stopped
    (a grab, a stored seek), from the picture on screen while paused, from the end of
    the stream (the file's measured size) once it was reached. A seek while paused shows
    the sought picture at once and the video stays paused."""
    # 40 pictures at 20 a second, 500 bytes each (byte rate 10000), in a file of 20000
    # bytes, which the player measures.
    tvid(os.path.join(folder, "bytes.tvid"), 20, 10, 40, 8, fps=20, size=20000)
    script = WAIT_END + """
OpenVideo(1, "bytes.tvid")
GetVideoFrame(3, 1550, 1, 1, 0)
SaveBrush(3, "grab.png", #NOCOLOR, #IMGFMT_PNG)
PlayVideo(1, 5, 5)
Wait(10)
PauseVideo(1)
SeekVideo(1, 1275)
DebugPrint("paused seek", GetLastError(), GetAttribute(#VIDEO, 1, #ATTRPOSITION), GetAttribute(#VIDEO, 1, #ATTRPAUSED))
ResumeVideo(1)
wait_end(1)
SeekVideo(1, 650)
wait_end(2)
StopVideo(1)
SeekVideo(1, 300)
DebugPrint("stopped seek", GetAttribute(#VIDEO, 1, #ATTRPOSITION))
PlayVideo(1, 5, 5)
Wait(5)
PauseVideo(1)
SeekVideo(1, 1775)
Wait(10)
DebugPrint("ends", ends, GetAttribute(#VIDEO, 1, #ATTRPOSITION))
"""

    def check(f):
        out = []
        with open(os.path.join(f, "tvidseek.txt")) as log:
            seeks = [int(l.split()[0]) // 500 for l in log if l.split()[1] == "1"]
        # grab 15500; paused n * 500 + (1275 - 50 n) * 10 (or, the whole stream being read
        # already, 20000 + (1275 - 2000) * 10); ended 20000 + (650 - 2000) * 10; stored
        # 3000; paused again
        if seeks != [31, 25, 13, 6, 35]:
            out.append(f"the reader was sent to the pictures {seeks}, wanted [31, 25, 13, 6, 35]")
        if png_rgb(os.path.join(f, "grab.png")) != rgb_frame(31, 20, 10):
            out.append("the grabbed picture is not picture 31")
        return out + frame_problems(f, "paused seek", 35, 20, 10, 5, 5)
    return TVID, script, ["paused seek 0 1275 1", "stopped seek 300", "ends 2 1775"], check


CASES = [("pictures, sound and grabbing through a plugin", decode_case),
         ("a plugin's stereo sound through an audio adapter", stereo_case),
         ("seeking by bytes, and a seek while paused", byte_seek_case),
         ("a playing video resized", resize_case),
         ("a paused video sought and resized", paused_resize_case),
         ("a video on a display that scales its layers", layer_scale_case),
         ("playing to the end through a plugin", play_case),
         ("a plugin without packets", fail_case),
         ("a plugin that throws", throw_case)]


def run_case(name, make):
    with tempfile.TemporaryDirectory() as folder:
        plugin, script, lines, check = make(folder)
        status, out, err = run_with(plugin, folder, script)
        return name, judge(folder, status, out, err, lines, check)


def main():
    return report(run_case(name, make) for name, make in CASES)


if __name__ == "__main__":
    sys.exit(main())
