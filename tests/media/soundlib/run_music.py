#!/usr/bin/env python3
"""Music through the real program: WAVE music's end event and positions, the module
played to SDL's disk output compared sample for sample with the replayer's own render,
dynamic music fed by a "FillMusicBuffer" handler, a pause in the gap between a
stream's decoded end and its last frame playing, and modules playing on past the end
of their song whatever times they get.

usage: run_music.py <glimmerix> <mod_render_ref>
"""
import array
import itertools
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mod_writer import write_module  # noqa: E402

program, reference = sys.argv[1:3]
failures = []


def run(folder, script, env_extra=None, timeout=60):
    path = os.path.join(folder, "t.gxs")
    with open(path, "w") as f:
        f.write(script)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    env.update(env_extra or {})
    p = subprocess.run([program, "t.gxs", "-quiet", "-printerror"], cwd=folder, env=env,
                       capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


# Script lines that count the OnMusicEnd events in the global "ends".
COUNT_ENDS = """
Global ends = 0
Function p_End(msg)
  ends = ends + 1
EndFunction
InstallEventHandler({OnMusicEnd = p_End})
"""


def expect(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, expected {want!r}")


def write_wave(path, frames, rate=48000):
    data = b"".join(struct.pack("<h", v) for v in frames)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt ")
        f.write(struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def squeeze(b):
    """The frames of a capture b without its silences of 1 ms or more: what the music
    played, whatever gaps a loaded machine left between its frames."""
    frames = memoryview(b[:len(b) // 4 * 4]).cast("I")
    out = array.array("I")
    for silent, run in itertools.groupby(frames, key=lambda v: v == 0):
        run = list(run)
        if not (silent and len(run) >= 48):
            out.extend(run)
    return out.tobytes()


with tempfile.TemporaryDirectory() as folder:
    # A two-second WAVE: one OnMusicEnd, positions that never decrease, the state errors.
    write_wave(os.path.join(folder, "two.wav"), [(i * 37) % 2000 - 1000 for i in range(96000)])
    rc, out, err = run(folder, COUNT_ENDS + """
OpenMusic(1, "two.wav")
PlayMusic(1)
Local last, bad, polls = -1, 0, 0
While IsMusicPlaying(1)
  Local pos = GetAttribute(#MUSIC, 1, #ATTRPOSITION)
  If pos < last Then bad = bad + 1
  last = pos
  polls = polls + 1
  Wait(50, #MILLISECONDS)
Wend
For Local i = 1 To 10
  CheckEvents()
  Wait(10, #MILLISECONDS)
Next
DebugPrint("ends", ends, "decreases", bad, "polled", polls >= 20, "last", last >= 1800)
DebugPrint("duration", GetAttribute(#MUSIC, 1, #ATTRDURATION), "playing", IsMusicPlaying(1))
ExitOnError(False)
PlayMusic(1)
PauseMusic(1)
PlayMusic(1)
DebugPrint("play paused", GetLastError())
PlayMusic(1)
StopMusic(1)
ResumeMusic(1)
DebugPrint("resume stopped", GetLastError())
SeekMusic(1, 2000)
DebugPrint("seek past end", GetLastError())
LoadModule(2, "m.mod")
SeekMusic(2, 10)
DebugPrint("seek module", GetLastError())
CreateMusic(3, 8000, #MONO8)
DebugPrint("create without handler", GetLastError())
FillMusicBuffer(1, "mute", 10)
DebugPrint("fill outside callback", GetLastError())
StopMusic()
DebugPrint("stop without current", GetLastError())
""".replace('"m.mod"', '"none.mod"'))
    expect("wave music", out, "ends 1 decreases 0 polled 1 last 1\n"
           "duration 2000 playing 0\n"
           "play paused 1567\nresume stopped 1264\nseek past end 1233\n"
           "seek module 1231\ncreate without handler 1485\nfill outside callback 1484\n"
           "stop without current 1055\n")

    # The module through SDL's disk output against the replayer at volume 64.
    write_module(os.path.join(folder, "m.mod"))
    capture = os.path.join(folder, "capture.raw")
    rc, out, err = run(folder, """
LoadModule(1, "m.mod")
ExitOnError(False)
SeekMusic(1, 10)
DebugPrint("seek module", GetLastError())
ExitOnError(True)
PlayModule(1)
Wait(1200, #MILLISECONDS)
DebugPrint("song", GetSongPosition(), "row", GetPatternPosition() >= 0, "format", GetAttribute(#MUSIC, 1, #ATTRFORMAT))
StopModule(1)
DebugPrint("row after stop", GetPatternPosition())
""", {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": capture})
    expect("module run", (rc, out), (0, "seek module 1482\nsong 0 row 1 format Protracker\nrow after stop -1\n"))
    ref_path = os.path.join(folder, "ref.raw")
    subprocess.run([reference, os.path.join(folder, "m.mod"), "48000", ref_path], check=True)
    with open(ref_path, "rb") as f:
        ref = f.read()
    with open(capture, "rb") as f:
        got = f.read()
    # The capture begins with the silence before PlayModule; line up on the first sound.
    def first_sound(b):
        for i in range(0, len(b) - 3, 4):
            if b[i:i + 4] != b"\0\0\0\0":
                return i
        return -1
    r0, c0 = first_sound(ref), first_sound(got)
    span = 48000 // 2 * 4  # half a second of frames
    if r0 < 0 or c0 < r0:
        failures.append(f"module capture: no sound (reference at {r0}, capture at {c0}, {len(got)} bytes)")
    else:
        start = c0 - r0
        a, b = got[start:start + span], ref[:span]
        if a != b:
            diff = next(i for i in range(min(len(a), len(b))) if a[i] != b[i]) if len(a) == len(b) else -1
            failures.append(f"module capture differs from the replayer (first byte {diff}, {len(a)} of {len(b)} bytes)")

    # Dynamic music: the handler is asked for two seconds at once, then for refills of up
    # to one second; "pcm" data, a negative count and an end marker.
    rc, out, err = run(folder, """
Global asks, first, total, negative = 0, -1, 0, 0
Function p_Fill(msg)
  asks = asks + 1
  If first = -1 Then first = msg.samples
  total = total + msg.samples
  ExitOnError(False)
  FillMusicBuffer(msg.id, "mute", -5)
  negative = GetLastError()
  ExitOnError(True)
  If asks < 4
    FillMusicBuffer(msg.id, "pcm", 2, {data = {1000, -1000, 2000, -2000}})
    FillMusicBuffer(msg.id, "mute", msg.samples - 2)
  Else
    FillMusicBuffer(msg.id, "end", 0)
  EndIf
EndFunction
InstallEventHandler({FillMusicBuffer = p_Fill})
CreateMusic(1, 8000, #STEREO16)
DebugPrint("first ask", first, "negative count", negative)
PlayMusic(1)
Local t = 0
While IsMusicPlaying(1) And t < 600
  CheckEvents()
  Wait(10, #MILLISECONDS)
  t = t + 1
Wend
DebugPrint("asks", asks >= 4, "ended", IsMusicPlaying(1) = 0, "in time", t < 600)
""")
    expect("dynamic music", (rc, out), (0, "first ask 16000 negative count 1055\nasks 1 ended 1 in time 1\n"))

    # A pause right after the decoder reached the end of a short stream, while its last
    # frames are still queued: resuming plays them out and the music ends; a pause that
    # comes after the last frame stops it. Neither waits forever.
    write_wave(os.path.join(folder, "short.wav"), [500] * 4800)
    rc, out, err = run(folder, """
OpenMusic(1, "short.wav")
PlayMusic(1)
PauseMusic(1)
Wait(300, #MILLISECONDS)
DebugPrint("paused", GetAttribute(#MUSIC, 1, #ATTRPAUSED))
ResumeMusic(1)
WaitMusicEnd(1)
DebugPrint("ended", IsMusicPlaying(1))
PlayMusic(1)
Wait(400, #MILLISECONDS)
PauseMusic(1)
DebugPrint("paused after end", GetAttribute(#MUSIC, 1, #ATTRPAUSED), "playing", IsMusicPlaying(1))
ExitOnError(False)
ResumeMusic(1)
DebugPrint("resume", GetLastError())
""", timeout=30)
    expect("pause at the end", (rc, out), (0, "paused 1\nended 0\npaused after end 0 playing 0\nresume 1264\n"))

    # Dynamic music keeps what CreateMusic's ask brought: the first answer (600 Hz) is
    # heard for its two seconds before the refills (900 Hz). Neither the first play nor a
    # resume asks for two seconds again; a play after a stop empties the queue and does.
    capture = os.path.join(folder, "dynamic.raw")
    rc, out, err = run(folder, """
Global asks = 0
Global sizes = {}
Function p_Fill(msg)
  sizes[asks] = msg.samples
  asks = asks + 1
  Local f = 900
  If asks = 1 Then f = 600
  Local d = {}
  For Local i = 0 To msg.samples - 1
    d[i] = Int(Sin(2 * #PI * f * i / 8000) * 12000)
  Next
  FillMusicBuffer(msg.id, "pcm", msg.samples, {data = d})
EndFunction
Function p_Run(ms)
  For Local i = 1 To ms / 10
    CheckEvents()
    Wait(10, #MILLISECONDS)
  Next
EndFunction
InstallEventHandler({FillMusicBuffer = p_Fill})
CreateMusic(1, 8000, #MONO16)
Local a = asks
PlayMusic(1)
Local b = asks
p_Run(2700)
PauseMusic(1)
Local c = asks
ResumeMusic(1)
Local d = asks
p_Run(300)
StopMusic(1)
Local e = asks
PlayMusic(1)
Local f = asks
p_Run(300)
StopMusic(1)
Local big = 0
For Local i = 0 To asks - 1
  If sizes[i] = 16000 Then big = big + 1
Next
DebugPrint("asks at create", a, "at play", b - a, "at resume", d - c, "at replay", f - e, "of two seconds", big)
""", {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": capture})
    expect("dynamic music asks", (rc, out), (0, "asks at create 1 at play 0 at resume 0 at replay 1 of two seconds 2\n"))
    with open(capture, "rb") as f:
        got = f.read()
    played = squeeze(got)
    left = struct.unpack(f"<{len(played) // 2}h", played)[0::2]

    def period(begin, end):
        """The median distance of rising zero crossings of the left channel in frames
        [begin, end) of what played, or 0 when there are too few."""
        ups = [i for i in range(max(begin, 1), min(end, len(left))) if left[i - 1] < 0 <= left[i]]
        gaps = sorted(b - a for a, b in zip(ups, ups[1:]))
        return gaps[len(gaps) // 2] if len(gaps) > 10 else 0

    first, later = period(2400, 91200), period(100800, 120000)
    if first not in (79, 80, 81) or later not in (53, 54):
        failures.append(f"dynamic music: periods {first} then {later} frames, wanted 80 (600 Hz) then 53 (900 Hz)")

    # A WAVE music that ended by itself plays again from its start: two bursts of its
    # frames in the capture, two OnMusicEnd.
    short = [(i * 37) % 2000 - 1000 for i in range(14400)]
    write_wave(os.path.join(folder, "again.wav"), short)
    capture = os.path.join(folder, "again.raw")
    rc, out, err = run(folder, COUNT_ENDS + """
OpenMusic(1, "again.wav")
For Local n = 1 To 2
  PlayMusic(1)
  WaitMusicEnd(1)
  For Local i = 1 To 30
    CheckEvents()
    Wait(10, #MILLISECONDS)
  Next
Next
DebugPrint("ends", ends, "playing", IsMusicPlaying(1))
""", {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": capture})
    expect("wave played again", (rc, out), (0, "ends 2 playing 0\n"))
    with open(capture, "rb") as f:
        got = f.read()
    frames = struct.unpack(f"<{len(got) // 2}h", got[:len(got) // 4 * 4])
    want = struct.pack(f"<{len(short) * 2}h", *[v for v in short for _ in (0, 1)])
    bursts = []  # [first, last] sounding frames, apart by more than 50 ms of silence
    for n in (n for n in range(len(frames) // 2) if frames[2 * n] or frames[2 * n + 1]):
        if bursts and n - bursts[-1][1] <= 2400:
            bursts[-1][1] = n
        else:
            bursts.append([n, n])
    if len(bursts) != 2 or any(got[b * 4:b * 4 + len(want)] != want or e - b >= len(short) for b, e in bursts):
        failures.append(f"wave played again: bursts {bursts}, wanted two of the {len(short)} frames of the file")

    # Modules play until they are stopped, whatever times they get: a 3.84 s song (64
    # rows at speed 3) played 8 s with PlayModule(1) and with PlayModule(1, 2) still
    # sounds at 4.2 s and 7.5 s, with the frames of the replayer's continuous render, and
    # posts no OnMusicEnd. A jump beyond the song length (B07 in a 4-entry song, whose
    # entry 0 lasts 3.84 s) goes on at entry 0, as does a break in a one-entry song.
    write_module(os.path.join(folder, "song.mod"), effects=[(0, 0, 3, 0xF, 3)])
    write_module(os.path.join(folder, "jump.mod"), patterns=4, orders=(0, 1, 2, 3),
                 effects=[(0, 0, 3, 0xF, 3), (1, 3, 2, 0xD, 0), (2, 3, 2, 0xD, 0), (3, 3, 2, 0xB, 7)])
    write_module(os.path.join(folder, "one.mod"), effects=[(0, 0, 3, 0xF, 3), (0, 3, 2, 0xD, 0)])
    capture = os.path.join(folder, "passes.raw")
    rc, out, err = run(folder, COUNT_ENDS + """
LoadModule(1, "song.mod")
LoadModule(2, "jump.mod")
LoadModule(3, "one.mod")
DebugPrint("is module", IsModule("jump.mod"))
Function p_Played(ms)
  For Local i = 1 To 1500
    If GetAttribute(#MUSIC, 1, #ATTRPOSITION) >= ms Then Return
    Wait(10, #MILLISECONDS)
  Next
EndFunction
Function p_Play(times)
  ends = 0
  If times < 0
    PlayModule(1)
  Else
    PlayModule(1, times)
  EndIf
  p_Played(4200)
  Local a = IsMusicPlaying(1)
  p_Played(7500)
  Local b = IsMusicPlaying(1)
  p_Played(8000)
  CheckEvents()
  DebugPrint("at 4.2 s", a, "at 7.5 s", b, "song", GetSongPosition() >= 0, "ends", ends)
  StopModule(1)
  Wait(300, #MILLISECONDS)
EndFunction
p_Play(-1)
p_Play(2)
ends = 0
PlayModule(2)
Local t = 0
While GetSongPosition() <> 3 And t < 2000
  Wait(5, #MILLISECONDS)
  t = t + 1
Wend
While GetSongPosition() = 3 And t < 2000
  Wait(5, #MILLISECONDS)
  t = t + 1
Wend
Wait(300, #MILLISECONDS)
DebugPrint("after the jump", GetSongPosition(), "playing", IsMusicPlaying(2))
StopModule(2)
PlayModule(3, 1)
Wait(1000, #MILLISECONDS)
DebugPrint("one entry", GetSongPosition(), "playing", IsMusicPlaying(3))
StopModule(3)
For Local i = 1 To 20
  CheckEvents()
  Wait(10, #MILLISECONDS)
Next
DebugPrint("ends", ends)
""", {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": capture}, timeout=120)
    expect("module passes", (rc, out), (0, "is module 1 Protracker\n" +
                                         "at 4.2 s 1 at 7.5 s 1 song 1 ends 0\n" * 2 +
                                         "after the jump 0 playing 1\none entry 0 playing 1\nends 0\n"))
    with open(capture, "rb") as f:
        got = f.read()
    ref_path = os.path.join(folder, "song.raw")
    subprocess.run([reference, os.path.join(folder, "song.mod"), str(48000 * 9), ref_path], check=True)
    with open(ref_path, "rb") as f:
        ref = f.read()

    # Each play starts the song afresh and plays 8 s of the continuous render (the ring's
    # count of played frames paced the script): what the capture holds after its gaps
    # are taken out begins with the two plays.
    played, song = squeeze(got), squeeze(ref)
    span = int(7.8 * 48000) * 4
    second = played.find(song[:9600 * 4], span)
    while second >= 0 and second % 4:
        second = played.find(song[:9600 * 4], second + 1)
    for times, at in (("none", 0), (2, second)):
        if at < 0 or played[at:at + span] != song[:span]:
            same = next((i for i in range(0, span, 4) if played[at + i:at + i + 4] != song[i:i + 4]), span) // 4
            failures.append(f"module times {times}: the capture follows the render for {same / 48000:.2f} s, "
                            "wanted 7.8 s")

    # The module's position is what is heard: the moment WaitPatternPosition(8) returns,
    # a marker sample starts, and in the capture it begins where row 8 (0.96 s in, six
    # ticks of 20 ms a row) plays, not where the replayer had mixed ahead to. The marker
    # is found where the capture stops following the replayer's render.
    write_module(os.path.join(folder, "rows.mod"))
    write_wave(os.path.join(folder, "marker.wav"), [12000] * 9600)
    capture = os.path.join(folder, "rows.raw")
    rc, out, err = run(folder, """
LoadModule(1, "rows.mod")
LoadSample(2, "marker.wav")
PlayModule(1)
WaitPatternPosition(8)
PlaySample(2)
DebugPrint("row", GetPatternPosition())
Wait(500, #MILLISECONDS)
""", {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": capture})
    expect("row wait", (rc, out), (0, "row 8\n"))
    ref_path = os.path.join(folder, "rows_ref.raw")
    subprocess.run([reference, os.path.join(folder, "rows.mod"), "48000", ref_path], check=True)
    with open(ref_path, "rb") as f:
        raw_song = f.read()
    song = squeeze(raw_song)
    with open(capture, "rb") as f:
        played = squeeze(f.read())
    same = next((i for i in range(0, min(len(played), len(song)) - 3, 4) if played[i:i + 4] != song[i:i + 4]), -1)
    # The render's own silences count: the frame of the render the squeezed index is.
    frame, kept = 0, 0
    for silent, run in itertools.groupby(memoryview(raw_song[:len(raw_song) // 4 * 4]).cast("I"), key=lambda v: v == 0):
        n = len(list(run))
        if silent and n >= 48:
            frame += n
            continue
        if kept + n > same // 4:
            frame += same // 4 - kept
            break
        kept += n
        frame += n
    heard = frame / 48000 if same >= 0 else -1
    # Row 8 begins at 0.96 s; the device's own buffer may hold the marker back a little,
    # a loaded machine more. Mixed 0.34 s ahead, the marker came near 0.6 s.
    if not 0.86 <= heard <= 1.6:
        failures.append(f"WaitPatternPosition(8): the marker is heard {heard:.3f} s into the module, wanted 0.96 s")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
