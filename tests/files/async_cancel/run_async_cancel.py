#!/usr/bin/env python3
"""Asynchronous copies, moves and deletions cancelled from their own callbacks, through
the real glimmerix program.

usage: run_async_cancel.py <glimmerix>
Each case runs in a fresh folder. Its callback, at the message the case names, first
tries to continue the operation (refused: its step is still running), then cancels it and
tries again (both gone). The step it came from then ends as an abort: that
ContinueAsyncOperation reports the operation done and later calls find nothing. The
folder must hold what an abort at that point leaves. Two more cases make a callback
fail (after a cancel, and in a synchronous copy): the script ends with the callback's
own error report, and the sanitizer tree sees nothing freed twice, late or never."""
import os
import random
import shutil
import subprocess
import sys
import tempfile

GLIMMERIX = sys.argv[1]
CLEANUP = []


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def read(path):
    with open(path, "rb") as f:
        return f.read()


BIG = bytes(random.Random(7).randrange(256) for _ in range(100000))

PRELUDE = """ExitOnError(False)
cancel_step = -1
seen = 0
Function p_cancel(msg)
    If msg.action = @ACTION@
        seen = seen + 1
        If seen = @NTH@
            DebugPrint("inside", ?ContinueAsyncOperation(op))
            CancelAsyncOperation(op)
            DebugPrint("again", ?CancelAsyncOperation(op), ?ContinueAsyncOperation(op))
            cancel_step = steps + 1
        EndIf
    EndIf
    Return(@ANSWER@)
EndFunction
steps = 0
op = @START@
Repeat
    r = ContinueAsyncOperation(op)
    steps = steps + 1
Until r = 1 Or steps > 100000
DebugPrint("done", r, steps = cancel_step)
DebugPrint("after", ?ContinueAsyncOperation(op), ?CancelAsyncOperation(op))
"""
CANCELLED = ["inside 1055", "again 1041 1041", "done 1 1", "after 1041 1041"]


def other_file_system(d):
    """A folder on a file system other than d's (a move across it copies and deletes),
    linked into d as "shm"."""
    here = os.stat(d).st_dev
    candidates = ["/dev/shm", "/run/shm", os.environ.get("XDG_RUNTIME_DIR", ""), "/tmp", "/var/tmp"]
    others = [c for c in candidates if c and os.path.isdir(c) and os.access(c, os.W_OK)
              and os.stat(c).st_dev != here]
    if not others:
        raise AssertionError("no writable folder on a second file system among %s" % candidates)
    other = tempfile.mkdtemp(prefix="async_cancel.", dir=others[0])
    CLEANUP.append(other)
    os.symlink(other, f"{d}/shm")
    return other


def setup_tree(d):
    write(f"{d}/src/1.txt", "one\n")
    write(f"{d}/src/sub/big.bin", BIG)


def setup_move(d):
    write(f"{other_file_system(d)}/big.bin", BIG)


def setup_delete(d):
    for name in ("a.txt", "b.txt", "c.txt"):
        write(f"{d}/tree/{name}", name)


def setup_overwrite(d):
    setup_tree(d)
    write(f"{d}/dst/1.txt", "old\n")


def check_copy_file(d):
    # The block written before the cancel is removed with the half-copied file.
    assert os.listdir(f"{d}/dst") == [], os.listdir(f"{d}/dst")
    assert read(f"{d}/src/sub/big.bin") == BIG


def check_copy_tree(d):
    assert not os.path.exists(f"{d}/dst/sub/big.bin"), "half-copied file kept"
    assert read(f"{d}/dst/1.txt") == b"one\n"


def check_overwrite(d):
    assert read(f"{d}/dst/1.txt") == b"old\n", "overwritten after the cancel"


def check_move_copying(d):
    assert read(f"{d}/shm/big.bin") == BIG, "source changed"
    assert not os.path.exists(f"{d}/moved.bin"), "half-moved file kept"


def check_move_deleting(d):
    # Cancelled when asked about deleting the source: the copy is whole, the source stays.
    assert read(f"{d}/shm/big.bin") == BIG, "source deleted"
    assert read(f"{d}/moved.bin") == BIG, "copy incomplete"


