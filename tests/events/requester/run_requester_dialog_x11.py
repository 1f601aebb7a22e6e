#!/usr/bin/env python3
"""The program's own requester dialogs on a real X server (Xvfb, SDL's x11 driver),
answered with xdotool.

usage: run_requester_dialog_x11.py <glimmerix>

A StringRequest comes up with the default text "ab": xdotool types "cd" and the
screenshot must show the dialog's grey face with ink inside the text field, then RETURN
confirms ("abcd 1"). A ListRequest preselects entry 0: DOWN twice moves the picked row
to the third line of the list (its blue band in the screenshot), RETURN answers 2. A
FileRequest starts in a folder holding "a.txt", "b.png" and "c.png" with the pattern
"png": the list shows "b.png" and "c.png" only, END picks the last, RETURN answers its
full path. A ColorRequest is cancelled with ESCAPE (-1). A FileRequest with a filter list
("Texts" for txt, then "Pictures" for png) lists "../" and "a.txt" only; a click on the
filter box chooses "Pictures", after which the list shows "../", "b.png" and "c.png"
(rows with ink in the screenshot), and END and RETURN answer c.png.

The desktop then asks programs for 192 dots per inch ("Xft.dpi" in the X server's
resources, set with xprop): a plain run still reports scale 1 and 96 dpi, a run with
-dpiaware reports 2 and 192, its "systemscale" display scales 64x48 to 128x96, and its
string dialog opens twice as wide with its text field where the doubled measures put it. Exits 77 (skipped) only when xvfb-run, xauth, xdotool
or xprop is missing.
"""
import os
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import (find_window, focus_and_keys, focus_and_type, look_until, run_under_xvfb,  # noqa: E402
                                screen_rgb, x11_environment, xdotool, xdotool_log)

FACE = (0xD8, 0xD8, 0xD8)
PICK = (0x30, 0x60, 0xD0)
# The dialog's layout: the field and the list start below the title and one body line.
FIELD_Y, FIELD_H, LIST_Y, ROW = 56, 22, 56, 18

SCRIPT = ('@DISPLAY {Title = "Main", Width = 64, Height = 48}\n'
          'Local t, ok = StringRequest("Name please", "Type your name", "ab")\nDebugPrint(t, ok)\n'
          'DebugPrint(ListRequest("Pick one", "Choose", {"alpha", "beta", "gamma"}, 0))\n'
          'DebugPrint(FileRequest("Open a picture", "png", #REQ_NORMAL, "files"))\n'
          'DebugPrint(ColorRequest("A colour", $FF0000))\n'
          'DebugPrint(FileRequest("Pick by type", {path = "files", filters = {{description = "Texts", filter = "txt"},'
          ' {description = "Pictures", filter = "png"}}}))\n'
          'DebugPrint(GetAttribute(#DISPLAY, 0, #ATTRHOSTSCALE), GetAttribute(#DISPLAY, 0, #ATTRXDPI))\n')
SCALED = ('@DISPLAY {Title = "Main", Width = 64, Height = 48, Mode = "systemscale"}\n'
          'DebugPrint(GetAttribute(#DISPLAY, 0, #ATTRHOSTSCALE), GetAttribute(#DISPLAY, 0, #ATTRYDPI))\n'
          'DebugPrint(GetAttribute(#DISPLAY, 0, #ATTRSCALEWIDTH), GetAttribute(#DISPLAY, 0, #ATTRSCALEHEIGHT))\n'
          'Local t, ok = StringRequest("Scaled up", "Type your name", "ab")\nDebugPrint(t, ok)\n')
XPROP = "/usr/bin/xprop"
WHITE = (0xFF, 0xFF, 0xFF)
# The file dialog without a body: the list below the name field and the folder's line,
# the filter box below the list.
FILE_LIST_Y, CHOICE_Y = 100, 292


