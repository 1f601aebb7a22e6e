#!/usr/bin/env python3
"""Runs system-library scripts through the real program.

usage: run_system.py <glimmerix> script <script.gxs> <expected.out>
       run_system.py <glimmerix> errors <error_codes.h>

"script" runs the script in its own folder with a fixed environment and compares its
standard output with the expected file. Leading comment lines "; args: ..." add
program options and "; status: n" sets the expected exit status (else 0). "errors" writes a script that
prints every ERR_ constant of the header and checks each value against the header.
"""
import os
import re
import subprocess
import sys
import tempfile

PROGRAM, MODE = sys.argv[1:3]


def environment(root):
    """The fixed environment, its folders below root (the program may create the
    preferences folder): the output names them without root."""
    env = dict(os.environ)
    env.pop("GX_SYSTEM_TEST_UNSET", None)
    env.update({"GX_SYSTEM_TEST_SET": "there", "HOME": root + "/gxhome", "USER": "gxuser",
                "TMPDIR": root + "/gxtmp", "XDG_CONFIG_HOME": root + "/gxconf",
                "SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"})
    return env


def run(script, extra=()):
    with tempfile.TemporaryDirectory() as root:
        p = subprocess.run([PROGRAM, os.path.basename(script), "-quiet", "-printerror"] + list(extra),
                           cwd=os.path.dirname(os.path.abspath(script)), capture_output=True,
                           env=environment(root), timeout=120)
        return (p.returncode, p.stdout.decode("utf-8", "replace").replace(root, ""),
                p.stderr.decode("utf-8", "replace").replace(root, ""))


def fail(what, out, err):
    print(what + "\n--- stdout ---\n" + out + "\n--- stderr ---\n" + err)
    sys.exit(1)


def mode_script(script, expected):
    extra, status = [], 0
    with open(script, encoding="utf-8") as f:
        for line in f:
            if line.startswith("; args:"):
                extra += line[len("; args:"):].split()
            elif line.startswith("; status:"):
                status = int(line[len("; status:"):])
            else:
                break
    rc, out, err = run(script, extra)
    with open(expected, encoding="utf-8") as f:
        want = f.read()
    if rc != status or out != want:
        fail(f"exit status {rc}\n--- expected ---\n{want}", out, err)


def mode_errors(header):
    with open(header, encoding="utf-8") as f:
        text = f.read()
    codes = [(m.group(1), int(m.group(2)))
             for m in re.finditer(r"^\s*(ERR_\w+)\s*=\s*(\d+),", text, re.M)
             if m.group(1) not in ("ERR_FIRST_BUILTIN", "ERR_LAST_BUILTIN", "ERR_FIRST_USER")]
    if not codes:
        fail("no error codes found in " + header, "", "")
    with tempfile.TemporaryDirectory() as d:
        script = os.path.join(d, "errors.gxs")
        with open(script, "w", encoding="utf-8") as f:
            for name, _ in codes:
                f.write(f'DebugPrint("{name}", #{name})\n')
        rc, out, err = run(script)
    got = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
    wrong = [f"{n}: {got.get(n)} (want {v})" for n, v in codes if got.get(n) != str(v)]
    if rc != 0 or wrong:
        fail(f"exit status {rc}; wrong or missing constants:\n" + "\n".join(wrong[:20]), out[-2000:], err)


if MODE == "script":
    mode_script(*sys.argv[3:5])
elif MODE == "errors":
    mode_errors(sys.argv[3])
else:
    fail("unknown mode " + MODE, "", "")
