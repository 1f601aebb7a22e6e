#!/usr/bin/env python3
"""The draw library's shapes against golden pictures, through the real program.

usage: run_golden.py <glimmerix> <test folder> [<name>] [--regenerate]

Runs scripts/<name>.gxs (scene.gxs by default) in a fresh folder; it must print two 0
lines and save direct.png (the scene drawn straight into the display) and layers.png
(the same scene with layers on). direct.png must hold exactly the pixels of
golden/<name>.png, and layers.png the same pixels as direct.png. With --regenerate the golden file is
replaced by the new picture instead (look at it before committing it).
"""
import os
import shutil
import subprocess
import sys
import tempfile

program, here = sys.argv[1:3]
names = [a for a in sys.argv[3:] if not a.startswith("--")]
name = names[0] if names else "scene"
sys.path.insert(0, os.path.join(here, "..", "..", "display", "graphics_cmds"))
from png_pixels import read_png  # noqa: E402

golden = os.path.join(here, "golden", name + ".png")
with tempfile.TemporaryDirectory() as work:
    shutil.copy(os.path.join(here, "scripts", name + ".gxs"), work)
    p = subprocess.run([program, name + ".gxs", "-quiet", "-printerror"], cwd=work, capture_output=True, timeout=120)
    out = p.stdout.decode("utf-8", "replace")
    if p.returncode != 0 or out != "0\n0\n":
        sys.exit(f"{name} failed (status {p.returncode}):\n{out}{p.stderr.decode('utf-8', 'replace')}")
    direct = os.path.join(work, "direct.png")
    if "--regenerate" in sys.argv[3:]:
        shutil.copy(direct, golden)
        sys.exit(0)
    got, want, layered = read_png(direct), read_png(golden), read_png(os.path.join(work, "layers.png"))
    failures = []
    for label, other in ((f"golden/{name}.png", want), ("layers.png", layered)):
        if got[:2] != other[:2]:
            failures.append(f"size {got[:2]} against {other[:2]} of {label}")
            continue
        diff = [(x, y) for y, (r1, r2) in enumerate(zip(got[2], other[2]))
                for x, (a, b) in enumerate(zip(r1, r2)) if a != b]
        if diff:
            failures.append(f"{len(diff)} pixels differ from {label}, first at {diff[0]}")
    if failures:
        sys.exit("\n".join(failures))
