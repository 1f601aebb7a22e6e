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
each pane where it was asked for. Exits 77 (skipped) only when xvfb-run, xauth or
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
                click(px + 30, py + ROWS["off"] + 10, park)
                click(px + 30, py + ROWS["sep"] + 4, park)
                hot = look_until(lambda: pane_pixel(folder, pane, 4, ROWS["off"] + 1), lambda p: p != FACE)
                if hot == PICK:
                    failures.append("the disabled item is highlighted as choosable")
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


CASES = {"popup": popup}


def inside(glimmerix):
    with tempfile.TemporaryDirectory() as folder:
        failures = CASES[os.environ.get("MENU_CASE", "popup")](glimmerix, folder)
    if failures:
        sys.exit("\n".join(failures))
    print("ok")


if __name__ == "__main__":
    run_under_xvfb(__file__, inside)
