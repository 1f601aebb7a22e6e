#!/usr/bin/env python3
"""Tables and functions in files (WriteTable, ReadTable, WriteFunction, ReadFunction)
through the real glimmerix program.

usage: run_files.py <glimmerix>

The first script writes every table of TABLES in every form and reads it back (a deep
comparison prints 1), and writes the files whose exact bytes are checked here. The
second script reads files made here: damaged, truncated or foreign ones, each of which
must fail with its code (GetLastError with ExitOnError off).
"""
import base64
import os
import struct
import subprocess
import sys
import tempfile

GLIMMERIX = sys.argv[1]

PRELUDE = r"""ExitOnError(False)
; 1 when a and b hold equal values (functions: equal results for 20).
Function same(a, b)
  If GetType(a) <> GetType(b) Then Return(0)
  If GetType(a) = #FUNCTION Then Return(a(20) = b(20))
  If GetType(a) <> #TABLE Then Return(a = b)
  If TableItems(a) <> TableItems(b) Then Return(0)
  For k, v In Pairs(a)
    If IsNil(RawGet(b, k)) = 1 Then Return(0)
    If same(v, RawGet(b, k)) = 0 Then Return(0)
  Next
  Return(1)
EndFunction
Function write_read(name, t, opts, ropts)
  OpenFile(1, name, #MODE_WRITE)
  WriteTable(1, t, opts)
  Local werr = GetLastError()
  CloseFile(1)
  OpenFile(1, name, #MODE_READ)
  Local u = ReadTable(1, ropts)
  Local rerr = GetLastError()
  CloseFile(1)
  If werr <> 0 Then Return(werr)
  If rerr <> 0 Then Return(rerr)
  Return(same(t, u))
EndFunction
"""

# Script expressions of the tables that go round every form.
TABLES = [
    "{}",
    '{1, 2, 3, "four"}',
    '{a = 1, b = "x", c = {1, 2, {deep = {deeper = "yes"}}}}',
    '{[-1] = "minus", [0.5] = "half", [100000] = "far", name = "n"}',
    '{bin = "a" .. ByteChr(0) .. "b" .. ByteChr(255), text = "tab\\tline\\nquote" .. Chr(34)}',
    '{f = Function(x) Return(x * 2) EndFunction, g = {h = Function(x) Return(x + 1) EndFunction}}',
]
# (options of WriteTable, options of ReadTable) as script expressions
FORMS = [
    ("Nil", "Nil"),
    ("{textmode = 1}", "Nil"),
    ("{textmode = 1, nolinebreak = 1}", "Nil"),
    ('{adapter = "default"}', '{adapter = "default"}'),
    ('{adapter = "inbuilt"}', '{adapter = "inbuilt"}'),
]

