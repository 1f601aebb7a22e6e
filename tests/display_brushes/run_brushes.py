#!/usr/bin/env python3
"""Brushes through the real glimmerix program.

usage: run_brushes.py <glimmerix>

BEHAVIOUR: each script runs on its own and must print exactly the expected lines and
end with status 0. FAILURES: each failing statement runs after its set-up in a script
of its own and must end the run with the system's report of that line and message and
exit status 1.
"""
import os
import subprocess
import sys
import tempfile

GLIMMERIX = sys.argv[1]

# (name, script, expected output lines)
BEHAVIOUR = [
    ("rgb array of a plain brush", """
CreateBrush(1, 2, 2, $FF0000)
t = BrushToRGBArray(1)
DebugPrint(HexStr(t[0]), HexStr(t[1]), HexStr(t[2]), HexStr(t[3]), HaveItem(t, 3), HaveItem(t, 4))
t = BrushToRGBArray(1, True)
DebugPrint(HexStr(t[0]), HexStr(t[3]))
""", ["$FFFF0000 $FFFF0000 $FFFF0000 $FFFF0000 1 0", "$FF0000 $FF0000"]),

    # Row order: the element of (x, y) is at y * width + x, also for a brush wider than tall.
    ("rgb array round trip in row order", """
RGBArrayToBrush(1, {$FF000001, $FF000002, $FF000003, $FF000004, $FF000005, $FF000006}, 3, 2)
DebugPrint(px(1, 2, 0), px(1, 0, 1))
t = BrushToRGBArray(1)
DebugPrint(t[0] - $FF000000, t[2] - $FF000000, t[3] - $FF000000, t[5] - $FF000000)
""", ["3/-1 4/-1", "1 3 4 6"]),

    # Alpha plane: the top byte is the opacity, or with the transparency switch its inverse.
    ("rgb array with an alpha plane", """
RGBArrayToBrush(1, {$00102030, $80405060, $FF708090}, 3, 1, #ALPHACHANNEL)
DebugPrint(px(1, 0, 0), px(1, 1, 0), px(1, 2, 0))
t = BrushToRGBArray(1)
DebugPrint(HexStr(t[0]), HexStr(t[1]), HexStr(t[2]))
t = BrushToRGBArray(1, True)
DebugPrint(HexStr(t[0]), HexStr(t[2]))
RGBArrayToBrush(2, {$00102030, $FF405060}, 2, 1, #ALPHACHANNEL, True)
DebugPrint(px(2, 0, 0), px(2, 1, 0))
""", ["1056816/0 4214880/128 7372944/255",
      "$102030 $80405060 $FF708090",
      "$FF102030 $708090",
      "1056816/255 4214880/0"]),

    # Mask: a top byte of 0 is invisible, any other visible.
    ("rgb array with a mask", """
RGBArrayToBrush(1, {$00FF0000, $01FF0000, $FF00FF00}, 3, 1, #MASK)
DebugPrint(px(1, 0, 0), px(1, 1, 0), px(1, 2, 0))
t = BrushToRGBArray(1)
DebugPrint(HexStr(t[0]), HexStr(t[1]), HexStr(t[2]), IsBrushEmpty(1))
RGBArrayToBrush(1, {0, 0}, 2, 1, #MASK)
DebugPrint(IsBrushEmpty(1))
""", ["16711680/0 16711680/1 65280/1", "$FF0000 $FFFF0000 $FF00FF00 0", "1"]),

    # A failing conversion leaves no brush, not even the one the number named before.
    ("failed conversions leave nothing behind", """
ExitOnError(False)
CreateBrush(3, 1, 1)
RGBArrayToBrush(3, {1, 2, 3}, 2, 2)
DebugPrint(GetLastError())
RGBArrayToBrush(4, {1, "x"}, 2, 1)
DebugPrint(GetLastError())
PenArrayToBrush(5, {0, 1, 2, 3, 4, 5}, 3, 2, {transparentpen = 8})
DebugPrint(GetLastError())
PenArrayToBrush(6, {0, 256}, 2, 1)
DebugPrint(GetLastError())
t, n = GetObjects(#BRUSH)
DebugPrint(n)
""", ["1448", "1629", "1646", "1646", "0"]),

    # Pens 0 to 5 need depth 3: pen 7 can be written, pen 8 cannot.
    ("pen arrays", """
PenArrayToBrush(1, {0, 1, 2, 3, 4, 5}, 3, 2)
p = BrushToPenArray(1)
DebugPrint(p[0], p[2], p[3], p[5], HaveItem(p, 6))
WriteBrushPixel(1, 0, 0, 7)
DebugPrint(px(1, 0, 0))
ExitOnError(False)
WriteBrushPixel(1, 0, 0, 8)
DebugPrint(GetLastError())
PenArrayToBrush(2, {0, 1}, 2, 1, {transparentpen = 1})
DebugPrint(px(2, 0, 0), px(2, 1, 0), IsBrushEmpty(2))
PenArrayToBrush(3, {1, 1}, 2, 1, {transparentpen = 1})
DebugPrint(IsBrushEmpty(3))
t = BrushToRGBArray(2)
DebugPrint(HexStr(t[0]), HexStr(t[1]))
""", ["0 2 3 5 0", "7/0", "1646", "0/0 1/1 0", "1", "$FF000000 $0"]),

    # Numbers are free again at once; automatic identifiers are pointers, not numbers.
    ("freeing and identifiers", """
ExitOnError(False)
CreateBrush(1, 1, 1)
FreeBrush(1)
CreateBrush(1, 1, 1, $00FF00)
DebugPrint(px(1, 0, 0))
CreateBrush(1, 1, 1, $0000FF)
DebugPrint(px(1, 0, 0))
b = CreateBrush(Nil, 1, 1, $123456)
DebugPrint(GetType(b) = #LIGHTUSERDATA, px(b, 0, 0))
FreeBrush(0)
DebugPrint(GetLastError())
FreeBrush(b)
DebugPrint(GetLastError())
IsBrushEmpty(b)
DebugPrint(GetLastError())
t, n = GetObjects(#BRUSH)
DebugPrint(n)
""", ["65280/-1", "255/-1", "1 1193046/-1", "1174", "0", "1041", "1"]),

    ("creation options", """
CreateBrush(1, 2, 1, $102030, {depth = 32})
DebugPrint(px(1, 1, 0), IsBrushEmpty(1))
CreateBrush(2, 2, 1, {alphachannel = True, clear = True})
DebugPrint(px(2, 0, 0), IsBrushEmpty(2))
CreateBrush(3, 2, 1, $FF, {mask = True})
DebugPrint(px(3, 0, 0), IsBrushEmpty(3))
CreateBrush(4, 2, 1, {mask = True, clear = True})
DebugPrint(px(4, 0, 0), IsBrushEmpty(4))
CreateBrush(5, 2, 1, {depth = 2, fillpen = 3, transparentpen = 3})
DebugPrint(px(5, 1, 0), IsBrushEmpty(5))
CreateBrush(6, 2, 1, {depth = 2, fillpen = 2, transparentpen = 3})
DebugPrint(px(6, 1, 0), IsBrushEmpty(6))
CreateBrush(7, 2, 1, $FF, {depth = 24})
DebugPrint(px(7, 0, 0), IsBrushEmpty(7))
If IsBrushEmpty(4) = True Then DebugPrint("true compares")
""", ["1056816/255 0", "0/0 1", "255/1 0", "0/0 1", "3/1 1", "2/0 0", "255/-1 0", "true compares"]),

    ("option checks", """
ExitOnError(False)
CreateBrush(1, 2, 2, {depth = 32, mask = True})
DebugPrint(GetLastError())
CreateBrush(1, 2, 2, {mask = True, alphachannel = True})
DebugPrint(GetLastError())
CreateBrush(1, 2, 2, {depth = 16})
DebugPrint(GetLastError())
CreateBrush(1, 2, 2, {transparentpen = 1})
DebugPrint(GetLastError())
CreateBrush(1, 2, 2, {depth = 4, mask = True})
DebugPrint(GetLastError())
CreateBrush(1, 2, 2, {depth = 2, fillpen = 4})
DebugPrint(GetLastError())
CreateBrush(1, 2, 2, {depth = 2, transparentpen = 4})
DebugPrint(GetLastError())
t, n = GetObjects(#BRUSH)
DebugPrint(n)
""", ["1055", "1055", "1055", "1055", "1055", "1646", "1646", "0"]),

    # A copy is independent of its source; its own number may not be the source's.
    ("copies", """
ExitOnError(False)
CreateBrush(1, 2, 1, $FF0000, {mask = True})
CopyBrush(1, 2)
WriteBrushPixel(2, 0, 0, $00FF00, 0)
DebugPrint(px(1, 0, 0), px(2, 0, 0), px(2, 1, 0))
c = CopyBrush(2, Nil)
FreeBrush(2)
DebugPrint(px(c, 0, 0))
CopyBrush(1, 1)
DebugPrint(GetLastError())
CopyBrush(9, 3)
DebugPrint(GetLastError())
""", ["16711680/1 65280/0 16711680/1", "65280/0", "1055", "1174"]),

    ("single pixels at the edges", """
CreateBrush(1, 2, 2, $FF, {mask = True})
DebugPrint(px(1, -1, 0), px(1, 2, 0), px(1, 0, 2))
WriteBrushPixel(1, 5, 5, $00FF00, 0)
WriteBrushPixel(1, 1, 1, $00FF00, 0)
DebugPrint(px(1, 1, 1))
WriteBrushPixel(1, 1, 1, $FF00FF00, 255)
DebugPrint(px(1, 1, 1))
WriteBrushPixel(1, 0, 0, $0000FE)
DebugPrint(px(1, 0, 0))
""", ["-1/-1 -1/-1 -1/-1", "65280/0", "65280/1", "254/1"]),

    # The callback draws into the brush it is given; its message carries the size and the
    # identity matrix; its user data comes back.
    ("callback brush", """
Function draw(msg)
  DebugPrint(msg.action, msg.width, msg.height, msg.sx, msg.rx, msg.ry, msg.sy, msg.userdata)
  For x = 0 To msg.width - 1 Do WriteBrushPixel(msg.id, x, 0, $0000FF, 255)
EndFunction
CreateBrush(1, 2, 2, $FF0000, {callback = draw, userdata = "u", mask = True})
t = BrushToRGBArray(1)
DebugPrint(HexStr(t[0]), HexStr(t[1]), HexStr(t[2]), HexStr(t[3]))
t, n = GetObjects(#BRUSH)
DebugPrint(n)
""", ["Draw 2 2 1 0 0 1 u", "$FF0000FF $FF0000FF $FFFF0000 $FFFF0000", "1"]),
]

