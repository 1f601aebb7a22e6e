#!/usr/bin/env python3
"""Runs a script of this folder through the real program with the probe plugins in a
"Plugins" folder beside a private copy of the program, and compares the output.

usage: run_probe.py <glimmerix> <probe plugin folder> <scripts folder> <case>

The case's script is scripts/<case>.gxs and its expected standard output
scripts/<case>.out. Lines "; plugins: a b" of the script choose the plugins placed in
"Plugins" (default: probe), "; args: ..." adds program options, "; status: n" the expected exit status (default 0),
each "; answer: text" one line of the requesters' scripted answers.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.program_copy import program_with_plugins  # noqa: E402

PROGRAM, GXP, SCRIPTS, CASE = sys.argv[1:5]


def main():
    script = os.path.join(SCRIPTS, CASE + ".gxs")
    with open(script, encoding="utf-8") as f:
        text = f.read()
    plugins, status, args, answers = ["probe"], 0, [], []
    for line in text.splitlines():
        if line.startswith("; args:"):
            args += line[len("; args:"):].split()
        elif line.startswith("; plugins:"):
            plugins = line[len("; plugins:"):].split()
        elif line.startswith("; answer:"):
            answers.append(line[len("; answer:"):].strip())
        elif line.startswith("; status:"):
            status = int(line[len("; status:"):])
    with open(os.path.join(SCRIPTS, CASE + ".out"), encoding="utf-8") as f:
        expected = f.read()
    with tempfile.TemporaryDirectory() as d:
        program, _ = program_with_plugins(d, PROGRAM, [os.path.join(GXP, name + ".gxp") for name in plugins])
        # Plugins that are not in "Plugins" but can be loaded by the script.
        spare = os.path.join(d, "spare")
        os.makedirs(spare)
        for name in ("probe", "other", "third"):
            shutil.copyfile(os.path.join(GXP, name + ".gxp"), os.path.join(spare, name + ".gxp"))
            os.chmod(os.path.join(spare, name + ".gxp"), 0o644)
        os.chmod(spare, 0o755)
        with open(os.path.join(d, "s.gxs"), "w", encoding="utf-8") as f:
            f.write(text)
        env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_MESSAGES", "LANGUAGE")}
        env.update({"LANG": "C", "SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy"})
        env.pop("GX_REQUESTER_ANSWERS", None)
        if answers:
            env["GX_REQUESTER_ANSWERS"] = os.path.join(d, "answers.txt")
            with open(env["GX_REQUESTER_ANSWERS"], "w", encoding="utf-8") as f:
                f.write("\n".join(answers) + "\n")
        p = subprocess.run([program, "s.gxs", "-quiet", "-printerror"] + args, cwd=d, capture_output=True, env=env,
                           timeout=120)
        out = p.stdout.decode("utf-8", "replace").replace(d, "<dir>")
        err = p.stderr.decode("utf-8", "replace")
    if p.returncode != status or out != expected:
        print(f"exit status {p.returncode} (want {status})")
        print("--- stdout ---\n" + out + "--- expected ---\n" + expected + "--- stderr ---\n" + err)
        import difflib
        print("".join(difflib.unified_diff(expected.splitlines(True), out.splitlines(True), "expected", "got")))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
