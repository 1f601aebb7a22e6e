#!/usr/bin/env python3
"""The "requester" library through the real glimmerix program.

usage: run_requester_lib.py <glimmerix>

Each case writes the answers a person would give into a file named by
GX_REQUESTER_ANSWERS and compares what the script prints.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.case_table import compare_run, run_case_table  # noqa: E402
from gxtest.program_copy import program_with_plugins  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "files", "catalog"))
from run_translated import iff_catalog  # noqa: E402

GLIMMERIX = sys.argv[1]
ADAPTERS = {"all": sys.argv[2], "nofont": sys.argv[3], "misnamed": sys.argv[4]} if len(sys.argv) > 4 else {}
QUIET = "ExitOnError(False)\n"


def errors(*lines):
    return "".join(f"{line}\nDebugPrint(GetLastError())\n" for line in lines)


# (name, answers or None for no queue, script, expected output)
CASES = [
    ("FileRequest with multiselect gives full paths and an empty last entry",
     "/data/pics|a.png|b.png|c.png\n!cancel\n/tmp/x/|one.txt\n",
     'Local t = FileRequest("t", "*.png", #REQ_MULTISELECT)\nDebugPrint(t[0], t[1], t[2], "[" .. t[3] .. "]")\n'
     'Local c = FileRequest("t", {mode = #REQ_MULTISELECT})\nDebugPrint("[" .. c[0] .. "]")\n'
     'DebugPrint(FileRequest("t", "", #REQ_SAVEMODE + #REQ_HIDEICONS))\n'
     + QUIET + errors('FileRequest("t", "", 3)', 'FileRequest("t", {mode = 5}, 1)'),
     "/data/pics/a.png /data/pics/b.png /data/pics/c.png []\n[]\n/tmp/x/one.txt\n1055\n1193\n"),
    ("SystemRequest numbers the buttons from the left, the last one 0",
     "1\n2\n2\n3\n!cancel\n",
     'DebugPrint(SystemRequest("t", "b", "Yes|No"))\nDebugPrint(SystemRequest("t", "b", "Yes|No"))\n'
     'DebugPrint(SystemRequest("t", "b", "A|B|C"))\nDebugPrint(SystemRequest("t", "b", "A|B|C"))\n'
     'DebugPrint(SystemRequest("t", "b", "OK"))\n',
     "1\n0\n2\n0\n0\n"),
    ("StringRequest checks type, length and numbers; ListRequest and ColorRequest",
     "hello\n!cancel\n2\n7\n!cancel\n16711680\n!cancel\n",
     'DebugPrint(StringRequest("t", "b", "12", #NUMERICAL))\nDebugPrint(StringRequest("t", "b"))\n'
     'DebugPrint(ListRequest("t", "b", {"a", "b", "c"}, 7))\nDebugPrint(ListRequest("t", "b", {"a", "b", "c"}))\n'
     'DebugPrint(ListRequest("t", "b", {"a"}))\nDebugPrint(ColorRequest("t"), ColorRequest("t", $FF))\n'
     + QUIET + errors('StringRequest("t", "b", "12a", #NUMERICAL)', 'StringRequest("t", "b", "", 1)',
                      'StringRequest("t", "b", "", 0, -1)', 'ListRequest("t", "b", {})', 'PathRequest("t", 65536)'),
     "hello 1\n 0\n2\n-1\n-1\n16711680 -1\n1055\n1055\n1055\n1055\n1055\n"),
    ("FontRequest names the styles; an answer without its separators is refused",
     "Vera|12|180\nVera|10|200|100\nVera\nVera|x|80\n",
     'Local f = FontRequest("t")\nDebugPrint(f.name, f.size, f.weight)\n'
     'f = FontRequest("t")\nDebugPrint(f.name, f.bold, f.italic)\n'
     + QUIET + errors('FontRequest("t")', 'FontRequest("t")'),
     "Vera Semibold Semi-bold Semi Demibold Demi-bold Demi 12 180\nVera Bold Italic 1 1\n1055\n1055\n"),
    ("PathRequest and no queue at all",
     None,
     QUIET + errors('SystemRequest("t", "b", "OK")', 'PathRequest("t")', 'ImageRequest()', 'PermissionRequest(1)'),
     "1288\n1288\n1288\n1288\n"),
    ("every row of the table answers something other than Unimplemented command!",
     "1\nx\n/d|f\n/d\nV|1|80\n0\n0\n",
     QUIET + "".join(f"{row}\nDebugPrint(GetLastError() = 1001)\n" for row in [
         'SystemRequest("t", "b", "OK")', 'StringRequest("t", "b")', 'FileRequest("t")', 'PathRequest("t")',
         'FontRequest("t")', 'ListRequest("t", "b", {"a"})', 'ColorRequest("t")', "ImageRequest()",
         "PermissionRequest(1)"]),
     "0\n0\n0\n0\n0\n0\n0\n0\n0\n"),
]


# A requester adapter plugin: what each entry is handed (request flags and tags, printed
# by the plugin) and what the commands make of its answers.
ADAPTER_CASES = [
    ("an adapter serving every requester gets the flags and tags of each request", "all", None,
     'DebugPrint(SystemRequest("T", "B", "yes|no"))\n'
     'DebugPrint(SystemRequest("T", "B", "Save|Discard|Cancel", #REQICON_WARNING))\n'
     'DebugPrint(SystemRequest("T", "B", "OK"))\n'
     'Local t = FileRequest("F", "#?.png", #REQ_MULTISELECT)\nDebugPrint(t[0], t[1], t[2], "[" .. t[3] .. "]")\n'
     'DebugPrint(FileRequest("F", "*", #REQ_NORMAL, "/start", "f.txt"))\n'
     'DebugPrint("[" .. PathRequest("P") .. "]")\nDebugPrint("[" .. PathRequest("P", #REQ_SAVEMODE) .. "]")\n'
     'DebugPrint(StringRequest("S", "B", "dflt", 0, 10, True))\n'
     'DebugPrint(ListRequest("L", "B", {"a", "b", "c"}, 2))\n'
     'Local f = FontRequest("Fo", "Vera", 12)\n'
     "DebugPrint(f.family, f.size, f.color, f.weight, f.slant, f.bold, f.italic, f.underline)\n"
     + QUIET + errors('FontRequest("Fo")') +
     'DebugPrint(ColorRequest("C", $FF), ColorRequest("C"))\n',
     "system [T] [B] 24 1=1\n2\n"
     'system [T] [B] 110 1=1 2="Save|Discard|Cancel"\n2\n'
     "system [T] [B] 21 1=1\n2\n"
     'file [F] 1 1=1 2="#?.png"\nfree 0 [/d/a.png]\n/d/a.png /d/b.png /d/c.png []\n'
     'file [F] 0 1=1 3="/start" 4="f.txt"\nfree 0 [/tmp/x/one.txt]\n/tmp/x/one.txt\n'
     "path [P] 0 1=1\nfree 1 [/some/dir]\n[/some/dir]\n"
     'path [P] 1 1=1 2="/some/dir"\n[]\n'
     'string [S] [B] 10 1=1 2="dflt" 3=10\nfree 2 [typed]\ntyped 1\n'
     "list [L] [B] 0 <a> <b> <c> 1=1 2=2\n1\n"
     'font [Fo] 0 1=1 2="Vera" 3=12\nfree 3 [Vera|12|16711680]\nVera 12 16711680 200 100 1 0 1\n'
     "font [Fo] 0 1=1\nfree 3 [Vera|12]\n1055\n"
     "color [C] 0 1=1 2=255\ncolor [C] 0 1=1\n1193046 1193046\n"),
    ("a file request's filter list goes to the adapter as tag 5 in place of the pattern; bad lists are refused",
     "all", None,
     'DebugPrint(FileRequest("F", {path = "/start", filters = {{description = "Texts", filter = "txt"},\n'
     '    {description = "Pictures", filter = "png|jpg", hidefilter = True}}}))\n'
     'DebugPrint(FileRequest("F", {filters = "png"}))\nDebugPrint(FileRequest("F", {filters = "*"}))\n'
     + QUIET + errors('FileRequest("F", {filters = {{description = "a", filter = "b"}, 5}})',
                      'FileRequest("F", {filters = {{filter = "x"}}})',
                      'FileRequest("F", {filters = {{description = "x"}}})'),
     'file [F] 0 1=1 5={Texts|txt|0}{Pictures|png|jpg|1} 3="/start"\nfree 0 [/tmp/x/one.txt]\n/tmp/x/one.txt\n'
     'file [F] 0 1=1 2="png" 3="/tmp/x/" 4="one.txt"\nfree 0 [/tmp/x/one.txt]\n/tmp/x/one.txt\n'
     'file [F] 0 1=1 3="/tmp/x/" 4="one.txt"\nfree 0 [/tmp/x/one.txt]\n/tmp/x/one.txt\n'
     "1237\n1573\n1573\n"),
    ("an empty title is the application's for the message, text, list and colour requesters only", "all", None,
     '@APPTITLE "Our App"\nDebugPrint(SystemRequest("", "B", "OK"))\nDebugPrint(StringRequest("", "B"))\n'
     'DebugPrint(ListRequest("", "B", {"a"}))\nDebugPrint(ColorRequest(""))\nDebugPrint("[" .. PathRequest("") .. "]")\n',
     "system [Our App] [B] 21 1=1\n2\nstring [Our App] [B] 0 1=1\nfree 2 [typed]\ntyped 1\n"
     "list [Our App] [B] 0 <a> 1=1\n1\ncolor [Our App] 0 1=1\n1193046\n"
     "path [] 0 1=1\nfree 1 [/some/dir]\n[/some/dir]\n"),
    ("an adapter without the font flag leaves fonts to the platform", "nofont", "Vera|10|200|100\n",
     'Local f = FontRequest("t")\nDebugPrint(f.name, f.bold)\nDebugPrint(ColorRequest("C"))\n',
     "Vera Bold Italic 1\ncolor [C] 0 1=1\n1193046\n"),
    ("a plugin that registers as the adapter and then fails its load leaves the queue to answer",
     "misnamed", "typed\n", 'DebugPrint(StringRequest("S", "B"))\n', "typed 1\n"),
]


# The button texts of a German message catalog give the standard button sets' flags as
# the English ones do (2, 4, 8; own buttons 10), whatever their case.
CATALOG_ENTRIES = [(217, "OK|Abbrechen"), (338, "Ja"), (339, "Nein"), (307, "Abbruch")]
CATALOG_SCRIPT = ''.join(f'DebugPrint(SystemRequest("T", "B", "{b}"))\n'
                         for b in ("OK|Abbrechen", "ja|nein", "Ja|Nein|Abbruch", "Yes|No", "Ja|Abbruch"))
CATALOG_EXPECTED = "".join(f"system [T] [B] {flags} 1=1{tag}\n2\n" for flags, tag in (
    ("22", ""), ("24", ""), ("28", ""), ("24", ""), ("30", ' 2="Ja|Abbruch"')))


def check_catalog_flags():
    with tempfile.TemporaryDirectory() as folder:
        os.makedirs(os.path.join(folder, "Catalogs", "german"))
        with open(os.path.join(folder, "Catalogs", "german", "Glimmerix.catalog"), "wb") as f:
            f.write(iff_catalog(CATALOG_ENTRIES))
        program, _ = program_with_plugins(folder, GLIMMERIX, [ADAPTERS["all"]])
        p = run_in(folder, program, None, CATALOG_SCRIPT, language="de_DE.UTF-8")
        return compare_run("the catalog's button texts give the standard flags", p.returncode, 0,
                           p.stdout.decode(), CATALOG_EXPECTED, p.stderr.decode())


def run_in(folder, program, answers, script, language=None):
    with open(os.path.join(folder, "case.gxs"), "w") as f:
        f.write(script)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=folder)
    if language:
        for name in ("LC_ALL", "LC_MESSAGES", "LANGUAGE"):
            env.pop(name, None)
        env["LANG"] = language
    env.pop("GX_REQUESTER_ANSWERS", None)
    if answers is not None:
        with open(os.path.join(folder, "answers.txt"), "w") as f:
            f.write(answers)
        env["GX_REQUESTER_ANSWERS"] = os.path.join(folder, "answers.txt")
    return subprocess.run([program, "case.gxs", "-quiet"], cwd=folder, env=env, capture_output=True, timeout=60)


def check(case):
    name, answers, script, expected = case
    with tempfile.TemporaryDirectory() as folder:
        p = run_in(folder, GLIMMERIX, answers, script)
        return compare_run(name, p.returncode, 0, p.stdout.decode(), expected, p.stderr.decode())


def check_adapter(case):
    name, adapter, answers, script, expected = case
    with tempfile.TemporaryDirectory() as folder:
        program, _ = program_with_plugins(folder, GLIMMERIX, [ADAPTERS[adapter]])
        p = run_in(folder, program, answers, script)
        return compare_run(name, p.returncode, 0, p.stdout.decode(), expected, p.stderr.decode())


def main():
    status = run_case_table(CASES, check)
    if ADAPTERS:
        status = run_case_table(ADAPTER_CASES, check_adapter) or status
        problem = check_catalog_flags()
        if problem:
            print(problem)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