# (set-up statements, failing statement, message)
FAILURES = [
    ("", "FreeBrush(7)", "Could not find brush 7!"),
    ("CreateBrush(7, 1, 1)\nFreeBrush(7)", "FreeBrush(7)", "Could not find brush 7!"),
    ("", "CreateBrush(1, 0, 5)", "Width/height values must be greater than 0!"),
    ("", "CreateBrush(1, 5, -1)", "Width/height values must be greater than 0!"),
    ("", "RGBArrayToBrush(1, {1, 2}, 0, 1)", "Width/height values must be greater than 0!"),
    ("", "RGBArrayToBrush(1, {1, 2, 3}, 2, 2)", "Table does not contain enough pixels for specified size!"),
    ("", "PenArrayToBrush(1, {0, 1, 2}, 2, 2)", "Table does not contain enough pixels for specified size!"),
    ("", "RGBArrayToBrush(1, 5, 1, 1)", "Table expected in argument 2!"),
    ("", "CreateBrush(1, 2, 2, 0, 6)", "Table expected in argument 5!"),
    ("", "CreateBrush(1, 2, 2, {depth = 2, fillpen = 4})", "Palette pen is out of range!"),
    ("", "CreateBrush(1, 2, 2, {callback = 5})", 'Function expected in table argument "callback"!'),
    ("CreateBrush(1, 2, 2)", "BrushToPenArray(1)", "Image data does not have a palette!"),
    ("b = CreateBrush(Nil, 1, 1)\nFreeBrush(b)", "BrushToRGBArray(b)", "Requested object not found!"),
    ("", "CreateBrush(1)", "Not enough arguments!"),
    ("CreateBrush(1, 1, 1)", "DisplayBrush(1, 0, 0)", "Unimplemented command!"),
    ("Function bad(msg)\n  Error(\"drawing failed\")\nEndFunction",
     "CreateBrush(1, 2, 2, {callback = bad})", "drawing failed"),
]


