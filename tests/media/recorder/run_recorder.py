#!/usr/bin/env python3
"""The display recorder through the real glimmerix program.

usage: run_recorder.py <glimmerix>

A script shows a red picture, waits, shows a blue one and waits again while -videoout
records its display at 10 frames a second. ffprobe must see a Motion-JPEG stream of the
display's size and at least the frames the recording clock asked for; the first and the
last frame, decoded to PNG by ffmpeg, must show red and blue above the status line and
the line's black band with white letters in the bottom 8 rows. The recorder's option
errors and the resource monitor's refusal while recording are checked too, and the
frames after a transition show its new picture, not one from midway.
"""
import array
import json
import math
import struct
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "display", "graphics_cmds"))
from png_pixels import read_png  # noqa: E402

GLIMMERIX = sys.argv[1]
FFPROBE = "/usr/bin/ffprobe"
FFMPEG = "/usr/bin/ffmpeg"
W, H = 160, 120

SCRIPT = """@DISPLAY {Width = %d, Height = %d}
ExitOnError(False)
CreateBrush(1, %d, %d, $FF0000)
CreateBrush(2, %d, %d, $0000FF)
DisplayBrush(1, 0, 0)
Wait(25)
OpenResourceMonitor()
DebugPrint("monitor", GetLastError())
DisplayBrush(2, 0, 0)
Wait(25)
""" % (W, H, W, H, W, H)


def run(d, args, script=SCRIPT, env=None):
    with open(os.path.join(d, "rec.gxs"), "w", encoding="utf-8") as f:
        f.write(script)
    p = subprocess.run([GLIMMERIX, "rec.gxs", "-quiet", "-printerror", "-overwrite", *args], cwd=d,
                       capture_output=True, timeout=60, env=dict(os.environ, HOME=d, **(env or {})))
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def near(c, want, tol=40):
    return all(abs(((c >> s) & 255) - ((want >> s) & 255)) <= tol for s in (16, 8, 0))


def frame_pngs(d, avi):
    """Every frame of the video decoded by ffmpeg, as read_png results."""
    folder = os.path.join(d, "frames")
    os.makedirs(folder, exist_ok=True)
    subprocess.run([FFMPEG, "-v", "error", "-y", "-i", avi, os.path.join(folder, "f%03d.png")], check=True,
                   capture_output=True, timeout=30)
    return [read_png(os.path.join(folder, name)) for name in sorted(os.listdir(folder))]


