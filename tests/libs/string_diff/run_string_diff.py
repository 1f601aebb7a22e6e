#!/usr/bin/env python3
"""Differential check of the pattern commands against a reference interpreter.

usage: run_string_diff.py <glimmerix> <lua5.1>

Every row (subject, pattern, replacement) is run three ways through the real glimmerix
program: PatternFindStrDirect (first match with its captures), a PatternFindStr loop
(every match) and PatternReplaceStr (new string and count). The same row runs through
string.find, string.gmatch and string.gsub of the reference interpreter, whose pattern
language is the same family. Our positions count from 0, so the start and end positions
of a find are shifted by one before they are compared; position captures count from 1
in both.

A row whose results differ by our own rules carries the reason and, for each differing
operation, the line our program must print; the driver checks that line and that the
reference really prints something else, so a note cannot go stale silently.
"""
import os
import subprocess
import sys
import tempfile

GLIMMERIX, LUA = sys.argv[1:3]

# (subject, pattern, replacement, {operation: our expected line}, reason)
ROWS = [
    # literal text, positions and plain captures
    ("hello world", "o w", "0", None, None),
    ("hello world", "(o)(r)", "%2%1", None, None),
    ("hello world", "xyz", "-", None, None),
    ("mississippi", "ss", "SS", None, None),
    ("The rain in Spain", "ai", "AI", None, None),
    ("aXbXc", "X", "", None, None),
    ("a.b.c", "%.", "/", None, None),
    ("a.b.c", ".", "/", None, None),
    ("100%", "%%", " percent", None, None),
    ("a+b", "a+b", "X", None, None),
    ("a+b", "a%+b", "X", None, None),
    ("[tag]", "%[(.-)%]", "{%1}", None, None),
    # position captures and empty matches
    ("abc", "()b", "%1", None, None),
    ("hello", "()ll()", "%1-%2", None, None),
    ("abc", "()", "[%1]", None, None),
    ("abc", "x*", "-", None, None),
    ("abc", "", "-", None, None),
    ("", "x*", "-", None, None),
    ("", "^$", "E", None, None),
    ("a,b,,c", "([^,]*)", "<%1>", None, None),
    # quantifiers
    ("hello", "l+", "L", None, None),
    ("hello", "l*", "-", None, None),
    ("hello", "l-", "-", None, None),
    ("hello", "l?", "-", None, None),
    ("aaa", "a-b", "X", None, None),
    ("aaab", "a-b", "X", None, None),
    ("aaab", "a*b", "X", None, None),
    ("<a><b>", "<(.-)>", "%1", None, None),
    ("<a><b>", "<(.*)>", "%1", None, None),
    ("colour color", "colou?r", "C", None, None),
    # anchors
    ("aaa", "^a", "b", None, None),
    ("a^b", "^b", "X", None, None),
    ("abc", "$", "!", None, None),
    ("abc", "c$", "!", None, None),
    ("a$c", "$c", "!", None, None),
    ("  trim me  ", "^%s*(.-)%s*$", "%1", None, None),
    ("foo.bar", "^(.-)%.(.*)$", "%2.%1", None, None),
    ("  x", "^%s+", "", None, None),
    # classes
    ("THE quick", "%u+", "u", None, None),
    ("THE quick", "%l+", "l", None, None),
    ("a1 b2 c3", "%a%d", "_", None, None),
    ("tab\there\nnext", "%s", "_", None, None),
    ("hex: 0x1F 0xab", "0x(%x+)", "<%1>", None, None),
    ("punct!?,.", "%p+", "P", None, None),
    ("ctrl\x01x\x7f", "%c", "C", None, None),
    ("a1b22c333", "%D+", "#", None, None),
    ("one two  three", "%S+", "<%0>", None, None),
    ("word_1 x-2", "%w+", "W", None, None),
    ("nul\x00x", "%z", "Z", None, None),
    # sets
    ("abcdef", "[a-c]+", "X", None, None),
    ("ABCabc", "[A-Z]+", "X", None, None),
    ("1ab-c2", "[%a-]+", "#", None, None),
    ("xa-a-b", "[a-]+", "#", None, None),
    ("x]y", "[]]", "!", None, None),
    ("12ab3", "[^%d]+", ".", None, None),
    ("a^b", "[%^b]+", "X", None, None),
    # captures, back-references, balance and frontiers
    ("2024-01-15", "(%d+)-(%d+)-(%d+)", "%3.%2.%1", None, None),
    ("key=value", "(%w+)=(%w+)", "%2=%1", None, None),
    ("x = 10, y = 20", "(%w+)%s*=%s*(%d+)", "%1=%2", None, None),
    ("hello world from lua", "(%w+) (%w+)", "%2 %1", None, None),
    ("camelCaseString", "(%u)", " %1", None, None),
    ("abba", "(b)%1", "BB", None, None),
    ("'quoted' and 'more'", "(['\"])(.-)%1", "<%2>", None, None),
    ("f(a(b)c) d", "%b()", "[]", None, None),
    ("balanced [a[b]c] [d]", "%b[]", "B", None, None),
    ("say ''hi''", "%b''", "Q", None, None),
    ("THE (quick) fox", "%f[%a]%a+", "W", None, None),
    ("word1 word2", "%f[%w]%w+%f[%W]", "W", None, None),
    ("THE (quick) fox", "%f[%l]", "|", None, None),
    ("mississippi", "(i)(s*)", "%2%1", None, None),
    # where our rules differ
    ("\u00e4bc", "c", "x",
     {"find": "F 3 3 "},
     "positions count characters in UTF-8 mode, the reference counts bytes"),
    ("\u00e4\u00f6\u00fc", ".", "x",
     {"gmatch": "G <\u00e4><\u00f6><\u00fc>", "gsub": "R <xxx> 3"},
     "'.' matches one whole UTF-8 character, the reference one byte"),
    ("big", "%g", "x",
     {"find": "F 1 1 ", "gmatch": "G <b><i><g>", "gsub": "R <xxx> 3"},
     "'%g' is the class of printable characters; the older reference reads it as a literal 'g'"),
]


