#!/usr/bin/env python3
"""Runs one case of the copy/program/compression commands through the real program.

usage: run_dos_ops.py <glimmerix> <case> <scripts folder>
Each case gets a fresh folder under $TMPDIR with its fixture files; the script
scripts/<case>.gxs is copied there and run with that folder as its current folder and
its temporary folder. Its output must equal scripts/<case>.out (the case's
placeholders are filled into both) and the case's checks of the folder must hold afterwards.
Lines starting with "TEMP " name temporary files: they are left out of the comparison
and must be gone once the program has ended.
"""
import hashlib
import os
import random
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import zlib

CLEANUP = []  # folders outside the case folder that a case made


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tree(root):
    """Every entry below root: relative path -> ("dir",) / ("link", target) / ("file", bytes)."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                out[rel] = ("link", os.readlink(full))
            elif stat.S_ISDIR(st.st_mode):
                out[rel] = ("dir",)
            else:
                out[rel] = ("file", read(full))
    return out


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def big_data(size, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(12) for _ in range(size))


# ---- cases: setup(dir) -> placeholders; verify(dir) ----

def setup_copy(d):
    write(f"{d}/src/1.txt", "one\n")
    write(f"{d}/src/a/2.dat", "two\n")
    write(f"{d}/src/a/b/3.txt", "three\n")
    write(f"{d}/src/a/b/big.bin", big_data(100000, 1))
    os.makedirs(f"{d}/src/empty")
    write(f"{d}/outside/secret.txt", "keep out\n")
    os.makedirs(f"{d}/src/c")
    os.symlink("../1.txt", f"{d}/src/c/rel")
    os.symlink(f"{d}/outside", f"{d}/src/c/out")
    os.makedirs(f"{d}/hl")
    os.link(f"{d}/src/1.txt", f"{d}/hl/1.txt")
    os.makedirs(f"{d}/cdst")
    write(f"{d}/ow/1.txt", "old\n")
    return {}


def verify_copy(d):
    src = tree(f"{d}/src")
    check(tree(f"{d}/dst") == src, "dst differs from src")
    check(tree(f"{d}/adst") == src, "the asynchronous copy differs from src")
    check(tree(f"{d}/outside") == {"secret.txt": ("file", b"keep out\n")}, "the link target changed")
    pat = tree(f"{d}/pat")
    files = sorted(k for k, v in pat.items() if v[0] != "dir")
    check(files == ["1.txt", "a/b/3.txt"], f"pattern copy holds {files}")
    check(read(f"{d}/src/1.txt") == b"one\n", "the source was changed")
    check(tree(f"{d}/cdst") == {}, "a cancelled copy left something behind")
    check(read(f"{d}/ow/1.txt") == b"old\n", "an overwrite that was declined happened")
    check(read(f"{d}/newdir/sub/renamed.txt") == b"one\n", "newname copy")


def setup_delete(d):
    write(f"{d}/keep/k.txt", "k")
    write(f"{d}/d1/x.txt", "x")
    write(f"{d}/d1/y.dat", "y")
    write(f"{d}/d1/sub/z.txt", "z")
    os.symlink(f"{d}/keep", f"{d}/d1/lnk")
    write(f"{d}/d2/a.txt", "a")
    write(f"{d}/d2/s/b.txt", "b")
    for name in ("a.txt", "b.dat", "s/c.txt", "s/d.dat", "s/t/e.txt"):
        write(f"{d}/d3/{name}", name)
    write(f"{d}/d4/one.txt", "1")
    write(f"{d}/d4/two.txt", "2")
    write(f"{d}/d5/p.txt", "p")
    write(f"{d}/d5/q/r.txt", "r")
    write(f"{d}/f.txt", "f")
    os.symlink(f"{d}/keep", f"{d}/linkdir")
    return {}


def verify_delete(d):
    check(tree(f"{d}/keep") == {"k.txt": ("file", b"k")}, "a link's target was touched")
    check(not os.path.lexists(f"{d}/d1"), "d1 is still there")
    check(os.path.isdir(f"{d}/d2") and tree(f"{d}/d2") == {}, "d2/ should be kept, empty")
    left = sorted(k for k, v in tree(f"{d}/d3").items() if v[0] == "file")
    check(left == ["b.dat", "s/d.dat"], f"pattern delete left {left}")
    check(not os.path.lexists(f"{d}/linkdir"), "the link is still there")
    check(sorted(tree(f"{d}/d5")) == ["p.txt", "q", "q/r.txt"], "an aborted delete went on")


def setup_move(d):
    # A move across file systems copies and deletes: it needs a writable folder on a
    # file system other than the test folder's. Without one the case fails, so the
    # copying path is never left out unseen.
    here = os.stat(d).st_dev
    candidates = ["/dev/shm", "/run/shm", os.environ.get("XDG_RUNTIME_DIR", ""), "/tmp", "/var/tmp"]
    others = [c for c in candidates if c and os.path.isdir(c) and os.access(c, os.W_OK)
              and os.stat(c).st_dev != here]
    check(others, f"no writable folder on a second file system among {candidates}")
    other = tempfile.mkdtemp(prefix="dos_ops_move.", dir=others[0])
    CLEANUP.append(other)
    os.symlink(other, f"{d}/shm")
    write(f"{other}/file.txt", "moved across\n")
    write(f"{other}/tree/a/b.txt", "bee\n")
    write(f"{other}/tree/c.txt", "sea\n")
    os.symlink("a/b.txt", f"{other}/tree/lnk")
    write(f"{d}/local.txt", "local\n")
    os.makedirs(f"{d}/sub")
    return {}


def verify_move(d):
    other = os.readlink(f"{d}/shm")
    check(tree(other) == {}, f"sources left on the other file system: {tree(other)}")
    check(read(f"{d}/moved.txt") == b"moved across\n", "moved file")
    check(tree(f"{d}/tree2") == {"a": ("dir",), "a/b.txt": ("file", b"bee\n"), "c.txt": ("file", b"sea\n"),
                                 "lnk": ("link", "a/b.txt")}, f"moved tree: {tree(d + '/tree2')}")
    check(read(f"{d}/sub/local2.txt") == b"local\n" and not os.path.exists(f"{d}/local.txt"), "local move")


def setup_exec(d):
    write(f"{d}/my prog/show args.sh", '#!/bin/sh\nfor a in "$@"; do echo "[$a]"; done\n')
    os.chmod(f"{d}/my prog/show args.sh", 0o755)
    os.makedirs(f"{d}/sub")
    tool = b'#!/bin/sh\necho "extracted $1"\necho "$0" >> "$2/runs.txt"\n'
    write(f"{d}/payload.bin", b"0123456789" + tool + b"trailing bytes")
    return {"@TOOLSIZE@": str(len(tool)), "@MARKER@": f"{d}/marker2"}


def verify_exec(d):
    runs = read(f"{d}/runs.txt").decode().splitlines()
    check(len(runs) == 2 and runs[0] == runs[1], f"the linked program was copied out more than once: {runs}")
    check(runs[0].endswith(".sh") and runs[0].startswith(f"{d}/tmp/"), f"extracted to {runs[0]}")
    check(not os.path.exists(runs[0]), "the extracted program is still there")
    check(os.listdir(f"{d}/tmp") == [], f"temporary files left: {os.listdir(d + '/tmp')}")
    check(not os.path.exists(f"{d}/marker") and not os.path.exists(f"{d}/marker2"),
          "the argument text ran as a command")
    # Run returned at once; the program finishes afterwards (a loaded machine may take a while)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if os.path.exists(f"{d}/late.txt") and read(f"{d}/late.txt") == b"late\n":
            break
        time.sleep(0.05)
    check(os.path.exists(f"{d}/late.txt") and read(f"{d}/late.txt") == b"late\n",
          "the program started by Run did not run")


def setup_environment(d):
    return {}


def verify_environment(d):
    check(os.listdir(f"{d}/tmp") == [], f"temporary files left: {os.listdir(d + '/tmp')}")


def setup_pack(d):
    write(f"{d}/abc.txt", "abc")
    write(f"{d}/empty.txt", "")
    write(f"{d}/nine.txt", "123456789")
    data = big_data(200000, 2) + os.urandom(5000)
    write(f"{d}/data.bin", data)
    write(f"{d}/garbage.bin", "this is no compressed file")
    write(f"{d}/short.gxpk", b"GXPK\0\0\0\0")
    return {"@CRC@": str(zlib.crc32(data)), "@MD5@": hashlib.md5(data).hexdigest(),
            "@SIZE@": str(len(data))}


def verify_pack(d):
    check(read(f"{d}/data.back") == read(f"{d}/data.bin"), "the round trip changed the data")
    packed = read(f"{d}/data.gxpk")
    check(packed[:8] == b"GXPK\0\0\0\0", "header")
    check(zlib.decompress(packed[8:]) == read(f"{d}/data.bin"), "the body is no zlib stream of the data")
    empty = read(f"{d}/e.gxpk")
    check(empty[:8] == b"GXPK\0\0\0\0" and zlib.decompress(empty[8:]) == b"", "empty file")


def setup_virtual(d):
    write(f"{d}/container.bin", bytes(range(256)) * 2)
    return {}


def verify_virtual(d):
    c = read(f"{d}/container.bin")
    check(read(f"{d}/part.out") == c[100:150], "window bytes")
    check(read(f"{d}/inner.out") == c[110:150], "nested window bytes")


CASES = {name: (globals()["setup_" + name], globals()["verify_" + name])
         for name in ("copy", "delete", "move", "exec", "environment", "pack", "virtual")}


def main():
    program, case, scripts = sys.argv[1:4]
    setup, verify = CASES[case]
    base = os.environ.get("TMPDIR") or "/tmp"
    d = tempfile.mkdtemp(prefix=f"dos_ops_{case}.", dir=base)
    try:
        os.makedirs(f"{d}/tmp")
        placeholders = setup(d)
        with open(os.path.join(scripts, case + ".gxs"), encoding="utf-8") as f:
            script = f.read()
        for key, value in placeholders.items():
            script = script.replace(key, value)
        with open(os.path.join(d, case + ".gxs"), "w", encoding="utf-8") as f:
            f.write(script)
        env = dict(os.environ, TMPDIR=f"{d}/tmp")
        env.pop("GX_DOS2_VAR", None)
        p = subprocess.run([program, case + ".gxs", "-quiet", "-printerror"], cwd=d, env=env,
                           capture_output=True, timeout=120)
        out = p.stdout.decode("utf-8", "replace")
        temps = [line[5:] for line in out.splitlines() if line.startswith("TEMP ")]
        out = "".join(line + "\n" for line in out.splitlines() if not line.startswith("TEMP "))
        with open(os.path.join(scripts, case + ".out"), encoding="utf-8") as f:
            want = f.read()
        for key, value in placeholders.items():
            want = want.replace(key, value)
        if p.returncode != 0 or out != want:
            print(f"exit status {p.returncode}")
            print("--- expected ---\n" + want + "--- got ---\n" + out)
            print("--- stderr ---\n" + p.stderr.decode("utf-8", "replace"))
            return 1
        for t in temps:
            check(not os.path.exists(t), f"temporary file {t} is still there")
        verify(d)
    except AssertionError as e:
        print("check failed:", e)
        return 1
    finally:
        shutil.rmtree(d, ignore_errors=True)
        for extra in CLEANUP:
            shutil.rmtree(extra, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
