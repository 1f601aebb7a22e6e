#!/usr/bin/python3
"""Plays a generated CDXL video (48 x 32, 60 frames, 12.8 frames a second, with sound) in
a real window under Xvfb with SDL's x11 driver, directly and as a layer: two screenshots
a second apart must differ, and once the video has ended the window must show its last
frame exactly as ffmpeg decodes it.

Usage: run_video_x11.py <glimmerix>. Exits 77 (skipped) only when xvfb-run is missing."""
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
# Played straight into the window, and as a layer of the window's picture.
PLAYS = {"directly": "PlayVideo(1, 0, 0)", "as a layer": "EnableLayers()\nPlayVideo(1, 0, 0, {uselayer = True})"}
SCRIPT = f"""@DISPLAY {{Width = {W}, Height = {H}, X = 0, Y = 0, Borderless = True, Title = "gx-video"}}
OpenVideo(1, "v.cdxl")
@@PLAY@@
t = 0
While IsVideoPlaying(1) And t < 200
  Wait(5)
  t = t + 1
Wend
Wait(1000)
"""


def inside(program):
    for how, play in PLAYS.items():
        play_once(program, how, SCRIPT.replace("@@PLAY@@", play))
    print("the video played and stopped on its last frame, directly and as a layer")


def play_once(program, how, script):
    with tempfile.TemporaryDirectory() as tmp:
        cdxl_gen.make(os.path.join(tmp, "v.cdxl"), width=W, height=H, planes=4, frames=FRAMES, audio_size=40,
                      chunk_size=12000, seed=5)
        decoded = subprocess.run(["/usr/bin/ffmpeg", "-v", "error", "-i", os.path.join(tmp, "v.cdxl"), "-f",
                                  "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
        last = decoded[(FRAMES - 1) * W * H * 3:]
        with open(os.path.join(tmp, "video.gxs"), "w", encoding="utf-8") as f:
            f.write(script)
        proc = subprocess.Popen([program, "video.gxs", "-quiet", "-printerror"], cwd=tmp, env=x11_environment(),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        problems = []
        try:
            geo = window_geometry("gx-video")
            if not geo:
                sys.exit("no window appeared")
            x, y, w, h = geo
            # The first screenshot once a frame shows (the window starts black).
            first, deadline = screen_rgb(tmp, x, y, w, h), time.time() + 20
            while first == first[:3] * (w * h) and time.time() < deadline:
                time.sleep(0.05)
                first = screen_rgb(tmp, x, y, w, h)
            time.sleep(1)
            second = screen_rgb(tmp, x, y, w, h)
            if first == second:
                problems.append("two screenshots a second apart are the same")
            deadline = time.time() + 20
            shown = None
            while time.time() < deadline and shown != last:
                shown = screen_rgb(tmp, x, y, w, h)
                time.sleep(0.2)
            if shown != last:
                problems.append("the window does not show the last decoded frame after the end")
        finally:
            proc.kill()
            out, _ = proc.communicate(timeout=60)
    if problems:
        sys.exit(f"{how}: " + "; ".join(problems) + f"; program said:\n{out}")


def main():
    run_under_xvfb(__file__, inside)


if __name__ == "__main__":
    main()
