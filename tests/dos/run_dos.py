#!/usr/bin/env python3
"""End-to-end cases of the "dos" library, run through the real program.

usage: run_dos.py <glimmerix> <case> <scripts folder>

A script case copies scripts/<case>.gxs into a fresh folder, runs it there with the
time zone fixed to UTC, and compares its output with scripts/<case>.out, where
"{DIR}" stands for the folder's real path. scripts/<case>.files, when present, holds
lines "<file> <hex bytes>" that the files the script wrote must equal byte for byte.
A few cases check what the script did against the system afterwards (file times,
volume sizes). The case "reports" runs a table of one-line failing scripts and checks
the printed error report of each.
"""
import calendar
import os
import shutil
import subprocess
import sys
import tempfile

program, case, scripts = sys.argv[1:4]
failures = []


def run(folder, script_name):
    env = dict(os.environ, TZ="UTC")
    return subprocess.run([program, script_name, "-quiet", "-printerror"], cwd=folder, env=env,
                          capture_output=True, timeout=120)


def check_attributes(folder):
    # SetFileAttributes set "02-Jan-2020 03:04:05" (UTC here) on dated.txt.
    want = calendar.timegm((2020, 1, 2, 3, 4, 5))
    got = int(os.stat(os.path.join(folder, "dated.txt")).st_mtime)
    if got != want:
        failures.append(f"dated.txt modification time {got}, expected {want}")
    mode = os.stat(os.path.join(folder, "locked.txt")).st_mode & 0o777
    if mode != 0o444:
        failures.append(f"locked.txt mode {oct(mode)}, expected 0o444")
    os.chmod(os.path.join(folder, "locked.txt"), 0o644)


def check_volumes(folder):
    # The script wrote "<free> <used>" for its folder's volume.
    with open(os.path.join(folder, "volume.txt")) as f:
        free, used = (int(float(x)) for x in f.read().split())
    v = os.statvfs(folder)
    total = v.f_blocks * v.f_frsize
    if free + used != total:
        failures.append(f"free {free} + used {used} != total {total}")
    df = subprocess.run(["df", "-B1", "--output=size,used", folder], capture_output=True, text=True)
    size_df, used_df = (int(x) for x in df.stdout.split()[-2:])
    if size_df != total:
        failures.append(f"df size {size_df} != total {total}")
    # Other programs write to the volume meanwhile: allow 64 MiB of drift.
    if abs(used_df - used) > 64 << 20:
        failures.append(f"df used {used_df}, GetVolumeInfo used {used}")


CHECKS = {"attributes": check_attributes, "volumes": check_volumes}

# One-line scripts ending in an error, and the message of the printed report.
REPORTS = [
    ('OpenFile(1, "/nonexistent")', "Cannot read file nonexistent !"),
    ('OpenFile(1, "/nonexistent/new.txt", #MODE_WRITE)', "Cannot write to file /nonexistent/new.txt !"),
    ("Eof(99)", "Could not find file handle 99!"),
    ('OpenFile(1, "w.txt", #MODE_WRITE)\nReadLine(1)', "File was opened in write-only mode!"),
    ('StringToFile("x", "r.txt")\nOpenFile(1, "r.txt")\nWriteLine(1, "y")', "File was opened in read-only mode!"),
    ('OpenFile(1, "w.txt", 1007)', "Wrong usage/parameters for this command!"),
    ("CloseDirectory(7)", "Could not find directory handle 7!"),
    ('OpenDirectory(1, "/nonexistent/dir")', "Error locking /nonexistent/dir!"),
    ('StringToFile("x", "f.txt")\nSetFileAttributes("f.txt", {time = "32-Jan-2020 00:00:00"})',
     "Invalid date format specification!"),
    ('DebugPrint(IsDirectory("missing"))', "Error examining file system object!"),
    ('OpenFile(1, ":::memory0:4")', "Wrong usage/parameters for this command!"),
    ('DebugPrint(FileSize(":::memory0:4"))', "Wrong usage/parameters for this command!"),
    ('ChangeDirectory("/nonexistent/x")', "Error changing directory to /nonexistent/x!"),
]


def run_reports():
    for text, message in REPORTS:
        folder = tempfile.mkdtemp(prefix="dos-report-")
        try:
            with open(os.path.join(folder, "r.gxs"), "w") as f:
                f.write(text + "\n")
            p = run(folder, "r.gxs")
            out = p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace")
            line = len(text.split("\n"))
            want = f"r.gxs:{line}: {message}"
            if p.returncode == 0 or want not in out:
                failures.append(f"{text!r}: expected a report containing {want!r}, got status "
                                f"{p.returncode} and:\n{out}")
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def run_script_case():
    folder = os.path.realpath(tempfile.mkdtemp(prefix=f"dos-{case}-"))
    try:
        shutil.copy(os.path.join(scripts, case + ".gxs"), folder)
        p = run(folder, case + ".gxs")
        out = p.stdout.decode("utf-8", "replace")
        with open(os.path.join(scripts, case + ".out"), encoding="utf-8", newline="") as f:
            want = f.read().replace("{DIR}", folder)
        if p.returncode != 0 or out != want:
            failures.append(f"exit status {p.returncode}\n--- expected ---\n{want}--- got ---\n{out}"
                            f"--- stderr ---\n{p.stderr.decode('utf-8', 'replace')}")
        files = os.path.join(scripts, case + ".files")
        if os.path.exists(files):
            with open(files) as f:
                for row in f:
                    if not row.strip() or row.startswith("#"):
                        continue
                    name, *hexes = row.split()
                    want_bytes = bytes.fromhex("".join(hexes))
                    path = os.path.join(folder, name)
                    got = open(path, "rb").read() if os.path.exists(path) else None
                    if got != want_bytes:
                        failures.append(f"{name}: expected {want_bytes.hex(' ')}, got "
                                        f"{got.hex(' ') if got is not None else 'no file'}")
        if case in CHECKS and p.returncode == 0:
            CHECKS[case](folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if case == "reports":
    run_reports()
else:
    run_script_case()
if failures:
    print("\n".join(failures))
    sys.exit(1)
