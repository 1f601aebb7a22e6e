#!/usr/bin/env python3
"""The audio adapter bridge through the real program: the audiolog plugin, required at
start-up, registers as the audio adapter and pulls every channel's frames on a thread of
its own into files; the script plays a sample three times, an endless one whose
attributes change, and asks for the registration codes.

usage: run_adapter.py <glimmerix> <audiolog.gxp>

Checked: the refused registration with a channel count of 0 (1518, nothing active: the
table keeps 8 channels and plays through the platform), the late registration outside
the start-up window (1518 "Cannot set adapter!") and the update of the active adapter
(0), the table taking the adapter's 4 channels, a sample's data handed to the plugin as a
copy that goes back into the sample (refused while it plays), a sample saved by the
plugin in its own format (1491 when it fails, 1490 for a format nobody registered), loop events for passes 1, 2, 3 and one
end event, and the pulled bytes of the three-times sample: exactly its frames, three
times over.
"""
import itertools
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.program_copy import program_with_plugins  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mod_writer import write_module  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "video"))
import cdxl_gen  # noqa: E402

PROGRAM, PLUGIN = sys.argv[1:3]
FRAMES = 4800  # 100 ms at 48000 Hz
VALUES = [(i * 37) % 2000 - 1000 for i in range(FRAMES)]
failures = []

SCRIPT = """
DebugPrint("results", audiolog.Results())
ExitOnError(False)
Local late, update = audiolog.Late()
DebugPrint("late", late, GetErrorName(late), "update", update)
ExitOnError(True)
DebugPrint("channels before", GetChannels())
Global loops, ends, endtime, endpass = "", 0, -1, -1
Function p_Loop(msg)
  loops = loops .. " " .. msg.starts
EndFunction
Function p_End(msg)
  ends = ends + 1
  endtime = msg.time
  endpass = msg.starts
EndFunction
InstallEventHandler({OnSampleLoop = p_Loop, OnSampleEnd = p_End})
Local v = {}
For Local i = 0 To %d - 1 Do v[i] = (i * 37) %% 2000 - 1000
CreateSample(1, v, 48000, #MONO16)
DebugPrint("channels", GetChannels())
DebugPrint("data", audiolog.SampleData(1))
Local back = GetSampleData(1)
DebugPrint("changed", back[1])
back[1] = v[1]
CreateSample(1, back, 48000, #MONO16)
SaveSample(1, "saved.raw", #SMPFMT_LOG)
ExitOnError(False)
SaveSample(1, "refused", #SMPFMT_LOG)
DebugPrint("refused", GetLastError(), "unknown format", #SMPFMT_LOG)
SaveSample(1, "x.raw", 4243)
DebugPrint("unknown", GetLastError())
ExitOnError(True)
PlaySample(1, {times = 3})
WaitSampleEnd(1)
For Local i = 1 To 100
  CheckEvents()
  If ends > 0 Then Break
  Wait(10, #MILLISECONDS)
Next
DebugPrint("loops" .. loops, "ends", ends, "time", endtime, "pass", endpass)
PlaySample(1, {times = 0, channel = 2})
DebugPrint("data", audiolog.SampleData(1), "channel 2", IsChannelPlaying(2))
SetVolume(1, 32)
SetPitch(1, 24000)
StopSample(1)
DebugPrint("stopped", IsSamplePlaying(1))
""" % FRAMES


def run(folder, extra_env, script=SCRIPT):
    program, _ = program_with_plugins(folder, PROGRAM, [PLUGIN])
    with open(os.path.join(folder, "t.gxs"), "w") as f:
        f.write(script)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", **extra_env)
    p = subprocess.run([program, "t.gxs", "-quiet", "-printerror", "-requireplugins", "audiolog"], cwd=folder,
                       env=env, capture_output=True, timeout=60)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def expect(name, got, want):
    if got != want:
        failures.append(f"{name}:\n--- got ---\n{got}\n--- want ---\n{want}")


