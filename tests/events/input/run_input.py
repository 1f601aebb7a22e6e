#!/usr/bin/env python3
"""Input state, the waits, buttons and label events, menus and joysticks through the
real glimmerix program.

usage: run_input.py <glimmerix> <evinput.gxp> [case name part]

The evinput test plugin posts input through the system table's event slots (as
display adapters and other plugins do) for the program's first window, so a key, a
click or a pointer motion arrives on the real path: the display's input state, the raw
events, the collector and the dispatcher. Each case is a script, the exact DebugPrint
output it must give and its exit status.
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.program_copy import program_with_plugins  # noqa: E402

PROGRAM, PLUGIN = sys.argv[1:3]
ONLY = sys.argv[3] if len(sys.argv) > 3 else None

# Input types of the plugin's Post: 3 mouse (x, y, button 0 motion / 1 left / 2 right,
# pressed), 4 key (code, pressed, qualifiers).
# The status of a run the user ended (a quit request): 1, with no error report.
ABORT = "abort"

PRELUDE = """
Function p_show(msg)
  DebugPrint(msg.action, msg.id)
EndFunction
Function p_key(msg)
  DebugPrint(msg.action, msg.key)
EndFunction
Function drain()
  CheckEvents()
EndFunction
"""

BUTTON_CALLS = "{OnMouseDown = p_show, OnMouseUp = p_show, OnMouseOver = p_show, OnMouseOut = p_show}"

CASES = [
    ("key state: qualifiers, codes as typed, any, raw array, bad key names", """
DebugPrint(IsKeyDown("lshift"), IsKeyDown("any"))
evinput.Post(4, 65, 1, 0x80010000)
DebugPrint(IsKeyDown("LSHIFT"), IsKeyDown("lshift", 1), IsKeyDown("rshift"), IsKeyDown("A"), IsKeyDown("a"))
DebugPrint(IsKeyDown("any"), IsKeyDown("any", True))
evinput.Post(4, 65, 0, 0x80000000)
DebugPrint(IsKeyDown("lshift"), IsKeyDown("A"), IsKeyDown("any"))
evinput.Post(4, 274, 1, 0x80400000)
DebugPrint(IsKeyDown("RETURN"), IsKeyDown("lcontrol"), IsKeyDown("rcontrol"))
ResetKeyStates()
DebugPrint(IsKeyDown("RETURN"))
ExitOnError(False)
IsKeyDown("nokey")
DebugPrint(GetLastError())
WaitKeyDown("nokey")
DebugPrint(GetLastError())
IsKeyDown("")
DebugPrint(GetLastError())
""", "0 0\n1 0 0 1 0\n1 0\n0 0 0\n1 1 0\n0\n1055\n1055\n1055\n", 0),
    ("pointer and buttons: position, states, the waits that return at once", """
evinput.Post(3, 30, 40, 0, 0)
DebugPrint(MouseX(), MouseY(), IsLeftMouse(), IsRightMouse(), IsMidMouse())
evinput.Post(3, 31, 41, 1, 1)
evinput.Post(3, 31, 41, 2, 1)
DebugPrint(MouseX(), MouseY(), IsLeftMouse(), IsRightMouse(), IsMidMouse())
evinput.Post(3, 31, 41, 1, 0)
evinput.Post(3, 31, 41, 2, 0)
DebugPrint(IsLeftMouse(), IsRightMouse())
WhileMouseDown()
WhileRightMouseDown()
WhileKeyDown()
WhileMouseOn()
DebugPrint("returned")
""", "30 40 0 0 0\n31 41 1 1 0\n0 0\nreturned\n", 0),
    ("escape quits only when switched on; the key event arrives otherwise", """
InstallEventHandler({OnKeyDown = p_key})
evinput.Post(4, 275, 1, 0x80000000)
WaitEvent()
EscapeQuit(True)
evinput.Post(4, 275, 1, 0x80000000)
WaitEvent()
DebugPrint("not reached")
""", "OnKeyDown ESC\n", ABORT),
    ("a left click quits when LeftMouseQuit is on", """
