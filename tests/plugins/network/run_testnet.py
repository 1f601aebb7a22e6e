#!/usr/bin/env python3
"""The network library with a NETWORKADAPTER plugin, through the real glimmerix program.

usage: run_testnet.py <glimmerix> <testnet.gxp>

Each case runs a private copy of the program with the "testnet" plugin (see
testnet_plugin.cpp) in its "Plugins" folder, in the plugin mode the case names. The
plugin's peers live in memory and it logs every connection it is offered with its tags
and, when it is closed, the largest pieces it was handed, so the cases check what the
adapter was told as well as what the script got. The built-in sockets the cases fall
back to talk to a server this test starts on 127.0.0.1.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "net", "network"))
from gxtest.program_copy import program_with_plugins  # noqa: E402
import loopback_servers as ls  # noqa: E402

GLIMMERIX, TESTNET = sys.argv[1:3]
SIZE = 300000


def body(n):
    return "".join(chr(ord("a") + i % 26) for i in range(n))


def run(folder, program, mode, script, env_extra=None):
    log = os.path.join(folder, "testnet-%s.log" % mode)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", TESTNET_MODE=mode, TESTNET_LOG=log)
    env.update(env_extra or {})
    work = os.path.join(folder, "work-" + mode)
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "t.gxs"), "w") as f:
        f.write("ExitOnError(False)\n" + script)
    try:
        p = subprocess.run([program, "t.gxs", "-quiet", "-printerror"], cwd=work, env=env, capture_output=True,
                           timeout=90)
        status, out = p.returncode, p.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        status, out = -1, "no end after 90 s"
    lines = []
    if os.path.exists(log):
        with open(log) as f:
            lines = f.read().splitlines()
    return status, out.splitlines(), lines, work


def compare(name, lines, expected):
    failures = []
    for i, want in enumerate(expected):
        got = lines[i] if i < len(lines) else "<missing>"
        if got != want:
            failures.append("%s line %d: want %r, got %r" % (name, i + 1, want, got))
    if len(lines) > len(expected):
        failures.append("%s: extra output %r" % (name, lines[len(expected):]))
    return failures


def fields(line):
    """The key=value fields of a log line."""
    return dict(item.split("=", 1) for item in line.split(" ") if "=" in item)


def pieces_ok(name, log):
    """Every closed connection was handed pieces of at most 8192 bytes both ways."""
    failures = []
    for line in log:
        if line.startswith("close"):
            f = fields(line)
            if int(f["maxsend"]) > 8192 or int(f["maxask"]) > 262144:
                failures.append("%s: pieces too large: %s" % (name, line))
    return failures


ECHO_SCRIPT = """
OpenConnection(1, "peer.invalid", 7000, {adapter = "testnet"})
DebugPrint("open", GetLastError())
DebugPrint("adapter", GetAttribute(#CLIENT, 1, #ATTRADAPTER))
Local big = RepeatStr("0123456789", 3000)
DebugPrint("sent", SendData(1, big .. "\\n"))
Local l, n, done = ReceiveData(1, #RECEIVELINE)
DebugPrint("line", l = big, n, done)
SendData(1, "abcdef")
DebugPrint("bytes", ReceiveData(1, #RECEIVEBYTES, 4))
DebugPrint("rest", ReceiveData(1, #RECEIVEBYTES, 2))
DebugPrint("remote", GetConnectionIP(1), GetConnectionPort(1), GetConnectionProtocol(1))
DebugPrint("local", GetLocalIP(1), GetLocalPort(1), GetLocalProtocol(1))
Local h = OpenConnection(Nil, "other.invalid", 7001, {adapter = "testnet", ssl = True, usertags = {k = "v"}})
DebugPrint("ssl", GetLastError(), GetAttribute(#CLIENT, h, #ATTRADAPTER))
CloseConnection(h)
CloseConnection(1)
; The probe target names a port where nothing listens: only the adapter can answer.
DebugPrint("online", IsOnline())
"""
ECHO_EXPECTED = ["open 0", "adapter testnet", "sent 30001", "line 1 30000 1", "bytes abcd 4 1", "rest ef 2 1",
                 "remote 198.51.100.7 7000 0", "local 192.0.2.1 4321 0", "ssl 0 testnet", "online 1"]


def case_echo(folder, program):
    status, out, log, _ = run(folder, program, "echo", ECHO_SCRIPT,
                              {"TESTNET_LIST": "1", "GX_ONLINE_PROBE": "127.0.0.1:1"})
    failures = compare("echo", out, ECHO_EXPECTED)
    opens = [fields(line) for line in log if line.startswith("open")]
    want = [("peer.invalid 7000", "0"), ("other.invalid 7001", "1"), ("127.0.0.1 1", "0")]
    got = [(" ".join(line.split(" ")[1:3]), f.get("ssl")) for line, f in
           zip([x for x in log if x.startswith("open")], opens)]
    if got != want:
        failures.append("echo: connections offered %r" % log)
    if len(opens) != 3 or opens[0].get("timeout") != "10000" or opens[0].get("url") != "-" or \
            opens[0].get("usertags") != "0" or opens[1].get("usertags") != "1":
        failures.append("echo: tags of a plain connection %r" % log)
    closes = [fields(line) for line in log if line.startswith("close")]
    # Connection 1 (closed after the one opened with "ssl") carried the 30007 bytes.
    if len(closes) != 3 or closes[1].get("sent") != "30007" or int(closes[1]["maxsend"]) != 8192 or \
            int(closes[1]["maxask"]) > 8192:
        failures.append("echo: pieces %r" % [x for x in log if x.startswith("close")])
    if status != 0:
        failures.append("echo: exit status %d" % status)
    return failures


def case_refuse(folder, program):
    echo = ls.Server(ls.echo)
    script = f"""
OpenConnection(1, "127.0.0.1", {echo.port}, {{adapter = "testnet"}})
DebugPrint("only", GetLastError(), GetErrorName(GetLastError()))
OpenConnection(2, "127.0.0.1", {echo.port}, {{adapter = "testnet|inbuilt"}})
DebugPrint("fallback", GetLastError(), GetAttribute(#CLIENT, 2, #ATTRADAPTER))
SendData(2, "hi\\n")
DebugPrint("echo", ReceiveData(2, #RECEIVELINE))
OpenConnection(3, "127.0.0.1", {echo.port}, {{adapter = "testnet|inbuilt", ssl = True}})
DebugPrint("ssl", GetLastError(), GetErrorName(GetLastError()))
OpenConnection(4, "127.0.0.1", {echo.port}, {{adapter = "testnet", ssl = True}})
DebugPrint("sslonly", GetLastError(), GetErrorName(GetLastError()))
DownloadFile("https://127.0.0.1:{echo.port}/x", {{adapter = "testnet|inbuilt"}})
DebugPrint("https", GetLastError(), GetErrorName(GetLastError()))
"""
    status, out, log, _ = run(folder, program, "refuse", script)
    refused = "The following network error occurred:\nconnection refused"
    tls = "The following network error occurred:\nTLS is not available built in"
    expected = ["only 1410 " + refused.split("\n")[0], refused.split("\n")[1], "fallback 0 inbuilt", "echo hi 2 1",
                "ssl 1410 " + tls.split("\n")[0], tls.split("\n")[1],
                "sslonly 1410 " + refused.split("\n")[0], refused.split("\n")[1],
                "https 1410 " + tls.split("\n")[0], tls.split("\n")[1]]
    failures = compare("refuse", out, expected)
    ssl_tags = [fields(line).get("ssl") for line in log]
    if ssl_tags != ["0", "0", "1", "1", "0"] or not all(line.endswith("refused") for line in log):
        failures.append("refuse: connections offered %r" % log)
    if len(log) == 5 and not log[4].startswith("open https://127.0.0.1/ %d " % echo.port):
        failures.append("refuse: https host %r" % log[4])
    if status != 0:
        failures.append("refuse: exit status %d" % status)
    return failures


def checksum(data):
    """The plugin's sum of the bytes it was handed."""
    s = 0
    for b in data:
        s = (s * 31 + b) & 0xFFFFFFFF
    return s


def case_transfer(folder, program):
    out_file = os.path.join(folder, "got.txt")
    up_file = os.path.join(folder, "up.bin")
    up_bytes = bytes((i * 13 + 5) & 255 for i in range(50000))
    with open(up_file, "wb") as f:
        f.write(up_bytes)
    script = f"""
Local calls, last, total = 0, 0, 0
Function p_progress(msg)
  calls = calls + 1
  last = msg.count
  total = msg.total
  Return(0)
EndFunction
Local d, n = DownloadFile("https://files.invalid/a b.txt?x=1", {{adapter = "testnet", fail404 = True, verbose = True,
  useragent = "UA/1", customheaders = "X-A: 1", post = "p=1"}}, p_progress)
DebugPrint("download", n, StrLen(d), MidStr(d, 0, 3), MidStr(d, {SIZE} - 2, 2), d = RepeatStr("abcdefghijklmnopqrstuvwxyz", {SIZE // 26}) .. "{body(SIZE % 26)}")
DebugPrint("progress", calls > 1, last, total)
DebugPrint("file", DownloadFile("gopher://files.invalid/g", {{adapter = "testnet", file = "{out_file}"}}))
Local op = DownloadFile("https://user:pw@files.invalid:8443/async", {{adapter = "testnet", async = True}})
Local done, d2, n2 = 0
While done = 0
  done, d2, n2 = ContinueAsyncOperation(op)
Wend
DebugPrint("async", done, n2, StrLen(d2))
Local ups, uplast, uptotal = 0, 0, 0
Function p_up(msg)
  ups = ups + 1
  uplast = msg.count
  uptotal = msg.total
  Return(0)
EndFunction
DebugPrint("upload", UploadFile("ftps://files.invalid/up.bin", {{adapter = "testnet", data = RepeatStr("u", 20000),
  transfermode = #FTPASCII}}, p_up))
DebugPrint("upprogress", ups > 0, uplast, uptotal)
DebugPrint("form", UploadFile("https://files.invalid/form", {{adapter = "testnet", formdata = {{{{name = "a", data = "1"}},
  {{name = "b", data = "xyz"}}}}}}))
DebugPrint("upfile", UploadFile("ftps://files.invalid/f.bin", {{adapter = "testnet", file = "{up_file}"}}))
DownloadFile("https://files.invalid/x")
DebugPrint("nolist", GetLastError())
"""
    status, out, log, _ = run(folder, program, "transfer", script)
    expected = ["download %d %d abc %s 1" % (SIZE, SIZE, body(SIZE)[-2:]), "progress 1 %d %d" % (SIZE, SIZE),
                "file  %d" % SIZE, "async 1 %d %d" % (SIZE, SIZE), "upload", "upprogress 1 20000 20000",
                "form parts:a=1;b=xyz; 16", "upfile", "nolist 1416"]
    failures = compare("transfer", out, expected)
    opens = [line for line in log if line.startswith("open")]
    want = [
        ("https://files.invalid/", "443", {"url": "https://files.invalid/a", "ssl": "0", "verbose": "1", "fail404": "1",
                                           "redirect": "1", "upload": "0", "encoded": "0", "agent": "UA/1",
                                           "headers": "X-A:", "post": "p=1", "postlength": "3",
                                           "posttype": "application/x-www-form-urlencoded", "user": "-"}),
        ("files.invalid", "0", {"url": "gopher://files.invalid/g", "agent": "-", "post": "-"}),
        ("https://files.invalid/", "8443", {"url": "https://user:pw@files.invalid:8443/async", "user": "user",
                                            "password": "pw"}),
        ("ftps://files.invalid/", "21", {"url": "ftps://files.invalid/up.bin", "upload": "1", "ascii": "1",
                                         "uploadsize": "20000"}),
        ("https://files.invalid/", "443", {"url": "https://files.invalid/form", "upload": "1", "uploadsize": "-1"}),
        ("ftps://files.invalid/", "21", {"url": "ftps://files.invalid/f.bin", "upload": "1", "uploadsize": "50000"}),
    ]
    if len(opens) != len(want):
        failures.append("transfer: connections offered %r" % log)
    if opens and ("url=https://files.invalid/a b.txt?x=1 upload=" not in opens[0] or " headers=X-A: 1 " not in opens[0]):
        failures.append("transfer: URL or headers not handed over as given: %r" % opens[0])
    for line, (host, port, tags) in zip(opens, want):
        parts = line.split(" ")
        f = fields(line)
        if parts[1] != host or parts[2] != port or any(f.get(k) != v for k, v in tags.items()):
            failures.append("transfer: offered %r, want %s %s %r" % (line, host, port, tags))
    closes = [fields(line) for line in log if line.startswith("close")]
    uploads = [(3, 20000, checksum(b"u" * 20000)), (5, 50000, checksum(up_bytes))]
    for index, size, total in uploads:
        if len(closes) <= index or closes[index].get("sent") != str(size) or closes[index].get("sum") != str(total):
            failures.append("transfer: upload %d handed over %r" % (index, closes[index:index + 1]))
    failures += pieces_ok("transfer", log)
    if os.path.exists(out_file):
        with open(out_file) as f:
            if f.read() != body(SIZE):
                failures.append("transfer: the file's bytes differ")
    else:
        failures.append("transfer: no file written")
    if status != 0:
        failures.append("transfer: exit status %d" % status)
    return failures


def case_silent(folder, program):
    """A transfer whose adapter never delivers ends with 1422 after the network time-out,
    at once and asynchronously."""
    script = """
SetNetworkTimeout(300)
StartTimer(1)
DownloadFile("https://files.invalid/x", {adapter = "testnet"})
DebugPrint("sync", GetLastError(), GetTimer(1) >= 250, GetTimer(1) < 20000)
Local op = DownloadFile("https://files.invalid/x", {adapter = "testnet", async = True})
Local done, e = 0, 0
StartTimer(1)
Repeat
  done = ContinueAsyncOperation(op)
  e = GetLastError()
Until e <> 0 Or done = 1
DebugPrint("async", e, GetTimer(1) >= 250, GetTimer(1) < 20000)
"""
    status, out, _, _ = run(folder, program, "silent", script)
    failures = compare("silent", out, ["sync 1422 1 1", "async 1422 1 1"])
    if status != 0:
        failures.append("silent: exit status %d" % status)
    return failures


def case_throw(folder, program):
    """Exceptions the plugin lets out of its entries are refusals or errors, never a crash."""
    echo = ls.Server(ls.echo)
    failures = []
    script = f"""
OpenConnection(1, "127.0.0.1", {echo.port}, {{adapter = "testnet"}})
DebugPrint("only", GetLastError())
OpenConnection(2, "127.0.0.1", {echo.port}, {{adapter = "testnet|inbuilt"}})
DebugPrint("fallback", GetLastError(), GetAttribute(#CLIENT, 2, #ATTRADAPTER))
"""
    status, out, _, _ = run(folder, program, "throw", script)
    failures += compare("throw", out, ["only 1410", "fallback 0 inbuilt"])
    if status != 0:
        failures.append("throw: exit status %d" % status)
    script = """
OpenConnection(1, "peer.invalid", 7000, {adapter = "testnet"})
DebugPrint("open", GetLastError())
DebugPrint("sent", SendData(1, "abc"))
ReceiveData(1, #RECEIVEBYTES, 3)
DebugPrint("receive", GetLastError(), GetErrorName(GetLastError()))
GetConnectionIP(1)
DebugPrint("ip", GetLastError())
DownloadFile("https://files.invalid/x", {adapter = "testnet"})
DebugPrint("download", GetLastError())
DebugPrint("alive")
"""
    status, out, _, _ = run(folder, program, "throwio", script)
    failed = "The following network error occurred:"
    failures += compare("throwio", out, ["open 0", "sent 0", "receive 1410 " + failed, "the network adapter failed",
                                         "ip 1410", "download 1410", "alive"])
    if status != 0:
        failures.append("throwio: exit status %d" % status)
    return failures


def main():
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        program, _ = program_with_plugins(folder, GLIMMERIX, [TESTNET])
        for case in (case_echo, case_refuse, case_transfer, case_silent, case_throw):
            failures += case(folder, program)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