def gx_string(text):
    """A script expression for text: quotes, backslashes and control bytes via ByteChr()."""
    parts, plain = [], ""
    for ch in text:
        code = ord(ch)
        if ch in '"\\' or code < 32 or code == 127:
            if plain:
                parts.append('"' + plain + '"')
                plain = ""
            parts.append("ByteChr(%d)" % code)
        else:
            plain += ch
    if plain or not parts:
        parts.append('"' + plain + '"')
    return " .. ".join(parts)


def lua_string(text):
    out = '"'
    for b in text.encode("utf-8"):
        c = chr(b)
        if c in '"\\' or b < 32 or b >= 127:
            out += "\\%d" % b
        else:
            out += c
    return out + '"'


# Each result ends with this marker and a line end, so results holding line ends
# still split correctly.
END = "~|~"

GX_PRELUDE = """
END = "~|~"
Function p_show(v)
  If GetType(v) = #STRING Then Return("<" .. v .. ">")
  Return("" .. v)
EndFunction
Function p_find(s, p)
  Local r = {PatternFindStrDirect(s, p)}
  If ListItems(r) = 1 Then Return("F nil")
  Local out = "F " .. (r[0] + 1) .. " " .. (r[1] + 1) .. " "
  For i = 2 To ListItems(r) - 1 Do out = out .. p_show(r[i])
  Return(out)
EndFunction
Function p_gmatch(s, p)
  Local out = "G "
  Local n = 0
  For a, b, c In PatternFindStr(s, p)
    out = out .. p_show(a)
    If IsNil(b) = 0 Then out = out .. p_show(b)
    If IsNil(c) = 0 Then out = out .. p_show(c)
    n = n + 1
    If n > 200 Then Break
  Next
  Return(out)
EndFunction
Function p_gsub(s, p, r)
  Local t, n = PatternReplaceStr(s, p, r)
  Return("R " .. p_show(t) .. " " .. n)
EndFunction
"""

LUA_PRELUDE = """
END = "~|~"
local function show(v)
  if type(v) == "string" then return "<" .. v .. ">" end
  return tostring(v)
end
function p_find(s, p)
  local r = {string.find(s, p)}
  if #r == 0 then return "F nil" end
  local out = "F " .. r[1] .. " " .. r[2] .. " "
  for i = 3, #r do out = out .. show(r[i]) end
  return out
end
function p_gmatch(s, p)
  local out, n = "G ", 0
  for a, b, c in string.gmatch(s, p) do
    out = out .. show(a)
    if b ~= nil then out = out .. show(b) end
    if c ~= nil then out = out .. show(c) end
    n = n + 1
    if n > 200 then break end
  end
  return out
end
function p_gsub(s, p, r)
  local t, n = string.gsub(s, p, r)
  return "R " .. show(t) .. " " .. n
end
"""

OPS = ("find", "gmatch", "gsub")


def gx_script():
    lines = [GX_PRELUDE]
    for s, p, r, _, _ in ROWS:
        S, P, R = gx_string(s), gx_string(p), gx_string(r)
        lines.append("DebugPrint(p_find(%s, %s) .. END)" % (S, P))
        lines.append("DebugPrint(p_gmatch(%s, %s) .. END)" % (S, P))
        lines.append("DebugPrint(p_gsub(%s, %s, %s) .. END)" % (S, P, R))
    return "\n".join(lines) + "\n"


def lua_script():
    lines = [LUA_PRELUDE]
    for s, p, r, _, _ in ROWS:
        S, P, R = lua_string(s), lua_string(p), lua_string(r)
        lines.append('io.write(p_find(%s, %s), END, "\\n")' % (S, P))
        lines.append('io.write(p_gmatch(%s, %s), END, "\\n")' % (S, P))
        lines.append('io.write(p_gsub(%s, %s, %s), END, "\\n")' % (S, P, R))
    return "\n".join(lines) + "\n"


def run(cmd, folder):
    p = subprocess.run(cmd, cwd=folder, capture_output=True, timeout=120)
    if p.returncode != 0:
        print("command failed: %s (status %d)\n%s\n%s" % (" ".join(cmd), p.returncode,
              p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")))
        sys.exit(1)
    return p.stdout.decode("utf-8", "replace").split(END + "\n")


def main():
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "diff.gxs"), "w", encoding="utf-8") as f:
            f.write(gx_script())
        with open(os.path.join(d, "diff.lua"), "w", encoding="utf-8") as f:
            f.write(lua_script())
        ours = run([GLIMMERIX, "diff.gxs", "-quiet", "-printerror"], d)
        theirs = run([LUA, "diff.lua"], d)
    failures = []
    for i, (s, p, r, differs, reason) in enumerate(ROWS):
        for j, op in enumerate(OPS):
            k = i * 3 + j
            got = ours[k] if k < len(ours) else "<missing>"
            ref = theirs[k] if k < len(theirs) else "<missing>"
            what = "row %d %s(%r, %r, %r)" % (i, op, s, p, r)
            if differs and op in differs:
                if got != differs[op]:
                    failures.append("%s: ours %r, expected %r (%s)" % (what, got, differs[op], reason))
                elif ref == got:
                    failures.append("%s: the reference now agrees (%r); the note is stale" % (what, got))
            elif got != ref:
                failures.append("%s: ours %r, reference %r" % (what, got, ref))
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("all rows agree")


main()
