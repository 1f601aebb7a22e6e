#!/usr/bin/env python3
"""Icon plugins through the real glimmerix program, with the "ticn" test plugin in the
program's plugin folder: LoadIcon of a file the own format does not read, SaveIcon in a
plugin's format (and its failure, and a format nobody registered), and the icon slots of
the plugins' graphics table (an icon's images, one image at a scale, the program's icons).

usage: run_icon_plugins.py <glimmerix> <ticn plugin>
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.case_table import compare_run, run_case_table  # noqa: E402
from gxtest.program_copy import program_with_plugins  # noqa: E402

GLIMMERIX, PLUGIN = sys.argv[1], sys.argv[2]
QUIET = "ExitOnError(False)\n"

# The second 16-pixel image repeats a size and is left out with the selected look after it.
TICN = ("TICN\nimage 32 32 0 FF00FF00\nimage 32 32 2 FF0000FF\nimage 16 16 1 FFFF0000\nimage 16 16 0 FF00FFFF\n"
        "image 16 16 2 FF000000\n"
        "tool MyTool\ntooltype KEY=value\ntooltype (OFF)\nprops 4 7\n")

# Icon 1: 16 (red), 32 standard (green) with a selected look (blue), 64 (half transparent).
THREE = ("CreateBrush(1, 16, 16, $FF0000)\nCreateBrush(2, 32, 32, $00FF00)\nCreateBrush(3, 32, 32, $0000FF)\n"
         "CreateBrush(4, 64, 64, $808080)\n"
         "CreateIcon(1, {{image = 1}, {image = 2, selimage = 3, standard = True}, {image = 4}})\n")


def errors(*lines):
    return "".join(f"{line}\nDebugPrint(GetLastError())\n" for line in lines)


CASES = [
    ("an icon plugin reads its format: images sorted, the selected look joined, repeats left out, properties copied",
     'LoadIcon(1, "a.ticn")\nLocal p = GetIconProperties(1)\n'
     "For Local i = 0 To ListItems(p.images) - 1\n"
     "  DebugPrint(p.images[i].width, p.images[i].frames, p.images[i].standard)\nNext\n"
     "DebugPrint(p.type, p.stacksize, p.defaulttool, p.tooltypes[0].key, p.tooltypes[0].value,"
     " p.tooltypes[1].key, p.tooltypes[1].enabled, p.rawtooltypes[1])\n"
     "ticn.Images(1)\n",
     "16 1 1\n32 2 0\n4 7 MyTool KEY value OFF 0 (OFF)\n"
     "16 x 16 flags 13 depth 32\n32 x 32 flags 12 depth 32\n32 x 32 flags 14 depth 32\n"),
    ("the own format still comes first, and a file neither reads is refused",
     QUIET + THREE + 'SaveIcon(1, "own.png")\nLoadIcon(2, "own.png")\nDebugPrint(ListItems(GetIconProperties(2).images))\n'
     + errors('LoadIcon(3, "plain.txt")', 'LoadIcon(3, "missing.ticn")'),
     "3\n1611\n1045\n"),
    ("SaveIcon in the plugin's format hands it every look, the properties and the tags",
     QUIET + THREE + 'SetIconProperties(1, {type = 3, stacksize = 9, rawtooltypes = {"A=1"}})\n'
     'SaveIcon(1, "out.ticn", #ICNFMT_TICN, {compression = 5})\nDebugPrint(#ICNFMT_TICN)\n'
     'LoadIcon(2, "out.ticn")\nDebugPrint(ListItems(GetIconProperties(2).images), GetIconProperties(2).stacksize)\n'
     + errors('SaveIcon(1, "out.fail", #ICNFMT_TICN)', 'SaveIcon(1, "out.x", 999)'),
     "4711\n3 9\n1657\n1656\n"),
    ("the icon slots: scaled images, exact and nearest sizes, the selected look, unknown icons",
     THREE + "DebugPrint(ticn.Scaled(1, 1, 0))\nDebugPrint(ticn.Scaled(1, 2, 0))\n"
     "DebugPrint(ticn.Scaled(1, 1.5, 4))\nDebugPrint(ticn.Scaled(1, 1.5, 2))\n"
     "DebugPrint(ticn.Scaled(1, 1.5, 0))\nDebugPrint(ticn.Scaled(1, 1, 1))\nDebugPrint(ticn.Scaled(1, 0.5, 1))\n"
     "DebugPrint(ticn.Scaled(1, -1, 0))\nDebugPrint(ticn.Scaled(9, 1, 0))\nticn.Images(9)\n",
     f"32 32 13 {0xFF00FF00}\n64 64 12 {0xFF808080}\n-1\n32 32 13 {0xFF00FF00}\n48 48 13 {0xFF00FF00}\n"
     f"32 32 15 {0xFF0000FF}\n-1\n32 32 13 {0xFF00FF00}\n-1\nno images\n"),
    ("the program's own icons reach plugins", "DebugPrint(ticn.AppImages() >= 0)\n", "1\n"),
]


def check(case):
    name, script, expected = case
    with tempfile.TemporaryDirectory() as folder:
        program, _ = program_with_plugins(folder, GLIMMERIX, [PLUGIN])
        with open(os.path.join(folder, "a.ticn"), "w") as f:
            f.write(TICN)
        with open(os.path.join(folder, "plain.txt"), "w") as f:
            f.write("not an icon\n")
        with open(os.path.join(folder, "case.gxs"), "w") as f:
            f.write(script)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=folder)
        p = subprocess.run([program, "case.gxs", "-quiet"], cwd=folder, env=env, capture_output=True, timeout=60)
        return compare_run(name, p.returncode, 0, p.stdout.decode(), expected, p.stderr.decode())


if __name__ == "__main__":
    sys.exit(run_case_table(CASES, check))