def check_delete(d):
    left = sorted(os.listdir(f"{d}/tree"))
    assert len(left) == 2, "one file deleted before the cancel, the asked one kept: %r" % left


ASYNC = "async = True, callback = p_cancel"
# name, setup, start of the operation, action and its occurrence to cancel at, the
# callback's answer (one that goes on), check of the folder
CASES = [
    ("copy a file", setup_tree,
     f'CopyFile("src/sub/big.bin", "dst", {{{ASYNC}, buffersize = 1000}})', "#COPYFILE_STATUS", 5, 0,
     check_copy_file),
    ("copy a tree", setup_tree, f'CopyFile("src", "dst", {{{ASYNC}, buffersize = 1000}})', "#COPYFILE_STATUS", 3, 0,
     check_copy_tree),
    ("copy asking to overwrite", setup_overwrite, f'CopyFile("src", "dst", {{{ASYNC}}})', "#COPYFILE_OVERWRITE", 1,
     2, check_overwrite),
    ("move while copying", setup_move, f'MoveFile("shm/big.bin", "moved.bin", {{{ASYNC}, buffersize = 1000}})',
     "#MOVEFILE_COPY", 4, 0, check_move_copying),
    ("move asking to delete", setup_move, f'MoveFile("shm/big.bin", "moved.bin", {{{ASYNC}}})',
     "#MOVEFILE_DELETE", 1, 0, check_move_deleting),
    ("delete a directory", setup_delete, f'DeleteFile("tree", {{{ASYNC}}})', "#DELETEFILE_STATUS", 2, 0,
     check_delete),
]

# A callback that fails (a script error, not a command's) ends the script with its own
# report, also when it cancelled its operation first or runs inside a synchronous copy.
FAILING = [
    ("callback fails after cancelling", """ExitOnError(False)
Function p_fail(msg)
    CancelAsyncOperation(op)
    Local t = Nil
    t.x = 1
EndFunction
op = CopyFile("src/sub/big.bin", "dst", {async = True, callback = p_fail, buffersize = 1000})
Repeat
Until ContinueAsyncOperation(op) = 1
"""),
    ("callback of a synchronous copy fails", """ExitOnError(False)
Function p_fail(msg)
    Local t = Nil
    t.x = 1
EndFunction
CopyFile("src", "dst", {callback = p_fail, buffersize = 1000})
"""),
]


def run(d, script):
    with open(f"{d}/t.gxs", "w", encoding="utf-8") as f:
        f.write(script)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", TMPDIR=d)
    p = subprocess.run([GLIMMERIX, "t.gxs", "-quiet", "-printerror"], cwd=d, env=env, capture_output=True,
                       timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def one_case(name, body):
    d = tempfile.mkdtemp(prefix="async_cancel.")
    try:
        return body(d)
    except AssertionError as e:
        return ["%s: %s" % (name, e)]
    finally:
        shutil.rmtree(d, ignore_errors=True)
        for extra in CLEANUP:
            shutil.rmtree(extra, ignore_errors=True)
        CLEANUP.clear()


def cancel_case(case):
    name, setup, start, action, nth, answer, check = case

    def body(d):
        setup(d)
        script = (PRELUDE.replace("@START@", start).replace("@ACTION@", action).replace("@NTH@", str(nth))
                  .replace("@ANSWER@", str(answer)))
        status, out, err = run(d, script)
        lines = out.splitlines()
        if status != 0 or lines != CANCELLED:
            return ["%s: exit %d, output %r (want %r)\n%s" % (name, status, lines, CANCELLED, err[-3000:])]
        check(d)
        return []

    return one_case(name, body)


def failing_case(case):
    name, script = case

    def body(d):
        setup_tree(d)
        status, out, err = run(d, script)
        want = "t.gxs:5: Wrong table declaration!" if "Cancel" in script else "t.gxs:4: Wrong table declaration!"
        if status != 1 or want not in out or "Stack" in out or "ERROR: " in err:
            return ["%s: exit %d, output %r (want the report %r)\n%s" % (name, status, out, want, err[-3000:])]
        return []

    return one_case(name, body)


def main():
    failures = []
    for case in CASES:
        failures += cancel_case(case)
    for case in FAILING:
        failures += failing_case(case)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