FIRST = PRELUDE + r"""
Local big = {}
For i = 0 To 99 Do big[i] = "item " .. i
Local tables = {%(tables)s}
For i = 0 To ListItems(tables) - 1
  Local line = "table " .. i
  %(forms)s
  DebugPrint(line)
Next
; exact bytes
OpenFile(1, "list.bin", #MODE_WRITE)
WriteTable(1, {1, 2})
CloseFile(1)
UseCarriageReturn(False)
OpenFile(1, "big.txt", #MODE_WRITE)
WriteTable(1, big, 1)
CloseFile(1)
UseCarriageReturn(True)
OpenFile(1, "bigcr.txt", #MODE_WRITE)
WriteTable(1, big, 1, 0)
CloseFile(1)
UseCarriageReturn(False)
OpenFile(1, "json.txt", #MODE_WRITE)
WriteTable(1, {1, 2}, {adapter = "default"})
CloseFile(1)
Local double = Function(x) Return(x * 2) EndFunction
OpenFile(1, "f.bin", #MODE_WRITE)
WriteFunction(1, double)
CloseFile(1)
OpenFile(1, "f.txt", #MODE_WRITE)
WriteFunction(1, double, 1)
CloseFile(1)
For name In PatternFindStr("f.bin f.txt", "%%S+")
  OpenFile(1, name, #MODE_READ)
  Local g = ReadFunction(1)
  DebugPrint(name, GetLastError(), g(21))
  CloseFile(1)
Next
; two tables one after the other in one file read back in order
OpenFile(1, "two.bin", #MODE_WRITE)
WriteTable(1, {a = 1})
WriteTable(1, {b = 2}, 1)
WriteFunction(1, double)
CloseFile(1)
OpenFile(1, "two.bin", #MODE_READ)
Local t1 = ReadTable(1)
Local t2 = ReadTable(1)
Local f3 = ReadFunction(1)
DebugPrint("two", GetLastError(), t1.a, t2.b, f3(4), Eof(1))
CloseFile(1)
; refusals while writing
OpenFile(1, "ro.bin", #MODE_WRITE)
CloseFile(1)
OpenFile(1, "ro.bin", #MODE_READ)
WriteTable(1, {1})
DebugPrint("read-only table", GetLastError())
WriteFunction(1, double)
DebugPrint("read-only function", GetLastError())
CloseFile(1)
OpenFile(1, "w.bin", #MODE_WRITE)
ReadTable(1)
DebugPrint("write-only table", GetLastError())
ReadFunction(1)
DebugPrint("write-only function", GetLastError())
WriteTable(1, {1}, {textmode = 1, adapter = "default"})
DebugPrint("textmode needs inbuilt", GetLastError())
WriteTable(1, {1}, {adapter = "nosuch"})
DebugPrint("unknown adapter", GetLastError())
WriteFunction(1, DebugPrint)
DebugPrint("native function", GetLastError())
WriteFunction(1, 5)
DebugPrint("no function", GetLastError())
Local loop = {}
loop.me = loop
WriteTable(1, loop)
DebugPrint("self", GetLastError())
CloseFile(1)
; the default adapter list: SerializeTable follows it (empty: "default"), WriteTable too
; (empty: the binary form)
DebugPrint("default list", LeftStr(SerializeTable({1}), 1))
SetDefaultAdapter(#ADAPTER_SERIALIZE, "inbuilt")
; "R1hUMA" is the base64 text of "GXT0"
DebugPrint("default list", LeftStr(Base64Str(SerializeTable({1}), 0), 6))
SetDefaultAdapter(#ADAPTER_SERIALIZE, "default")
OpenFile(1, "listjson.txt", #MODE_WRITE)
WriteTable(1, {1, 2})
CloseFile(1)
SetDefaultAdapter(#ADAPTER_SERIALIZE, "")
OpenFile(1, "longkey.bin", #MODE_WRITE)
Local long = {}
long[RepeatStr("k", 300)] = 1
WriteTable(1, long)
DebugPrint("long key write", GetLastError())
CloseFile(1)
"""

SECOND = PRELUDE + r"""
For name In PatternFindStr("%(files)s", "%%S+")
  OpenFile(1, name, #MODE_READ)
  If StartsWith(name, "t_") = 1
    ReadTable(1)
  Else
    ReadFunction(1)
  EndIf
  DebugPrint(name, GetLastError())
  CloseFile(1)
Next
"""


def b64_lines(data, nl):
    text = base64.b64encode(data).decode()
    return nl.join(text[i:i + 72] for i in range(0, len(text), 72))


def run(d, script):
    with open(os.path.join(d, "s.gxs"), "w", encoding="utf-8") as f:
        f.write(script)
    p = subprocess.run([GLIMMERIX, "s.gxs", "-quiet", "-printerror"], cwd=d, capture_output=True, timeout=300)
    return p.returncode, p.stdout.decode("utf-8", "replace").splitlines(), p.stderr.decode("utf-8", "replace")