def shows(png, colour):
    """Whether the picture above the status line is colour (away from the band's edge)."""
    width, height, rows = png
    return all(near(rows[y][x], colour) for x, y in ((2, 2), (W // 2, H // 2), (W - 3, H - 11)))


def check_band(failures, what, png, colour):
    """The status line: mostly black with white letter pixels, nothing of the picture."""
    width, height, rows = png
    band = [rows[y][x] & 0xFFFFFF for y in range(H - 8, H) for x in range(W)]
    dark = sum(1 for c in band if near(c, 0x000000, 60))
    light = sum(1 for c in band if near(c, 0xFFFFFF, 90))
    coloured = sum(1 for c in band if near(c, colour, 60))
    if dark < len(band) // 2 or light < 40 or coloured > len(band) // 20:
        failures.append("%s: status rows dark %d light %d picture %d of %d" % (what, dark, light, coloured, len(band)))
    return band


def check_recording(failures, d):
    rc, out, err = run(d, ["-videoout", "out.avi", "-videofps", "10"])
    if rc != 0 or out != "monitor 1317\n":
        failures.append("recording run: status %d out %r err %r" % (rc, out, err))
        return
    avi = os.path.join(d, "out.avi")
    probe = subprocess.run([FFPROBE, "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name,width,height,nb_read_frames", "-of", "json", avi],
                           capture_output=True, timeout=30)
    try:
        stream = json.loads(probe.stdout)["streams"][0]
    except (ValueError, KeyError, IndexError):
        failures.append("ffprobe: %r %r" % (probe.stdout, probe.stderr))
        return
    frames = int(stream.get("nb_read_frames", 0))
    # Two waits of half a second at 10 frames a second: the clock asked for at least 10.
    if stream.get("codec_name") != "mjpeg" or (stream.get("width"), stream.get("height")) != (W, H) or frames < 10:
        failures.append("ffprobe: %r" % stream)
        return
    pngs = frame_pngs(d, avi)
    if len(pngs) != frames or any(p[:2] != (W, H) for p in pngs):
        failures.append("decoded %d frames of sizes %r" % (len(pngs), sorted({p[:2] for p in pngs})))
        return
    # The red picture is recorded while the script waits; the blue one ends the video.
    if not any(shows(p, 0xFF0000) for p in pngs[:-1]):
        failures.append("no frame shows the red picture")
    if not shows(pngs[-1], 0x0000FF):
        failures.append("the last frame does not show the blue picture")
    first = check_band(failures, "first frame", pngs[0], 0xFF0000)
    last = check_band(failures, "last frame", pngs[-1], 0x0000FF)
    # The time code moved on between the first frame and the last.
    if first == last:
        failures.append("the status line is the same in the first and the last frame")
    audio = subprocess.run([FFPROBE, "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=codec_name,channels", "-of", "csv=p=0", avi], capture_output=True, timeout=30)
    if audio.stdout.decode().strip() != "pcm_s16le,2":
        failures.append("sound track: %r" % audio.stdout)


# A transition ends on the new picture, and the still second after it shows that picture
# in every frame: frames the clock asks for after the last step are not filled with a
# picture from before it.
TRANSITION_SCRIPT = """@DISPLAY {Width = %d, Height = %d}
CreateBrush(1, %d, %d, $FF0000)
CreateBrush(2, %d, %d, $0000FF)
DisplayBrush(1, 0, 0)
Wait(10)
DisplayBrushFX(2, 0, 0, {Type = %%d, Speed = 4})
Wait(50)
""" % (W, H, W, H, W, H)


def check_transition_end(failures, d):
    for effect in (29, 0, 115):
        rc, out, err = run(d, ["-videoout", "fx.avi", "-videofps", "10"], TRANSITION_SCRIPT % effect)
        if rc != 0:
            failures.append("transition %d: status %d out %r err %r" % (effect, rc, out, err))
            continue
        pngs = frame_pngs(d, os.path.join(d, "fx.avi"))
        # The still second is the last 10 frames; the one before them may still be midway.
        still = pngs[-8:]
        stale = [i for i, p in enumerate(still) if not shows(p, 0x0000FF)]
        if len(pngs) < 12 or stale:
            failures.append("transition %d: %d frames, of the last 8 these do not show the new picture: %r" %
                            (effect, len(pngs), stale))
        for name in os.listdir(os.path.join(d, "frames")):
            os.remove(os.path.join(d, "frames", name))


STATUS_SCRIPT = """@DISPLAY {Width = %d, Height = %d}
Wait(65)
""" % (W, H)


def video_frames(avi):
    probe = subprocess.run([FFPROBE, "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=nb_read_frames", "-of", "csv=p=0", avi], capture_output=True, timeout=30)
    return int(probe.stdout.decode().strip() or 0)


def check_status_file(failures, d):
    """VERBOSE writes the short status text of the last frame (time code and megabytes)
    to the PRIVATE3 file at the end; without VERBOSE no such file appears."""
    for strategy, wanted in (("verbose", True), ("wait+verbose", True), ("wait", False)):
        status = os.path.join(d, "s.txt")
        if os.path.exists(status):
            os.remove(status)
        args = ["-videoout", "s.avi", "-videofps", "10", "-videostrategy", strategy, "-private3", "s.txt"]
        rc, out, err = run(d, args, STATUS_SCRIPT)
        if rc != 0:
            failures.append("status %s: status %d out %r err %r" % (strategy, rc, out, err))
            continue
        if not wanted:
            if os.path.exists(status):
                failures.append("status %s: the status file was written" % strategy)
            continue
        n = video_frames(os.path.join(d, "s.avi"))
        seconds = (n - 1) // 10
        want = "00:00:%02d:%02d$0" % (seconds, n - 10 * seconds)
        got = open(status, "rb").read().decode("latin-1") if os.path.exists(status) else None
        if n < 13 or got != want:
            failures.append("status %s: %d frames, the file holds %r, want %r" % (strategy, n, got, want))


# A 0.5 s sine of 1000 Hz at half scale, played once as a sample or as a music; the end
# events are counted.
SOUND_SCRIPT = """@DISPLAY {Width = %d, Height = %d}
ends = 0
Function p_end(msg)
  ends = ends + 1
EndFunction
InstallEventHandler({@@EVENT@@ = p_end})
@@OPEN@@(1, "tone.wav")
Wait(10)
@@PLAY@@(1)
t = 0
While ends < 1 And t < 500
  CheckEvents()
  Wait(1)
  t = t + 1
Wend
Wait(25)
CheckEvents()
DebugPrint("ends", ends)
""" % (W, H)
SOUND_CASES = {"sample": ("OnSampleEnd", "LoadSample", "PlaySample"),
               "music": ("OnMusicEnd", "OpenMusic", "PlayMusic")}


def pcm16(data):
    return array.array("h", data[:len(data) // 2 * 2])


def tone_facts(values, rate):
    """(peak, seconds between the first and the last sound, zero crossings a second
    there) of interleaved stereo values (the louder channel)."""
    left = max(values[0::2], values[1::2], key=lambda side: max((abs(v) for v in side), default=0))
    loud = [i for i, v in enumerate(left) if abs(v) > 200]
    if not loud:
        return 0, 0.0, 0.0
    part = left[loud[0]:loud[-1] + 1]
    crossings = sum(1 for a, b in zip(part, part[1:]) if (a < 0) != (b < 0))
    seconds = len(part) / rate
    return max(abs(v) for v in left), seconds, crossings / 2 / seconds if seconds else 0.0


MODULE_SCRIPT = """@DISPLAY {Width = %d, Height = %d}
LoadModule(1, "tone.mod")
Wait(10)
PlayModule(1)
Wait(50)
StopModule(1)
Wait(10)
DebugPrint("stopped")
""" % (W, H)


def write_tone_module(path):
    """A 4-channel module whose one pattern starts a looping square wave (volume 64) on
    the first channel and holds it."""
    header = bytearray(1084)
    header[0:4] = b"tone"
    wave = bytes([0x50] * 32 + [0xB0] * 32)
    header[20 + 22:20 + 24] = struct.pack(">H", len(wave) // 2)
    header[20 + 25] = 64
    header[20 + 28:20 + 30] = struct.pack(">H", len(wave) // 2)
    header[950], header[951], header[952] = 1, 127, 0
    header[1080:1084] = b"M.K."
    pattern = bytearray(1024)
    pattern[0:4] = bytes([428 >> 8, 428 & 0xFF, 1 << 4, 0])
    with open(path, "wb") as f:
        f.write(bytes(header) + bytes(pattern) + wave)


def check_module(failures, d):
    """A module played while recording sounds in the track at the device's level for the
    second it plays; the device stays silent."""
    write_tone_module(os.path.join(d, "tone.mod"))
    device = os.path.join(d, "device.raw")
    disk = {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": device}
    if os.path.exists(device):
        os.remove(device)
    rc, out, err = run(d, [], MODULE_SCRIPT, disk)
    if rc != 0 or out != "stopped\n":
        failures.append("module on the device: status %d out %r err %r" % (rc, out, err))
        return
    device_peak, _, _ = tone_facts(pcm16(open(device, "rb").read()), 48000)
    os.remove(device)
    rc, out, err = run(d, ["-videoout", "mod.avi", "-videofps", "10"], MODULE_SCRIPT, disk)
    if rc != 0 or out != "stopped\n":
        failures.append("module recorded: status %d out %r err %r" % (rc, out, err))
        return
    if os.path.exists(device) and any(pcm16(open(device, "rb").read())):
        failures.append("module: the audio device played while recording")
    avi = os.path.join(d, "mod.avi")
    track = subprocess.run([FFMPEG, "-v", "error", "-i", avi, "-vn", "-f", "s16le", "-acodec", "pcm_s16le", "-"],
                           capture_output=True, check=True, timeout=30).stdout
    peak, seconds, _ = tone_facts(pcm16(track), 44100)
    level = 20 * math.log10(peak / device_peak) if peak and device_peak else -999
    if seconds < 0.8 or abs(level) > 0.5:
        failures.append("module: the track holds %.3f s at %.2f dB against the device's peak %d" %
                        (seconds, level, device_peak))


def check_sound(failures, d):
    """A sample or a music played while recording sounds in the AVI's track at the level
    the audio device plays it (the device itself stays silent meanwhile), once, with one
    end event."""
    subprocess.run(["/usr/bin/sox", "-n", "-r", "44100", "-b", "16", "-c", "1", os.path.join(d, "tone.wav"), "synth",
                    "0.5", "sine", "1000", "vol", "0.5"], check=True, timeout=30)
    device = os.path.join(d, "device.raw")
    disk = {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": device}
    for name, (event, opener, player) in SOUND_CASES.items():
        script = SOUND_SCRIPT.replace("@@EVENT@@", event).replace("@@OPEN@@", opener).replace("@@PLAY@@", player)
        if os.path.exists(device):
            os.remove(device)
        rc, out, err = run(d, [], script, disk)
        if rc != 0 or out != "ends 1\n":
            failures.append("%s on the device: status %d out %r err %r" % (name, rc, out, err))
            continue
        device_peak, device_seconds, _ = tone_facts(pcm16(open(device, "rb").read()), 48000)
        os.remove(device)
        rc, out, err = run(d, ["-videoout", "snd.avi", "-videofps", "10"], script, disk)
        if rc != 0 or out != "ends 1\n":
            failures.append("%s recorded: status %d out %r err %r" % (name, rc, out, err))
            continue
        if os.path.exists(device) and any(pcm16(open(device, "rb").read())):
            failures.append("%s: the audio device played while recording" % name)
        avi = os.path.join(d, "snd.avi")
        track = subprocess.run([FFMPEG, "-v", "error", "-i", avi, "-vn", "-f", "s16le", "-acodec", "pcm_s16le", "-"],
                               capture_output=True, check=True, timeout=30).stdout
        rate = int(subprocess.run([FFPROBE, "-v", "error", "-select_streams", "a:0", "-show_entries",
                                   "stream=sample_rate", "-of", "csv=p=0", avi], capture_output=True,
                                  timeout=30).stdout.decode().strip() or 0)
        peak, seconds, frequency = tone_facts(pcm16(track), rate or 44100)
        level = 20 * math.log10(peak / device_peak) if peak and device_peak else -999
        if abs(seconds - 0.5) > 0.05 or abs(frequency - 1000) > 10 or abs(level) > 0.5:
            failures.append("%s: the track holds %.3f s of %.1f Hz at %.2f dB against the device's peak %d (%.3f s)"
                            % (name, seconds, frequency, level, device_peak, device_seconds))


# Option errors: (arguments, the message the report shows). The script never runs.
OPTION_CASES = [
    (["-videoout", "v.avi", "-compile", "x.gxa"], "Invalid parameter for console argument!"),
    (["-videoout", "v.avi", "-videostrategy", "fast"], "Unknown video strategy!"),
    (["-videoout", "v.avi", "-videofps", "0"], "Wrong usage/parameters for this command!"),
]


def main():
    failures = []
    with tempfile.TemporaryDirectory() as d:
        check_recording(failures, d)
        check_transition_end(failures, d)
        check_status_file(failures, d)
        check_sound(failures, d)
        check_module(failures, d)
        for args, message in OPTION_CASES:
            rc, out, err = run(d, args, "DebugPrint(\"ran\")\n")
            if rc == 0 or "ran" in out or message not in out + err:
                failures.append("%s: status %d out %r err %r, want %r" % (args, rc, out, err, message))
        if os.path.exists(os.path.join(d, "x.gxa")):
            failures.append("-videoout with -compile wrote the applet")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
