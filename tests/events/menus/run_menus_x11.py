#!/usr/bin/env python3
"""The program's own menus on a real X server (Xvfb, SDL's x11 driver), worked with
xdotool.

usage: MENU_CASE=<case> run_menus_x11.py <glimmerix>

popup: a script shows the same pop-up menu again and again (PopupMenu at x, y of its
display, the last one at the pointer) and prints what its OnMenuSelect handler gets.
Clicks choose a plain item (its id with 0), a toggle twice (1, then 0) and a radio item
(1, its group's other item then reads as not selected); a click on a disabled item and
ESCAPE print nothing; DOWN, RIGHT and RETURN choose an item of a submenu. The panes'
pixels show the selected toggle and radio items marked, the disabled item grey and
each pane where it was asked for.

bar: a display with a menu shows its titles in a bar above its picture: the window is
the bar higher, while the display's size, ReadPixel, the pointer and the screenshot's
picture stay the picture's. Clicks on the titles and the rows choose a plain item, a
toggle twice and a radio item (its group cleared); a disabled item is not chosen;
Control with an item's hotkey chooses it; F10 opens the first title with its first row
highlighted (DOWN and RETURN choose), F10 and ESCAPE cancel, and none of these keys and
clicks reaches the script's OnKeyDown and OnMouseDown. An item disabled on the display
stays disabled (its hotkey and clicks choose nothing) and a radio choice stays after the
display was closed and opened again. Exits 77 (skipped) only when xvfb-run, xauth or
xdotool is missing.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import (XDOTOOL, find_window, focus_and_keys, look_until, run_under_xvfb,  # noqa: E402
                                screen_rgb, x11_environment)

FACE = (0xD8, 0xD8, 0xD8)
PICK = (0x30, 0x60, 0xD0)
PALE = (0xB0, 0xC8, 0xF0)
# The pane's rows: items 20 pixels high from y 2, separators 9; the marks centred at x 10.
ROWS = {"plain": 2, "flip": 22, "sep": 42, "one": 51, "two": 71, "off": 91, "more": 111}
ROW_H, MARK_X = 20, 10

MENU = ('CreateMenu(1, {{"Tools", {{"Plain", id = "plain"}, {"Flip", id = "flip", flags = #MENUITEM_TOGGLE},'
        ' {""}, {"One", id = "r1", flags = #MENUITEM_RADIO}, {"Two", id = "r2", flags = #MENUITEM_RADIO},'
        ' {"Off", id = "off", flags = #MENUITEM_DISABLED}, {"More", {{"Deep", id = "deep"}}}}}})\n'
        'Function p_menu(msg)\n  DebugPrint(msg.action, msg.item, msg.selected)\nEndFunction\n'
        'InstallEventHandler({OnMenuSelect = p_menu})\n')

# Each pop-up: where the script asks for it, then what the test does in it.
POPUPS = [(20, 30), (20, 30), (20, 30), (60, 10), (20, 30), (20, 30), ("200000", "200000")]
POPUP_SCRIPT = ('@DISPLAY {Title = "Main", Width = 240, Height = 200, Color = $203040}\n' + MENU +
                "".join(f"PopupMenu(1, {x}, {y})\nCheckEvents()\nDebugPrint(\"shown\", IsMenuItemSelected(1, \"r1\", 1),"
                        f" IsMenuItemSelected(1, \"r2\", 1), IsMenuItemSelected(1, \"flip\", 1))\n"
                        for x, y in POPUPS))
POPUP_WANT = ("OnMenuSelect plain 0\nshown 1 0 0\n"
              "OnMenuSelect flip 1\nshown 1 0 1\n"
              "OnMenuSelect flip 0\nshown 1 0 0\n"
              "OnMenuSelect r2 1\nshown 0 1 0\n"
              "shown 0 1 0\n"
              "OnMenuSelect deep 0\nshown 0 1 0\n"
              "shown 0 1 0\n")


def pixels(raw):
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]


class Panes:
    """The pop-up panes of one run, each found once: the next one is the newest window
    titled "Menu" not seen before."""

    def __init__(self, proc):
        self.proc, self.seen = proc, set()

    def next(self):
        found = look_until(lambda: find_window("Menu", self.proc, seconds=5),
                           lambda f: f is None and self.proc.poll() is not None or f and f[0] not in self.seen,
                           seconds=60, period=0.2)
        if not found or found[0] in self.seen:
            return None
        self.seen.add(found[0])
        return found


def click(x, y, park):
    """Clicks there, then leaves the pointer at park, where no pane opens (a pane opened
    under the pointer highlights the row there)."""
    subprocess.run([XDOTOOL, "mousemove", "--sync", str(x), str(y), "click", "1"], timeout=30)
    subprocess.run([XDOTOOL, "mousemove", "--sync", str(park[0]), str(park[1])], timeout=30)


def pane_pixel(folder, pane, x, y):
    return pixels(screen_rgb(folder, pane[1] + x, pane[2] + y, 1, 1))[0]


def row_inks(folder, pane, row):
    """The pixels of a row's title (right of the mark column)."""
    return pixels(screen_rgb(folder, pane[1] + 22, pane[2] + ROWS[row] + 2, 40, ROW_H - 4))


