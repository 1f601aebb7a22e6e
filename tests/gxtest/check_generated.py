#!/usr/bin/env python3
"""Runs a generator into a scratch folder and compares what it makes with the files
that are checked in.

usage: check_generated.py [--stdout <checked-in file>] [--compare <made> <checked-in>]...
                          -- <generator command...>
"{out}" in the command stands for the scratch folder, where the command also runs.
--stdout compares the command's output with a file, --compare a file the command made
(relative to the scratch folder) with one. Any difference fails, with the first lines
that differ."""
import difflib
import subprocess
import sys
import tempfile


def differences(made, want, name):
    """None when the two texts are the same, else the start of their differences."""
    if made == want:
        return None
    diff = difflib.unified_diff(want.splitlines(), made.splitlines(), name, "regenerated", lineterm="")
    lines = list(diff)
    return "\n".join(lines[:40] + ([f"... {len(lines) - 40} more lines"] if len(lines) > 40 else []))


def main(argv):
    if "--" not in argv:
        sys.exit(__doc__)
    split = argv.index("--")
    options, command = argv[:split], argv[split + 1:]
    stdout_file, pairs, i = None, [], 0
    while i < len(options):
        if options[i] == "--stdout":
            stdout_file, i = options[i + 1], i + 2
        elif options[i] == "--compare":
            pairs.append((options[i + 1], options[i + 2]))
            i += 3
        else:
            sys.exit(f"unknown option {options[i]}\n{__doc__}")
    with tempfile.TemporaryDirectory(prefix="gx_generated_") as out:
        p = subprocess.run([a.replace("{out}", out) for a in command], cwd=out, capture_output=True, timeout=300)
        if p.returncode != 0:
            sys.exit(f"the generator ended with {p.returncode}:\n{p.stderr.decode('utf-8', 'replace')}")
        checks = [(p.stdout.decode("utf-8"), stdout_file)] if stdout_file else []
        for made, want in pairs:
            with open(f"{out}/{made}", encoding="utf-8") as f:
                checks.append((f.read(), want))
        failures = []
        for made, want in checks:
            with open(want, encoding="utf-8") as f:
                problem = differences(made, f.read(), want)
            if problem:
                failures.append(f"{want} differs from what its generator makes now:\n{problem}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
