#!/usr/bin/python3
"""Font sizes in points through the real glimmerix on an X server (Xvfb, SDL's x11
driver): a font opened at 36 points is as high as 36 points are at the screen's
resolution, the one #ATTRXDPI reports.

usage: run_point_sizes_x11.py <glimmerix>

The desktop's resolution is set in the X server's resources ("Xft.dpi", with xprop): a
scale-aware run (-dpiaware) takes it, a plain one counts 96 dots per inch whatever the
desktop says. For two faces of the system's fonts the expected height is their line
height read here from the font file itself (the "hhea" table's ascender, descender and
line gap in units of the "head" table's em), scaled to 36 points at the resolution:
TextHeight must give it, give or take a pixel for the rounding. Exits 77 (skipped) only
when xvfb-run, xauth, xdotool, xprop or fc-match is missing.
"""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import run_under_xvfb, x11_environment  # noqa: E402

XPROP = "/usr/bin/xprop"
FC_MATCH = "/usr/bin/fc-match"
FACES = ("DejaVu Sans", "DejaVu Math TeX Gyre")
POINTS = 36

SCRIPT = "".join(f'OpenFont({i + 1}, "{face}", {POINTS}, {{usepoints = True}})\nUseFont({i + 1})\n'
                 f'DebugPrint("{face}", TextHeight("Hg"))\n' for i, face in enumerate(FACES))
SCRIPT += 'DebugPrint("dpi", GetAttribute(#DISPLAY, 0, #ATTRXDPI), GetAttribute(#DISPLAY, 0, #ATTRYDPI))\n'


def line_height_units(path):
    """(ascender - descender + line gap, units per em) of a TrueType file."""
    data = open(path, "rb").read()
    count, = struct.unpack_from(">H", data, 4)
    tables = {}
    for i in range(count):
        tag, _, offset, _ = struct.unpack_from(">4sIII", data, 12 + 16 * i)
        tables[tag] = offset
    units_per_em, = struct.unpack_from(">H", data, tables[b"head"] + 18)
    ascender, descender, gap = struct.unpack_from(">hhh", data, tables[b"hhea"] + 4)
    return ascender - descender + gap, units_per_em


def face_file(face):
    return subprocess.run([FC_MATCH, "-f", "%{file}", face], capture_output=True, text=True, check=True,
                          timeout=30).stdout


def run(glimmerix, folder, options):
    p = subprocess.run([glimmerix, "sizes.gxs", "-quiet", "-printerror", *options], cwd=folder,
                       env=x11_environment(SDL_AUDIODRIVER="dummy"), capture_output=True, text=True, timeout=120)
    values = dict(line.rsplit(" ", 1) if not line.startswith("dpi") else ("dpi", line[4:])
                  for line in p.stdout.splitlines() if " " in line)
    return p, values


def inside(glimmerix):
    if not os.path.exists(XPROP) or not os.path.exists(FC_MATCH):
        print("xprop or fc-match is not installed; skipped")
        sys.exit(77)
    files = {face: face_file(face) for face in FACES}
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "sizes.gxs"), "w", encoding="utf-8") as f:
            f.write(SCRIPT)
        # (desktop resolution, options, resolution the run must use)
        for desktop, options, dpi in ((96, ["-dpiaware"], 96), (144, ["-dpiaware"], 144), (144, [], 96)):
            subprocess.run([XPROP, "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                            f"Xft.dpi:\t{desktop}\n"], check=True, timeout=30)
            p, values = run(glimmerix, folder, options)
            what = f"desktop at {desktop} dpi, {' '.join(options) or 'not scale-aware'}"
            if p.returncode != 0 or values.get("dpi") != f"{dpi} {dpi}":
                failures.append(f"{what}: status {p.returncode}, reported resolution {values.get('dpi')!r}, wanted "
                                f"{dpi} {dpi}\n--- stdout ---\n{p.stdout}--- stderr ---\n{p.stderr}")
                continue
            for face in FACES:
                units, em = line_height_units(files[face])
                want = units * POINTS * dpi / 72 / em
                got = values.get(face)
                if got is None or not got.isdigit() or abs(int(got) - want) > 1:
                    failures.append(f"{what}: {face} ({files[face]}) at {POINTS} points is {got} pixels high, "
                                    f"its line height gives {want:.2f}")
    for f in failures:
        print("FAIL", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    # The resolution set with xprop stays when xprop ends.
    run_under_xvfb(__file__, inside, keep=True)
