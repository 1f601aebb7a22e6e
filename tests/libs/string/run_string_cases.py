#!/usr/bin/env python3
"""End-to-end cases for the "string" library, run through the real glimmerix program.

usage: run_string_cases.py <glimmerix> <group> [<part>/<parts>]

group "values": every case of a table becomes one line of a script that prints its
results; the printed line must equal the expected text.
group "iso": the same for cases run in ISO-8859-1 mode.
group "errors": every case runs as its own script and must stop with the message of the
expected error code (the text GetErrorName gives for it) at the failing line; with
<part>/<parts> (as 2/4) only every <parts>-th case from the <part>-th on, so that the
parts run side by side.
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import zlib

GLIMMERIX, GROUP = sys.argv[1:3]
PART, PARTS = (int(n) for n in (sys.argv[3] if len(sys.argv) > 3 else "1/1").split("/"))


def run_source(folder, source, latin1=False):
    path = os.path.join(folder, "s.gxs")
    codec = "latin-1" if latin1 else "utf-8"
    with open(path, "wb") as f:
        f.write(source.encode(codec))
    extra = ["-encoding", "iso8859_1"] if latin1 else []
    p = subprocess.run([GLIMMERIX, "s.gxs", "-quiet", "-printerror"] + extra, cwd=folder, capture_output=True,
                       timeout=60)
    return p.returncode, p.stdout.decode(codec, "replace") + p.stderr.decode(codec, "replace")


BS = 'Chr(92)'  # a backslash, built at run time
Q = 'Chr(34)'   # a double quote

# (setup statements, expression list to print, expected printed text)
VALUES = [
    # searching, case rules and positions
    ("", 'FindStr("Hello", "l"), FindStr("Hello", "L"), FindStr("Hello", "L", 0)', "2 -1 2"),
    ("IgnoreCase(1)", 'FindStr("Hello", "L"), CountStr("AaAa", "a"), StartsWith("Hello", "he")', "2 4 1"),
    ("IgnoreCase(0)", 'FindStr("Hello", "L"), FindStr("Hello", "L", 1)', "-1 -1"),
    ("", 'FindStr("äbc", "c"), FindStr("äbc", "c", 1, 0, 0), FindStr("abcabc", "c", 1, 3)', "2 3 5"),
    ("", 'FindStr("xÄBC", "äb", 0), FindStr("xÄBC", "äb"), FindStr("abc", "c", 1, 3)', "1 -1 -1"),
    ("", 'ReverseFindStr("abcabc", "abc"), ReverseFindStr("abcabc", "abc", 1, 2), ReverseFindStr("xäyä", "ä")',
     "3 0 3"),
    ("", 'ReverseFindStr("ABC", "b", 0), ReverseFindStr("abc", "abcd"), ReverseFindStr("abc", "")', "1 -1 -1"),
    ("", 'CountStr("aaaa", "aa"), CountStr("abab", "b", 1, 2), CountStr("", "a")', "2 1 0"),
    ("", '"[" .. ReplaceStr("aXbXc", "X", "") .. "]", ReplaceStr("aXbXc", "", "Y"), ReplaceStr("xaxa", "x", "yy", 1, 1)',
     "[abc] aXbXc xayya"),
    ("", 'ReplaceStr("Ä-ä", "ä", "ae", 0), ReplaceStr("Ä-ä", "ä", "ae")', "ae-ae Ä-ae"),
    ("", 'StartsWith("Hello", "He"), StartsWith("Hello", "he"), StartsWith("Hello", ""), StartsWith("He", "Hello")',
     "1 0 0 0"),
    ("", 'EndsWith("Hello", "LO", 0), EndsWith("Hä", "Ä", 0), EndsWith("Hä", "Ä"), EndsWith("lo", "hello")',
     "1 1 0 0"),
    ("", 'CompareStr("abc", "abd"), CompareStr("abc", "abc"), CompareStr("b", "a")', "-1 0 1"),
    # extraction
    ("", 'UnleftStr("Hello", 2), UnrightStr("Hello", 2), UnmidStr("Hello", 1, 10), UnmidStr("Hello", 1, 2)',
     "Hel llo H Hlo"),
    ("", '"[" .. UnleftStr("Hi", 5) .. "]", "[" .. UnrightStr("Hi", 5) .. "]", UnmidStr("Hi", 5, 1)', "[] [] Hi"),
    ("", 'InsertStr("Hello", "XY", 1), InsertStr("Hello", "XY", 1, 1), InsertStr("Hello", "XY", 99), '
         'InsertStr("Hello", "XYZ", 4, 1), InsertStr("", "ab", 3)', "HXYello HXYlo HelloXY HellXYZ ab"),
    ("", 'LeftStr("äöü", 2), RightStr("äöü", 1), "[" .. LeftStr("abc", -1) .. "]", RightStr("abc", 9)',
     "äö ü [] abc"),
    ("", 'MidStr("Hello", 1, 3), MidStr("Hello", 2), "[" .. MidStr("Hello", 9) .. MidStr("Hello", -2, 3) .. "]", '
         'MidStr("aäöb", 1, 2), MidStr("Hello", 3, 99)', "ell llo [] äö lo"),
    ("", 'RepeatStr("ab", 3), "[" .. RepeatStr("ab", 0) .. "]", ReverseStr("aäb"), ByteLen(ReverseStr("aäb", 0))',
     "ababab [] bäa 4"),
    # an empty string repeated any number of times is empty at once
    ("", '"[" .. RepeatStr("", 2000000000) .. RepeatStr("", 0) .. "]", ByteLen(RepeatStr("ab", 100000))',
     "[] 200000"),
    ("", 'UpperStr("straße äö"), LowerStr("ÄÖ ABC"), ByteAsc(LowerStr(Chr(196, 0), 0)), ByteLen(UpperStr(ByteChr(0)))',
     "STRAßE ÄÖ äö abc 228 1"),
    # splitting and trimming
    ('t, n = SplitStr("a,,b", ",")', 'n, t[0], "[" .. t[1] .. "]", t[2]', "3 a [] b"),
    ('t, n = SplitStr("a,,b", ",", 1)', 'n, t[0], t[1]', "2 a b"),
    ('t, n = SplitStr(",a", ",")\nu, m = SplitStr("a,", ",")\nv, k = SplitStr("", "--")',
     'n, "[" .. t[0] .. "]", t[1], m, u[0], "[" .. u[1] .. "]", k, "[" .. v[0] .. "]"', "2 [] a 2 a [] 1 []"),
    ('t, n = SplitStr("a--b--c", "--")', 'n, t[0], t[1], t[2]', "3 a b c"),
    ("", 'TrimStr("xxabxx", "x", 0), TrimStr("xxabxx", "x", 1), TrimStr("ääbä", "ä", 0)', "abxx xxab bä"),
    ("", '"[" .. StripStr("  a b " .. Chr(9)) .. "]", "[" .. StripStr("   ") .. "]", EmptyStr(" " .. Chr(9)), '
         'EmptyStr(""), EmptyStr(" a")', "[a b] [] 1 1 0"),
    # numbers as text
    ("", 'StrStr(3.14159), StrStr(2), StrStr(3.999, 1), StrStr(1.5e20), StrStr(1.25, 0), StrStr(-0.5)',
     "3.14 2 3.9 1.5e+20 1 -0.5"),
    ("", 'PadNum(7, 3), PadNum(12345, 3), HexStr(255), HexStr(-1), HexStr(0), HexStr(4096)',
     "007 12345 $FF $F $0 $1000"),
    ("", 'BinStr(5, 7), BinStr(5, 6), "[" .. BinStr(5, 99) .. "]", BinStr(-1)',
     "00000101 0000000000000101 [] 11111111111111111111111111111111"),
    ('a, b = Val("$FF")\nc, d = Val("12.5e1xyz")\ne, f = Val("abc")\ng, h = Val("-%101")',
     'a, b, c, d, e, f, g, h, Val("0x1F")', "255 3 125 6 0 0 -5 5 31 4"),
    ("", 'ToNumber("ff", 16), ToNumber("ff ", 16), ToNumber("12z", 16), ToNumber("abc"), ToNumber("-101", 2), '
         'ToNumber("0x1f", 16), ToNumber("12"), ToNumber(" ", 16)', "255 255 0 0 -5 31 12 0"),
    ('Function show(t)\nReturn("point")\nEndFunction\nmt = {}\nmt.__tostring = show\np = {}\nSetMetaTable(p, mt)',
     'ToString(Nil), ToString(1.5), ToString("x"), LeftStr(ToString({}), 7), ToString(p), LeftStr(ToString(show), 10)',
     "Nil 1.5 x Table:  point Function: "),
    # FormatStr and FormatNumber
    ("", '"[" .. FormatStr("%5.1f|%-3d|", 3.14159, 7) .. "]"', "[  3.1|7  |]"),
    ("", 'FormatStr("%q", "a" .. ' + Q + ' .. "b"), FormatStr("%x|%X|%o|%u", 255, 255, 8, -1)',
     '"a\\"b" ff|FF|10|4294967295'),
    ("", 'FormatStr("%s|%5s|%.2s|%c", "ab", "cd", "xyz", 65), FormatStr("100%%"), FormatStr("%d|%+d", 3.9, -2.5)',
     "ab|   cd|xy|A 100% 3|-2"),
    ("", 'ByteLen(FormatStr("%s", RepeatStr("a", 150))), ByteLen(FormatStr("%600d", 1)), '
         'ByteLen(FormatStr("%c", 0)), FormatStr("%5s", 12)', "150 511 1    12"),
    ("", 'FormatStr("%q", "a" .. ByteChr(0) .. "b"), FormatStr("%.3e", 12345.678)', '"a\\000b" 1.235e+04'),
    ("", 'FormatNumber(-1234.5, 2), FormatNumber(1234.5, 1, ",", "."), FormatNumber(1234567.891, 3), '
         'FormatNumber(12345), FormatNumber(123), FormatNumber(-12), FormatNumber(1234, 0, ".", "")',
     "-1,234.50 1.234,5 1,234,567.891 12,345 123 -12 1234"),
    ("", 'FormatNumber(1e20), FormatNumber(0.5, 2, " d "), FormatNumber(-123456, 0, ".", "  ")',
     "100,000,000,000,000,000,000 0 d 50 -123  456"),
    # characters, bytes, encodings, checksums
    ("", 'Chr(228), ByteLen(Chr(228)), ByteLen(Chr(228, 0)), "[" .. Chr(0) .. "]", Chr(65), ByteLen(Chr(128512))',
     "ä 2 1 [] A 4"),
    ("", 'Asc(""), Asc("ä"), Asc("aä", 1), Asc("ä", 0, 0), Asc(ByteChr(0) .. "a", 5)', "0 228 228 195 0"),
    ('t = StrToArray("ab")\nu = StrToArray("aä")', 't[0], t[1], t[2], ArrayToStr(t), u[1], ArrayToStr(u)',
     "97 98 0 ab 228 aä"),
    ('t = {}\nt[0] = 97\nt[1] = 1114112\nt[2] = 98\nt[3] = 0\nt[4] = 99', 'ArrayToStr(t), ByteLen(ArrayToStr(t, 0))',
     "a?b 3"),
    ("", 'ByteOffset("aäb", 2), CharOffset("aäb", 2), CharWidth("aäb", 1), StrLen("aäb"), ByteLen("aäb"), '
         'StrLen("aäb", 0), CharWidth("aäb", 1, 0), ByteOffset("aäb", 2, 0)', "3 1 2 3 4 4 1 2"),
    ('a, b = ValidateStr("ab" .. ByteChr(255) .. "c")\nc, d = ValidateStr("aä")',
     'a, b, c, d, ValidateStr(ByteChr(255), 0)', "0 2 1 2 1 -1"),
    ("", 'ConvertStr(Chr(228, 0), 0, 1), ByteLen(ConvertStr("ä", 1, 0)), ConvertStr("x", 1, 1)', "ä 1 x"),
    ("", 'IsDigit("5"), IsDigit("5", 0, 0), IsAlpha("ä"), IsAlpha(Chr(228, 0), 0, 0), IsUpper("aB", 1), '
         'IsSpace(" "), IsPunct("!"), IsXDigit("g"), IsCntrl(Chr(1)), IsPrint(" "), IsGraph(" "), IsLower("ä"), '
         'IsAlNum("_"), IsPunct("ä", 0, 0)', "1 1 1 1 1 1 1 0 1 1 0 1 0 0"),
    ("", 'ByteAsc("AB", 1), ByteAsc(ByteChr(0)), ByteLen(ByteChr(0))', "66 0 1"),
    ('s = ByteStrStr(258, 6)\nr = ByteStrStr(258, 6, 1)',
     'ByteLen(s), ByteAsc(s, 0), ByteAsc(s, 1), ByteAsc(r, 0), ByteAsc(r, 1), ByteVal(r, 6, 1), ByteVal(s, 6)',
     "2 1 2 2 1 258 258"),
    ("", 'ByteVal(ByteStrStr(-1)), ByteVal(ByteStrStr(1.5, 12), 12), ByteVal(ByteStrStr(0.25, 11), 11), '
         'ByteLen(ByteStrStr(1, 12)), ByteVal(ByteStrStr(300, 7), 7), ByteVal(ByteStrStr(65536 + 2, 1, 1), 1, 1)',
     "4294967295 1.5 0.25 8 44 65538"),
    ("", 'ToNumber(ToUserData(4096))', "4096"),
    ("", 'MD5Str("abc"), MD5Str(RepeatStr("a", 1000)), CRC32Str("abc"), CRC32Str(RepeatStr("xyz", 500))',
     "%s %s 891568578 %d" % (hashlib.md5(b"abc").hexdigest(), hashlib.md5(b"a" * 1000).hexdigest(),
                            zlib.crc32(b"xyz" * 500))),
    # patterns
    ("", 'PatternFindStrDirect("hello world", "o w")', "4 6"),
    ("", 'PatternFindStrDirect("hello world", "(o)(r)")', "7 8 o r"),
    ("", 'PatternFindStrDirect("hello world", "xyz"), PatternFindStrDirect("abc", "x*")', "-1 0 -1"),
    ("", 'PatternFindStrDirect("abc", "b", 2)', "-1"),
    ("", 'PatternFindStrDirect("abc", "()b")', "1 1 2"),
    ('a, b = PatternFindStrDirect("äbc", "c")\nc, d = PatternFindStrDirect("äbc", "c", 0, 0)',
     'a, b, c, d, PatternFindStrDirect("äb", "()b")', "2 2 3 3 1 1 2"),
    ("", 'PatternFindStrShort("key=value", "="), PatternFindStrShort("key=value", "(%w+)=(%w+)")', "= key value"),
    ('r = ""\nFor w In PatternFindStr("one two", "%a+") Do r = r .. "<" .. w .. ">"', 'r', "<one><two>"),
    ('r = ""\nFor w In PatternFindStr("ab", "x*") Do r = r .. "<" .. w .. ">"\n'
     'n = 0\nFor w In PatternFindStr("äö", "x*") Do n = n + 1', 'r, n', "<><><> 3"),
    ('r = ""\nFor k, v In PatternFindStr("a=1, b=2", "(%w+)=(%w+)") Do r = r .. k .. v\n'
     'q = ""\nFor w In PatternFindStr("a^b", "^b") Do q = q .. w', 'r, q', "a1b2 ^b"),
    ("", 'PatternReplaceStr("hello world", "o", "0")', "hell0 w0rld 2"),
    ("", 'PatternReplaceStr("hello world", "o", "0", 1)', "hell0 world 1"),
    ("", 'PatternReplaceStr("hello world", "(%w+)", "<%1>")', "<hello> <world> 2"),
    ("", 'PatternReplaceStr("ab", "%w", "%0%%")', "a%b% 2"),
    ('t = {}\nt["hello"] = "HI"\nFunction keep(w)\nEndFunction',
     'PatternReplaceStr("hello world", "%w+", t)', "HI world 2"),
    ("", 'PatternReplaceStr("ab cd", "%w+", keep)', "ab cd 2"),
    ("", 'PatternReplaceStr("ab cd", "%w+", UpperStr)', "AB CD 2"),
    ("", 'PatternReplaceStr("abc", "", "-")', "-a-b-c- 4"),
    ("", 'PatternReplaceStr("äb", "", "-")', "-ä-b- 3"),
    ("", 'PatternReplaceStr("aaa", "^a", "b")', "baa 1"),
    ("", 'PatternReplaceStr("x1y22", "%d+", 7)', "x7y7 2"),
    ("", 'PatternReplaceStr("ab", "()", "%1")', "1a2b3 3"),
    ("", 'PatternReplaceStr("a" .. ByteChr(255) .. "b", "b", "c")', "a\ufffdc 1"),
    ("", 'PatternFindStrShort("f(a(b)c) d", "%b()"), PatternReplaceStr("THE (quick) fox", "%f[%a]%a+", "W")',
     "(a(b)c) W (W) W 3"),
    ("", 'PatternFindStrShort("1ab-c2", "[%a-]+"), PatternFindStrShort("xa-a-b", "[a-]+"), '
         'PatternFindStrShort("x]y", "[]]"), PatternFindStrShort("12ab3", "[^%d]+")', "ab-c a-a- ] ab"),
    ("", 'PatternFindStrShort("xäöy", "[ä-ö]+"), ByteLen(PatternFindStrShort("ä", ".", 0, 0)), '
         'ByteLen(PatternFindStrShort("ä", ".")), PatternFindStrShort("aäb", "%a+")', "äö 1 2 aäb"),
    ("", 'PatternFindStrDirect("xabab", "(ab)%1")', "1 4 ab"),
    # searches that skip ahead to where the first item can match, over one-byte and
    # multi-byte subjects, and long runs of multi-byte characters given back one by one
    ('r = ""\nFor w In PatternFindStr("çaü dé x1 ÿz", "%a+") Do r = r .. "<" .. w .. ">"\n'
     'q = ""\nFor w In PatternFindStr("aä b-x", "[^%s-]+") Do q = q .. "<" .. w .. ">"', 'r, q',
     "<çaü><dé><x><ÿz> <aä><b><x>"),
    ('a, b = PatternFindStrDirect("ääxäx", "x")\nc, d = PatternReplaceStr("äxäx", "x", "y")',
     'a, b, c, d, PatternFindStrDirect("ää b1", "%d")', "2 2 äyäy 2 4 4"),
    ('a, b = PatternFindStrDirect(RepeatStr("ä", 100) .. "b", ".*b")\n'
     'c, d = PatternFindStrDirect(RepeatStr("ä", 100) .. "b", ".*ä")',
     'a, b, c, d, StrLen(PatternFindStrShort("x" .. RepeatStr("é", 70) .. "y", "é+y"))', "0 100 0 99 71"),
    ('a, b = PatternReplaceStr("a1b2c3", "%d", "#", 2)', 'a, b, PatternReplaceStr("k=v ä=ö", "(%w+)=(%w+)", "%2=%1")',
     "a#b#c3 2 v=k ö=ä 2"),
    ("", 'ByteLen(PatternFindStrShort("xéy", "[^x]", 0, 0)), ByteLen(PatternFindStrShort("xéy", "[^x]")), '
         'PatternFindStrDirect("Xé", "%l", 0, 0), PatternFindStrDirect("Xé", "%l")', "1 2 -1 1 1"),
    ('a, b = PatternFindStrDirect("aab", "^a+")\nc, d = PatternFindStrDirect("abab", "ab$")',
     'a, b, c, d, PatternFindStrDirect("aab", "^b"), PatternFindStrDirect("xaab", "^a", 1)', "0 1 2 3 -1 1 1"),
    ("", 'PatternFindStrShort("<a><b>", "<.->"), PatternFindStrShort("color colour", "colou?r", 3), '
         'PatternFindStrShort("abc DEF", "%u+"), PatternFindStrShort("abc DEF", "%S+"), PatternFindStrShort("a.b", "%.")',
     "<a> colour DEF abc ."),
    ('a, b = PatternFindStrDirect("aaa", RepeatStr("a*", 199))',
     'a, b, PatternFindStrShort("ab", "a", 2), PatternFindStrDirect("ab", "$", 2)', "0 2 -1 2 1"),
    # Eval
    ("", 'Eval("1 + 2 * 3"), Eval("(1 + 2) * 3"), Eval("2 ^ 3 ^ 2"), Eval("-2 ^ 2"), Eval("7 " .. ' + BS +
     ' .. " 2"), Eval("-7 % 3"), Eval("10 / 4")', "7 9 512 -4 3 -1 2.5"),
    ("", 'Eval("1 << 2"), Eval("1 << 33"), Eval("~0"), Eval("5 ~ 3"), Eval("8 >> 2"), Eval("5 & 3"), Eval("5 | 3"), '
         'Eval("-1 >> 28")', "4 2 4294967295 6 2 1 7 15"),
    ("", 'Eval("3 > 2 and 5"), Eval("0 or 7"), Eval("not 0"), Eval("1 <> 1"), Eval("2 = 2"), Eval("1 AND 2"), '
         'Eval("2 <= 1"), Eval("2 >= 2"), Eval("NOT 3")', "5 7 1 0 1 2 0 1 0"),
    ("", 'Eval("$FF + 0x10"), Eval("  1.5e1" .. Chr(9) .. "+ 1"), Eval("-2147483648 " .. ' + BS +
     ' .. " -1"), Eval("-2147483648 % -1"), Eval("-(-(3))")', "271 16 2147483648 0 3"),
    ('v = {variables = {{name = "x", value = 21}, {name = "big_1$"}}}',
     'Eval("x * 2", v), Eval("X * 2", v), Eval("big_1$ + 1", v), Eval("y + 1", {nodeclare = 1})', "42 42 1 1"),
    ('g_value = 5', 'Eval("g_value * 2", {mapvariables = 1}), Eval("nothing + 1", {mapvariables = 1, nodeclare = 1})',
     "10 1"),
]

# The same kind of cases for a script run in ISO-8859-1 mode: one character per byte and
# the ISO-8859-1 case and class tables.
ISO_VALUES = [
    ("", 'StrLen("äbc"), FindStr("äbc", "c"), FindStr("ÄBC", "äb", 0), ReverseFindStr("xÄyä", "ä", 0)', "3 2 0 3"),
    ("", 'UpperStr("äöß"), LowerStr("ÄÖ"), ReverseStr("äb"), CompareStr("ÄB", "äb", 0)', "ÄÖß äö bä 0"),
    ("", 'IsAlpha("ä"), IsUpper("Ä"), IsPunct("ä"), Asc("ä"), ByteLen(Chr(228)), CharWidth("ä")', "1 1 0 228 1 1"),
    ("", 'PatternFindStrShort("1xäöy2", "%a+"), PatternFindStrDirect("äbc", "c")', "xäöy 2 2"),
    ('a, b = PatternFindStrDirect("xÿ", "[ÿ]")',
     'PatternReplaceStr("Äaäb", "%l+", "_"), a, b, PatternReplaceStr("aÿbÿ", "ÿ", "-")', "Ä_ 1 1 a-b- 2"),
    ("", 'ConvertStr("ä", 0, 1) = Chr(195) .. Chr(164), ByteLen(ConvertStr("ä", 0, 1))', "1 2"),
    ("", 'StartsWith("Äpfel", "äp", 0), EndsWith("xÖ", "ö", 0), ValidateStr("ä")', "1 1 1 -1"),
]

# (setup statements, failing statement, expected error code)
ERRORS = [
    # Exponential backtracking runs out of steps instead of running for minutes: eight
    # repeated "*" items against forty "*" (the pattern fuzz target's find).
    ("", 'x = PatternFindStrDirect(RepeatStr("*", 40), RepeatStr("**", 8) .. "q")', 1581),
    ("", 'For w In PatternFindStr(RepeatStr("*", 40), RepeatStr("**", 8) .. "q") Do x = w', 1581),
    ("", 'x = PatternReplaceStr(RepeatStr("*", 40), RepeatStr("**", 8) .. "q", "")', 1581),
    ("", 'x = FormatStr("%y")', 1055),
    ("", 'x = FormatStr("%d")', 1138),
    ("", 'x = FormatStr("%5")', 1055),
    ("", 'x = FormatStr("%" .. RepeatStr("0", 40) .. "d", 1)', 1055),
    ("", 'x = FormatStr("%999999d", 1)', 1055),
    ("", 'x = FormatStr("%n", 1)', 1055),
    ("", 'x = FormatStr("%ld", 1)', 1055),
    ("", 'x = FormatStr("%*d", 1, 2)', 1055),
    ("", 'x = FormatStr("%s", {})', 1139),
    ("", 'x = FindStr("abc", "a", 1, -1)', 1055),
    ("", 'x = ReverseFindStr("", "a")', 1055),
    ("", 'x = ReverseFindStr("abc", "a", 1, 3)', 1055),
    ("", 'x = UnleftStr("abc", -1)', 1055),
    ("", 'x = UnmidStr("abc", -1, 1)', 1055),
    ("", 'x = InsertStr("a", "b", -1)', 1055),
    ("", 'x = RepeatStr("a", -1)', 1055),
    ("", 'x = SplitStr("abc", "")', 1055),
    ("", 'x = TrimStr("abc", "ab", 0)', 1055),
    ("", 'x = PadNum(-1, 3)', 1055),
    ("", 'x = PadNum(1, 0)', 1055),
    # sizes past the longest string are refused before anything is allocated
    ("", 'x = PadNum(1, 2147483647)', 1000),
    ("", 'x = RepeatStr("ab", 1073741824)', 1000),
    ("", 'x = FormatNumber(1, 18)', 1055),
    ("", 'x = FormatNumber(1, 2, "abcde")', 1055),
    ("", 'x = ToNumber("11", 37)', 1055),
    ("", 'x = FindStr("ab" .. ByteChr(255), "a")', 1588),
    ("", 'x = LeftStr()', 1014),
    ("", 'x = AddStr("a", "b", "c")', 1193),
    ("", 'x = Chr(256, 0)', 1055),
    ("", 'x = Chr(1114112)', 1055),
    ("", 'x = Asc("a", 1)', 1055),
    ("", 'x = IsSpace("")', 1055),
    ("", 'x = ByteOffset("abc", 3)', 1055),
    ("", 'x = CharOffset("abc", 3)', 1055),
    ("", 'x = ByteChr(256)', 1055),
    ("", 'x = ByteVal("a")', 1146),
    ("", 'x = ByteVal("abcd", 99)', 1055),
    ("", 'x = ByteStrStr(1, 99)', 1055),
    ("", 'x = ConvertStr("a", 0, 2)', 1303),
    ("", 'x = MD5Str("")', 1055),
    ("", 'x = CRC32Str("")', 1055),
    ("", 'x = ByteAsc("a", 1)', 1055),
    ("", 'x = PatternFindStrDirect("aaa", RepeatStr("a*", 200))', 1581),
    ("", 'x = PatternFindStrDirect("", RepeatStr("a*", 300))', 1581),
    ("", 'x = PatternFindStrDirect("a", RepeatStr("()", 33))', 1466),
    ("", 'x = PatternFindStrDirect("a", "%")', 1463),
    ("", 'x = PatternFindStrDirect("a", "[a")', 1464),
    ('x = PatternFindStrDirect("b", "b")', 'For w In PatternFindStr("", "[b") Do x = w', 1464),
    ("", 'x = PatternReplaceStr("xx" .. RepeatStr("a", 300), "a" .. RepeatStr("a?", 200), "")', 1581),
    ("", 'x = PatternFindStrDirect("a", "[a%")', 1464),
    ("", 'x = PatternFindStrDirect("a", "%1")', 1461),
    ("", 'x = PatternFindStrDirect("a", "%b(")', 1465),
    ("", 'x = PatternFindStrDirect("a", "%fx")', 1467),
    ("", 'x = PatternFindStrDirect("a", ")")', 1462),
    ("", 'x = PatternFindStrDirect("a", "a", 2)', 1055),
    ("", 'x = PatternFindStrDirect("a" .. ByteChr(255), "a")', 1588),
    ("", 'x = PatternReplaceStr("a", "a", "%x")', 1582),
    ("", 'x = PatternReplaceStr("a", "a", "%2")', 1461),
    ("", 'x = PatternReplaceStr("a", "a", ToUserData(1))', 1055),
    ("Function f(w)\nReturn({})\nEndFunction", 'x = PatternReplaceStr("a", "a", f)', 1583),
    ("", 'x = Eval("1<<2")', 1024),
    ("", 'x = Eval("1 .. 2")', 1187),
    ("", 'x = Eval("1 / 0")', 1089),
    ("", 'x = Eval("7 " .. ' + BS + ' .. " 0")', 1089),
    ("", 'x = Eval("1 % 0")', 1089),
    ("", 'x = Eval("(1 + 2")', 1186),
    ("", 'x = Eval("1 + 2)")', 1018),
    ("", 'x = Eval("1 2")', 1018),
    ("", 'x = Eval("")', 1024),
    ("", 'x = Eval("$")', 1018),
    ("", 'x = Eval("x * 2")', 1024),
    ("", 'x = Eval("1 + 2" .. ByteChr(0) .. "+ 3")', 1018),
    ("", 'x = Eval(RepeatStr("a", 65) .. " + 1", {nodeclare = 1})', 1018),
    ("", 'x = Eval("1", {variables = {{name = RepeatStr("a", 65), value = 1}}})', 1055),
    ("", 'x = Eval("1", {variables = {{name = "9x", value = 1}}})', 1055),
    ("", 'x = Eval("1", {variables = {{value = 1}}})', 1055),
    ("", 'x = Eval("1", {variables = {{name = 5}}})', 1247),
    ("", 'x = Eval("1", {variables = {{name = "x", value = "1"}}})', 1189),
    ("", 'x = Eval("nothing + 1", {mapvariables = 1})', 1629),
    ("", 'x = Eval(RepeatStr("(", 100000) .. "1")', 1122),
    ("", 'x = Eval(RepeatStr("-", 100000) .. "1")', 1122),
    ("", 'x = Eval(RepeatStr("2 ^ ", 100000) .. "1")', 1122),
]


def error_messages(folder, codes):
    src = "".join('DebugPrint("#%d", GetErrorName(%d))\n' % (c, c) for c in codes)
    rc, out = run_source(folder, src)
    texts = {}
    for line in out.splitlines():
        if line.startswith("#"):
            num, _, text = line.partition(" ")
            texts[int(num[1:])] = text
    missing = [c for c in codes if c not in texts]
    if rc != 0 or missing:
        raise SystemExit("cannot read error messages %s:\n%s" % (missing, out))
    return texts


def check_values(folder, cases, latin1=False):
    lines = []
    for k, (setup, exprs, _) in enumerate(cases):
        if setup:
            lines.append(setup)
        lines.append('DebugPrint("#%d", %s)' % (k, exprs))
    rc, out = run_source(folder, "\n".join(lines) + "\n", latin1)
    got = {}
    for line in out.splitlines():
        if line.startswith("#"):
            num, _, text = line.partition(" ")
            got[int(num[1:])] = text
    failures = []
    for k, (setup, exprs, expected) in enumerate(cases):
        if got.get(k) != expected:
            failures.append("case %d: %s\n  expected: %r\n  got:      %r" % (k, exprs, expected, got.get(k)))
    if rc != 0 and not failures:
        failures.append("script failed (%d):\n%s" % (rc, out))
    if failures and rc != 0:
        failures.append("output:\n" + out)
    return failures


def check_errors(folder):
    cases = ERRORS[PART - 1::PARTS]
    texts = error_messages(folder, sorted({c for _, _, c in cases}))
    failures = []
    for setup, stmt, code in cases:
        src = (setup + "\n" if setup else "") + stmt + '\nDebugPrint("not reached")\n'
        line = src.count("\n", 0, src.index(stmt)) + 1
        rc, out = run_source(folder, src)
        # Compare the first line of the message, up to a "%" argument field.
        want = texts[code].split("argument")[0]
        if rc != 1 or "s.gxs:%d: %s" % (line, want) not in out or "not reached" in out:
            failures.append("%s: expected %d (%s), got status %d:\n%s" % (stmt, code, want, rc, out))
    return failures


def main():
    with tempfile.TemporaryDirectory() as d:
        if GROUP == "values":
            failures = check_values(d, VALUES)
        elif GROUP == "iso":
            failures = check_values(d, ISO_VALUES, latin1=True)
        else:
            failures = check_errors(d)
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