def main():
    failures = []
    with tempfile.TemporaryDirectory() as d:
        forms = "\n  ".join('line = line .. " " .. write_read("t.bin", tables[i], %s, %s)' % f for f in FORMS)
        status, out, err = run(d, FIRST % {"tables": ", ".join(TABLES), "forms": forms})
        ok = " ".join("1" for _ in FORMS)
        want = ["table %d %s" % (i, ok) for i in range(len(TABLES))]
        want[3] = "table 3 1 1 1 1639 1"  # JSON object keys are integral numbers or strings
        want += ["f.bin 0 42", "f.txt 0 42", "two 0 1 2 8 1",
                 "read-only table 1141", "read-only function 1141",
                 "write-only table 1142", "write-only function 1142",
                 "textmode needs inbuilt 1055", "unknown adapter 1531", "native function 1324",
                 "no function 1185", "self 1135", "default list [", "default list R1hUMA", "long key write 0"]
        if status != 0 or out != want:
            failures.append("first script: status %d\n--- got ---\n%s\n--- want ---\n%s\n%s" % (
                status, "\n".join(out), "\n".join(want), err))

        def read(name):
            with open(os.path.join(d, name), "rb") as f:
                return f.read()

        def num(x):
            return b"\x02" + struct.pack(">d", x)

        list_body = num(0) + num(1) + num(1) + num(2) + b"\x00"
        # the entries come in the VM's traversal order
        if read("list.bin") not in (b"GXT0" + list_body, b"GXT0" + num(1) + num(2) + num(0) + num(1) + b"\x00"):
            failures.append("list.bin: %r" % read("list.bin"))
        for name in ("json.txt", "listjson.txt"):
            if read(name) != b"[\r\n\t1,\r\n\t2\r\n]\r\n":
                failures.append("%s: %r" % (name, read(name)))
        for name, nl in (("big.txt", "\n"), ("bigcr.txt", "\r\n")):
            data = read(name)
            text = data[12:].decode()
            lines = text.split(nl)
            if (data[:4] != b"GXT1" or int(data[4:12], 16) != len(text) or len(lines) < 3
                    or any(len(l) != 72 for l in lines[:-1]) or not 0 < len(lines[-1]) <= 72
                    or base64.b64decode("".join(lines))[:4] != b"GXT0"):
                failures.append("%s is not GXT1, a count and 72-character lines: %r" % (name, data[:100]))
        fbin = read("f.bin")
        code = fbin[8:]
        if fbin[:4] != b"GXF0" or struct.unpack(">I", fbin[4:8])[0] != len(code) or code[:4] != b"\x1bGXB":
            failures.append("f.bin: %r" % fbin[:16])
        ftxt = read("f.txt")
        if ftxt[:4] != b"GXF1" or ftxt[12:] != b64_lines(code, "\n").encode() or int(ftxt[4:12], 16) != len(ftxt) - 12:
            failures.append("f.txt: %r" % ftxt[:40])

        # files for the second script: name -> (bytes, expected code)
        bad_code = code[:-4] + b"\xff\xff\xff\xff"  # the last instruction made invalid
        text_gxt0 = b64_lines(b"GXT0" + list_body, "\n").encode()
        not_gxt0 = b64_lines(b"XXXX" + list_body, "\n").encode()
        cases = {
            "t_garbage": (b"hello world", 1328),
            "t_short": (b"GX", 1328),
            "t_truncated": (b"GXT0" + list_body[:-4], 1009),
            "t_badtag": (b"GXT0\x07", 1577),
            "t_badvalue": (b"GXT0\x02" + struct.pack(">d", 1) + b"\x09", 1577),
            "t_text": (b"GXT1%08x" % len(text_gxt0) + text_gxt0, 0),
            "t_textnot0": (b"GXT1%08x" % len(not_gxt0) + not_gxt0, 1328),
            "t_textbad": (b"GXT1%08x" % 8 + b"AAAA*AAA", 1323),
            "t_textshort": (b"GXT1%08x" % 400 + text_gxt0[:20], 1009),
            "t_hugelength": (b"GXT0\x03\xff\xff\xff\xf0", 1055),
            "t_hugevalue": (b"GXT0\x03\x00\x00\x00\x01k\x03\xff\xff\xff\xf0ab", 1009),
            "t_longkey": (read("longkey.bin"), 1055),
            "t_badfunc": (b"GXT0\x03\x00\x00\x00\x01f\x05" + struct.pack(">I", len(bad_code)) + bad_code + b"\x00",
                          1203),
            "f_garbage": (b"GXFX", 1322),
            "f_empty": (b"", 1322),
            "f_truncated": (fbin[:-10], 1009),
            "f_hugelength": (b"GXF0\xff\xff\xff\xff", 1009),
            "f_badcode": (b"GXF0" + struct.pack(">I", len(bad_code)) + bad_code, 1203),
            "f_notchunk": (b"GXF0\x00\x00\x00\x05hello", 1204),
            "f_badtext": (b"GXF1%08x" % 4 + b"A*AA", 1323),
        }
        for name, (data, _) in cases.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        status, out, err = run(d, SECOND % {"files": " ".join(cases)})
        want = ["%s %d" % (name, c) for name, (_, c) in cases.items()]
        if status != 0 or out != want:
            failures.append("second script: status %d\n--- got ---\n%s\n--- want ---\n%s\n%s" % (
                status, "\n".join(out), "\n".join(want), err))
    if failures:
        print("\n".join(failures))
        sys.exit(1)


main()