def popup(glimmerix, folder):
    failures = []
    with open(os.path.join(folder, "popup.gxs"), "w") as f:
        f.write(POPUP_SCRIPT)
    proc = subprocess.Popen([glimmerix, "popup.gxs", "-quiet"], cwd=folder, env=x11_environment(SDL_AUDIODRIVER="dummy"),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        main = find_window("Main", proc)
        if not main:
            failures.append("the display did not appear")
        panes = Panes(proc)
        where = []
        for step in range(len(POPUPS)):
            pane = panes.next()
            if not pane or not main:
                failures.append(f"pop-up {step + 1} did not appear")
                break
            where.append((pane[1] - main[1], pane[2] - main[2]))
            px, py = pane[1], pane[2]
            park = (main[1] + 236, main[2] + 196)
            if step == 0:
                click(px + 30, py + ROWS["plain"] + 10, park)
            elif step == 1:
                if pane_pixel(folder, pane, MARK_X, ROWS["flip"] + 10) != FACE:
                    failures.append("the toggle is marked before it was chosen")
                click(px + 30, py + ROWS["flip"] + 10, park)
            elif step == 2:
                mark = look_until(lambda: pane_pixel(folder, pane, MARK_X, ROWS["flip"] + 10), lambda p: p != FACE)
                if max(mark) >= 0x80:
                    failures.append(f"the selected toggle's mark is {mark}, wanted ink")
                click(px + 30, py + ROWS["flip"] + 10, park)
            elif step == 3:
                # The first radio item counts as selected while none of its group is.
                marks = look_until(lambda: (pane_pixel(folder, pane, MARK_X, ROWS["one"] + 10),
                                            pane_pixel(folder, pane, MARK_X, ROWS["two"] + 10)),
                                   lambda m: m[1] == FACE and m[0] != FACE)
                if marks[1] != FACE or max(marks[0]) >= 0x80:
                    failures.append(f"radio marks {marks}: wanted the first item marked, the second not")
                click(px + 30, py + ROWS["two"] + 10, park)
            elif step == 4:
                marks = look_until(lambda: (pane_pixel(folder, pane, MARK_X, ROWS["one"] + 10),
                                            pane_pixel(folder, pane, MARK_X, ROWS["two"] + 10)),
                                   lambda m: m[0] == FACE and m[1] != FACE)
                if marks[0] != FACE or max(marks[1]) >= 0x80:
                    failures.append(f"radio marks {marks} after choosing the second: wanted it marked alone")
                # The disabled item: grey ink only, not chosen by a click; the
                # separator is not chosen either; ESCAPE cancels.
                inks = look_until(lambda: row_inks(folder, pane, "off"), lambda r: any(p != FACE for p in r))
                darkest = min(max(p) for p in inks)
                if darkest < 0x80 or all(p == FACE for p in inks):
                    failures.append(f"the disabled item's darkest pixel is {darkest}, wanted grey ink")
                # Under the pointer it is marked by a pale band, not the choosable blue.
                subprocess.run([XDOTOOL, "mousemove", "--sync", str(px + 30), str(py + ROWS["off"] + 10)], timeout=30)
                hot = look_until(lambda: pane_pixel(folder, pane, 4, ROWS["off"] + 1), lambda p: p != FACE)
                if hot != PALE:
                    failures.append(f"the disabled item under the pointer shows {hot}, wanted the pale band")
                click(px + 30, py + ROWS["off"] + 10, park)
                click(px + 30, py + ROWS["sep"] + 4, park)
                if not focus_and_keys(pane[0], "Escape"):
                    failures.append("the pane could not be given the focus")
            elif step == 5:
                # From the keyboard: DOWN seven times passes the separator to "More",
                # RIGHT opens its submenu with "Deep" highlighted, RETURN chooses it.
                if not focus_and_keys(pane[0], *["Down"] * 6, "Right"):
                    failures.append("the pane could not be given the focus")
                sub = panes.next()
                if not sub:
                    failures.append("the submenu did not open")
                    break
                if (sub[1] - px, sub[2] - py) != (pane[3] - 2, ROWS["more"] - 2):
                    failures.append(f"the submenu opened at {(sub[1] - px, sub[2] - py)} of the pane")
                band = look_until(lambda: pane_pixel(folder, sub, 4, 12), lambda p: p == PICK)
                if band != PICK:
                    failures.append(f"the submenu's first row shows {band}, wanted the highlight")
                # The next pop-up comes up at the pointer: put it in the display first.
                subprocess.run([XDOTOOL, "mousemove", "--sync", str(main[1] + 150), str(main[2] + 120)], timeout=30)
                if not focus_and_keys(sub[0], "Return"):
                    failures.append("the submenu could not be given the focus")
            elif step == 6:
                click(main[1] + 5, main[2] + 190, park)  # outside the pane: cancelled
        out, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    want_where = [(20, 30), (20, 30), (20, 30), (60, 10), (20, 30), (20, 30), (150, 120)]
    if where and where != want_where[:len(where)]:
        failures.append(f"the panes stood at {where} of the display, wanted {want_where}")
    if proc.returncode != 0 or out != POPUP_WANT:
        failures.append(f"status {proc.returncode}, output {out!r}, expected {POPUP_WANT!r}\n{err}")
    return failures


BAR_SCRIPT = """
CreateMenu(1, {{"File", {{"Plain", id = "plain", hotkey = "p"}, {"Flip", id = "flip", flags = #MENUITEM_TOGGLE},
    {""}, {"Off", id = "off", flags = #MENUITEM_DISABLED}, {"Quit", id = "quit"}}},
    {"Edit", {{"One", id = "r1", flags = #MENUITEM_RADIO}, {"Two", id = "r2", flags = #MENUITEM_RADIO},
    {"Reopen", id = "again"}}}})
OpenFile(9, "log.txt", #MODE_WRITE)
quit = False
Function p_log(t)
  WriteLine(9, t)
  FlushFile(9)
EndFunction
Function p_menu(msg)
  Local s = msg.item .. " " .. msg.selected
  If msg.item = "r2" Then s = s .. " " .. IsMenuItemSelected(2, "r1") .. IsMenuItemSelected(2, "r2")
  If msg.item = "again"
    DisableMenuItem(2, "plain")
    CloseDisplay(2)
    OpenDisplay(2)
    s = s .. " " .. IsMenuItemDisabled(2, "plain") .. IsMenuItemSelected(2, "r2")
  EndIf
  If msg.item = "quit" Then quit = True
  p_log(s)
EndFunction
Function p_mouse(msg)
  p_log("mouse " .. MouseX() .. " " .. MouseY())
EndFunction
Function p_key(msg)
  p_log("key " .. msg.key)
EndFunction
CreateDisplay(2, {Title = "Main", Width = 240, Height = 200, Color = $203040, Menu = 1})
OpenDisplay(2)
SelectDisplay(2)
Plot(0, 0, $FF0000)
InstallEventHandler({OnMenuSelect = p_menu, OnMouseDown = p_mouse, OnKeyDown = p_key})
p_log("ready " .. GetAttribute(#DISPLAY, 2, #ATTRWIDTH) .. " " .. GetAttribute(#DISPLAY, 2, #ATTRHEIGHT) .. " "
      .. ReadPixel(0, 0))
Repeat
  WaitEvent
Until quit
"""
BAR_H = 24
# The titles' places in the bar: "File" from x 2, "Edit" after it.
FILE_X, EDIT_X, TITLE_Y = 14, 60, 12
FILE_ROWS = {"plain": 2, "flip": 22, "off": 51, "quit": 71}
EDIT_ROWS = {"one": 2, "two": 22, "again": 42}
BAR_WANT = ["ready 240 200 16711680", "mouse 100 50", "plain 0", "flip 1", "flip 0", "r2 1 01", "plain 0",
            "flip 1", "key a", "again 0 11", "quit 0"]


def read_log(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except OSError:
        return []


def bar(glimmerix, folder):
    failures = []
    with open(os.path.join(folder, "bar.gxs"), "w") as f:
        f.write(BAR_SCRIPT)
    log = os.path.join(folder, "log.txt")
    proc = subprocess.Popen([glimmerix, "bar.gxs", "-quiet"], cwd=folder,
                            env=x11_environment(SDL_AUDIODRIVER="dummy", GX_DISPLAY_SNAPSHOT_DIR=folder),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    # The handlers write to a file of their own (the program's output is buffered), which
    # tells when each step has been taken.
    def logged(count):
        """The log once it holds count lines (or what it holds after a generous wait)."""
        return look_until(lambda: read_log(log), lambda lines: len(lines) >= count or proc.poll() is not None,
                          period=0.2)

    try:
        # The window grows by the bar once the display has attached to it: a loaded
        # machine may show it at the picture's size first.
        main = find_window("Main", proc)
        if main:
            main = look_until(lambda: find_window("Main", proc) or main,
                              lambda w: (w[3], w[4]) == (240, 200 + BAR_H) or proc.poll() is not None,
                              seconds=30, period=0.2)
        if not main:
            failures.append("the display did not appear")
            return failures
        window, mx, my, mw, mh = main
        if (mw, mh) != (240, 200 + BAR_H):
            failures.append(f"the window is {mw}x{mh}, wanted 240x{200 + BAR_H}: the picture and the bar")
        logged(1)
        # The bar's face with the titles' ink above the picture, whose (0, 0) is red.
        def bar_and_picture():
            shot = pixels(screen_rgb(folder, mx, my, 240, BAR_H + 8))
            ink = sum(1 for yy in range(4, BAR_H - 4) for xx in range(2, 90) if max(shot[yy * 240 + xx]) < 0x80)
            return shot[5 * 240 + 200], ink, shot[BAR_H * 240], shot[(BAR_H + 4) * 240 + 5]
        seen = look_until(bar_and_picture, lambda got: got[0] == FACE and got[1] >= 20 and got[2] == (255, 0, 0))
        if seen[0] != FACE or seen[1] < 20 or seen[2] != (255, 0, 0) or seen[3] != (0x20, 0x30, 0x40):
            failures.append(f"bar pixel {seen[0]}, {seen[1]} dark pixels of titles, picture (0, 0) {seen[2]} and "
                            f"(5, 4) {seen[3]}: wanted the bar's face, its titles, red and the display's colour")
        park = (mx + 236, my + BAR_H + 196)
        panes = Panes(proc)

        def choose(title_x, row):
            """A click on the title, then on the row of the pane that opens below it."""
            click(mx + title_x, my + TITLE_Y, park)
            pane = panes.next()
            if not pane:
                failures.append(f"no pane opened from the title at x {title_x}")
                return None
            if pane[2] - my != BAR_H:
                failures.append(f"the pane opened at y {pane[2] - my} of the window, wanted below the bar")
            if row is not None:
                click(pane[1] + 30, pane[2] + row + 10, park)
            return pane

        click(mx + 100, my + BAR_H + 50, park)  # on the picture: the script's, in its coordinates
        logged(2)
        choose(FILE_X, FILE_ROWS["plain"])
        logged(3)
        choose(FILE_X, FILE_ROWS["flip"])
        logged(4)
        choose(FILE_X, FILE_ROWS["flip"])
        logged(5)
        pane = choose(FILE_X, FILE_ROWS["off"])  # disabled: the pane stays open
        if pane and not focus_and_keys(pane[0], "Escape"):
            failures.append("the pane could not be given the focus")
        choose(EDIT_X, EDIT_ROWS["two"])
        logged(6)
        if not focus_and_keys(window, "ctrl+p"):
            failures.append("the display could not be given the focus")
        logged(7)
        if not focus_and_keys(window, "F10"):
            failures.append("the display could not be given the focus")
        pane = panes.next()
        if not pane:
            failures.append("F10 opened no pane")
        else:
            band = look_until(lambda: pane_pixel(folder, pane, 4, 12), lambda p: p == PICK)
            if band != PICK:
                failures.append(f"F10's pane shows {band} on its first row, wanted the highlight")
            focus_and_keys(pane[0], "Down", "Return")
        logged(8)
        if not focus_and_keys(window, "F10"):
            failures.append("the display could not be given the focus")
        pane = panes.next()
        if pane:
            focus_and_keys(pane[0], "Escape")
        focus_and_keys(window, "a")
        logged(9)
        choose(EDIT_X, EDIT_ROWS["again"])
        logged(10)
        again = find_window("Main", proc)
        if not again or again[4] != 200 + BAR_H:
            failures.append(f"the reopened window is {again}, wanted 200 + {BAR_H} high")
        else:
            window, mx, my = again[0], again[1], again[2]
        # Disabled on the display's bar: neither its hotkey nor a click chooses it.
        focus_and_keys(window, "ctrl+p")
        pane = choose(FILE_X, FILE_ROWS["plain"])
        if pane:
            focus_and_keys(pane[0], "Escape")
        choose(FILE_X, FILE_ROWS["quit"])
        out, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    # The snapshot the display left as it closed is its picture's, without the bar.
    try:
        with open(os.path.join(folder, "display2.ppm"), "rb") as f:
            snap = f.read()
    except OSError:
        snap = b""
    head = b"P6\n240 200\n255\n"
    if not snap.startswith(head) or snap[len(head):len(head) + 3] != b"\xff\x00\x00" or \
            snap[len(head) + 3 * (240 * 5 + 5):len(head) + 3 * (240 * 5 + 6)] != b"\x20\x30\x40":
        failures.append(f"the snapshot starts {snap[:len(head) + 6]!r}, wanted a 240x200 picture with red at (0, 0)")
    got = read_log(log)
    if proc.returncode != 0 or got != BAR_WANT:
        failures.append(f"status {proc.returncode}, log {got}, expected {BAR_WANT}\n{out}{err}")
    return failures


CASES = {"popup": popup, "bar": bar}


def inside(glimmerix):
    with tempfile.TemporaryDirectory() as folder:
        failures = CASES[os.environ.get("MENU_CASE", "popup")](glimmerix, folder)
    if failures:
        sys.exit("\n".join(failures))
    print("ok")


if __name__ == "__main__":
    run_under_xvfb(__file__, inside)
