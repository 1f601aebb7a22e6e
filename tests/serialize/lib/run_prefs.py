#!/usr/bin/env python3
"""Preferences through the real glimmerix program.

usage: run_prefs.py <glimmerix>

Each case is a list of steps run in order in one fresh folder, with XDG_CONFIG_HOME
(and HOME) pointing into it: a script, the line it must print, and the preferences
files expected afterwards (path below the config folder -> exact bytes, None: absent).
The scripts declare the applet identifier "app.prefs" unless they say otherwise.
"""
import os
import subprocess
import sys
import tempfile

GLIMMERIX = sys.argv[1]
ID = '@APPIDENTIFIER "app.prefs"\nExitOnError(False)\n'
FILE = "glimmerix/app.prefs"
PRFS_VOLUME_5 = b"PRFS\x03\x00\x00\x00\x06volume\x02\x40\x14\x00\x00\x00\x00\x00\x00\x00"
JSON_VOLUME_5 = b'{\r\n\t"volume": 5\r\n}\r\n'

CASES = {
    "inbuilt bytes": [
        (ID + 'SavePrefs({volume=5}, {adapter="inbuilt"})\nDebugPrint(GetLastError())', "0",
         {FILE: PRFS_VOLUME_5}),
    ],
    "default adapter list selects inbuilt": [
        (ID + 'SetDefaultAdapter(#ADAPTER_SERIALIZE, "inbuilt")\nSavePrefs({volume=5})\nDebugPrint(GetLastError())',
         "0", {FILE: PRFS_VOLUME_5}),
    ],
    "typed json by default": [
        (ID + 'SavePrefs({Volume=5})\nDebugPrint(GetLastError())', "0", {FILE: JSON_VOLUME_5}),
    ],
    "round trip between runs": [
        (ID + 'SavePrefs({Volume=5, name="x", list={1, 2}})', "", {}),
        (ID + 't = {volume=1, other=2}\nLoadPrefs(t)\nDebugPrint(t.volume, t.other, t.name, t.list[1])',
         "5 2 x 2", {}),
        (ID + 'SavePrefs({volume=6}, {adapter="inbuilt"})', "", {}),
        (ID + 't = {}\nLoadPrefs(t)\nDebugPrint(t.volume, HaveItem(t, "name"))', "6 0", {}),
    ],
    # the folder the system library reports is the one the file goes to
    "reported folder": [
        (ID + 'SavePrefs({volume=5})\nDebugPrint(Exists(GetSystemInfo().preferences .. "/app.prefs"), '
              'GetSystemInfo(12) = GetSystemInfo().preferences)', "1 1", {FILE: JSON_VOLUME_5}),
    ],
    "load before any save": [
        (ID + 't = {volume=1}\nLoadPrefs(t)\nDebugPrint(GetLastError(), t.volume)', "0 1", {FILE: None}),
    ],
    "a failing save keeps the old file": [
        (ID + 'SavePrefs({volume=5}, {adapter="inbuilt"})', "", {FILE: PRFS_VOLUME_5}),
        # a table that contains itself cannot be written, in either form
        (ID + 't = {volume=6}\nt.me = t\nSavePrefs(t, {adapter="inbuilt"})\nDebugPrint(GetLastError())\n'
              'SavePrefs(t)\nDebugPrint(GetLastError())\nu = {}\nLoadPrefs(u)\nDebugPrint(u.volume)',
         "1135\n1135\n5", {FILE: PRFS_VOLUME_5}),
        # values of other types cannot be written either
        (ID + 'SavePrefs({volume=7, f=DebugPrint})\nDebugPrint(GetLastError())', "1324", {FILE: PRFS_VOLUME_5}),
    ],
    "wrong adapter for the file": [
        (ID + 'SavePrefs({volume=5}, {adapter="inbuilt"})\nt = {}\nLoadPrefs(t, {adapter="default"})\n'
              'DebugPrint(GetLastError())', "1641", {}),
        (ID + 'SavePrefs({volume=5})\nt = {}\nLoadPrefs(t, {adapter="inbuilt"})\nDebugPrint(GetLastError())\n'
              'SavePrefs({}, {adapter="nosuch"})\nDebugPrint(GetLastError())', "1531\n1531", {FILE: JSON_VOLUME_5}),
    ],
    "delete": [
        (ID + 'SavePrefs({volume=5})\nDeletePrefs()\nt = {volume=1}\nLoadPrefs(t)\nDebugPrint(GetLastError(), t.volume)\n'
              'DeletePrefs()\nDebugPrint(GetLastError())', "0 1\n0", {FILE: None}),
    ],
    "no identifier": [
        ('ExitOnError(False)\nSavePrefs({a=1})\nDebugPrint(GetLastError())\nLoadPrefs({})\n'
         'DebugPrint(GetLastError())\nDeletePrefs()\nDebugPrint(GetLastError())', "1055\n1055\n1055",
         {"glimmerix": None}),
    ],
    # the identifier names a file in the folder; it must not lead out of it
    "identifier with a path": [
        ('@APPIDENTIFIER "../escape"\nExitOnError(False)\nSavePrefs({a=1})\nDebugPrint(GetLastError())',
         "1055", {"escape": None, "glimmerix": None}),
    ],
    "config folder cannot be made": [
        (ID + 'SavePrefs({a=1})\nDebugPrint(GetLastError())', "1052", {}),
    ],
}


def run_case(name, steps):
    errors = []
    with tempfile.TemporaryDirectory() as d:
        conf = os.path.join(d, "conf")
        if name == "config folder cannot be made":
            with open(conf, "w") as f:  # a file where the folder should be
                f.write("x")
        env = dict(os.environ, XDG_CONFIG_HOME=conf, HOME=os.path.join(d, "home"),
                   SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        for i, (script, want, files) in enumerate(steps):
            with open(os.path.join(d, "p.gxs"), "w", encoding="utf-8") as f:
                f.write(script + "\n")
            p = subprocess.run([GLIMMERIX, "p.gxs", "-quiet", "-printerror"], cwd=d, env=env,
                               capture_output=True, timeout=60)
            got = p.stdout.decode("utf-8", "replace").rstrip("\n")
            if p.returncode != 0 or got != want:
                errors.append("%s, step %d: got %r (status %d), want %r\n%s" % (
                    name, i, got, p.returncode, want, p.stderr.decode("utf-8", "replace")))
            for rel, content in files.items():
                path = os.path.join(conf, rel)
                if content is None:
                    if os.path.exists(path):
                        errors.append("%s, step %d: %s should not exist" % (name, i, rel))
                elif not os.path.isfile(path):
                    errors.append("%s, step %d: %s is missing" % (name, i, rel))
                else:
                    with open(path, "rb") as f:
                        data = f.read()
                    if data != content:
                        errors.append("%s, step %d: %s holds %r, want %r" % (name, i, rel, data, content))
        folder = os.path.join(conf, "glimmerix")
        if os.path.isdir(folder):
            left = [n for n in os.listdir(folder) if n != "app.prefs"]
            if left:
                errors.append("%s: files left beside the preferences: %s" % (name, left))
    return errors


def main():
    failures = []
    for name, steps in CASES.items():
        failures += run_case(name, steps)
    if failures:
        print("\n".join(failures))
        sys.exit(1)


main()