def finish(proc, name, want, failures):
    """Waits for the run to end (a minute at most, then it is killed) and adds a failure
    when its status is not 0 or its output not want. When the run has any failure, all
    it printed is added too."""
    try:
        out, err = proc.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        failures.append(f"{name}: still running a minute after the last answer")
    if proc.returncode != 0 or out != want:
        failures.append(f"{name}: status {proc.returncode}, output {out!r}, expected {want!r}")
    if failures:
        failures.append(f"{name}: everything it printed:\n--- stdout ---\n{out}--- stderr ---\n{err}--- end ---")
    return failures


def pixels(raw, width):
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]


def keys(window, *names):
    """Presses the keys in the dialog window; a failure when it could not get the focus."""
    return [] if focus_and_keys(window, *names) else [f"window {window} could not be given the focus for {names}"]


def inked_rows(folder, x, y, count):
    """Which of the file list's first count rows show text (dark pixels)."""
    shot = pixels(screen_rgb(folder, x, y, 440, FILE_LIST_Y + 2 + count * ROW), 440)
    rows = []
    for r in range(count):
        top = FILE_LIST_Y + 2 + r * ROW
        dark = sum(1 for yy in range(top, top + ROW) for xx in range(16, 200) if max(shot[yy * 440 + xx]) < 0x80)
        if dark >= 10:
            rows.append(r)
    return rows


def filter_dialog(folder, proc):
    """The file requester with a filter list: the first filter lists the text file, a
    click on the filter box lists the pictures."""
    failures = []
    found = find_window("Pick by type", proc)
    if not found:
        return ["the file requester with filters did not appear"]
    window, x, y, _, _ = found
    rows = look_until(lambda: inked_rows(folder, x, y, 4), lambda r: r == [0, 1])
    if rows != [0, 1]:
        failures.append(f"with the filter for texts the list shows text on rows {rows}, wanted [0, 1]")
    failures += keys(window)
    xdotool("mousemove", str(x + 300), str(y + CHOICE_Y + 11), "click", "1")
    rows = look_until(lambda: inked_rows(folder, x, y, 4), lambda r: r == [0, 1, 2])
    if rows != [0, 1, 2]:
        failures.append(f"with the filter for pictures the list shows text on rows {rows}, wanted [0, 1, 2]")
    failures += keys(window, "Tab", "Tab", "End", "Return")
    return failures


