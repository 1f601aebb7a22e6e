#!/usr/bin/python3
"""Videos played straight into a window on a real X server (Xvfb, SDL's x11 driver) and
the display's own drawing: a box drawn over a playing or paused video leaves the video's
pixels, a paused frame is back after the window was reopened by a mode change (the video
still paused), and a scaled display shows the frame scaled. The screenshots are compared
with ffmpeg's decoding of the generated CDXL file.

The scripts stop at named steps: each writes a file of the step's name and waits for the
test's "ack-" file, so every screenshot is taken at a known point of the script.

Usage: run_video_x11_draw.py <glimmerix>. Exits 77 (skipped) only when xvfb-run is missing."""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", ".."))
import cdxl_gen  # noqa: E402
from gxtest.x11_scripts import run_under_xvfb, screen_rgb, window_geometry, x11_environment  # noqa: E402

W, H, FRAMES = 48, 32, 60
ORANGE = bytes((0xFF, 0x80, 0x00))

# Waits at a step until the test has looked; with draw set, draws the box over and over
# meanwhile (a playing video must still show its frames through it).
STEP = """
ExitOnError(False)
SetFillStyle(#FILLCOLOR)
Function at_step(name, draw)
  StringToFile("x", name)
  n = 0
  While Not Exists("ack-" .. name) And n < 60000
    If draw Then Box(0, 0, 200, 200, $FF8000)
    Wait(1, #MILLISECONDS)
    n = n + 1
  Wend
EndFunction
ends = 0
Function p_end(msg)
  ends = ends + 1
EndFunction
InstallEventHandler({OnVideoEnd = p_end})
Function wait_end()
  t = 0
  While ends < 1 And t < 20000
    CheckEvents()
    Wait(1, #MILLISECONDS)
    t = t + 1
  Wend
  Wait(100, #MILLISECONDS)
EndFunction
OpenVideo(1, "v.cdxl")
"""


def display(width, height, extra=""):
    return (f"@DISPLAY {{Width = {width}, Height = {height}, X = 0, Y = 0, Borderless = True, "
            f"Title = \"gx-video-draw\", Color = $000000{extra}}}\n")


def crop(shot, shot_w, x, y, w, h):
    return b"".join(shot[((y + r) * shot_w + x) * 3:((y + r) * shot_w + x + w) * 3] for r in range(h))


def doubled(frame):
    """A W x H frame scaled to twice its size by repeating each pixel."""
    out = bytearray()
    for r in range(H):
        row = b"".join(frame[(r * W + c) * 3:(r * W + c) * 3 + 3] * 2 for c in range(W))
        out += row * 2
    return bytes(out)


def outside_is_orange(shot, shot_w, shot_h):
    """The pixels of the window outside the video's rectangle at 0, 0 are all orange."""
    return all(shot[(r * shot_w + c) * 3:(r * shot_w + c) * 3 + 3] == ORANGE
               for r in range(shot_h) for c in range(shot_w) if c >= W or r >= H)


# name: (script, printed lines, {step: check(shot, width, height, frames, seen)})
# A check gives a problem text or None; `seen` keeps what earlier steps saw.
def check_paused(shot, w, h, frames, seen):
    video = crop(shot, w, 0, 0, W, H)
    if video not in frames:
        return "the paused video shows no decoded frame"
    seen["frame"] = video
    return None


def check_box(shot, w, h, frames, seen):
    if crop(shot, w, 0, 0, W, H) != seen.get("frame"):
        return "the box drawn over the paused video changed its pixels"
    if not outside_is_orange(shot, w, h):
        return "the box is missing around the video"
    return None


def check_reopened(shot, w, h, frames, seen):
    if crop(shot, w, 0, 0, W, H) != seen.get("frame"):
        return "after the mode change the window does not show the paused frame"
    return None


def check_playing(shot, w, h, frames, seen):
    if crop(shot, w, 0, 0, W, H) not in frames:
        return "the box drawn while the video plays shows over its frames"
    if not outside_is_orange(shot, w, h):
        return "the box is missing around the video"
    return None


def check_scaled(shot, w, h, frames, seen):
    if shot != doubled(frames[-1]):
        return "the scaled display does not show the last frame at twice its size"
    return None


def check_rescaled(shot, w, h, frames, seen):
    if shot not in [doubled(f) for f in frames]:
        return "the paused frame was not scaled with the display"
    return None


