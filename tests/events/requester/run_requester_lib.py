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

GLIMMERIX = sys.argv[1]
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


def check(case):
    name, answers, script, expected = case
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "case.gxs"), "w") as f:
            f.write(script)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=folder)
        env.pop("GX_REQUESTER_ANSWERS", None)
        if answers is not None:
            with open(os.path.join(folder, "answers.txt"), "w") as f:
                f.write(answers)
            env["GX_REQUESTER_ANSWERS"] = os.path.join(folder, "answers.txt")
        p = subprocess.run([GLIMMERIX, "case.gxs", "-quiet"], cwd=folder, env=env, capture_output=True, timeout=60)
        return compare_run(name, p.returncode, 0, p.stdout.decode(), expected, p.stderr.decode())


if __name__ == "__main__":
    sys.exit(run_case_table(CASES, check))
