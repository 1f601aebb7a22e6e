#!/usr/bin/python3
"""What glimmerix does with the video driver it finds: no window system at all falls
back to the headless driver with a notice and runs the script; a driver asked for by
name that cannot start is an error report and exit status 1, never a crash.

Usage: run_video_drivers.py <glimmerix>"""
import os
import subprocess
import sys
import tempfile

SCRIPT = """CreateDisplay(2, {Width = 32, Height = 20, Color = $00FF00})
OpenDisplay(2)
DebugPrint("opened")
"""

NOTICE = "No window system reachable; displays run headless."

# name, environment changes (None removes), exit status, output has (either stream),
# stderr has, stderr lacks
CASES = [
    ("no_window_system", {"DISPLAY": None, "WAYLAND_DISPLAY": None, "SDL_VIDEODRIVER": None}, 0, "opened", NOTICE,
     None),
    ("headless_asked_for", {"SDL_VIDEODRIVER": "dummy"}, 0, "opened", None, NOTICE),
    ("named_driver_missing", {"DISPLAY": None, "SDL_VIDEODRIVER": "nosuchdriver"}, 1, "Error opening screen!",
     'Cannot start the video driver "nosuchdriver"', None),
]


def main():
    program = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "open.gxs")
        with open(script, "w") as f:
            f.write(SCRIPT)
        for name, changes, status, out_has, err_has, err_lacks in CASES:
            env = dict(os.environ, XDG_RUNTIME_DIR=tmp)
            for k, v in changes.items():
                if v is None:
                    env.pop(k, None)
                else:
                    env[k] = v
            p = subprocess.run([program, script], cwd=tmp, env=env, capture_output=True, text=True, timeout=60)
            problems = []
            if p.returncode != status:
                problems.append(f"exit status {p.returncode}, wanted {status}")
            if out_has and out_has not in p.stdout + p.stderr:
                problems.append(f"the output lacks {out_has!r}")
            if err_has and err_has not in p.stderr:
                problems.append(f"stderr lacks {err_has!r}")
            if err_lacks and err_lacks in p.stderr:
                problems.append(f"stderr has {err_lacks!r}")
            if problems:
                failures.append(f"{name}: {'; '.join(problems)}\n--- stdout ---\n{p.stdout}\n--- stderr ---\n{p.stderr}")
    if failures:
        sys.exit("\n".join(failures))
    print("ok")


if __name__ == "__main__":
    main()