def read(path):
    with open(path, "rb") as f:
        return f.read()


# The data record of the 16-bit mono sample (signed), its second value, then that value
# as the plugin changed it in its copy.
DATA = ("data %d %d 1 16 48000 2 %d\nchanged 12345\nrefused 1491 unknown format 4242\nunknown 1490\n"
        % (2 * FRAMES, FRAMES, VALUES[1]))
LATE = 'late 1518 Cannot set adapter! update 0\n'

with tempfile.TemporaryDirectory() as folder:
    rc, out, err = run(folder, {})
    expect("adapter run", (rc, out), (0, "results 1518 0\n" + LATE +
                                      "channels before 8\nchannels 4\n" + DATA +
                                      "loops 1 2 3 ends 1 time 300 pass 3\n"
                                      "data none channel 2 1 2 1\nstopped 0\n"))
    if err:
        failures.append("stderr: " + err)
    log = read(os.path.join(folder, "audiolog.txt")).decode().splitlines() if os.path.exists(
        os.path.join(folder, "audiolog.txt")) else []
    want_log = ["open",
                "alloc 1 format 4 frequency 48000 volume 64 zeros 0 0",
                "alloc 2 format 4 frequency 48000 volume 64 zeros 0 0",
                "attrs 2 1=32 2=128",
                "attrs 2 3=24000",
                "free 1 frames %d" % (3 * FRAMES)]
    # The endless channel's frame count depends on the timing; it is freed and closed last.
    expect("adapter log", log[:len(want_log)], want_log)
    expect("adapter log end", [line.split(" frames")[0] for line in log[len(want_log):]], ["free 2", "close"])
    saved = read(os.path.join(folder, "saved.raw")) if os.path.exists(os.path.join(folder, "saved.raw")) else b""
    header, _, body = saved.partition(b"\n")
    expect("saved by the plugin", (header.decode(), body == struct.pack("<%dh" % FRAMES, *VALUES)),
           ("%d %d 1 16 48000 2 4242 1 0" % (2 * FRAMES, FRAMES), True))
    raw = read(os.path.join(folder, "audiolog-1.raw")) if os.path.exists(os.path.join(folder, "audiolog-1.raw")) else b""
    sample = struct.pack("<%dh" % FRAMES, *VALUES)
    expect("pulled frames", len(raw) // 2, 3 * FRAMES)
    expect("pulled bytes are the sample three times", raw == sample * 3, True)

with tempfile.TemporaryDirectory() as folder:
    # Only the registration with no channels: nothing is active, the platform plays.
    rc, out, err = run(folder, {"GX_AUDIOLOG_ONLY_ZERO": "1"})
    expect("no adapter run", (rc, out), (0, "results 1518 -1\n" + LATE.replace("update 0", "update 1518") +
                                         "channels before 8\nchannels 8\n" + DATA +
                                         "loops 1 2 3 ends 1 time 300 pass 3\n"
                                         "data none channel 2 1 2 1\nstopped 0\n"))
    expect("no adapter opened", os.path.exists(os.path.join(folder, "audiolog.txt")), False)

def without_silence(data, frame_bytes, silence, shortest):
    """data without its runs of at least `shortest` silent frames."""
    frames = [data[i:i + frame_bytes] for i in range(0, len(data) - frame_bytes + 1, frame_bytes)]
    out = bytearray()
    for silent, run in itertools.groupby(frames, key=lambda f: f == silence):
        run = list(run)
        if not (silent and len(run) >= shortest):
            out += b"".join(run)
    return bytes(out)


# Music reaches the adapter in its own format and frequency: a 44100 Hz 16-bit stereo
# WAVE played twice is pulled as exactly its frames twice with one OnMusicEnd, an
# endless 22050 Hz 8-bit mono one is pulled on past three passes, and a module comes in
# the mixer's format (5 at 48000) and never ends. sox gives the frames each file holds.
MUSIC_SCRIPT = """
Global ends = 0
Function p_End(msg)
  ends = ends + 1
EndFunction
InstallEventHandler({OnMusicEnd = p_End})
OpenMusic(1, "stereo.wav")
PlayMusic(1, {times = 2})
For Local i = 1 To 500
  CheckEvents()
  If ends > 0 Then Break
  Wait(10, #MILLISECONDS)
Next
Wait(200, #MILLISECONDS)
CheckEvents()
DebugPrint("ends", ends)
OpenMusic(2, "mono8.wav")
PlayMusic(2, {times = 0})
Wait(800, #MILLISECONDS)
DebugPrint("endless playing", IsMusicPlaying(2))
StopMusic(2)
LoadModule(3, "m.mod")
PlayModule(3)
Wait(300, #MILLISECONDS)
DebugPrint("module playing", IsMusicPlaying(3))
StopModule(3)
DebugPrint("ends", ends)
OpenVideo(4, "v.cdxl")
PlayVideo(4)
Wait(300, #MILLISECONDS)
StopVideo(4)
"""

with tempfile.TemporaryDirectory() as folder:
    sox = "/usr/bin/sox"
    subprocess.run([sox, "-n", "-r", "44100", "-c", "2", "-b", "16", os.path.join(folder, "stereo.wav"),
                    "synth", "0.25", "sine", "440", "sine", "660", "vol", "0.5"], check=True)
    subprocess.run([sox, "-n", "-r", "22050", "-c", "1", "-b", "8", os.path.join(folder, "mono8.wav"),
                    "synth", "0.1", "square", "300", "vol", "0.5"], check=True)
    write_module(os.path.join(folder, "m.mod"))
    # A video's sound comes as its decoder gives it: 16-bit mono at the file's own rate.
    chunk = cdxl_gen.make(os.path.join(folder, "v.cdxl"), width=16, height=4, planes=2, frames=20, audio_size=400,
                          seed=2)
    video_rate = int(400 * (614400 if chunk > 40000 else 307200 if chunk > 13000 else 153600) / chunk)
    rc, out, err = run(folder, {}, MUSIC_SCRIPT)
    expect("music run", (rc, out), (0, "ends 1\nendless playing 1\nmodule playing 1\nends 1\n"))
    if err:
        failures.append("music stderr: " + err)
    log = read(os.path.join(folder, "audiolog.txt")).decode().splitlines()
    allocs = [line for line in log if line.startswith("alloc")]
    expect("music allocations", allocs, ["alloc 1 format 5 frequency 44100 volume 64 zeros 0 0",
                                         "alloc 2 format 0 frequency 22050 volume 64 zeros 0 0",
                                         "alloc 3 format 5 frequency 48000 volume 64 zeros 0 0",
                                         f"alloc 4 format 4 frequency {video_rate} volume 64 zeros 0 0"])
    stereo = subprocess.run([sox, os.path.join(folder, "stereo.wav"), "-t", "raw", "-"], capture_output=True,
                            check=True).stdout
    mono8 = subprocess.run([sox, os.path.join(folder, "mono8.wav"), "-t", "raw", "-"], capture_output=True,
                           check=True).stdout
    # A pull that comes before the feed has decoded more gets silence: those runs are
    # left out (the files themselves hold no silence of 1 ms).
    pulled = without_silence(read(os.path.join(folder, "audiolog-1.raw")), 4, b"\0\0\0\0", 44)
    expect("stereo music pulled twice, exactly", (len(pulled), pulled == stereo * 2), (2 * len(stereo), True))
    endless = without_silence(read(os.path.join(folder, "audiolog-2.raw")), 1, b"\x80", 22)
    passes = len(endless) // len(mono8)
    if passes < 3 or endless[:3 * len(mono8)] != mono8 * 3:
        failures.append(f"endless 8-bit music: {len(endless)} bytes pulled, wanted three passes of its "
                        f"{len(mono8)} bytes at least, each the file's")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
