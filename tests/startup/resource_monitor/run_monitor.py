#!/usr/bin/env python3
"""The resource monitor through the real glimmerix program.

usage: run_monitor.py <glimmerix>

The monitor writes its text to the file GX_RESOURCE_MONITOR_FILE names at every refresh;
the script prints that file after each step (after a wait long enough for a refresh) and
the test compares the counts of the rows that changed, and the whole text once.
"""
import os
import subprocess
import sys
import tempfile

GLIMMERIX = sys.argv[1]

LABELS = ["Anims", "Async draws", "Async objects", "BGPics", "Brushes", "Clip regions", "Console windows",
          "Directories", "Displays", "Files", "Fonts", "Icons", "Layers (on screen)", "Layers (total)",
          "Memory blocks", "Menus", "Musics", "Palettes", "Pointer images", "Samples", "Serial I/O",
          "Sprites (on screen)", "Sprites (total)", "Text objects", "Timers", "Vector paths", "Videos"]

# The script's own display and its picture are there from the start.
START = {"BGPics": 1, "Displays": 1}

SCRIPT = """ExitOnError(False)
Function show(what)
  Wait(30)
  DebugPrint("== " .. what)
  Local text = FileToString("mon.txt")
  DebugPrint(text)
EndFunction
Local before = GetAttribute(#DISPLAY, 0, #ATTRCOUNT)
OpenResourceMonitor()
show("open")
CreateBrush(1, 10, 10)
CreateBrush(2, 10, 10)
AllocMem(1, 16)
OpenFile(1, "f.txt", #MODE_WRITE)
show("made")
FreeBrush(1)
CloseFile(1)
EnableLayers()
TextOut(0, 0, "layer")
show("freed")
OpenResourceMonitor()
DebugPrint("displays", GetAttribute(#DISPLAY, 0, #ATTRCOUNT) - before, GetLastError())
CloseResourceMonitor()
DebugPrint("closed", GetAttribute(#DISPLAY, 0, #ATTRCOUNT) - before, GetLastError())
CreateBrush(3, 4, 4)
Wait(30)
show("after close")
"""


def table(counts):
    return "".join("%-20s%d\n" % (label, counts.get(label, 0)) for label in LABELS)


def run(d, name, text, extra=()):
    with open(os.path.join(d, name), "w", encoding="utf-8") as f:
        f.write(text)
    env = dict(os.environ, GX_RESOURCE_MONITOR_FILE=os.path.join(d, "mon.txt"))
    p = subprocess.run([GLIMMERIX, name, "-quiet", "-printerror", *extra], cwd=d, env=env, capture_output=True,
                       timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def main():
    failures = []
    with tempfile.TemporaryDirectory() as d:
        rc, out, err = run(d, "m.gxs", SCRIPT)
        made = dict(START, **{"Brushes": 2, "Memory blocks": 1, "Files": 1})
        freed = dict(START, **{"Brushes": 1, "Memory blocks": 1, "Layers (on screen)": 1, "Layers (total)": 1})
        want = ("== open\n" + table(START) + "\n== made\n" + table(made) + "\n== freed\n" + table(freed) +
                "\ndisplays 1 0\nclosed 0 0\n== after close\n" + table(freed) + "\n")
        if rc != 0 or out != want:
            failures.append("monitor script: status %d\n--- got ---\n%s--- want ---\n%s--- stderr ---\n%s" % (
                rc, out, want, err))
        if os.path.exists(os.path.join(d, "mon.txt")):
            os.remove(os.path.join(d, "mon.txt"))
        # RESOURCEMONITOR opens it before the script runs.
        rc, out, err = run(d, "o.gxs", 'Wait(30)\nLocal text = FileToString("mon.txt")\nDebugPrint(text)\n', ["-resourcemonitor"])
        if rc != 0 or out != table(START) + "\n":
            failures.append("-resourcemonitor: status %d\n%s\n%s" % (rc, out, err))
    if failures:
        print("\n".join(failures))
        sys.exit(1)


main()
