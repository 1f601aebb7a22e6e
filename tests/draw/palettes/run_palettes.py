#!/usr/bin/env python3
"""End-to-end cases of the "palette" library, run through the real program.

usage: run_palettes.py <glimmerix> <case> <test folder>

Copies scripts/<case>.gxs and the files and folders of inputs/<case>/ into a fresh folder and runs
the script there; its output must equal
scripts/<case>.out and its exit status the number in scripts/<case>.status (else 0).
Every file in golden/<case>/ must then have been written with exactly those bytes. For
the case "standard" each saved <NAME>.iff is read as an IFF ILBM palette file and its
depth and colours must equal the row of standard_palettes.txt.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

program, case, here = sys.argv[1:4]
scripts = os.path.join(here, "scripts")
failures = []


def read_iff_palette(data):
    """(depth, colours as RRGGBB texts, masking, transparent colour, CRNG bodies)."""
    if data[0:4] != b"FORM" or data[8:12] != b"ILBM":
        raise ValueError("not an IFF ILBM file")
    if struct.unpack(">I", data[4:8])[0] != len(data) - 8:
        raise ValueError("FORM length does not match the file")
    pos, depth, masking, key, colours, ranges = 12, None, None, None, None, []
    while pos < len(data):
        tag, size = data[pos:pos + 4], struct.unpack(">I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"BMHD":
            depth, masking, key = body[8], body[9], struct.unpack(">H", body[12:14])[0]
        elif tag == b"CMAP":
            colours = ["%02X%02X%02X" % tuple(body[i:i + 3]) for i in range(0, size, 3)]
        elif tag == b"CRNG":
            ranges.append(struct.unpack(">HhHBB", body))
        pos += 8 + size + (size & 1)
    return depth, colours, masking, key, ranges


with tempfile.TemporaryDirectory() as folder:
    shutil.copy(os.path.join(scripts, case + ".gxs"), folder)
    inputs = os.path.join(here, "inputs", case)
    if os.path.isdir(inputs):
        for name in os.listdir(inputs):
            source = os.path.join(inputs, name)
            if os.path.isdir(source):
                shutil.copytree(source, os.path.join(folder, name))
            else:
                shutil.copy(source, folder)
    p = subprocess.run([program, case + ".gxs", "-quiet", "-printerror"], cwd=folder, capture_output=True,
                       timeout=120)
    out = p.stdout.decode("utf-8", "replace").replace(folder + os.sep, "")
    with open(os.path.join(scripts, case + ".out"), encoding="utf-8") as f:
        want = f.read()
    status_file = os.path.join(scripts, case + ".status")
    want_status = int(open(status_file).read()) if os.path.exists(status_file) else 0
    if out != want or p.returncode != want_status:
        failures.append(f"exit status {p.returncode} (expected {want_status})\n--- expected ---\n{want}"
                        f"--- got ---\n{out}--- stderr ---\n{p.stderr.decode('utf-8', 'replace')}")
    golden = os.path.join(here, "golden", case)
    if os.path.isdir(golden):
        for name in sorted(os.listdir(golden)):
            written = os.path.join(folder, name)
            if not os.path.exists(written):
                failures.append(f"{name}: not written")
                continue
            got, expected = open(written, "rb").read(), open(os.path.join(golden, name), "rb").read()
            if got != expected:
                failures.append(f"{name}: {got.hex()} != golden {expected.hex()}")
    if case == "standard":
        for line in open(os.path.join(here, "standard_palettes.txt")):
            if line.startswith("#"):
                continue
            name, depth, *colours = line.split()
            try:
                got_depth, got, masking, _, ranges = read_iff_palette(open(os.path.join(folder, name + ".iff"), "rb").read())
            except (OSError, ValueError) as e:
                failures.append(f"{name}: {e}")
                continue
            if got_depth != int(depth) or got != colours or masking != 0 or ranges:
                bad = [i for i, (a, b) in enumerate(zip(got or [], colours)) if a != b][:5]
                failures.append(f"{name}: depth {got_depth} (expected {depth}), {len(got or [])} colours, "
                                f"first differing pens {bad}")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
