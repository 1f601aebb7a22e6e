#!/usr/bin/env python3
"""Palette brushes, brush effects and the pen and palette commands, run through the
real program.

usage: run_brush_palettes.py <glimmerix> <case> <test folder> <source root>

Runs scripts/<case>.gxs in a fresh folder; its output must equal scripts/<case>.out
and its exit status must be 0. Every PNG in golden/<case>/ must then have been written
with the same size and exactly the same pixels. For the case "table" every row of the
"brush" and "palette" command tables (read from their sources) must be called by the
script.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

program, case, here, root = sys.argv[1:5]
sys.path.insert(0, os.path.join(root, "tests", "display", "graphics_cmds"))
from png_pixels import read_png  # noqa: E402

TABLES = {"display/brush_lib.cpp": "kBrushCommands", "draw/palette_lib.cpp": "kPaletteCommands"}


def table_rows(path, name):
    text = open(os.path.join(root, path), encoding="utf-8").read()
    body = text[text.index("const CommandEntry %s[] = {" % name):]
    body = body[:body.index("{nullptr, nullptr}")]
    return re.findall(r'\{"(\w+)", \w+\}', body)


failures = []
script = os.path.join(here, "scripts", case + ".gxs")
with tempfile.TemporaryDirectory() as folder:
    shutil.copy(script, folder)
    p = subprocess.run([program, case + ".gxs", "-quiet", "-printerror"], cwd=folder, capture_output=True,
                       timeout=120)
    out = p.stdout.decode("utf-8", "replace").replace(folder + os.sep, "")
    want = open(os.path.join(here, "scripts", case + ".out"), encoding="utf-8").read()
    if out != want or p.returncode != 0:
        failures.append(f"exit status {p.returncode}\n--- expected ---\n{want}--- got ---\n{out}"
                        f"--- stderr ---\n{p.stderr.decode('utf-8', 'replace')[-3000:]}")
    golden = os.path.join(here, "golden", case)
    for name in sorted(os.listdir(golden)) if os.path.isdir(golden) else []:
        written = os.path.join(folder, name)
        if not os.path.exists(written):
            failures.append(f"{name}: not written")
            continue
        gw, gh, gpix = read_png(os.path.join(golden, name))
        w, h, pix = read_png(written)
        if (w, h) != (gw, gh):
            failures.append(f"{name}: {w}x{h}, golden {gw}x{gh}")
            continue
        bad = [(x, y) for y in range(h) for x in range(w) if pix[y][x] != gpix[y][x]]
        if bad:
            x, y = bad[0]
            failures.append(f"{name}: {len(bad)} pixels differ, first at {x},{y}: "
                            f"{pix[y][x]:08X} (golden {gpix[y][x]:08X})")
if case == "table":
    text = open(script, encoding="utf-8").read()
    for path, name in TABLES.items():
        rows = table_rows(path, name)
        if not rows:
            failures.append(f"{path}: no command table found")
        missed = [r for r in rows if not re.search(r"\b%s\(" % r, text)]
        if missed:
            failures.append(f"{path}: rows the script does not call: {' '.join(missed)}")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
