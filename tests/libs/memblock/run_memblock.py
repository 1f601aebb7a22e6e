#!/usr/bin/env python3
"""Memory blocks and files through the real glimmerix program.

usage: run_memblock.py <glimmerix>

Round trips: a block filled with a known byte pattern is written to a file with WriteMem
(from an offset) and read back into a cleared block with ReadMem (to an offset); the
file must hold exactly the bytes written and the second block exactly the bytes read,
with every byte around them untouched. Errors: each statement must fail with its code
(read with GetLastError while ExitOnError is off) and leave the file as it was.
"""
import os
import subprocess
import sys
import tempfile

GLIMMERIX = sys.argv[1]


def pattern(n):
    return bytes((i * 37 + 11) % 256 for i in range(n))


# (block size, count, offset written from, offset read to)
ROUND_TRIPS = [
    (16, 16, 0, 0),
    (16, 5, 11, 3),
    (300, 256, 40, 44),  # every byte value, across the 255/0 wrap
    (70000, 65537, 1, 2),  # larger than one buffer of the file layer
    (8, 1, 7, 0),
]

PRELUDE = """ExitOnError(False)
Function fill(id, n)
  For i = 0 To n - 1 Do Poke(id, i, Mod(i * 37 + 11, 256), #BYTE)
EndFunction
; 1 when block id holds, from offset at, the pattern bytes from offset from, count long,
; and zeros everywhere else.
Function check(id, size, at, from, count)
  For i = 0 To size - 1
    Local want = 0
    If i >= at And i < at + count Then want = Mod((i - at + from) * 37 + 11, 256)
    If Peek(id, i, #BYTE) <> want Then Return(0)
  Next
  Return(1)
EndFunction
"""

# (setup statements, failing statement, expected code); the file "e.bin" holds "abc".
ERRORS = [
    ('OpenFile(1, "e.bin", #MODE_READ)', "WriteMem(1, 1, 4)", 1141),
    ('OpenFile(1, "e.bin", #MODE_READ)', "ReadMem(1, 1, 4)", 1009),  # the file is shorter
    ('OpenFile(1, "e.bin", #MODE_READ)', "ReadMem(1, 1, 9)", 1146),  # past the block's end
    ('OpenFile(1, "e.bin", #MODE_READ)', "ReadMem(1, 1, 2, 7)", 1146),
    ('OpenFile(1, "e.bin", #MODE_READWRITE)', "WriteMem(1, 1, 1, 8)", 1146),
    ('OpenFile(1, "e.bin", #MODE_READ)', "ReadMem(1, 1, 1, -1)", 1055),
    ('OpenFile(1, "e.bin", #MODE_READ)', "ReadMem(1, 99, 1)", 1180),
    ("", "ReadMem(42, 1, 1)", 1179),
    ('OpenFile(1, "e.bin", #MODE_READ)', "AllocMemFromVirtualFile(3, \"e.bin\")", 1055),
    ('OpenFile(1, "e.bin", #MODE_WRITE)', "ReadMem(1, 1, 4)", 1142),  # last: it empties the file
]