# Both results of ReadBrushPixel as "colour/level".
PRELUDE = """Function px(id, x, y)
  Local c, a = ReadBrushPixel(id, x, y)
  Return(c .. "/" .. a)
EndFunction
"""


def run(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    p = subprocess.run([GLIMMERIX, name, "-quiet", "-printerror"], cwd=folder, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def main():
    failures = []
    with tempfile.TemporaryDirectory() as d:
        for i, (title, script, want) in enumerate(BEHAVIOUR):
            rc, out, err = run(d, "b%d.gxs" % i, PRELUDE + script.lstrip("\n"))
            got = out.splitlines()
            if rc != 0 or got != want:
                failures.append("%s: status %d\n  want %r\n  got  %r\n%s" % (title, rc, want, got, err[-2000:]))
        for i, (setup, statement, message) in enumerate(FAILURES):
            lines = (setup + "\n" if setup else "") + statement + "\nDebugPrint(\"not reached\")\n"
            line = lines.count("\n") - 1
            name = "f%d.gxs" % i
            rc, out, err = run(d, name, lines)
            want = "%s:%d: %s" % (name, line, message)
            got = out.replace(d + os.sep, "").strip().splitlines()
            # A callback's error names the callback's line, not the command's.
            ok = rc == 1 and got and got[-1].endswith(message) and (got[-1] == want or "Error(" in setup)
            if not ok:
                failures.append("%s: status %d\n  want %r\n  got  %r\n%s" % (statement, rc, want, got, err[-2000:]))
    for f in failures:
        print("FAIL", f)
    sys.exit(1 if failures else 0)


main()