CASES = {
    "paused: box over it, then a mode change": (
        display(96, 64) + STEP + """
PlayVideo(1, 0, 0)
Wait(400, #MILLISECONDS)
PauseVideo(1)
Wait(300, #MILLISECONDS)
at_step("paused", False)
Box(0, 0, 200, 200, $FF8000)
Wait(300, #MILLISECONDS)
at_step("box", False)
ChangeDisplayMode(#DISPMODE_FULLSCREEN)
DebugPrint("full screen", GetLastError(), GetAttribute(#VIDEO, 1, #ATTRPAUSED))
ChangeDisplayMode(#DISPMODE_WINDOWED)
DebugPrint("window", GetLastError(), GetAttribute(#VIDEO, 1, #ATTRPAUSED), IsVideoPlaying(1))
Wait(300, #MILLISECONDS)
at_step("reopened", False)
ResumeVideo(1)
DebugPrint("resumed", IsVideoPlaying(1))
""", ["full screen 0 1", "window 0 1 0", "resumed 1"],
        {"paused": check_paused, "box": check_box, "reopened": check_reopened}),
    "playing: box drawn over and over": (
        display(96, 64) + STEP + """
PlayVideo(1, 0, 0)
Wait(300, #MILLISECONDS)
at_step("playing", True)
DebugPrint("playing", IsVideoPlaying(1))
""", ["playing 1"], {"playing": check_playing}),
    "layer-scaled display": (
        display(W, H, ", ScaleWidth = 96, ScaleHeight = 64, ScaleMode = #SCALEMODE_LAYER") + STEP + """
PlayVideo(1, 0, 0)
wait_end()
at_step("ended", False)
DebugPrint("ends", ends)
""", ["ends 1"], {"ended": check_scaled}),
    "auto-scaled display": (
        display(W, H, ", ScaleWidth = 96, ScaleHeight = 64, ScaleMode = #SCALEMODE_AUTO") + STEP + """
PlayVideo(1, 0, 0)
wait_end()
at_step("ended", False)
DebugPrint("ends", ends)
""", ["ends 1"], {"ended": check_scaled}),
    "scaled while paused": (
        display(W, H) + STEP + """
PlayVideo(1, 0, 0)
Wait(400, #MILLISECONDS)
PauseVideo(1)
SetDisplayAttributes({ScaleWidth = 96, ScaleHeight = 64, ScaleMode = #SCALEMODE_LAYER})
DebugPrint("scaled", GetLastError(), GetAttribute(#VIDEO, 1, #ATTRPAUSED))
Wait(300, #MILLISECONDS)
at_step("rescaled", False)
""", ["scaled 0 1"], {"rescaled": check_rescaled}),
}


def wait_for(path, proc, seconds=60):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        if proc.poll() is not None or time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def run_case(program, name, script, lines, steps):
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        cdxl_gen.make(os.path.join(tmp, "v.cdxl"), width=W, height=H, planes=4, frames=FRAMES, audio_size=40,
                      chunk_size=12000, seed=5)
        decoded = subprocess.run(["/usr/bin/ffmpeg", "-v", "error", "-i", os.path.join(tmp, "v.cdxl"), "-f",
                                  "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
        size = W * H * 3
        frames = [decoded[i * size:(i + 1) * size] for i in range(FRAMES)]
        with open(os.path.join(tmp, "draw.gxs"), "w", encoding="utf-8") as f:
            f.write(script)
        proc = subprocess.Popen([program, "draw.gxs", "-quiet"], cwd=tmp, env=x11_environment(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        seen = {}
        try:
            for step, check in steps.items():
                if not wait_for(os.path.join(tmp, step), proc):
                    problems.append(f"the script never reached step {step}")
                    break
                geo = window_geometry("gx-video-draw")
                if not geo:
                    problems.append(f"no window at step {step}")
                    break
                x, y, w, h = geo
                shot = screen_rgb(tmp, x, y, w, h)
                problem = check(shot, w, h, frames, seen)
                if problem and os.environ.get("GX_DEBUG_SHOTS"):
                    with open(os.path.join(os.environ["GX_DEBUG_SHOTS"], f"{step}.ppm"), "wb") as f:
                        f.write(b"P6 %d %d 255\n" % (w, h) + shot)
                if problem:
                    problems.append(f"{step}: {problem}")
                open(os.path.join(tmp, "ack-" + step), "w").close()
            out, err = proc.communicate(timeout=120)
        finally:
            if proc.poll() is None:
                proc.kill()
                out, err = proc.communicate(timeout=60)
        got = [l for l in out.splitlines() if l.strip()]
        if not problems and got != lines:
            problems.append(f"printed {got}, wanted {lines}")
        if not problems and proc.returncode != 0:
            problems.append(f"exit status {proc.returncode}: {err[-400:]}")
    return problems


def inside(program):
    failed = False
    for name, (script, lines, steps) in CASES.items():
        problems = run_case(program, name, script, lines, steps)
        print(("FAIL " if problems else "ok   ") + name)
        for p in problems:
            print("     " + p)
        failed |= bool(problems)
    if failed:
        sys.exit(1)


def main():
    run_under_xvfb(__file__, inside, timeout=400)


if __name__ == "__main__":
    main()
