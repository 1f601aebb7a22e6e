#!/usr/bin/env python3
"""Handlers, plugin event types, plugin input and message ports through the real
glimmerix program.

usage: run_handlers.py <glimmerix> <evinput.gxp>

The program is copied into a private folder with the evinput test plugin in its
"Plugins" folder; the plugin posts input and plugin events through the system table's
event slots, as display adapters and other plugins do. Each case is a script, the exact
DebugPrint output it must give and its exit status. The port cases run two programs at
once: a receiver that owns a port and a sender.
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.program_copy import program_with_plugins  # noqa: E402

PROGRAM, PLUGIN = sys.argv[1:3]
ONLY = sys.argv[3] if len(sys.argv) > 3 else None

# Every script starts with these: a handler that prints what an event carries.
PRELUDE = """
Function p_show(msg)
  Local ud = "-"
  If HaveItem(msg, "userdata") Then ud = msg.userdata
  DebugPrint(msg.action, ud)
EndFunction
"""

CASES = [
    # name, script, expected output, exit status
    ("userdata: kept by a one-argument install, replaced by a two-argument one", """
Function p_f(msg)
  DebugPrint("f", msg.action, msg.key, msg.userdata)
EndFunction
Function p_g(msg)
  Local ud = "-"
  If HaveItem(msg, "userdata") Then ud = msg.userdata
  DebugPrint("g", msg.action, msg.key, ud)
EndFunction
InstallEventHandler({OnKeyDown = p_f}, 5)
InstallEventHandler({OnKeyUp = p_g})
evinput.Post(4, 65, 1, 0)
evinput.Post(4, 65, 0, 0)
WaitEvent()
WaitEvent()
InstallEventHandler({OnKeyDown = p_g})
evinput.Post(4, 66, 1, 0)
WaitEvent()
InstallEventHandler({OnKeyDown = p_g, OnKeyUp = p_f}, "both")
evinput.Post(4, 67, 1, 0)
evinput.Post(4, 67, 0, 0)
WaitEvent()
WaitEvent()
""", "f OnKeyDown A 5\ng OnKeyUp A -\ng OnKeyDown B 5\ng OnKeyDown C both\nf OnKeyUp C both\n", 0),
    ("a number removes a handler with its userdata and its pending records", """
Function p_remove(msg)
  InstallEventHandler({OnKeyDown = 0})
  DebugPrint("removed")
EndFunction
InstallEventHandler({OnKeyDown = p_show}, 9)
RunCallback(p_remove)
evinput.Post(4, 65, 1, 0)
WaitEvent()
r = CheckEvent()
DebugPrint(r.triggered)
evinput.Post(4, 65, 1, 0)
r = CheckEvent()
DebugPrint(r.triggered)
InstallEventHandler({OnKeyDown = p_show})
evinput.Post(4, 65, 1, 0)
WaitEvent()
""", "removed\n0\n0\nOnKeyDown -\n", 0),
    ("a handler that is not a function ends the run with the function-argument error", """
InstallEventHandler({OnKeyDown = p_show, OnMusicEnd = "text"})
DebugPrint("not reached")
""", "", 1),
    ("plugin event types: refusals, ids, re-registration, delivery later and at once", """
DebugPrint(evinput.Register("OnKeyDown", 0), evinput.Register("FillMusicBuffer", 0), evinput.Register("", 0))
a = evinput.Register("MyEvent", 0)
DebugPrint(a, evinput.Register("myevent", 0))
evinput.Unregister(a)
b = evinput.Register("MyEvent", 0)
DebugPrint(b, evinput.Find("nosuch"))
Function p_my(msg)
  DebugPrint(msg.action, msg.value, msg.userdata)
