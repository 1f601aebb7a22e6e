#!/usr/bin/env python3
"""Timers, dispatch and the waiting commands through the real glimmerix program.

usage: run_dispatch.py <glimmerix>

Each case is a script, the exact output it must print (DebugPrint lines), its exit
status and, for timed cases, the least time the run must take. Where timers must have
fired before the next collection the scripts Wait a quarter of a second: far past their
periods of 1 to 5 ms even where a loaded machine runs the timer thread late. Wait collects no
events: the fired timers stay queued for the command after it.
"""
import os
import subprocess
import sys
import tempfile
import time

GLIMMERIX = os.path.abspath(sys.argv[1])

# A wait well past the last timer's time, so that every timer fired before the next
# collection.
PAST_TIMERS = "Wait(250, #MILLISECONDS)\n"

CASES = [
    # name, script, expected output, exit status, least seconds
    ("timeout then WaitEvent: one call, the callback's results, at least 50 ms", """
Function p_cb(msg)
  DebugPrint("cb", msg.action, msg.id, msg.userdata, msg.timestamp > 0)
  Return(5, "x")
EndFunction
SetTimeout(1, p_cb, 50, "ud")
r = WaitEvent()
DebugPrint(r.action, r.triggered, r.nresults, r.results[0], r.results[1], r.id)
r = CheckEvent()
DebugPrint("[" .. r.action .. "]", r.triggered, r.nresults, r.id, HaveItem(r, "results"))
""", """cb Timeout 1 ud 1
Timeout 1 2 5 x 1
[] 0 0 0 0
""", 0, 0.05),
    ("a callback without results: nresults 0 and no results table", """
Function p_cb(msg)
EndFunction
SetTimeout(1, p_cb, 1)
r = WaitEvent()
DebugPrint(r.action, r.triggered, r.nresults, HaveItem(r, "results"))
""", "Timeout 1 0 0\n", 0, 0),
    ("SetInterval with the same id replaces the first", """
Function p_a(msg)
  DebugPrint("first")
EndFunction
Function p_b(msg)
  DebugPrint("second", msg.action, msg.id)
  ClearInterval(1)
EndFunction
SetInterval(1, p_a, 5)
SetInterval(1, p_b, 5)
""" + PAST_TIMERS + """
r = WaitEvent()
r = CheckEvent()
DebugPrint(r.triggered)
""", "second Interval 1\n0\n", 0, 0),
    ("ClearInterval drops the interval's pending record", """
Function p_to(msg)
  DebugPrint("timeout", msg.id)
  ClearInterval(2)
EndFunction
Function p_iv(msg)
  DebugPrint("interval must not run")
EndFunction
SetTimeout(3, p_to, 1)
SetInterval(2, p_iv, 1)
""" + PAST_TIMERS + """
WaitEvent()
r = CheckEvent()
DebugPrint("after", r.triggered)
""", "timeout 3\nafter 0\n", 0, 0),
    ("a timeout clearing itself finds it gone", """
Function p_self(msg)
  ExitOnError(False)
  ClearTimeout(4)
  DebugPrint("self", GetLastError())
EndFunction
SetTimeout(4, p_self, 1)
WaitEvent()
""", "self 1195\n", 0, 0),
    ("FreeEventCache in a callback keeps the running record, drops the others", """
Function p_fc(msg)
  DebugPrint("cache", msg.id)
  FreeEventCache()
EndFunction
SetTimeout(5, p_fc, 1)
SetTimeout(6, p_fc, 1)
""" + PAST_TIMERS + """
CheckEvents()
r = CheckEvent()
DebugPrint("after", r.triggered)
""", "cache 5\nafter 0\n", 0, 0),
    ("CheckEvents runs every pending callback", """
Function p_c(msg)
  DebugPrint("run", msg.id)
EndFunction
SetTimeout(1, p_c, 1)
SetTimeout(2, p_c, 1)
SetInterval(3, p_c, 1)
""" + PAST_TIMERS + """
CheckEvents()
ClearInterval(3)
""", "run 1\nrun 2\nrun 3\n", 0, 0),
    ("automatic ids: the handle names the timer and clears it once", """
Function p_c(msg)
  DebugPrint("auto", msg.id = h)
EndFunction
h = SetTimeout(Nil, p_c, 1)
WaitEvent()
ExitOnError(False)
ClearTimeout(h)
DebugPrint(GetLastError())
i = SetInterval(Nil, p_c, 1000)
ClearInterval(i)
DebugPrint(GetLastError())
""", "auto 1\n1041\n0\n", 0, 0),
    ("ChangeInterval re-arms a running interval", """
Function p_c(msg)
  DebugPrint("tick")
  ClearInterval(1)
EndFunction
SetInterval(1, p_c, 100000)
ChangeInterval(1, 1)
WaitEvent()
""", "tick\n", 0, 0),
    ("errors of the timer and keyboard commands", """
ExitOnError(False)
Function p_c(msg)
EndFunction
SetTimeout(7, p_c, 0)
DebugPrint("zero", GetLastError())
SetInterval(7, p_c, -5)
DebugPrint("negative", GetLastError())
ClearTimeout(99)
DebugPrint("timeout", GetLastError())
ClearInterval(99)
DebugPrint("interval", GetLastError())
ChangeInterval(99, 5)
DebugPrint("change", GetLastError())
SetInterval(8, p_c, 1000)
ChangeInterval(8, 0)
DebugPrint("change zero", GetLastError())
ClearInterval(8)
ShowKeyboard()
DebugPrint("show", GetLastError())
HideKeyboard()
DebugPrint("hide", GetLastError())
BreakEventHandler(1, "a", 2)
DebugPrint("break", GetLastError())
""", """zero 1055
negative 1055
timeout 1195
interval 1194
change 1194
change zero 1055
show 1288
hide 1288
break 0
""", 0, 0),
    ("a non-positive period keeps the old timer of that id", """
Function p_c(msg)
  DebugPrint("old one", msg.id)
EndFunction
SetTimeout(1, p_c, 1)
ExitOnError(False)
SetTimeout(1, p_c, 0)
ExitOnError(True)
WaitEvent()
""", "old one 1\n", 0, 0),
    ("WaitEvent inside a callback fails with 1055", """
Function p_n(msg)
  WaitEvent()
EndFunction
SetTimeout(1, p_n, 1)
WaitEvent()
""", "\ncase.gxs:5: Wrong usage/parameters for this command!\nRead the documentation!\n", 1, 0),
    ("CheckEvents inside a callback runs further events", """
Function p_outer(msg)
  DebugPrint("outer")
  CheckEvents()
EndFunction
Function p_inner(msg)
  DebugPrint("inner")
EndFunction
SetTimeout(1, p_outer, 1)
SetTimeout(2, p_inner, 1)
""" + PAST_TIMERS + """
WaitEvent()
r = CheckEvent()
DebugPrint(r.triggered)
""", "outer\ninner\n0\n", 0, 0),
    ("a callback's error ends the run with it", """
Function p_e(msg)
  Error("from the callback")
EndFunction
SetTimeout(1, p_e, 1)
WaitEvent()
DebugPrint("not reached")
""", None, 1, 0),
    ("End in a callback gives its exit status", """
Function p_e(msg)
  End(7)
EndFunction
SetInterval(1, p_e, 1)
Repeat
  WaitEvent()
Forever
""", "", 7, 0),
    ("a timeout's references go after its call", """
Function p_c(msg)
  DebugPrint("once", msg.userdata.n)
EndFunction
For k = 1 To 50
  SetTimeout(k, p_c, 1, {n = k})
Next
""" + PAST_TIMERS + """
CheckEvents()
r = CheckEvent()
DebugPrint(r.triggered)
""", "".join("once %d\n" % k for k in range(1, 51)) + "0\n", 0, 0),
    ("RunCallbacks run in order, once each, with their userdata", """
Function p_cb(msg)
  DebugPrint("cb", msg.action, msg.userdata)
EndFunction
RunCallback(p_cb, "one")
RunCallback(p_cb, "two")
r = WaitEvent()
DebugPrint(r.action, r.triggered)
CheckEvents()
r = CheckEvent()
DebugPrint(r.triggered)
""", "cb RunCallback one\nRunCallback 1\ncb RunCallback two\n0\n", 0, 0),
    ("a monitored folder's changes: one event per entry, or one for the folder", """
seen = {}
count = 0
Function p_dir(msg)
  If HaveItem(seen, msg.id) Then Return
  seen[msg.id] = True
  count = count + 1
  If HaveItem(msg, "name")
    DebugPrint(msg.action, msg.id, msg.type = #DIRMONITOR_ADD, msg.name, msg.monitoruserdata)
  Else
    DebugPrint(msg.action, msg.id, msg.monitoruserdata)
  EndIf
EndFunction
InstallEventHandler({DirectoryChanged = p_dir})
MakeDirectory("each")
MonitorDirectory(1, "each", {reportchanges = True, userdata = "e"})
OpenFile(3, "each/new.txt", #MODE_WRITE)
CloseFile(3)
Repeat
  WaitEvent()
Until count = 1
MakeDirectory("whole")
MonitorDirectory(2, "whole", {userdata = "w"})
OpenFile(3, "whole/new.txt", #MODE_WRITE)
CloseFile(3)
Repeat
  WaitEvent()
Until count = 2
""", "DirectoryChanged 1 1 new.txt e\nDirectoryChanged 2 w\n", 0, 0),
    ("DisableLineHook leaves events queued, and they run afterwards", """
Function p_c(msg)
  DebugPrint("ran")
EndFunction
DisableLineHook()
SetTimeout(1, p_c, 1)
""" + PAST_TIMERS + """
EnableLineHook()
WaitEvent()
""", "ran\n", 0, 0),
]


def run_case(folder, name, script, want, status, least):
    path = os.path.join(folder, "case.gxs")
    with open(path, "w", encoding="utf-8") as f:
        f.write(script.lstrip("\n"))
    start = time.monotonic()
    p = subprocess.run([GLIMMERIX, "case.gxs", "-quiet", "-printerror"], cwd=folder,
                       capture_output=True, timeout=120)
    took = time.monotonic() - start
    out = p.stdout.decode("utf-8", "replace").replace(folder + os.sep, "")
    problems = []
    if p.returncode != status:
        problems.append("exit status %d, expected %d" % (p.returncode, status))
    if want is not None:
        if out != want:
            problems.append("--- expected ---\n%s--- got ---\n%s" % (want, out))
    if took < least:
        problems.append("took %.3f s, expected at least %.3f s" % (took, least))
    if problems:
        return "%s:\n%s\n--- stderr ---\n%s" % (name, "\n".join(problems),
                                               p.stderr.decode("utf-8", "replace"))
    return None


def main():
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for case in CASES:
            failure = run_case(folder, *case)
            if failure:
                failures.append(failure)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
