#!/usr/bin/env python3
"""Sounds read by a SOUND plugin (the TSND test plugin, tsnd_plugin.c), through the real
program: a sample takes the plugin's frames exactly, with its format name and loader; a
stream of unknown length cannot become a sample (ERR_STREAMASSAMPLE); a music of two
subsongs reports them, opens each with its own length and refuses a third.

usage: run_sound_plugin.py <glimmerix> <tsnd.gxp>
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.program_copy import program_with_plugins  # noqa: E402

PROGRAM, PLUGIN = sys.argv[1:3]

SCRIPT = """ExitOnError(False)
LoadSample(1, "short.tsnd")
DebugPrint("sample", GetLastError(), GetAttribute(#SAMPLE, 1, #ATTRNUMFRAMES), GetAttribute(#SAMPLE, 1, #ATTRPITCH))
DebugPrint(GetAttribute(#SAMPLE, 1, #ATTRFORMAT), GetAttribute(#SAMPLE, 1, #ATTRLOADER))
Local t, n = GetSampleData(1)
Local wrong = 0
For i = 0 To n - 1
  If t[i] <> 1000 + Mod(i, 100) Then wrong = wrong + 1
Next
DebugPrint("data", n, ListItems(t), wrong)
LoadSample(2, "endless.tsnd")
DebugPrint("endless", GetLastError())
OpenMusic(1, "songs.tsnd")
DebugPrint("music", GetLastError(), GetAttribute(#MUSIC, 1, #ATTRNUMSUBSONGS), GetAttribute(#MUSIC, 1, #ATTRCURSUBSONG))
DebugPrint("first", GetAttribute(#MUSIC, 1, #ATTRDURATION))
PlaySubsong(2, 1)
DebugPrint("second", GetLastError(), GetAttribute(#MUSIC, 1, #ATTRCURSUBSONG), GetAttribute(#MUSIC, 1, #ATTRDURATION))
StopMusic(1)
PlaySubsong(3, 1)
DebugPrint("third", GetLastError())
"""

WANT = """sample 0 300 8000
TSND tsnd
data 300 300 0
endless 1279
music 0 2 1
first 500
second 0 2 1000
third 1055
"""


def main():
    with tempfile.TemporaryDirectory() as folder:
        program, _ = program_with_plugins(folder, PROGRAM, [PLUGIN])
        for name, text in (("short.tsnd", "TSND 8000 300 1\n"), ("endless.tsnd", "TSND 8000 -1 1\n"),
                           ("songs.tsnd", "TSND 8000 4000 2\n"), ("t.gxs", SCRIPT)):
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        p = subprocess.run([program, "t.gxs", "-quiet", "-printerror"], cwd=folder, env=env, capture_output=True,
                           timeout=120)
        out = p.stdout.decode("utf-8", "replace")
        if p.returncode != 0 or out != WANT:
            print(f"status {p.returncode}\n--- want ---\n{WANT}--- got ---\n{out}--- stderr ---\n"
                  + p.stderr.decode("utf-8", "replace"))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
