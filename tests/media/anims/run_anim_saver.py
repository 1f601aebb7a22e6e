#!/usr/bin/env python3
"""Anims saved through an anim saver plugin, through the real program.

usage: run_anim_saver.py <glimmerix> <tanm.gxp> <tanmplain.gxp>

The TANM test plugin (tanm_plugin.c) writes what it was handed as text: how the stream
began (with or without the tag list), whether frames come as palette images, and each
frame's delay, flags, format, colours, pen and pixels. Checked: SaveAnim and anim
streams into a true-colour format (ARGB frames with their delays; transparency flagged
only where the frame has it) and into a palette-only format (RGB frames quantised to the
asked colours); the stream's quality and fps; a frame the plugin refuses (1489); alpha
into a format that stores none (1499); a format nobody registered (1488); and the plain
begin entry of a plugin without the tag-list one.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.program_copy import program_with_plugins  # noqa: E402

PROGRAM, TANM, TANM_PLAIN = sys.argv[1:4]
failures = []

# Anim 1: two opaque frames of 4 x 2 (red, then green) with delays 40 and 80. Anim 3:
# one frame of a half-transparent blue picture loaded with its alpha channel.
SCRIPT = """
ExitOnError(False)
Local t = {}
For y = 0 To 1
  For x = 0 To 7
    t[y * 8 + x] = IIf(x < 4, $FFFF0000, $FF00FF00)
  Next
Next
RGBArrayToBrush(1, t, 8, 2)
CreateAnim(1, 1, 4, 2, 2, 2)
SetAnimFrameDelay(1, 1, 40)
SetAnimFrameDelay(1, 2, 80)
LoadAnim(3, "a.png", {loadalpha = True})
DebugPrint("format", #ANMFMT_TANM, #ANMFMT_TANMPAL)
SaveAnim(1, "rgb.tanm", #ANMFMT_TANM)
DebugPrint("rgb", GetLastError())
SaveAnim(1, "pal.tanm", #ANMFMT_TANMPAL, {colors = 4})
DebugPrint("pal", GetLastError())
SaveAnim(3, "alpha.tanm", #ANMFMT_TANM)
DebugPrint("alpha", GetLastError())
s = BeginAnimStream(Nil, "s.tanm", 4, 2, #ANMFMT_TANM, {quality = 50, fps = 12})
CreateBrush(2, 2, 2, $0000FF)
WriteAnimFrame(s, 2, {x = 1, y = 0, fillcolor = $102030, delay = 30})
DebugPrint("stream", GetLastError())
WriteAnimFrame(s, 2, {delay = 999})
DebugPrint("refused", GetLastError())
FinishAnimStream(s)
SaveAnim(1, "x.tanm", 4244)
DebugPrint("unknown", GetLastError())
"""


def run(folder, plugin):
    program, _ = program_with_plugins(folder, PROGRAM, [plugin])
    subprocess.run(["/usr/bin/convert", "-size", "4x2", "xc:rgba(0,0,255,0.5)", "PNG32:" + os.path.join(folder, "a.png")],
                   check=True)
    with open(os.path.join(folder, "t.gxs"), "w") as f:
        f.write(SCRIPT)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=folder)
    p = subprocess.run([program, "t.gxs", "-quiet", "-printerror"], cwd=folder, env=env, capture_output=True,
                       timeout=60)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def expect(name, got, want):
    if got != want:
        failures.append(f"{name}:\n--- got ---\n{got}\n--- want ---\n{want}")


def read(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return f"({name} missing)"
    with open(path) as f:
        return f.read()


def rows(word, width=4, height=2):
    return "".join(" ".join([word] * width) + "\n" for _ in range(height))


with tempfile.TemporaryDirectory() as folder:
    rc, out, err = run(folder, TANM)
    expect("printed", (rc, out), (0, "format 4242 4243\nrgb 0\npal 0\nalpha 0\nstream 0\nrefused 1489\n"
                                     "unknown 1488\n"))
    expect("stderr", err, "")
    expect("true-colour frames",
           read(folder, "rgb.tanm"),
           "TANM 4 2 palette 0 quality 90 fps 25 ext format=4242\n"
           "frame delay 40 flags 0 format 4242 colours 0 pen -1\n" + rows("ffff0000") +
           "frame delay 80 flags 0 format 4242 colours 0 pen -1\n" + rows("ff00ff00") + "end\n")
    pal = read(folder, "pal.tanm").splitlines()
    expect("palette stream head", pal[:1], ["TANM 4 2 palette 1 quality 90 fps 25 ext format=4243"])
    frames = [i for i, line in enumerate(pal) if line.startswith("frame ")]
    expect("palette frames", [pal[i] for i in frames],
           ["frame delay 40 flags 0 format 4243 colours 4 pen -1", "frame delay 80 flags 0 format 4243 colours 4 pen -1"])
    # Each frame's pens show its colour through its palette.
    for i, colour in zip(frames, ("ff0000", "00ff00")):
        palette = pal[i + 1].split()[1:]
        pens = {int(p, 16) for row in pal[i + 2:i + 4] for p in row.split()}
        expect(f"palette frame {colour}", [palette[p] for p in sorted(pens)] if len(pens) == 1 and
               max(pens) < len(palette) else pens, [colour])
    expect("end of the palette stream", pal[-1:], ["end"])
    alpha = read(folder, "alpha.tanm").splitlines()
    expect("alpha frame", alpha[1:2], ["frame delay 0 flags 1 format 4242 colours 0 pen -1"])
    # 50% of 255 is 127 or 128 depending on the rounding of the picture writer.
    expect("alpha pixels", {w[:2] in ("7f", "80") and w[2:] == "0000ff" for row in alpha[2:4] for w in row.split()},
           {True})
    expect("stream", read(folder, "s.tanm"),
           "TANM 4 2 palette 0 quality 50 fps 12 ext format=4242\n"
           "frame delay 30 flags 0 format 4242 colours 0 pen -1\n"
           "ff102030 ff0000ff ff0000ff ff102030\nff102030 ff0000ff ff0000ff ff102030\nend\n")

with tempfile.TemporaryDirectory() as folder:
    rc, out, err = run(folder, TANM_PLAIN)
    expect("plain printed", (rc, out), (0, "format 4242 4243\nrgb 0\npal 0\nalpha 1499\nstream 0\nrefused 1489\n"
                                           "unknown 1488\n"))
    expect("plain begin", read(folder, "rgb.tanm").splitlines()[:1], ["TANM 4 2 palette 0 quality 90 fps 25 plain"])

for f in failures:
    print("FAIL " + f)
print("ok" if not failures else f"{len(failures)} failures")
sys.exit(1 if failures else 0)
