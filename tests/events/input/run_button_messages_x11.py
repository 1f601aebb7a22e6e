#!/usr/bin/python3
"""The messages of buttons on a real X server hold every field of their table: a plain
button's rectangle, its three pressed states and its display; a layer button's zero
rectangle, its layer's position and name (empty for a nameless layer). xdotool moves the
pointer onto each button, clicks the left, right and middle buttons there and moves away;
the script prints each kind of message once, with all its fields.

Usage: run_button_messages_x11.py <glimmerix>. Exits 77 (skipped) only when xvfb-run,
xauth or xdotool is missing. The round of input is sent again each half second until the
script has seen every message: a round sent before the buttons exist moves nothing."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import XDOTOOL, run_under_xvfb, send_until_exit, x11_environment  # noqa: E402

EVENTS = ["OnMouseOver", "OnMouseDown", "OnMouseUp", "OnRightMouseDown", "OnRightMouseUp", "OnMidMouseDown",
          "OnMidMouseUp", "OnMouseOut"]
# Which pressed state each message shows: the press of its own mouse button, none else.
PRESSED = {"OnMouseDown": "mousedown", "OnRightMouseDown": "rightmousedown", "OnMidMouseDown": "midmousedown"}
# The buttons: id, a point inside it (window coordinates), and the fields besides the
# pressed states that every message of it has.
BUTTONS = [
    (5, (25, 40), {"x": 10, "y": 20, "width": 30, "height": 40}),
    (7, (120, 65), {"x": 0, "y": 0, "width": 0, "height": 0, "layer": 2, "layername": "knob"}),
    (8, (220, 65), {"x": 0, "y": 0, "width": 0, "height": 0, "layer": 3, "layername": ""}),
]
AWAY = (450, 400)


def wanted():
    lines = ["ready"]
    for number, _, fields in BUTTONS:
        for event in EVENTS:
            values = dict(fields, action=event, id=number, display=1)
            for state in PRESSED.values():
                values[state] = 1 if PRESSED.get(event) == state else 0
            lines.append(f"{event} {number}: " + " ".join(f"{k}={values[k]}" for k in sorted(values)))
    return "\n".join(lines) + "\n"


def inside(program):
    want = wanted()
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as tmp:
        script = shutil.copy(os.path.join(here, "button_messages_x11.gxs"), tmp)
        proc = subprocess.Popen([program, script, "-quiet"], cwd=tmp, env=x11_environment(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        sent = []

        def one_round(window):
            def xdo(*args):
                r = subprocess.run([XDOTOOL, *args], capture_output=True, text=True, timeout=30)
                sent.append(f"xdotool {' '.join(args)} -> {r.returncode} {r.stderr.strip()}")
            for _, (x, y), _ in BUTTONS:
                xdo("mousemove", "--window", window, str(AWAY[0]), str(AWAY[1]))
                xdo("mousemove", "--window", window, str(x), str(y))
                for mouse_button in ("1", "3", "2"):
                    xdo("click", mouse_button)
                xdo("mousemove", "--window", window, str(AWAY[0]), str(AWAY[1]))

        try:
            if not send_until_exit(proc, one_round, limit=120):
                sys.exit("no window of the program appeared")
        finally:
            if proc.poll() is None:
                proc.kill()
            out, err = proc.communicate(timeout=60)
    if proc.returncode != 0 or out != want or "File:" in err:
        log = "\n".join(sent[-40:])
        sys.exit(f"glimmerix ended with {proc.returncode}; printed:\n{out}\nwanted:\n{want}\nstderr:\n{err}\n"
                 f"the last input sent:\n{log}")
    print("every button message held its fields")


def main():
    run_under_xvfb(__file__, inside)


if __name__ == "__main__":
    main()