LeftMouseQuit(1)
evinput.Post(3, 5, 5, 1, 1)
WaitEvent()
DebugPrint("not reached")
""", "", ABORT),
    ("overlapping buttons: the newest gets the click; a press dragged off gives no OnMouseUp", """
MakeButton(1, #SIMPLEBUTTON, 10, 10, 100, 100, """ + BUTTON_CALLS + """)
MakeButton(2, #SIMPLEBUTTON, 50, 50, 100, 100, """ + BUTTON_CALLS + """)
evinput.Post(3, 60, 60, 1, 1)
drain()
evinput.Post(3, 60, 60, 1, 0)
drain()
DebugPrint("drag")
evinput.Post(3, 20, 20, 1, 1)
drain()
evinput.Post(3, 300, 300, 1, 0)
drain()
evinput.Post(3, 20, 20, 1, 0)
drain()
DebugPrint("disabled")
DisableButton(2)
evinput.Post(3, 60, 60, 1, 1)
evinput.Post(3, 60, 60, 1, 0)
drain()
DeleteButton(1)
evinput.Post(3, 60, 60, 1, 1)
evinput.Post(3, 60, 60, 1, 0)
drain()
DebugPrint("end")
""", "OnMouseDown 2\nOnMouseUp 2\ndrag\nOnMouseDown 1\ndisabled\nOnMouseDown 1\nOnMouseUp 1\nend\n", 0),
    ("hover: out of A comes before over B; a pressed button keeps the others out", """
MakeButton(1, #SIMPLEBUTTON, 10, 10, 100, 100, """ + BUTTON_CALLS + """)
MakeButton(2, #SIMPLEBUTTON, 50, 50, 100, 100, """ + BUTTON_CALLS + """)
evinput.Post(3, 20, 20, 0, 0)
drain()
evinput.Post(3, 130, 130, 0, 0)
drain()
evinput.Post(3, 300, 300, 0, 0)
drain()
DebugPrint("pressed")
evinput.Post(3, 20, 20, 0, 0)
evinput.Post(3, 20, 20, 1, 1)
drain()
evinput.Post(3, 130, 130, 0, 0)
drain()
evinput.Post(3, 130, 130, 1, 0)
drain()
""", "OnMouseOver 1\nOnMouseOut 1\nOnMouseOver 2\nOnMouseOut 2\npressed\nOnMouseDown 1\nOnMouseOver 1\n"
     "OnMouseOut 1\n", 0),
    ("button commands: ids, automatic handles, refusals, the listing", """
h = MakeButton(Nil, #SIMPLEBUTTON, 0, 0, 5, 5, {OnMouseDown = p_show}, "data")
MakeButton(3, #SIMPLEBUTTON, 1, 2, 3, 4, {OnMouseUp = p_show})
MakeButton(3, #SIMPLEBUTTON, 5, 6, 7, 8, {OnMouseUp = p_show})
DumpButtons()
DeleteButton(h)
ExitOnError(False)
DeleteButton(h)
DebugPrint(GetLastError())
DeleteButton(9)
DebugPrint(GetLastError(), GetErrorName(GetLastError()))
MakeButton(4, #SIMPLEBUTTON, 0, 0, 0, 5, {OnMouseDown = p_show})
DebugPrint(GetLastError())
MakeButton(4, #SIMPLEBUTTON, 0, 0, 5, 5, {})
DebugPrint(GetLastError())
MakeButton(4, 7, 0, 0, 5, 5, {OnMouseDown = p_show})
DebugPrint(GetLastError())
MakeButton(4, #SIMPLEBUTTON, 0, 0, 5, 5, {OnMouseDown = 3})
DebugPrint("not reached")
""", "BUTTON SYSTEM INFO - BGPIC: 1 (ADDRESS)\nsizeof(gxBGPicButton): 128\nButtons: 2\n"
     "(1) Type: 0 - X1: 5 - Y1: 6 - X2: 11 - Y2: 13\n(2) Type: 0 - X1: 0 - Y1: 0 - X2: 4 - Y2: 4\n"
     "1041\n1188 Could not find button 9!\n1055\n1055\n1055\n", 1),
    # Layers 1 and 2 overlap at (40-59, 40-59); layer 3 is a brush at (200-219, 10-29)
    # whose right half is transparent.
    ("layer buttons: z-order, moves, hidden layers, pixel-exact hits, removal with the layer", """
Function click(x, y)
  evinput.Post(3, x, y, 1, 1)
  evinput.Post(3, x, y, 1, 0)
  drain()
EndFunction
CreateBrush(1, 20, 20)
SelectBrush(1)
SetFillStyle(#FILLCOLOR)
Box(0, 0, 10, 20, #WHITE)
EndSelect()
SetBrushTransparency(1, #BLACK)
EnableLayers()
Box(10, 10, 50, 50, #RED)
Box(40, 40, 50, 50, #GREEN)
DisplayBrush(1, 200, 10)
MakeButton(2, #LAYERBUTTON, 2, {OnMouseDown = p_show, zorder = True})
MakeButton(1, #LAYERBUTTON, 1, {OnMouseDown = p_show, OnMouseUp = p_show, zorder = True})
click(45, 45)
click(20, 20)
DebugPrint("no zorder")
DeleteButton(1)
MakeButton(1, #LAYERBUTTON, 1, False, False, {OnMouseDown = p_show})
click(45, 45)
DebugPrint("moved")
SetLayerStyle(1, {x = 300, y = 300})
click(20, 20)
click(310, 310)
DebugPrint("hidden")
HideLayer(1)
click(310, 310)
DeleteButton(1)
MakeButton(1, #LAYERBUTTON, 1, False, True, {OnMouseDown = p_show, OnMouseOver = p_show}, "data")
click(310, 310)
evinput.Post(3, 311, 311, 0, 0)
drain()
DebugPrint("exact")
MakeButton(3, #LAYERBUTTON, 3, True, False, {OnMouseDown = p_show})
click(215, 15)
click(205, 15)
DebugPrint("made anew")
CreateBrush(2, 20, 20)
SetLayerStyle(3, {id = 2})
click(215, 15)
RemoveLayer(2)
ExitOnError(False)
DeleteButton(2)
DebugPrint(GetLastError())
MakeButton(4, #LAYERBUTTON, 1, {OnMouseDown = p_show})
DebugPrint(GetLastError())
MakeButton(4, #LAYERBUTTON, 9, {OnMouseDown = p_show})
DebugPrint(GetLastError())
MakeButton(4, #LAYERBUTTON, 1, 0, 0)
DebugPrint(GetLastError())
""", "OnMouseDown 2\nOnMouseDown 1\nOnMouseUp 1\nno zorder\nOnMouseDown 1\nmoved\nOnMouseDown 1\nhidden\n"
     "OnMouseDown 1\nOnMouseOver 1\nexact\nOnMouseDown 3\nmade anew\nOnMouseDown 3\n1188\n1055\n1081\n1055\n", 0),
    ("label events: an all-label jump with its event code, numbered labels, keys", """
CreateButton(7, 0, 0, 99, 99)
CreateButton(8, 100, 0, 199, 99)
CreateKeyDown(3, "ESC")
CreateKeyDown(4, "lshift")
EnableEvent(#ONBUTTONCLICKALL, 0)
evinput.Post(3, 50, 50, 1, 1)
WaitEvent()
DebugPrint("back", GetEventCode())
DisableEvent(#ONBUTTONCLICKALL, 0)
evinput.Post(3, 150, 50, 1, 1)
WaitEvent()
evinput.Post(4, 306, 1, 0x80010000)
evinput.Post(4, 275, 1, 0x80000000)
WaitEvent()
RemoveButton(8)
DisableEvent(#ONKEYDOWN, 3)
InstallEventHandler({OnMouseDown = p_show, OnKeyDown = p_key})
evinput.Post(3, 150, 50, 1, 1)
evinput.Post(4, 275, 1, 0x80000000)
WaitEvent()
WaitEvent()
ClearEvents()
evinput.Post(3, 50, 50, 1, 1)
WaitEvent()
End
Label(ONBUTTONCLICKALL)
DebugPrint("all", GetEventCode())
Return
Label(ONBUTTONCLICK8)
DebugPrint("eight")
Return
Label(ONKEYDOWN3)
DebugPrint("key three")
Return
Label(ONKEYDOWN4)
DebugPrint("never: modifier keys have no name")
Return
""", "all 7\nback 7\neight\nkey three\nOnMouseDown 1\nOnKeyDown ESC\nOnMouseDown 1\n", 0),
    # Headless (the dummy driver, as every case here runs): nobody could answer a pop-up
    # menu, so PopupMenu answers 1288; tests/events/menus shows them on an X server.
    ("menus: tree errors, radio groups, toggles, freeing, no pop-up menu headless", """
ExitOnError(False)
CreateMenu(1, {{"File", {{"Open", flags = 9, id = "o"}}}})
DebugPrint(GetLastError(), GetErrorName(GetLastError()))
CreateMenu(1, {})
DebugPrint(GetLastError())
CreateMenu(1, {{"", {}}})
DebugPrint(GetLastError())
CreateMenu(1, {{5}})
DebugPrint(GetLastError())
CreateMenu(1, {{"A", {{"B", {{"C", {{"D"}}}}}}}})
DebugPrint(GetLastError())
CreateMenu(1, {{"A", 5}})
DebugPrint(GetLastError())
CreateMenu(1, {{"View", {{"One", flags = #MENUITEM_RADIO, id = "r1"}, {"Two", flags = #MENUITEM_RADIO, id = "r2"},
  {"Three", flags = #MENUITEM_RADIO, id = "r3"}, {}, {"Grid", flags = #MENUITEM_TOGGLE, id = "grid"},
  {"Plain", id = "plain"}, {"Sub", {{"Deep", flags = #MENUITEM_TOGGLE | #MENUITEM_SELECTED, id = "deep"}}}}}})
DebugPrint(GetLastError())
DebugPrint(IsMenuItemSelected(1, "r1", 1), IsMenuItemSelected(1, "R2", 1), IsMenuItemSelected(1, "deep", 1))
SelectMenuItem(1, "r2", 1)
DebugPrint(IsMenuItemSelected(1, "r1", 1), IsMenuItemSelected(1, "r2", 1), IsMenuItemSelected(1, "r3", 1))
SelectMenuItem(1, "r3", 1)
DebugPrint(IsMenuItemSelected(1, "r2", 1), IsMenuItemSelected(1, "r3", 1))
SelectMenuItem(1, "grid", 1)
DeselectMenuItem(1, "deep", 1)
DebugPrint(IsMenuItemSelected(1, "grid", 1), IsMenuItemSelected(1, "deep", 1))
DisableMenuItem(1, "plain", 1)
DebugPrint(IsMenuItemDisabled(1, "plain", 1), IsMenuItemDisabled(1, "grid", 1))
EnableMenuItem(1, "plain", 1)
DebugPrint(IsMenuItemDisabled(1, "plain", 1))
DeselectMenuItem(1, "r3", 1)
DebugPrint(GetLastError())
SelectMenuItem(1, "plain", 1)
DebugPrint(GetLastError())
SelectMenuItem(1, "none", 1)
DebugPrint(GetLastError(), GetErrorName(GetLastError()))
SelectMenuItem(1, "r1")
DebugPrint(GetLastError())
PopupMenu(1)
DebugPrint(GetLastError())
CreateDisplay(2, {Menu = 1})
FreeMenu(1)
DebugPrint(GetLastError(), GetErrorName(GetLastError()))
CreateMenu(1, {{"X", {{"Y"}}}})
DebugPrint(GetLastError())
SelectMenuItem(2, "r1")
DebugPrint(GetLastError())
SelectMenuItem(0, "r1")
DebugPrint(GetLastError())
CreateDisplay(3, {Menu = 9})
DebugPrint(GetLastError())
FreeDisplay(2)
FreeMenu(1)
FreeMenu(1)
DebugPrint(GetLastError())
""", "1601 Radio and toggle menu flags cannot be combined!\n1545\n1055\n1197\n1538\n1237\n0\n1 0 1\n0 1 0\n"
     "0 1\n1 0\n1 0\n0\n1055\n1055\n1543 Cannot find menu item none!\n1544\n1288\n"
     "1542 Cannot free menu while it is still attached to a display!\n1542\n1347\n1553\n1537\n1537\n", 0),
    ("joysticks: none on this machine, button numbers checked first", """
ExitOnError(False)
DebugPrint(CountJoysticks())
JoyFire(0, 33)
DebugPrint(GetLastError())
JoyDir(CountJoysticks())
DebugPrint(GetLastError(), GetErrorName(GetLastError()))
JoyAxisX(5, 1)
DebugPrint(GetLastError())
ConfigureJoystick({})
DebugPrint(GetLastError())
""", "0\n1055\n1405 No joystick found at specified game port!\n1405\n0\n", 0),
]

# One call of every row of the "event", "menu" and "joystick" tables; a waiting command
# gets an extra argument (or a bad key), so it fails its own check instead of waiting.
TABLE_ROWS = [
    'WaitKeyDown("nokey")', 'IsKeyDown("a")', "WhileRightMouseDown()",
    "WhileMouseDown()", "WhileKeyDown()", "IsLeftMouse()", "IsRightMouse()", "BreakWhileMouseOn()",
    "SetEventTimeout(60000)", "GetEventCode()", "LeftMouseQuit(0)", "EscapeQuit(0)", "CtrlCQuit(1)",
    "EnableEvent(2, 1)", "DisableEvent(2, 1)", "RemoveButton(1)", "RemoveKeyDown(1)", "ModifyButton(1, 0, 0, 1, 1)",
    'ModifyKeyDown(1, "a")', "WhileMouseOn()", "CreateButton(1, 0, 0, 1, 1)", 'CreateKeyDown(1, "a")',
    "FreeEventCache()", "ClearEvents()", "CheckEvent()", "MouseX()", "MouseY()",
    "MakeButton(1, 0, 0, 0, 1, 1, {OnMouseDown = p_show})", "DisableButton(1)", "EnableButton(1)", "DeleteButton(1)",
    "InstallEventHandler({})", "SetInterval(1, p_show, 1000)", "SetTimeout(1, p_show, 1000)", "ClearInterval(1)",
    "ClearTimeout(1)", "ChangeInterval(2, 10)", "DumpButtons()", "IsMidMouse()",
    "ResetKeyStates()", "BreakEventHandler()", "CheckEvents()", 'CreatePort("gxinput$PID")',
    'SendMessage("nosuchport", "x")', "ShowKeyboard()", "HideKeyboard()", "RunCallback(p_show)",
    'CreateMenu(1, {{"A", {{"B", id = "b"}}}})', 'SelectMenuItem(1, "b", 1)', 'DeselectMenuItem(1, "b", 1)',
    'IsMenuItemSelected(1, "b", 1)', 'DisableMenuItem(1, "b", 1)', 'EnableMenuItem(1, "b", 1)',
    'IsMenuItemDisabled(1, "b", 1)', "PopupMenu(1)", "FreeMenu(1)",
    "CountJoysticks()", "ConfigureJoystick({})", "JoyDir(0)", "JoyFire(0)", "JoyButton(0, 2)", "JoyAxisX(0)",
    "JoyAxisY(0)", "JoyAxisZ(0, 1)", "JoyHat(0, 0)",
]

# The rows that wait: each alone with an argument too many (an error that ends the run).
WAITING_ROWS = ["WaitLeftMouse(1)", "WaitRightMouse(1)", "WaitMidMouse(1)", "WaitEvent(1)"]


def check_table(program, d):
    lines = ["ExitOnError(False)"]
    for row in TABLE_ROWS:
        lines += [row, "DebugPrint(GetLastError() = 1001)"]
    path = os.path.join(d, "table.gxs")
    with open(path, "w", encoding="utf-8") as f:
        f.write((PRELUDE + "\n".join(lines) + "\n").replace("$PID", str(os.getpid())))
    p = subprocess.run([program, path], cwd=d, capture_output=True, timeout=60)
    # DumpButtons' listing aside, one truth value per row.
    out = [line for line in debug_lines(p.stdout).splitlines() if line in ("0", "1")]
    bad = [TABLE_ROWS[i] for i, line in enumerate(out) if line != "0"]
    if p.returncode != 0 or len(out) != len(TABLE_ROWS) or bad:
        return (f"FAIL table: status {p.returncode}, rows answering 'Unimplemented command!' {bad}\n"
                + "\n".join(out) + p.stderr.decode("utf-8", "replace"))
    for row in WAITING_ROWS:
        with open(path, "w", encoding="utf-8") as f:
            f.write(row + "\n")
        p = subprocess.run([program, path], cwd=d, capture_output=True, timeout=60)
        if b"Too many arguments for this function!" not in p.stderr:
            return f"FAIL table: {row}\n" + p.stderr.decode("utf-8", "replace")
    return None


def setup(d):
    return program_with_plugins(d, PROGRAM, [PLUGIN])[0]


def debug_lines(stdout):
    """The script's own lines: what follows the program's banner and compile notes."""
    text = stdout.decode("utf-8", "replace")
    marker = "Compiling script...done\n"
    return text.split(marker, 1)[1] if marker in text else text


def run_case(program, d, name, text, want, status):
    path = os.path.join(d, "case.gxs")
    with open(path, "w", encoding="utf-8") as f:
        f.write(PRELUDE + text)
    p = subprocess.run([program, path], cwd=d, capture_output=True, timeout=60)
    got = re.sub(r"\(0x[0-9a-f]+\)", "(ADDRESS)", debug_lines(p.stdout))
    err = p.stderr.decode("utf-8", "replace")
    if status == ABORT:
        status = 1 if "File:" not in err else "1 without a report"
    if (want is not None and got != want) or p.returncode != status:
        return (f"FAIL {name}\n--- want (status {status}) ---\n{want}--- got (status {p.returncode}) ---\n"
                f"{got}--- stderr ---\n{err}")
    if want is None:
        print(f"--- {name} ---\n{got}")
    return None


def main():
    failures = []
    with tempfile.TemporaryDirectory() as d:
        program = setup(d)
        # Headless whatever the caller's environment: the cases' answers are the headless ones.
        os.environ["SDL_VIDEODRIVER"] = "dummy"
        # CreatePort's port lives in a folder of this run's own.
        os.environ["XDG_RUNTIME_DIR"] = os.path.join(d, "xdg")
        os.mkdir(os.environ["XDG_RUNTIME_DIR"], 0o700)
        for name, text, want, status in CASES:
            if ONLY and ONLY not in name:
                continue
            if (f := run_case(program, d, name, text, want, status)):
                failures.append(f)
        if not ONLY or ONLY in "table":
            if (f := check_table(program, d)):
                failures.append(f)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
