#!/usr/bin/env python3
"""The draw library's shapes against golden pictures, through the real program.

usage: run_golden.py <glimmerix> <test folder> [<name>] [--regenerate]

Runs scripts/<name>.gxs (scene.gxs by default) in a fresh folder; it must print two 0
lines and save direct.png (the scene drawn straight into the display) and layers.png
(the same scene with layers on). direct.png must hold exactly the pixels of
golden/<name>.png, and layers.png the same pixels as direct.png, or, where the scene has
shapes with shadows (which layers draw as soft layer shadows), those of
golden/<name>-layers.png. With --regenerate the golden files are replaced by the new
pictures instead (the layers one only where it differs from the direct one; look at
them before committing them).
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
golden_layers = os.path.join(here, "golden", name + "-layers.png")
with tempfile.TemporaryDirectory() as work:
    shutil.copy(os.path.join(here, "scripts", name + ".gxs"), work)
    p = subprocess.run([program, name + ".gxs", "-quiet", "-printerror"], cwd=work, capture_output=True, timeout=120)
    out = p.stdout.decode("utf-8", "replace")
    if p.returncode != 0 or out != "0\n0\n":
        sys.exit(f"{name} failed (status {p.returncode}):\n{out}{p.stderr.decode('utf-8', 'replace')}")
    direct = os.path.join(work, "direct.png")
    layers = os.path.join(work, "layers.png")
    if "--regenerate" in sys.argv[3:]:
        shutil.copy(direct, golden)
        if read_png(direct) != read_png(layers):
            shutil.copy(layers, golden_layers)
        sys.exit(0)
    got, want, layered = read_png(direct), read_png(golden), read_png(layers)
    failures = []
    pairs = [(got, f"golden/{name}.png", want)]
    if os.path.exists(golden_layers):
        pairs.append((layered, f"golden/{name}-layers.png", read_png(golden_layers)))
    else:
        pairs.append((got, "layers.png", layered))
    for mine, label, other in pairs:
        if mine[:2] != other[:2]:
            failures.append(f"size {mine[:2]} against {other[:2]} of {label}")
            continue
        diff = [(x, y) for y, (r1, r2) in enumerate(zip(mine[2], other[2]))
                for x, (a, b) in enumerate(zip(r1, r2)) if a != b]
        if diff:
            failures.append(f"{len(diff)} pixels differ from {label}, first at {diff[0]}")
    if failures:
        sys.exit("\n".join(failures))