def main():
    failures = []
    with tempfile.TemporaryDirectory() as d:
        lines = [PRELUDE]
        for i, (size, count, woff, roff) in enumerate(ROUND_TRIPS):
            lines += [
                "AllocMem(1, %d)" % size, "fill(1, %d)" % size,
                'OpenFile(1, "r%d.bin", #MODE_WRITE)' % i,
                "WriteMem(1, 1, %d, %d)" % (count, woff), "CloseFile(1)",
                "AllocMem(2, %d)" % size, "FillMem(2, 0, %d)" % size,
                'OpenFile(1, "r%d.bin", #MODE_READ)' % i,
                "ReadMem(1, 2, %d, %d)" % (count, roff),
                'DebugPrint("trip %d", GetLastError(), check(2, %d, %d, %d, %d))' % (i, size, roff, woff, count),
                "CloseFile(1)",
            ]
        # A count of 0 (or less) moves nothing and touches neither file nor block.
        lines += ['OpenFile(1, "zero.bin", #MODE_WRITE)', "WriteMem(1, 1, 0)", "WriteMem(1, 1, -5)",
                  'DebugPrint("zero", GetLastError())', "CloseFile(1)"]
        # Two writes in a row continue at the file's position; two reads likewise.
        lines += ["AllocMem(1, 4)", "fill(1, 4)", 'OpenFile(1, "seq.bin", #MODE_WRITE)',
                  "WriteMem(1, 1, 2, 2)", "WriteMem(1, 1, 2)", "CloseFile(1)",
                  "AllocMem(2, 4)", 'OpenFile(1, "seq.bin", #MODE_READ)', "ReadMem(1, 2, 1, 3)",
                  "ReadMem(1, 2, 3)", "CloseFile(1)",
                  'DebugPrint("seq", Peek(2, 0, #BYTE), Peek(2, 1, #BYTE), Peek(2, 2, #BYTE), Peek(2, 3, #BYTE))']
        # A block over a string-backed virtual file: its bytes and size, and writes that
        # never reach the script string behind the file.
        lines += ['Local vname = DefineVirtualFileFromString("hello world", "v.txt")',
                  "AllocMemFromVirtualFile(4, vname)", 'Poke(4, 0, "J", #STRING)', "Poke(4, 11, 1, #BYTE)",
                  'DebugPrint("virtual", GetLastError(), ByteLen(GetMemString(4)), MidStr(GetMemString(4), 2, 3), '
                  '"hello world")']
        for j, (setup, stmt, code) in enumerate(ERRORS):
            lines += ["AllocMem(1, 8)", "FillMem(1, 0, 8)"]
            if setup:
                lines.append(setup)
            lines += [stmt, 'DebugPrint("error %d", GetLastError())' % j]
            if setup:
                lines.append("CloseFile(1)")
        with open(os.path.join(d, "m.gxs"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

        want = ["trip %d 0 1" % i for i in range(len(ROUND_TRIPS))] + ["zero 0"]
        p4 = pattern(4)
        # seq.bin holds bytes 2, 3, 0, 1 of the pattern; read to offset 3, then 0 to 2
        seq = p4[2:4] + p4[0:2]
        want.append("seq %d %d %d %d" % (seq[1], seq[2], seq[3], seq[0]))
        want.append("virtual 1146 11 llo hello world")
        want += ["error %d %d" % (j, code) for j, (_, _, code) in enumerate(ERRORS)]

        for name in ("e.bin",):
            with open(os.path.join(d, name), "wb") as f:
                f.write(b"abc")
        p = subprocess.run([GLIMMERIX, "m.gxs", "-quiet", "-printerror"], cwd=d, capture_output=True, timeout=300)
        got = p.stdout.decode("utf-8", "replace").splitlines()
        if p.returncode != 0 or got != want:
            failures.append("status %d\n--- got ---\n%s\n--- want ---\n%s\n--- stderr ---\n%s" % (
                p.returncode, "\n".join(got), "\n".join(want), p.stderr.decode("utf-8", "replace")))
        for i, (size, count, woff, _) in enumerate(ROUND_TRIPS):
            with open(os.path.join(d, "r%d.bin" % i), "rb") as f:
                data = f.read()
            if data != pattern(size)[woff:woff + count]:
                failures.append("r%d.bin: %d bytes, not the %d bytes written" % (i, len(data), count))
        for name, content in (("zero.bin", b""), ("seq.bin", seq)):
            with open(os.path.join(d, name), "rb") as f:
                if f.read() != content:
                    failures.append("%s does not hold %r" % (name, content))
        with open(os.path.join(d, "e.bin"), "rb") as f:
            e = f.read()
        # Only the last case, opening e.bin for writing, changed it.
        if e != b"":
            failures.append("e.bin holds %r after the failed writes" % e)
    if failures:
        print("\n".join(failures))
        sys.exit(1)


main()
