#!/usr/bin/env python3
"""End-to-end cases of the "dos" library, run through the real program.

usage: run_dos.py <glimmerix> <case> <scripts folder>

A script case copies scripts/<case>.gxs into a fresh folder, runs it there with the
time zone fixed to UTC, and compares its output with scripts/<case>.out, where
"{DIR}" stands for the folder's real path. scripts/<case>.files, when present, holds
lines "<file> <hex bytes>" that the files the script wrote must equal byte for byte.
A few cases check what the script did against the system afterwards (file times;
volume sizes against the system's figures read before, all through and after the run).
The case "reports" runs a table of one-line failing scripts and checks the printed
error report of each.
"""
import calendar
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import threading

program, case, scripts = sys.argv[1:4]
failures = []


def run(folder, script_name):
    env = dict(os.environ, TZ="UTC")
    return subprocess.run([program, script_name, "-quiet", "-printerror"], cwd=folder, env=env,
                          capture_output=True, timeout=120)


class VolumeWatch:
    """Reads statvfs of a folder's volume just before, all through and just after a run:
    other programs create and delete files on it meanwhile, so the free space the
    script saw lies between the lowest and the highest figure read around it."""

    def __init__(self, folder):
        self.folder = folder
        self.stop = threading.Event()
        self.lowest = self.highest = None

    def read(self):
        v = os.statvfs(self.folder)
        self.unit = v.f_frsize or v.f_bsize
        self.total = v.f_blocks * self.unit
        free = v.f_bfree * self.unit
        self.lowest = free if self.lowest is None else min(self.lowest, free)
        self.highest = free if self.highest is None else max(self.highest, free)

    def watch(self):
        while not self.stop.wait(0.0002):
            self.read()

    def __enter__(self):
        self.read()
        self.thread = threading.Thread(target=self.watch)
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stop.set()
        self.thread.join()
        self.read()


def check_attributes(folder, _watch):
    # SetFileAttributes set "02-Jan-2020 03:04:05" (UTC here) on dated.txt.
    problems = []
    want = calendar.timegm((2020, 1, 2, 3, 4, 5))
    got = int(os.stat(os.path.join(folder, "dated.txt")).st_mtime)
    if got != want:
        problems.append(f"dated.txt modification time {got}, expected {want}")
    mode = os.stat(os.path.join(folder, "locked.txt")).st_mode & 0o777
    if mode != 0o444:
        problems.append(f"locked.txt mode {oct(mode)}, expected 0o444")
    os.chmod(os.path.join(folder, "locked.txt"), 0o644)
    return problems


def check_volumes(folder, watch):
    # The script wrote "<free> <used>" for its folder's volume; each must lie within what
    # statvfs said around the run, with one block of slack.
    with open(os.path.join(folder, "volume.txt")) as f:
        free, used = (int(float(x)) for x in f.read().split())
    low, high = watch.lowest - watch.unit, watch.highest + watch.unit
    problems = []
    if not low <= free <= high:
        problems.append(f"GetVolumeInfo free {free}, statvfs free from {watch.lowest} to {watch.highest}")
    if not watch.total - high <= used <= watch.total - low:
        problems.append(f"GetVolumeInfo used {used}, statvfs used from {watch.total - watch.highest} "
                        f"to {watch.total - watch.lowest}")
    return problems


# Checks against the system after a script; a case with a watch runs its script inside
# it. A case that reads what other programs change may run again when its check fails.
CHECKS = {"attributes": (check_attributes, None, 1), "volumes": (check_volumes, VolumeWatch, 3)}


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


def run_script_once():
    problems = []
    folder = os.path.realpath(tempfile.mkdtemp(prefix=f"dos-{case}-"))
    try:
        shutil.copy(os.path.join(scripts, case + ".gxs"), folder)
        check, watch_type, _ = CHECKS.get(case, (None, None, 1))
        with watch_type(folder) if watch_type else contextlib.nullcontext() as watch:
            p = run(folder, case + ".gxs")
        out = p.stdout.decode("utf-8", "replace")
        with open(os.path.join(scripts, case + ".out"), encoding="utf-8", newline="") as f:
            want = f.read().replace("{DIR}", folder)
        if p.returncode != 0 or out != want:
            problems.append(f"exit status {p.returncode}\n--- expected ---\n{want}--- got ---\n{out}"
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
                        problems.append(f"{name}: expected {want_bytes.hex(' ')}, got "
                                        f"{got.hex(' ') if got is not None else 'no file'}")
        if check and p.returncode == 0:
            problems += check(folder, watch)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return problems


def run_script_case():
    for _ in range(CHECKS.get(case, (None, None, 1))[2]):
        problems = run_script_once()
        if not problems:
            return
    failures.extend(problems)


if case == "reports":
    run_reports()
else:
    run_script_case()
if failures:
    print("\n".join(failures))
    sys.exit(1)
