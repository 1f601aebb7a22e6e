#!/usr/bin/env python3
"""Music through the real program: WAVE music's end event and positions, the module
played to SDL's disk output compared sample for sample with the replayer's own render,
dynamic music fed by a "FillMusicBuffer" handler, a pause in the gap between a
stream's decoded end and its last frame playing, and modules played for a number of
song passes (or without end).

usage: run_music.py <glimmerix> <mod_render_ref>
"""
import os
import struct
import subprocess
import sys
import tempfile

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


def write_module(path, patterns=1, orders=(0,), effects=()):
    """Patterns of notes on all four channels from two looping samples, played in the
    given order; effects are (pattern, row, channel, effect, parameter) put into cells."""
    header = bytearray(1084)
    header[0:4] = b"test"
    square = bytes([0x60] * 16 + [0xA0] * 16) * 8      # 256 bytes
    saw = bytes((i * 8) & 0xFF for i in range(128))
    for n, (data, volume) in enumerate([(square, 48), (saw, 64)]):
        h = 20 + n * 30
        header[h + 22:h + 24] = struct.pack(">H", len(data) // 2)
        header[h + 25] = volume
        header[h + 26:h + 28] = struct.pack(">H", 0)
        header[h + 28:h + 30] = struct.pack(">H", len(data) // 2)
    header[950] = len(orders)
    header[951] = 127
    header[952:952 + len(orders)] = bytes(orders)
    header[1080:1084] = b"M.K."
    cells = bytearray(1024 * patterns)
    periods = [428, 381, 339, 320, 285, 254, 226, 214]
    for pattern in range(patterns):
        for row in range(0, 64, 4):
            for ch in range(4):
                sample = 1 + (row // 4 + ch) % 2
                period = periods[(row // 4 + ch * 3) % len(periods)]
                c = pattern * 1024 + row * 16 + ch * 4
                cells[c:c + 4] = bytes([(sample & 0xF0) | (period >> 8), period & 0xFF, (sample & 15) << 4, 0])
    for pattern, row, ch, effect, param in effects:
        c = pattern * 1024 + row * 16 + ch * 4
        cells[c + 2] = (cells[c + 2] & 0xF0) | effect
        cells[c + 3] = param
    with open(path, "wb") as f:
        f.write(bytes(header) + bytes(cells) + square + saw)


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

    # Module passes: PlayModule's times against the replayer's continuous render. A pass
    # ends where the song starts again: "wrap" is 12 rows at one tick a row (its first
    # pass ends at frame 960 x 13 behind the silent first tick, each further one 11520
    # frames later); "jump" plays 8 rows of entry 0, then entry 1 jumps back to itself
    # after 4 rows (passes after the first are 3840 frames).
    write_module(os.path.join(folder, "wrap.mod"), effects=[(0, 0, 3, 0xF, 1), (0, 11, 2, 0xD, 0)])
    write_module(os.path.join(folder, "jump.mod"), patterns=2, orders=(0, 1),
                 effects=[(0, 0, 3, 0xF, 1), (0, 7, 2, 0xD, 0), (1, 3, 2, 0xB, 1)])
    capture = os.path.join(folder, "passes.raw")
    rc, out, err = run(folder, COUNT_ENDS + """
LoadModule(1, "wrap.mod")
LoadModule(2, "jump.mod")
DebugPrint("is module", IsModule("jump.mod"))
Function p_Play(id, times)
  ends = 0
  PlayModule(id, times)
  WaitMusicEnd(id)
  For Local i = 1 To 20
    CheckEvents()
    Wait(10, #MILLISECONDS)
  Next
  DebugPrint("ends", ends, "playing", IsMusicPlaying(id), "song", GetSongPosition())
  Wait(300, #MILLISECONDS)
EndFunction
p_Play(1, 1)
p_Play(1, 2)
p_Play(2, {times = 2})
ends = 0
PlayModule(2, 0)
For Local i = 1 To 100
  CheckEvents()
  Wait(10, #MILLISECONDS)
Next
DebugPrint("without end", IsMusicPlaying(2), "ends", ends, "song", GetSongPosition())
StopModule(2)
""", {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": capture})
    expect("module passes", (rc, out), (0, "is module 1 Protracker\n" + "ends 1 playing 0 song -1\n" * 3 +
                                         "without end 1 ends 0 song 1\n"))
    with open(capture, "rb") as f:
        got = f.read()
    refs = {}
    for name in ("wrap", "jump"):
        path = os.path.join(folder, name + ".raw")
        subprocess.run([reference, os.path.join(folder, name + ".mod"), "48000", path], check=True)
        with open(path, "rb") as f:
            refs[name] = f.read()

    def sound_from(b, at):
        """The first frame at or after `at` that is not silent, -1 when none."""
        rest = b[at * 4:]
        skipped = len(rest) - len(rest.lstrip(b"\0"))
        return -1 if skipped == len(rest) else at + skipped // 4

    # Each play starts the module afresh: (module, frames it lasts, or None for a play
    # without end, of which 36000 frames are compared).
    at = 0
    for name, frames in [("wrap", 12480), ("wrap", 24000), ("jump", 16320), ("jump", None)]:
        ref = refs[name]
        begin = sound_from(got, at) - sound_from(ref, 0)
        if begin < at:
            failures.append(f"{name} x {frames}: no sound in the capture after frame {at}")
            break
        span = frames or 36000
        if got[begin * 4:(begin + span) * 4] != ref[:span * 4]:
            failures.append(f"{name} x {frames}: the capture differs from the replayer's render")
        if frames:
            # The song goes on in the render, so frames played past the end would show.
            if ref[frames * 4:(frames + 200) * 4] == bytes(800):
                failures.append(f"{name}: the render is silent behind frame {frames}")
            late = sound_from(got, begin + frames)
            if late >= 0 and late < begin + frames + 9600:
                failures.append(f"{name} x {frames}: sound {late - begin - frames} frames after the end")
        at = begin + span

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
