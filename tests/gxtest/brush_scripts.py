"""What the brush script runners share: script functions that print brush pixels, the
RGBA fixture picture written without the program, and one script run.

PRELUDE defines px(id, x, y) (both results of ReadBrushPixel as "colour/level"),
row(id) (every pixel as ARGB), pens(id) (every pen) and levels(id, w, h) (every
pixel's mask or alpha level). Their loop variables i, x and y are global: scripts
that call them loop with other names.
"""
import os
import struct
import subprocess
import zlib

PRELUDE = """Function px(id, x, y)
  Local c, a = ReadBrushPixel(id, x, y)
  Return(c .. "/" .. a)
EndFunction
Function row(id)
  Local t = BrushToRGBArray(id)
  Local s = ""
  For i = 0 To ListItems(t) - 1 Do s = s .. " " .. HexStr(t[i])
  Return(s)
EndFunction
Function pens(id)
  Local t = BrushToPenArray(id)
  Local s = ""
  For i = 0 To ListItems(t) - 1 Do s = s .. " " .. t[i]
  Return(s)
EndFunction
Function levels(id, w, h)
  Local s = ""
  For y = 0 To h - 1
    For x = 0 To w - 1
      Local c, a = ReadBrushPixel(id, x, y)
      s = s .. " " .. a
    Next
  Next
  Return(s)
EndFunction
"""

# 3 x 2 RGBA pixels, row by row: opaque, opaque black, invisible, opaque, opaque, half.
FIXTURE_PIXELS = [[(0x11, 0x22, 0x33, 255), (0, 0, 0, 255), (0x44, 0x55, 0x66, 0)],
                  [(1, 2, 3, 255), (0x77, 0x88, 0x99, 255), (0xAA, 0xBB, 0xCC, 0x80)]]


def write_png(path, rows):
    """An 8-bit RGBA PNG of the rows of (r, g, b, a) pixels."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)
    head = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def run_script(program, folder, name, text):
    """Writes the script and runs it in folder: (exit status, stdout, stderr)."""
    with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
        f.write(text)
    p = subprocess.run([program, name, "-quiet", "-printerror"], cwd=folder, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")
