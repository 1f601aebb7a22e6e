#!/usr/bin/env python3
"""The channel commands on whatever plays there, heard through SDL's disk output:
StopChannel and SetChannelVolume on a sample's, a music's and a video's channel,
CloseAudio stopping videos, channels and samples while music objects stay, and
StopChannel inside a music callback.

usage: run_channel_owners.py <glimmerix>
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "video"))
import cdxl_gen  # noqa: E402

program = sys.argv[1]
failures = []
RATE = 48000


def run(folder, script, name):
    """Runs the script with SDL's disk output: (exit status, stdout, the captured samples,
    left and right in turn)."""
    path = os.path.join(folder, name + ".gxs")
    capture = os.path.join(folder, name + ".raw")
    with open(path, "w") as f:
        f.write(script)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=capture,
               HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"))
    p = subprocess.run([program, path, "-quiet", "-printerror"], cwd=folder, env=env, capture_output=True,
                       timeout=120)
    data = b""
    if os.path.exists(capture):
        with open(capture, "rb") as f:
            data = f.read()
    values = struct.unpack(f"<{len(data) // 4 * 2}h", data[:len(data) // 4 * 4])
    return p.returncode, p.stdout.decode("utf-8", "replace"), values


def sounding(values):
    """The frames with sound in either channel."""
    return [n for n in range(len(values) // 2) if values[2 * n] or values[2 * n + 1]]


def peak(values, begin, end):
    return max((abs(v) for v in values[2 * max(begin, 0):2 * max(end, 0)]), default=0)


def write_wave(path, seconds, level=16384, period=48):
    """A 16-bit mono square wave at 48000 Hz."""
    frames = [level if (i // (period // 2)) % 2 == 0 else -level for i in range(int(seconds * RATE))]
    data = struct.pack(f"<{len(frames)}h", *frames)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt ")
        f.write(struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def write_video(path, seconds):
    """A 25 fps CDXL whose sound (10000 Hz, signed 8 bits) is a square wave of level 64,
    that is 16384 once widened to 16 bits."""
    cdxl_gen.make(path, frames=int(seconds * 25), audio_size=400, chunk_size=6144,
                  audio=lambda n: bytes((0x40 if (i // 10) % 2 == 0 else 0xC0) for i in range(400)))


# How each owner starts on channel 2; each lasts 4 s.
OWNERS = {
    "sample": ('LoadSample(1, "tone.wav")', "PlaySample(1, {channel = 2})", 2),
    "music": ('OpenMusic(1, "tone.wav")', "PlayMusic(1, {channel = 2})", 33),
    "video": ('OpenVideo(1, "tone.cdxl")', "PlayVideo(1, 0, 0, {channel = 2})", 50),
}

# The mixer's clock: sample 9 plays silently on channel 5 from the start; played(ms)
# waits (up to about 20 s) until the mixer has played ms of it, which is what the
# capture holds however far a loaded machine let the disk output fall behind.
CLOCK = """
Function played(ms)
  For Local i = 1 To 2000
    If GetAttribute(#SAMPLE, 9, #ATTRPOSITION) >= ms Then Return
    Wait(10, #MILLISECONDS)
  Next
EndFunction
LoadSample(9, "tone.wav")
PlaySample(9, {volume = 0, channel = 5})
"""


def levels(values, first, last):
    """Peaks of the 50 ms stretches from frame first to last, those of no sound (gaps a
    loaded machine may leave in a video's sound) left out."""
    return [p for p in (peak(values, a, a + 2400) for a in range(first, last - 2400, 2400)) if p]


with tempfile.TemporaryDirectory() as folder:
    write_wave(os.path.join(folder, "tone.wav"), 4)
    write_video(os.path.join(folder, "tone.cdxl"), 4)

    # Owner x command, half a second in: StopChannel ends the sound at once (the script
    # goes on for 2.5 s more); SetChannelVolume(2, 16) makes the rest a quarter of the
    # level: the capture holds full level, then (past the stretch the change falls in)
    # only a quarter.
    for owner, (load, play, kind) in OWNERS.items():
        for command, after in (("StopChannel(2)", 3000), ("SetChannelVolume(2, 16)", 1500)):
            name = f"{owner} {command}"
            rc, out, values = run(folder, CLOCK + f"""
{load}
{play}
played(500)
DebugPrint("before", IsChannelPlaying(2))
{command}
DebugPrint("after", IsChannelPlaying(2))
played({after})
""", owner + command[:4])
            stops = command.startswith("Stop")
            want = f"before 1 {kind} 1\nafter " + ("0" if stops else f"1 {kind} 1") + "\n"
            if (rc, out) != (0, want):
                failures.append(f"{name}: got {(rc, out)!r}, wanted {(0, want)!r}")
                continue
            frames = sounding(values)
            if not frames:
                failures.append(f"{name}: nothing heard")
                continue
            first, last = frames[0], frames[-1]
            heard = levels(values, first, last)
            full = next((i for i, p in enumerate(heard) if abs(p - 16384) > 400), len(heard))
            if full < 2:
                failures.append(f"{name}: peaks of 50 ms {heard}, wanted 16384 first")
            elif stops:
                if last - first > 2 * RATE:
                    failures.append(f"{name}: heard for {(last - first) / RATE:.2f} s, stopped after about 0.5 s")
            elif len(heard) - full < 5 or any(abs(p - 4096) > 200 for p in heard[full + 1:]):
                failures.append(f"{name}: peaks of 50 ms {heard}, wanted 16384, then 4096 to the end")

    # CloseAudio: the video and every channel stop and the samples go; the music stays
    # and plays again, and LoadSample loads anew.
    rc, out, values = run(folder, CLOCK + """
LoadSample(1, "tone.wav")
OpenMusic(1, "tone.wav")
OpenVideo(1, "tone.cdxl")
PlaySample(1)
PlayMusic(1, {channel = 3})
PlayVideo(1, 0, 0, {channel = 4})
played(400)
CloseAudio()
DebugPrint("video", IsVideoPlaying(1), "music", IsMusicPlaying(1), GetAttribute(#MUSIC, 1, #ATTRDURATION))
ExitOnError(False)
PlaySample(1)
DebugPrint("play sample", GetLastError())
GetSampleData(1)
DebugPrint("sample data", GetLastError())
ExitOnError(True)
Wait(1500, #MILLISECONDS)
LoadSample(2, "tone.wav")
PlayMusic(1)
PlaySample(2)
Wait(300, #MILLISECONDS)
DebugPrint("music", IsMusicPlaying(1), "sample", IsSamplePlaying(2))
""", "closeaudio")
    want = "video 0 music 0 4000\nplay sample 1178\nsample data 1178\nmusic 1 sample 1\n"
    if (rc, out) != (0, want):
        failures.append(f"CloseAudio: got {(rc, out)!r}, wanted {(0, want)!r}")
    else:
        frames = sounding(values)
        gaps = [(a, b) for a, b in zip(frames, frames[1:]) if b - a > RATE // 2]
        # The three sounds, then silence until the music and the new sample play.
        if len(gaps) != 1 or gaps[0][0] - frames[0] > RATE:
            failures.append(f"CloseAudio: {len(frames)} sounding frames, silences {gaps}")

    # Inside a music callback StopChannel leaves a music playing; outside it stops it.
    rc, out, values = run(folder, """
Global inside = -1
Function p_Fill(msg)
  StopChannel(3)
  inside = IsMusicPlaying(2)
  FillMusicBuffer(msg.id, "mute", msg.samples)
EndFunction
InstallEventHandler({FillMusicBuffer = p_Fill})
OpenMusic(2, "tone.wav")
PlayMusic(2, {channel = 3})
CreateMusic(1, 8000, #MONO16)
DebugPrint("in the callback", inside, "after it", IsMusicPlaying(2))
StopChannel(3)
DebugPrint("outside", IsMusicPlaying(2))
""", "callback")
    want = "in the callback 1 after it 1\noutside 0\n"
    if (rc, out) != (0, want):
        failures.append(f"music callback: got {(rc, out)!r}, wanted {(0, want)!r}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
