#!/usr/bin/env python3
"""The "video" library through the real glimmerix program.

usage: run_video.py <glimmerix>

Each case writes its CDXL files with cdxl_gen (palette and HAM pictures, with sound) into a
fresh folder and runs a script there under SDL's dummy drivers. ffmpeg decodes the same
files (-f rawvideo -pix_fmt rgb24) and the PNGs the script wrote; the frames must match
byte for byte. sox reports the rate of the dumped sound.
"""
import concurrent.futures
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", ".."))
import cdxl_gen  # noqa: E402
from video_cases import WAIT_END, judge, report  # noqa: E402
from gxtest.display_scripts import run_display_script  # noqa: E402

GLIMMERIX = sys.argv[1]
FFMPEG = "/usr/bin/ffmpeg"
SOX = "/usr/bin/sox"


def fps(chunk):
    return (614400 if chunk > 40000 else 307200 if chunk > 13000 else 153600) / chunk


def rgb24(path, size):
    """ffmpeg's decoding of a CDXL file or picture: a list of frames of size bytes."""
    data = subprocess.run([FFMPEG, "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          capture_output=True, check=True).stdout
    return [data[i:i + size] for i in range(0, len(data), size)]


def ham_expanded(data):
    """The picture with every component c as c | c >> 4. The HAM decoder sets a modified
    component to its 4 bits shifted up (low bits 0), where ffmpeg repeats the 4 bits as for
    palette colours; palette colours and every component carried from them are equal. (Its
    rows start from black, ffmpeg's from colour 0: the HAM files keep colour 0 black.)"""
    return bytes(v | v >> 4 for v in data)


def check_dump(folder, name, frames, width, height, audio, chunk, ham):
    problems = []
    size = width * height * 3
    want = rgb24(os.path.join(folder, name + ".cdxl"), size)
    if len(want) != frames:
        problems.append(f"{name}: ffmpeg gives {len(want)} frames")
    for n in range(frames):
        png = os.path.join(folder, f"{name}{n}.png")
        if not os.path.exists(png):
            problems.append(f"{name}: {png} missing")
            continue
        got = rgb24(png, size)
        if ham and got:
            exact = all((v & 15) in (0, v >> 4) for v in got[0])
            got = [ham_expanded(got[0])] if exact else got
        if got[:1] != want[n:n + 1]:
            problems.append(f"{name}: frame {n} differs from ffmpeg's")
    wav = os.path.join(folder, name + ".wav")
    rate = subprocess.run([SOX, "--i", "-r", wav], capture_output=True, text=True).stdout.strip()
    if rate != str(int(audio * fps(chunk))):
        problems.append(f"{name}.wav rate {rate!r}, wanted {int(audio * fps(chunk))}")
    with open(wav, "rb") as f:
        data = f.read()
    riff, stored = struct.unpack("<I", data[4:8])[0], struct.unpack("<I", data[40:44])[0]
    padded = (stored + 3) & ~3
    if stored != 2 * audio * frames or len(data) != 44 + padded or riff != padded + 36:
        problems.append(f"{name}.wav sizes: data {stored}, riff {riff}, file {len(data)}")
    return problems


def dump_case(folder):
    specs = {"pal": dict(width=40, height=12, planes=4, ham=False, frames=5, audio_size=101, seed=3),
             "ham": dict(width=33, height=9, planes=6, ham=True, frames=4, audio_size=50, seed=4, black0=True)}
    chunks = {name: cdxl_gen.make(os.path.join(folder, name + ".cdxl"), **s) for name, s in specs.items()}
    script = ""
    for i, name in enumerate(specs, 1):
        script += f"""
OpenVideo({i}, "{name}.cdxl")
DebugPrint(GetAttribute(#VIDEO, {i}, #ATTRNUMFRAMES), GetAttribute(#VIDEO, {i}, #ATTRWIDTH), GetAttribute(#VIDEO, {i}, #ATTRFORMAT))
DumpVideo({i}, 0, 0, "{name}", 1)
"""
    lines = [f"{s['frames']} {s['width']} CDXL" for s in specs.values()]
    def check(f):
        out = []
        for name, s in specs.items():
            out += check_dump(f, name, s["frames"], s["width"], s["height"], s["audio_size"], chunks[name],
                              s["ham"])
        return out
    return script, lines, check


def grab_case(folder):
    """Frames grabbed into brushes and saved; the last one through a seek past the end."""
    chunk = cdxl_gen.make(os.path.join(folder, "g.cdxl"), width=24, height=8, planes=3, frames=6, seed=9,
                          chunk_size=12000)
    duration = int(6 / fps(chunk) * 1000)
    script = f"""
OpenVideo(1, "g.cdxl")
GetVideoFrame(1, 3, 1)
GetVideoFrame(1, 3, 1)
SaveBrush(1, "f2.png", #NOCOLOR, #IMGFMT_PNG)
GetVideoFrame(2, 1, 1)
SaveBrush(2, "f0.png", #NOCOLOR, #IMGFMT_PNG)
GetVideoFrame(3, {duration - 1}, 1, 1, 0)
SaveBrush(3, "f5.png", #NOCOLOR, #IMGFMT_PNG)
DebugPrint(GetAttribute(#VIDEO, 1, #ATTRDURATION))
"""
    def check(f):
        want = rgb24(os.path.join(f, "g.cdxl"), 24 * 8 * 3)
        out = []
        for n in (2, 0, 5):
            path = os.path.join(f, f"f{n}.png")
            if not os.path.exists(path) or rgb24(path, 24 * 8 * 3)[:1] != want[n:n + 1]:
                out.append(f"grabbed frame {n} differs from ffmpeg's")
        return out
    return script, [str(duration)], check


def seek_grab_case(folder):
    """A grab by time counts its frames after the seek from 0: 200 ms into a 25 fps CDXL
    (with sound) is frame 5, two frames on frame 7. A silent video's dump writes a WAVE
    of no channels and no data."""
    chunk = cdxl_gen.make(os.path.join(folder, "q.cdxl"), width=24, height=8, planes=3, frames=12, seed=5,
                          audio_size=40, chunk_size=6144)
    cdxl_gen.make(os.path.join(folder, "mute.cdxl"), width=16, height=4, planes=2, frames=3, seed=6)
    script = f"""
OpenVideo(1, "q.cdxl")
For Local n = 0 To 2 Step 2
  GetVideoFrame(50, 200, 1, 1, n)
  DebugPrint(n, GetLastError())
  SaveBrush(50, "s" .. n .. ".png", #NOCOLOR, #IMGFMT_PNG)
Next
OpenVideo(2, "mute.cdxl")
DumpVideo(2, 0, 0, "mute", 1)
DebugPrint("dump", GetLastError())
"""
    def check(f):
        out = [] if fps(chunk) == 25 else [f"the CDXL plays at {fps(chunk)} fps"]
        want = rgb24(os.path.join(f, "q.cdxl"), 24 * 8 * 3)
        for after, frame in ((0, 5), (2, 7)):
            path = os.path.join(f, f"s{after}.png")
            if not os.path.exists(path) or rgb24(path, 24 * 8 * 3)[:1] != want[frame:frame + 1]:
                out.append(f"{after} frames after the seek: not frame {frame}")
        with open(os.path.join(f, "mute.wav"), "rb") as w:
            data = w.read()
        fields = struct.unpack("<4sI8sIHHIIHH4sI", data[:44]) if len(data) >= 44 else ()
        if len(data) != 44 or fields[1] != 36 or fields[5] != 0 or fields[11] != 0:
            out.append(f"silent dump: {len(data)} bytes, header {fields}")
        return out
    return script, ["0 0", "2 0", "dump 0"], check


def errors_case(folder):
    """The refusals, and files the reader must refuse without a crash."""
    cdxl_gen.make(os.path.join(folder, "v.cdxl"), frames=40, audio_size=10, chunk_size=2000)
    cdxl_gen.make(os.path.join(folder, "zero.cdxl"), chunk_size=0)
    cdxl_gen.make(os.path.join(folder, "small.cdxl"), chunk_size=64)
    cdxl_gen.make(os.path.join(folder, "bigmap.cdxl"), colors=300, planes=8)
    cdxl_gen.make(os.path.join(folder, "one.cdxl"), frames=1)
    with open(os.path.join(folder, "text.cdxl"), "w") as f:
        f.write("not a video at all\n" * 20)
    script = """
files = {"zero.cdxl", "small.cdxl", "bigmap.cdxl", "one.cdxl", "text.cdxl", "none.cdxl"}
For i = 0 To 5
  OpenVideo(9, files[i])
  DebugPrint(files[i], GetLastError(), IsVideo(files[i]))
Next
DebugPrint("v", IsVideo("v.cdxl"))
OpenVideo(1, "v.cdxl")
SeekVideo(1, -1)
DebugPrint("seek -1", GetLastError())
SetVideoSize(1, 0, 10)
DebugPrint("size 0", GetLastError())
SetVideoSize(1, 16, 6)
DebugPrint("scaled", GetAttribute(#VIDEO, 1, #ATTRSCALEWIDTH), GetAttribute(#VIDEO, 1, #ATTRSCALEHEIGHT))
SetVideoVolume(1, 100)
ForceVideoMode(1)
DebugPrint("mode", GetLastError())
ForceVideoDriver(5)
PlayVideo(1)
DebugPrint("playing", IsVideoPlaying(1), GetAttribute(#VIDEO, 1, #ATTRPLAYING))
PlayVideo(1)
DebugPrint("twice", GetLastError())
GetVideoFrame(5, 1, 1)
DebugPrint("grab while playing", GetLastError())
PauseVideo(1)
DebugPrint("paused", GetAttribute(#VIDEO, 1, #ATTRPAUSED))
PauseVideo(1)
DebugPrint("pause twice", GetLastError())
ResumeVideo(1)
ResumeVideo(1)
DebugPrint("resume twice", GetLastError())
StopVideo(1)
StopVideo(1)
DebugPrint("stop twice", GetLastError())
CloseVideo(1)
PlayVideo(1)
DebugPrint("closed", GetLastError())
"""
    lines = ["zero.cdxl 1450 0", "small.cdxl 1450 0", "bigmap.cdxl 1450 0", "one.cdxl 1450 0",
             "text.cdxl 1450 0", "none.cdxl 1045 0", "v 1", "seek -1 1233", "size 0 1218", "scaled 16 6",
             "mode 1288", "playing 1 1", "twice 1501", "grab while playing 1456", "paused 1", "pause twice 1451",
             "resume twice 1452", "stop twice 1516", "closed 1449"]
    return script, lines, None


def end_case(folder):
    """A 50-frame clip with sound played to its end: one OnVideoEnd, state 4."""
    cdxl_gen.make(os.path.join(folder, "c.cdxl"), frames=50, audio_size=20, chunk_size=1500)
    script = WAIT_END + """
OpenVideo(1, "c.cdxl")
PlayVideo(1, 10, 10)
wait_end(1)
DebugPrint("ends", ends, GetAttribute(#VIDEO, 1, #ATTRSTATE), IsVideoPlaying(1))
StopVideo(1)
DebugPrint("stopped", GetAttribute(#VIDEO, 1, #ATTRSTATE))
PlayVideo(1)
StopVideo(1)
DebugPrint("again", GetLastError())
"""
    return script, ["ends 1 4 0", "stopped 0", "again 0"], None


def attached_case(folder):
    """A display that a video plays on, is paused on or has ended on is neither freed nor
    closed (1455); once the video is stopped it is."""
    cdxl_gen.make(os.path.join(folder, "c.cdxl"), frames=50, audio_size=20, chunk_size=1500)
    script = WAIT_END + """
OpenVideo(1, "c.cdxl")
CreateDisplay(2, {Width = 40, Height = 30})
PlayVideo(1)
SelectDisplay(2)
FreeDisplay(1)
DebugPrint("free playing", GetLastError())
CloseDisplay(1)
DebugPrint("close playing", GetLastError())
SelectDisplay(1)
PauseVideo(1)
CloseDisplay(1)
DebugPrint("close paused", GetLastError())
SelectDisplay(2)
FreeDisplay(1)
DebugPrint("free paused", GetLastError())
SelectDisplay(1)
ResumeVideo(1)
wait_end(1)
SelectDisplay(2)
FreeDisplay(1)
DebugPrint("free ended", ends, GetLastError())
SelectDisplay(1)
StopVideo(1)
CloseDisplay(1)
DebugPrint("close stopped", GetLastError())
SelectDisplay(2)
FreeDisplay(1)
DebugPrint("free stopped", GetLastError())
"""
    return script, ["free playing 1455", "close playing 1455", "close paused 1455", "free paused 1455",
                    "free ended 1 1455", "close stopped 0", "free stopped 0"], None


def freed_at_end_case(folder):
    """A display freed at the end while a video plays on it, with events waiting and the
    resource monitor open: the video stops, no event reaches a handler, the run ends
    clean (the sanitizer tree runs this too)."""
    cdxl_gen.make(os.path.join(folder, "e.cdxl"), frames=200, audio_size=20, chunk_size=1500)
    script = """
Function p_any(msg)
  DebugPrint("event", msg.action)
EndFunction
InstallEventHandler({OnVideoEnd = p_any})
OpenResourceMonitor()
CreateDisplay(2, {Width = 40, Height = 30})
OpenDisplay(2)
InstallEventHandler({OnMouseMove = p_any, OnKeyDown = p_any})
OpenVideo(1, "e.cdxl")
PlayVideo(1)
SetTimeout(Nil, p_any, 1)
Wait(100, #MILLISECONDS)
DebugPrint("playing", IsVideoPlaying(1))
End()
"""
    return script, ["playing 1"], None


def table_case(folder):
    """Every row of the "video" table answers something other than Unimplemented command."""
    cdxl_gen.make(os.path.join(folder, "t.cdxl"), frames=3)
    rows = ["OpenVideo(1, \"t.cdxl\")", "CloseVideo(2)", "PlayVideo(1)", "StopVideo(1)", "PauseVideo(1)",
            "ResumeVideo(1)", "SeekVideo(1, 0)", "IsVideo(\"t.cdxl\")", "SetVideoSize(1, 8, 8)",
            "SetVideoPosition(1, 4, 4)", "SetVideoVolume(1, 10)", "GetVideoFrame(1, 1, 1)", "IsVideoPlaying(1)",
            "ForceVideoMode(0)", "ForceVideoDriver(#VIDDRV_GLIMMERIX)", "DumpVideo(1)",
            "DisplayVideoFrame(1, 0, 0, 0)"]
    script = "".join(f"{r}\nIf GetLastError() = 1001 Then DebugPrint(\"unimplemented {r.split('(')[0]}\")\n"
                     for r in rows) + "DebugPrint(\"done\")\n"
    return script, ["done"], None


CASES = [("dump: frames equal ffmpeg's, the sound's rate and padding", dump_case),
         ("grabbing frames, a seek past the end", grab_case),
         ("grabbing after a seek, dumping a silent video", seek_grab_case),
         ("refusals and unreadable files", errors_case),
         ("playing to the end", end_case),
         ("a display with a video is neither freed nor closed", attached_case),
         ("a display freed at the end with a video, waiting events and the monitor", freed_at_end_case),
         ("every row of the table", table_case)]


def run_case(case):
    name, make = case
    with tempfile.TemporaryDirectory() as folder:
        script, lines, check = make(folder)
        status, out, err = run_display_script(GLIMMERIX, folder, "ExitOnError(False)\n" + script)
        return name, judge(folder, status, out, err, lines, check)


def main():
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        return report(pool.map(run_case, CASES))


if __name__ == "__main__":
    sys.exit(main())