EndFunction
InstallEventHandler({MyEvent = p_my}, "u")
f, u = evinput.Find("MYEVENT")
DebugPrint(f >= 0, u >= 0)
DebugPrint(evinput.PostType(b, 7), evinput.PostType(a, 1))
WaitEvent()
r = CheckEvent()
DebugPrint(r.triggered)
DebugPrint(evinput.PostEvent(b, 8), evinput.PostEvent(a, 2))
p = evinput.Register("Pusher", 1)
evinput.PostType(p, 9)
WaitEvent()
evinput.PostEvent(p, 10)
DebugPrint(evinput.Freed())
""", """0 0 0
34 0
35 -1 -2
1 1
0 0
MyEvent 7 u
0
MyEvent 8 u
0 0
pushed 9
pushed 10
2
""", 0),
    ("plugin input: buttons, wheel, characters, raw keys, window changes, drops", """
Function p_xy(msg)
  DebugPrint(msg.action)
EndFunction
Function p_key(msg)
  DebugPrint(msg.action, "[" .. msg.key .. "]")
EndFunction
Function p_drop(msg)
  DebugPrint(msg.action, msg.numdropfiles, msg.dropfiles[0], msg.x, msg.y)
EndFunction
InstallEventHandler({OnMouseDown = p_xy, OnMouseUp = p_xy, OnRightMouseDown = p_xy, OnMidMouseUp = p_xy,
                     OnWheelUp = p_show, OnWheelDown = p_show, VanillaKey = p_key, OnRawKeyDown = p_key,
                     OnKeyDown = p_key, MoveWindow = p_show, CloseWindow = p_show, ActiveWindow = p_show,
                     InactiveWindow = p_show, OnDropFile = p_drop, ModeSwitch = p_show})
evinput.Post(3, 10, 20, 1, 1)
evinput.Post(3, 11, 21, 1, 0)
evinput.Post(3, 12, 22, 2, 1)
evinput.Post(3, 13, 23, 3, 0)
evinput.Post(13, 0, 1)
evinput.Post(13, 0, -1)
evinput.Post(10, 97)
evinput.Post(12, 272, 1)
evinput.Post(4, 272, 1, 0)
evinput.Post(7, 30, 40)
evinput.Post(9, 1)
evinput.Post(9, 0)
evinput.Post(5)
evinput.PostDrop(3, 4, "/tmp/some file.png")
evinput.Post(4, 274, 1, $40000)
evinput.Post(4, 274, 0, $40000)
For i = 1 To 16
  WaitEvent()
Next
DebugPrint(evinput.Post(3, 1, 1, 1, 1, True), evinput.Post(5, 0, 0, 0, 0, True))
""", """OnMouseDown
OnMouseUp
OnRightMouseDown
OnMidMouseUp
OnWheelUp -
OnWheelDown -
VanillaKey [a]
OnRawKeyDown [TAB]
OnKeyDown [        ]
MoveWindow -
ActiveWindow -
InactiveWindow -
CloseWindow -
OnDropFile 1 /tmp/some file.png 3 4
OnKeyDown [\n]
ModeSwitch -
1344 1344
""", 0),
    ("adapter input for the first display: pointer, buttons and keys", """
Function p_xy(msg)
  DebugPrint(msg.action)
EndFunction
Function p_key(msg)
  DebugPrint(msg.action, msg.key)
EndFunction
InstallEventHandler({OnMouseDown = p_xy, OnKeyDown = p_key, OnRawKeyUp = p_key, OnMouseMove = p_xy})
evinput.DisplayPost(1, 5, 6, 1)
evinput.DisplayPost(5, 66, 1, 0)
evinput.DisplayPost(8, 67, 0)
WaitEvent()
WaitEvent()
WaitEvent()
""", "OnMouseDown\nOnKeyDown B\nOnRawKeyUp C\n", 0),
    ("Ctrl-C posted by a plugin ends the run before its key is delivered; escape does not by default", """
