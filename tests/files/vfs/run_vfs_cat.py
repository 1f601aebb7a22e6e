#!/usr/bin/env python3
"""End-to-end cases of the file layer through the vfs-cat tool.

usage: run_vfs_cat.py VFS_CAT CASE
Each case builds its files in a scratch folder, runs the tool and checks its output,
exit status and (for refused writes) that no byte of the container changed.
"""
import os
import shutil
import subprocess
import sys
import tempfile

TOOL = None
DATA = b"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def run(args, stdin=b"", cwd=None, tool=None):
    p = subprocess.run([tool or TOOL] + args, input=stdin, capture_output=True, cwd=cwd, timeout=60)
    return p.returncode, p.stdout, p.stderr


def expect(cond, what):
    if not cond:
        print("FAILED:", what)
        sys.exit(1)


def container(tmp):
    path = os.path.join(tmp, "app.bin")
    with open(path, "wb") as f:
        f.write(DATA)
    return path


def case_window(tmp):
    c = container(tmp)
    rc, out, err = run([f":::chunk5:11*pic.png?{c}"])
    expect(rc == 0 and out == DATA[5:16], f"window bytes {out!r} {err!r}")
    rc, out, _ = run(["-s", f":::chunk5:11*pic.png?{c}"])
    expect(out == b"11\n", f"window size {out!r}")
    # A window reaching past the end of its container reads what is there.
    rc, out, _ = run([f":::chunk30:100*x?{c}"])
    expect(rc == 0 and out == DATA[30:], f"window at end {out!r}")
    # Linked names are examined without touching the disk.
    rc, out, _ = run(["-i", ":::chunk0:77*gone.txt?/no/such/container"])
    expect(rc == 0 and out == b"0 77 15\n", f"linked info {out!r}")
    # The tool writes the name it reads back.
    rc, out, _ = run(["-k", "5", "11", c, "pic.png"])
    expect(out.decode().strip() == f":::chunk5:11*pic.png?{c}", f"made name {out!r}")


def case_bad_names(tmp):
    c = container(tmp)
    for name in [":::memory", ":::memory1234:16", f":::chunk99999999999999999999999:1*x?{c}",
                 f":::chunk1:x*x?{c}", f":::chunk1:2x?{c}", ":::chunkS5:0*x?unused", ":::chunkS-1:0*x?unused",
                 os.path.join(tmp, "missing"), tmp]:
        rc, out, err = run([name])
        expect(rc == 1045 & 0xFF and out == b"" and b"1045" in err, f"name {name!r} gave {rc} {err!r}")


def case_stdin(tmp):
    rc, out, _ = run(["::stdin"], stdin=b"from standard input\n\x00\xff")
    expect(rc == 0 and out == b"from standard input\n\x00\xff", f"stdin {out!r}")


def case_progdir(tmp):
    bindir = os.path.join(tmp, "bin")
    os.mkdir(bindir)
    tool = os.path.join(bindir, "vfs-cat")
    shutil.copy2(TOOL, tool)
    with open(os.path.join(bindir, "beside.txt"), "wb") as f:
        f.write(b"next to the program")
    other = os.path.join(tmp, "elsewhere")
    os.mkdir(other)
    rc, out, err = run(["PROGDIR:beside.txt"], cwd=other, tool=tool)
    expect(rc == 0 and out == b"next to the program", f"PROGDIR {out!r} {err!r}")
    rc, _, _ = run(["PROGDIR:missing.txt"], cwd=other, tool=tool)
    expect(rc != 0, "PROGDIR of a missing file")


def case_chunk_write_refused(tmp):
    c = container(tmp)
    for mode in ["-w", "-u"]:
        rc, out, err = run([mode, f":::chunk5:11*pic.png?{c}", "overwritten"])
        expect(rc == 1052 & 0xFF and b"1052" in err, f"{mode} through a chunk name gave {rc} {err!r}")
        with open(c, "rb") as f:
            expect(f.read() == DATA, f"{mode} changed the container")


def case_plain_files(tmp):
    path = os.path.join(tmp, "plain.txt")
    rc, _, _ = run(["-w", path, "hello"])
    expect(rc == 0, "write")
    rc, _, _ = run(["-u", path, "J"])
    expect(rc == 0, "update")
    rc, out, _ = run([path])
    expect(out == b"Jello", f"update keeps the rest {out!r}")
    os.mkdir(os.path.join(tmp, "sub"))
    rc, out, _ = run(["-l", tmp])
    expect(out == b"plain.txt\nsub/\n", f"listing {out!r}")
    rc, out, _ = run(["-i", path])
    fields = out.split()
    expect(rc == 0 and fields[:2] == [b"0", b"5"], f"info {out!r}")
    rc, _, err = run(["-l", path])
    expect(rc == 1250 & 0xFF, f"listing a file {rc} {err!r}")


def applet_bytes(major, minor, title=b"Demo", code=b"chunk bytes"):
    body = b"GXA\0" + bytes([10, major, minor]) + b"\x0b" + title + b"\0"
    body += b"\x01" + len(code).to_bytes(4, "big") + code
    while (len(body) + 3) % 4:
        body += b"\0"
    return body + b"EOF"


def case_applets(tmp):
    path = os.path.join(tmp, "demo.gxa")
    with open(path, "wb") as f:
        f.write(applet_bytes(10, 0))
    rc, out, err = run(["-a", path])
    expect(rc == 0 and out == b"version 10.0\ntitle Demo\nentries 0\ncode 11\nicons 0\n", f"applet {out!r} {err!r}")
    # The same applet appended to a program, read through its base offset.
    prog = os.path.join(tmp, "player")
    with open(prog, "wb") as f:
        f.write(b"\x7fELF" + b"P" * 96 + applet_bytes(10, 0))
    rc, out, _ = run(["-a", prog, "100"])
    expect(rc == 0 and out.startswith(b"version 10.0\n"), f"appended {out!r}")
    cases = [
        (applet_bytes(10, 1), 1209, b"This applet requires at least Glimmerix 10.1!"),
        (b"GXA\0\x25", 1210, b"Unknown section in applet!"),
        (applet_bytes(10, 0)[:13], 1198, b"1198"),
        (b"GXA\0\x01\0\0\x10\0", 1009, b"1009"),
        (b"not an applet", 1211, b"is no Glimmerix applet"),
        (b"GX", 1009, b"1009"),
    ]
    for data, code, text in cases:
        with open(path, "wb") as f:
            f.write(data)
        rc, out, err = run(["-a", path])
        expect(rc == code & 0xFF and text in err and out == b"", f"{data!r} gave {rc} {err!r}")
    rc, _, err = run(["-a", os.path.join(tmp, "missing.gxa")])
    expect(rc == 1213 & 0xFF, f"missing applet {rc} {err!r}")


def main():
    global TOOL
    TOOL = os.path.abspath(sys.argv[1])
    case = globals().get("case_" + sys.argv[2])
    if not case:
        print("unknown case", sys.argv[2])
        return 2
    with tempfile.TemporaryDirectory() as tmp:
        case(tmp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
