#!/usr/bin/env python3
"""Memory running out inside a command, through the real glimmerix program: the command
fails with ERR_MEM (1000) like with any other error code, and the script goes on.

usage: run_out_of_memory.py <glimmerix> <plain|sanitizer>
plain: the Release program under `prlimit --as=600000000`. The command's own
allocations fail (a 1 GB string, a 1 GB body read until the server closes, over HTTP
and over a connection) as well as the interpreter's (a string the command has built
and hands to the script; a string a callback builds while the command waits for it).
sanitizer: the sanitizer tree reserves far more address space than that limit, and its
`new` ends the program instead of failing; there a 64 MB limit on single allocations
makes the interpreter's allocations fail (ASAN_OPTIONS), which shows the unwinding of
the calls under way inside the command.
Both check each way a script sees errors: GetLastError with ExitOnError(False), the `?`
operator, the error handler (RaiseOnError), and with ExitOnError(True) the report with
file and line."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "net", "network"))
import loopback_servers as ls  # noqa: E402

GLIMMERIX, MODE = sys.argv[1], sys.argv[2]
GIGABYTE = 1 << 30
ZEROS = bytes(1 << 20)

if MODE == "plain":
    PREFIX = ["/usr/bin/prlimit", "--as=600000000"]
    ENV = {}
    # a string the command can hold but the script's copy of it not; half of a string
    # whose doubling in a callback does not fit (both in bytes, multiples of 8)
    VM_STRING, HALF = 300000000, 200000000
else:
    PREFIX = []
    ENV = {"ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS", ""), "allocator_may_return_null=1",
                                                  "max_allocation_size_mb=64"]))}
    VM_STRING, HALF = 64 * 1048576 - 8, 40000000


def streams_zeros(conn, http):
    """Sends a gigabyte of zeros (after a reply head without a length), then closes."""
    if http:
        ls.read_request(conn)
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
    for _ in range(GIGABYTE // len(ZEROS)):
        conn.sendall(ZEROS)


def run(d, script):
    with open(f"{d}/t.gxs", "w", encoding="utf-8") as f:
        f.write(script)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", **ENV)
    p = subprocess.run(PREFIX + [GLIMMERIX, "t.gxs", "-quiet", "-printerror"], cwd=d, env=env, capture_output=True,
                       timeout=240)
    return p.returncode, p.stdout.decode("utf-8", "replace").replace(d + "/", ""), \
        p.stderr.decode("utf-8", "replace")


def main():
    http = ls.Server(lambda conn, server: streams_zeros(conn, True))
    raw = ls.Server(lambda conn, server: streams_zeros(conn, False))
    plain = MODE == "plain"
    # name, the call (its result is the code it failed with), its line of output
    calls = [
        ("interpreter", f'?RepeatStr("xxxxxxxx", {VM_STRING // 8})'),
        ("callback", f'?CopyFile("src.txt", "dst", {{callback = p_double}})'),
    ]
    if plain:
        calls += [
            ("command", '?RepeatStr("x", 1000000000)'),
            ("download", f'?DownloadFile("http://127.0.0.1:{http.port}/zeros")'),
            ("receive", f'?ReceiveData(1, #RECEIVEALL)'),
        ]
    lines = [
        "ExitOnError(False)",
        f'half = RepeatStr("xxxxxxxx", {HALF // 8})',
        "Function p_double(msg)",
        "    Local t = half .. half",
        "    Return(0)",
        "EndFunction",
        "Function p_handler(code, msg, func, line)",
        '    DebugPrint("handler", code, msg, line)',
        "EndFunction",
        f'OpenConnection(1, "127.0.0.1", {raw.port})',
        "SetNetworkTimeout(60000)",
    ]
    for name, call in calls:
        lines.append(f'DebugPrint("{name}", {call})')
    first = calls[0][1][1:]
    lines += [
        # Dropped: the results are Nil, GetLastError tells.
        f"Local s = {first}",
        'DebugPrint("dropped", GetLastError(), GetType(s) = #NIL)',
        # The handler hears of it, with the line.
        "RaiseOnError(p_handler)",
        f"s = {first}",
        "RaiseOnError(Nil)",
        # What the failed calls held is free again: the same call runs once more.
        f'DebugPrint("again", ?{first}, Exists("dst/src.txt"))',
        'DebugPrint("end")',
    ]
    script = "\n".join(lines) + "\n"
    expected = ["%s 1000" % name for name, _ in calls] + [
        "dropped 1000 1", "handler 1000 Out of memory! %d" % (lines.index(f"s = {first}") + 1), "again 1000 0", "end"]
    failures = []
    with tempfile.TemporaryDirectory() as d:
        with open(f"{d}/src.txt", "w") as f:
            f.write("one\n")
        status, out, err = run(d, script)
        got = out.splitlines()
        if status != 0 or got != expected:
            failures.append("script: exit %d, output %r (want %r)\n%s" % (status, got, expected, err[-3000:]))
        # Raised with ExitOnError on and no handler: the report names the file and line.
        status, out, err = run(d, f"ExitOnError(True)\n\nLocal s = {first}\nDebugPrint(\"not reached\")\n")
        if status != 1 or out.strip() != "t.gxs:3: Out of memory!":
            failures.append("report: exit %d, output %r (want t.gxs:3: Out of memory!)\n%s" % (status, out, err[-3000:]))
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