InstallEventHandler({OnKeyDown = p_show})
evinput.Post(4, 275, 1, 0)
WaitEvent()
evinput.Post(4, 67, 1, $80400000)
WaitEvent()
WaitEvent()
DebugPrint("not reached")
""", "OnKeyDown -\n", 1),
    ("a quit posted by a plugin ends the run (a quit End did not ask for: status 1)", """
evinput.Post(0)
WaitEvent()
DebugPrint("not reached")
""", "", 1),
    ("port loop-back in one script; refused commands and arguments; unknown port", """
Function p_msg(msg)
  DebugPrint(msg.action, msg.command, msg.argc, msg.rawargs)
EndFunction
InstallEventHandler({OnUserMessage = p_msg})
CreatePort("gxh_loop_$PID")
SendMessage("gxh_loop_$PID", "play", "my file", "x")
WaitEvent()
ExitOnError(False)
SendMessage("gxh_loop_$PID", "a b", "x")
DebugPrint(GetLastError())
SendMessage("gxh_loop_$PID", "", "x")
DebugPrint(GetLastError())
SendMessage("gxh_loop_$PID", "say", "a\\"b")
DebugPrint(GetLastError())
SendMessage("gxh_none_$PID", "play")
DebugPrint(GetLastError())
r = CheckEvent()
DebugPrint(r.triggered)
""", 'OnUserMessage play 2 "my file" "x"\n1055\n1055\n1055\n1275\n0\n', 0),
    ("CheckEvent and CheckEvents do nothing while a plugin disables them, and deliver once it stops", """
Function p_fired(msg)
  DebugPrint("fired", msg.id)
EndFunction
SetTimeout(1, p_fired, 1)
SetTimeout(2, p_fired, 1)
Wait(100, #MILLISECONDS)
evinput.DisableCheck(1)
Local a = CheckEvent()
CheckEvents()
DebugPrint("disabled", GetType(a) = #NIL)
evinput.DisableCheck(0)
r = CheckEvent()
DebugPrint("one", r.triggered)
CheckEvents()
DebugPrint("rest")
""", "disabled 1\nfired 1\none 1\nfired 2\nrest\n", 0),
    ("transitions refuse while a plugin forbids modal loops, and start when asynchronous", """
ExitOnError(False)
CreateBrush(1, 20, 20, $FF0000)
CreateBGPic(2, 64, 48, $00FF00)
CreateTextObject(1, "Hi")
EnableLayers()
DisplayBrush(1, 0, 0, {Name = "b"})
HideLayer("b")
SetLayerStyle("b", {x = 30})
evinput.ForbidModal(1)
Function p_said(name)
  DebugPrint(name, GetLastError(), HexStr(ReadPixel(5, 5)), HexStr(ReadPixel(35, 5)), LayerExists("b"))
EndFunction
DisplayTransitionFX(2, #CROSSFADE)
p_said("transition")
DisplayBrushFX(1, 0, 0, #CROSSFADE)
p_said("brush")
DisplayTextObjectFX(1, 0, 0, #CROSSFADE)
p_said("text")
DisplayBGPicPartFX(2, 0, 0, 40, 40, #CROSSFADE)
p_said("part")
ClearScreen(#CROSSFADE, $0000FF)
p_said("clear")
ShowLayerFX("b", #CROSSFADE)
p_said("show")
ShowLayer("b")
HideLayerFX("b", #CROSSFADE)
p_said("hide")
RemoveLayerFX("b", #CROSSFADE)
p_said("remove")
DebugPrint(GetErrorName(1638))
Local h = ShowLayerFX("b", {type = #CROSSFADE, async = True})
DebugPrint("async", GetLastError(), GetType(h) = #LIGHTUSERDATA)
Local h2 = DisplayBrushFX(1, 0, 0, {type = #CROSSFADE, async = True})
DebugPrint("async brush", GetLastError(), GetType(h2) = #LIGHTUSERDATA)
""", """transition 1638 $0 $0 1
brush 1638 $0 $0 1
text 1638 $0 $0 1
part 1638 $0 $0 1
clear 1638 $0 $0 1
show 1638 $0 $0 1
hide 1638 $0 $FF0000 1
remove 1638 $0 $FF0000 1
This command has been disabled by a plugin!
async 0 1
async brush 0 1
""", 0),
]

RECEIVER = """
Function p_msg(msg)
  DebugPrint(msg.action, msg.command, msg.argc, msg.rawargs)
  End
EndFunction
InstallEventHandler({OnUserMessage = p_msg})
CreatePort("gxh_peer_$PID")
DebugPrint("ready")
Repeat
  WaitEvent()
Forever
"""

SENDER = """
ExitOnError(False)
CreatePort("gxh_peer_$PID")
DebugPrint(GetLastError())
ExitOnError(True)
SendMessage("gxh_peer_$PID", "load", "two words", "z")
"""


def setup(d):
    return program_with_plugins(d, PROGRAM, [PLUGIN])[0]


def debug_lines(stdout):
    """The script's own lines: what follows the program's banner and compile notes."""
    text = stdout.decode("utf-8", "replace")
    marker = "Compiling script...done\n"
    return text.split(marker, 1)[1] if marker in text else text


def write(d, name, text):
    path = os.path.join(d, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(PRELUDE + text.replace("$PID", str(os.getpid())))
    return path


def run_case(program, d, name, text, want, status):
    path = write(d, "case.gxs", text)
    p = subprocess.run([program, path], cwd=d, capture_output=True, timeout=60)
    got = debug_lines(p.stdout)
    if got != want or p.returncode != status:
        return (f"FAIL {name}\n--- want (status {status}) ---\n{want}--- got (status {p.returncode}) ---\n"
                f"{got}--- stderr ---\n{p.stderr.decode('utf-8', 'replace')}")
    return None


def run_peers(program, d):
    """A second program: its CreatePort of the same name gets 1260, its message arrives."""
    receiver = subprocess.Popen([program, write(d, "receiver.gxs", RECEIVER)], cwd=d,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        socket = os.path.join(os.environ["XDG_RUNTIME_DIR"], "glimmerix-ports", f"s.gxh_peer_{os.getpid()}")
        deadline = time.time() + 30
        while not os.path.exists(socket) and receiver.poll() is None and time.time() < deadline:
            time.sleep(0.05)
        if not os.path.exists(socket):
            receiver.kill()
            return "FAIL peers: the receiver did not make its port\n" + receiver.communicate()[1].decode()
        s = subprocess.run([program, write(d, "sender.gxs", SENDER)], cwd=d, capture_output=True, timeout=60)
        out, err = receiver.communicate(timeout=30)
        got_sender = debug_lines(s.stdout)
        got_receiver = debug_lines(out)
        want_receiver = 'ready\nOnUserMessage load 2 "two words" "z"\n'
        if got_sender != "1260\n" or s.returncode != 0 or got_receiver != want_receiver or receiver.returncode != 0:
            return (f"FAIL peers\n--- sender (status {s.returncode}) ---\n{got_sender}"
                    f"{s.stderr.decode()}--- receiver (status {receiver.returncode}) ---\n{got_receiver}{err.decode()}")
    finally:
        if receiver.poll() is None:
            receiver.kill()
            receiver.wait()
    return None


def main():
    failures = []
    with tempfile.TemporaryDirectory() as d:
        program = setup(d)
        # The ports of these runs live in a folder of their own.
        os.environ["XDG_RUNTIME_DIR"] = os.path.join(d, "xdg")
        os.mkdir(os.environ["XDG_RUNTIME_DIR"], 0o700)
        for name, text, want, status in CASES:
            if ONLY and ONLY not in name:
                continue
            if (f := run_case(program, d, name, text, want, status)):
                failures.append(f)
        if not ONLY or ONLY in "peers":
            if (f := run_peers(program, d)):
                failures.append(f)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