def scaled_dialog(glimmerix, folder, env, failures):
    """A scale-aware run on a desktop of 192 dpi: the dialog's measures doubled (its
    failures go to failures)."""
    with open(os.path.join(folder, "scaled.gxs"), "w") as f:
        f.write(SCALED)
    proc = subprocess.Popen([glimmerix, "scaled.gxs", "-quiet", "-printerror", "-dpiaware"], cwd=folder, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        found = find_window("Scaled up", proc)
        if not found:
            failures.append("the scaled string requester did not appear")
        else:
            window, x, y, width, height = found
            if width != 880 or height < 250:
                failures.append(f"the scaled dialog is {width}x{height}, wanted 880 wide and at least 250 high")
            # The field's white box: at twice the plain measures (x 20, y 102, 44 high).
            def field_and_face():
                shot = pixels(screen_rgb(folder, x, y, 880, 160), 880)
                return shot[124 * 880 + 600], shot[90 * 880 + 600]
            field, face = look_until(field_and_face, lambda got: got == (WHITE, FACE))
            if field != WHITE or face != FACE:
                failures.append(f"scaled dialog: pixel {field} in the text field and {face} above it, wanted white "
                                "and the dialog's face")
            failures += keys(window, "Return")
    finally:
        finish(proc, "scaled run", "2 192\n128 96\nab 1\n", failures)


def inside(glimmerix):
    if not os.path.exists(XPROP):
        print("xprop is not installed; skipped")
        sys.exit(77)
    # What a desktop that scales its programs by 2 sets.
    subprocess.run([XPROP, "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                    "Xft.dpi:\t192\n"], check=True, timeout=30)
    failures = []
    try:
        runs(glimmerix, failures)
    except Exception:
        # A helper that failed (a screenshot or a window search that did not answer)
        # ends the test with what both runs printed so far.
        failures.append("the test stopped:\n" + traceback.format_exc())
    for f in failures:
        print("FAIL", f)
    if failures:
        print("--- what xdotool answered ---\n" + xdotool_log())
    sys.exit(1 if failures else 0)


def runs(glimmerix, failures):
    """The answered run and the scale-aware run; their failures go to failures."""
    with tempfile.TemporaryDirectory() as folder:
        os.makedirs(os.path.join(folder, "files"))
        for name in ("a.txt", "b.png", "c.png"):
            open(os.path.join(folder, "files", name), "w").close()
        with open(os.path.join(folder, "ask.gxs"), "w") as f:
            f.write(SCRIPT)
        env = x11_environment(SDL_AUDIODRIVER="dummy")
        env.pop("GX_REQUESTER_ANSWERS", None)
        proc = subprocess.Popen([glimmerix, "ask.gxs", "-quiet", "-printerror"], cwd=folder, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        want = f"abcd 1\n2\n{os.path.realpath(folder)}/files/c.png\n-1\n{os.path.realpath(folder)}/files/c.png\n1 96\n"
        try:
            found = find_window("Name please", proc)
            if not found:
                failures.append("the string requester did not appear")
            else:
                window, x, y, _, _ = found
                if not focus_and_type(window, "cd"):
                    failures.append(f"window {window} could not be given the focus to type into")
                # A loaded machine may take a while to draw: look again until it shows.
                deadline = time.monotonic() + 20
                while True:
                    time.sleep(0.8)
                    shot = pixels(screen_rgb(folder, x, y, 440, FIELD_Y + FIELD_H + 4), 440)
                    face = sum(1 for p in shot if p == FACE)
                    field = [shot[(FIELD_Y + r) * 440 + c] for r in range(4, FIELD_H - 4) for c in range(14, 60)]
                    ink = sum(1 for p in field if max(p) < 0x80)
                    if (face >= 440 * 20 and ink >= 20) or time.monotonic() > deadline:
                        break
                if face < 440 * 20:
                    failures.append(f"string requester: only {face} pixels of the dialog's face")
                if ink < 20:
                    failures.append(f"string requester: {ink} dark pixels in the text field, wanted the typed text")
                failures += keys(window, "Return")
            found = find_window("Pick one", proc)
            if not found:
                failures.append("the list requester did not appear")
            else:
                window, x, y, _, _ = found
                failures += keys(window, "Down", "Down")
                def bands_shown():
                    shot = pixels(screen_rgb(folder, x, y, 440, LIST_Y + 2 + 4 * ROW), 440)
                    return [r for r in range(3) if shot[(LIST_Y + 2 + r * ROW + ROW // 2) * 440 + 400] == PICK]
                bands = look_until(bands_shown, lambda b: b == [2])
                if bands != [2]:
                    failures.append(f"list requester: the picked band stands on rows {bands}, wanted [2]")
                failures += keys(window, "Return")
            found = find_window("Open a picture", proc)
            if not found:
                failures.append("the file requester did not appear")
            else:
                failures += keys(found[0], "Tab", "End", "Return")
            found = find_window("A colour", proc)
            if not found:
                failures.append("the colour requester did not appear")
            else:
                failures += keys(found[0], "Escape")
            failures += filter_dialog(folder, proc)
        finally:
            finish(proc, "answers", want, failures)
        scaled_dialog(glimmerix, folder, env, failures)


if __name__ == "__main__":
    # Wide enough for a dialog at twice its plain size; the resolution set with xprop
    # stays when xprop ends.
    run_under_xvfb(__file__, inside, screen="1024x768x24", keep=True)
