#!/usr/bin/env python3
"""Serial ports through the real glimmerix program, over socat pseudo-terminal pairs and
one made here.

usage: run_serial.py <glimmerix>

The script opens one end (A) of the pair; this test holds the other end (B) as the
peer, and `stty -F A -a` tells what the program set on the line. The script and the
test take turns: the script writes a marker to B, the test checks the line and writes
one byte back, on which the script waits. The kernel's pseudo-terminals keep 8 data bits
and no parity whatever is asked (stty itself cannot change them), so stty checks the
speed, the stop bits and the flow control, and the script reports the data bits and
parity it recorded. A second script checks the refusals of the
"serial" and "arexx" commands and calls every row of both tables. A third reads 600 KB
fed through a pseudo-terminal opened here, asking for the longest string there is: the
bytes exactly, in about its time-out, at a peak near that of a script that reads nothing.
"""
import os
import re
import subprocess
import sys
import tempfile
import select
import signal
import threading
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.peak_memory import run_measured  # noqa: E402

GLIMMERIX = sys.argv[1]
SOCAT = "/usr/bin/socat"
STTY = "/bin/stty"

LINE_SCRIPT = """ExitOnError(False)
p = OpenSerialPort(Nil, "{a}", {{baudrate = #BAUD_19200, databits = #DATA_7, parity = #PARITY_EVEN, stopbits = #STOP_2, dtr = #DTR_ON}})
DebugPrint("open", GetLastError())
DebugPrint("get", GetBaudRate(p), GetDataBits(p), GetParity(p), GetStopBits(p), GetFlowControl(p), GetDTR(p), GetRTS(p))
DebugPrint("write", WriteSerialData(p, "hello"))
d, n, t = ReadSerialData(p, 1)
DebugPrint("go", d, n, t)
StartTimer(1)
d, n, t = ReadSerialData(p, 4, 100)
Local ms = GetTimer(1)
Local about = 0
If ms >= 95 And ms < 600 Then about = 1
DebugPrint("silent", "<" .. d .. ">", n, t, about)
SetBaudRate(p, 11)
DebugPrint("bad baud", GetLastError(), GetBaudRate(p))
SetParity(p, -1)
DebugPrint("bad parity", GetLastError(), GetParity(p))
SetBaudRate(p, #BAUD_1200)
SetFlowControl(p, #FLOW_HARDWARE)
DebugPrint("set", GetLastError(), GetBaudRate(p), GetFlowControl(p))
WriteSerialData(p, "baud", 1000)
d, n, t = ReadSerialData(p, 1)
Local q = 0
For i = 1 To 200
  q = PollSerialQueue(p)
  If q >= 3 Then Break
  Wait(1, #MILLISECONDS)
Next
DebugPrint("queue", d, q)
d, n, t = ReadSerialData(p, 2, 500)
DebugPrint("read", d, n, t, PollSerialQueue(p))
ClearSerialQueue(p)
DebugPrint("cleared", PollSerialQueue(p))
FlushSerialPort(p)
DebugPrint("count", GetAttribute(#SERIAL, 0, #ATTRCOUNT))
CloseSerialPort(p)
DebugPrint("closed", GetAttribute(#SERIAL, 0, #ATTRCOUNT))
OpenSerialPort(1, "{a}")
DebugPrint("default", GetBaudRate(1), GetDataBits(1), GetParity(1), GetStopBits(1))
WriteSerialData(1, "dflt")
ReadSerialData(1, 1)
OpenSerialPort(1, "{a}", {{baudrate = #BAUD_2400}})
DebugPrint("reopened", GetAttribute(#SERIAL, 0, #ATTRCOUNT), GetBaudRate(1))
OpenSerialPort(2, "{c}")
WriteSerialData(2, "last")
ReadSerialData(2, 1)
DebugPrint("hung up", GetLastError())
"""

LINE_WANT = [
    "open 0",
    "get 4 2 2 1 0 1 0",
    "write 5 0",
    "go G 1 0",
    "silent <> 0 1 1",
    "bad baud 1055 4",
    "bad parity 1055 2",
    "set 0 10 1",
    "queue x 4",
    "read yz 2 0 2",
    "cleared 0",
    "count 1",
    "closed 0",
    "default 3 3 0 0",
    "reopened 1 1",
    "hung up 1622",
]


def start_pair():
    """Starts socat; returns (process, name A, name B)."""
    p = subprocess.Popen([SOCAT, "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0"], stderr=subprocess.PIPE, text=True)
    names = []
    while len(names) < 2:
        line = p.stderr.readline()
        if not line:
            raise RuntimeError("socat ended before it made the pair")
        m = re.search(r"PTY is (\S+)", line)
        if m:
            names.append(m.group(1))
    return p, names[0], names[1]


def read_marker(fd, marker, seconds=20):
    got = b""
    end = time.monotonic() + seconds
    while not got.endswith(marker):
        if time.monotonic() > end:
            raise RuntimeError("no %r from the script, got %r" % (marker, got))
        r, _, _ = select.select([fd], [], [], 0.1)
        if r:
            got += os.read(fd, 64)
    return got


def stty(name):
    return subprocess.run([STTY, "-F", name, "-a"], capture_output=True, text=True, check=True).stdout


def check_stty(failures, what, text, want):
    words = text.split()
    speed = re.search(r"speed (\d+) baud", text).group(1)
    for w in want:
        if w.isdigit():
            if speed != w:
                failures.append("%s: speed %s, not %s" % (what, speed, w))
        elif w not in words:
            failures.append("%s: stty shows no %r:\n%s" % (what, w, text))


def line_test(failures, d):
    socat, a, b = start_pair()
    socat2, c, e = start_pair()
    try:
        # The test holds A open too, so that the pair lives on when the script closes and
        # reopens it; its settings before the run are given back at close.
        hold = os.open(a, os.O_RDWR | os.O_NOCTTY)
        peer = os.open(b, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(peer)
        peer2 = os.open(e, os.O_RDWR | os.O_NOCTTY)
        before = subprocess.run([STTY, "-F", a, "-g"], capture_output=True, text=True).stdout
        with open(os.path.join(d, "line.gxs"), "w", encoding="utf-8") as f:
            f.write(LINE_SCRIPT.format(a=a, c=c))
        prog = subprocess.Popen([GLIMMERIX, "line.gxs", "-quiet", "-printerror"], cwd=d, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            if read_marker(peer, b"hello") != b"hello":
                failures.append("the peer got more than hello")
            check_stty(failures, "19200 7E2", stty(a), ["19200", "cstopb", "-crtscts", "-ixon"])
            os.write(peer, b"G")
            read_marker(peer, b"baud")
            check_stty(failures, "1200 with RTS/CTS", stty(a), ["1200", "cstopb", "crtscts"])
            os.write(peer, b"xyz12")
            read_marker(peer, b"dflt")
            check_stty(failures, "defaults", stty(a), ["9600", "cs8", "-parenb", "-cstopb", "-crtscts", "-ixon"])
            os.write(peer, b"G")
            # A read waiting without a time-out on a line that hangs up (the second pair
            # ends) fails, not hangs.
            read_marker(peer2, b"last")
            socat2.terminate()
            socat2.wait()
            out, err = prog.communicate(timeout=60)
        finally:
            if prog.poll() is None:
                prog.kill()
                prog.wait()
        got = out.decode("utf-8", "replace").splitlines()
        if prog.returncode != 0 or got != LINE_WANT:
            failures.append("line script: status %d\n--- got ---\n%s\n--- want ---\n%s\n--- stderr ---\n%s" % (
                prog.returncode, "\n".join(got), "\n".join(LINE_WANT), err.decode("utf-8", "replace")))
        after = subprocess.run([STTY, "-F", a, "-g"], capture_output=True, text=True).stdout
        if after != before:
            failures.append("the line settings were not given back at close:\n%s\n%s" % (before, after))
        os.close(peer)
        os.close(hold)
        os.close(peer2)
    finally:
        for p in (socat, socat2):
            if p.poll() is None:
                p.terminate()
            p.wait()


# Every row of both tables with arguments that reach the command's own checks: the
# expected code, never "Unimplemented command!" (1045).
SERIAL_ROWS = [
    ('OpenSerialPort(1, "/nonexistent/ttyX")', 1621),
    ('OpenSerialPort(1, "plain.txt")', 1621),
    ("CloseSerialPort(7)", 1619),
    ("ReadSerialData(7, 1)", 1619),
    ("WriteSerialData(7, \"x\")", 1619),
    ("WriteSerialData(7, \"\")", 1055),
    ("FlushSerialPort(7)", 1619),
    ("SetBaudRate(7, 1)", 1619), ("SetStopBits(7, 1)", 1619), ("SetDataBits(7, 1)", 1619),
    ("SetParity(7, 1)", 1619), ("SetFlowControl(7, 1)", 1619), ("SetDTR(7, 1)", 1619), ("SetRTS(7, 1)", 1619),
    ("GetBaudRate(7)", 1619), ("GetStopBits(7)", 1619), ("GetDataBits(7)", 1619), ("GetParity(7)", 1619),
    ("GetFlowControl(7)", 1619), ("GetDTR(7)", 1619), ("GetRTS(7)", 1619),
    ("PollSerialQueue(7)", 1619), ("ClearSerialQueue(7)", 1619),
    ("GetAttribute(#SERIAL, 7, #ATTRWIDTH)", 1619),
    ("SendRexxCommand()", 1288), ('SendRexxCommand("port", "cmd")', 1288),
    ('RunRexxScript("x.rexx")', 1288), ('CreateRexxPort("me")', 1288),
]


def error_test(failures, d):
    with open(os.path.join(d, "plain.txt"), "w") as f:
        f.write("not a terminal")
    lines = ["ExitOnError(False)"]
    for stmt, _ in SERIAL_ROWS:
        lines += [stmt, "DebugPrint(GetLastError())"]
    lines += ["DebugPrint(GetErrorName(%d))" % c for c in (1619, 1288)]
    lines += ["ExitOnError(True)", 'OpenSerialPort(1, "plain.txt")']
    with open(os.path.join(d, "errors.gxs"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    p = subprocess.run([GLIMMERIX, "errors.gxs", "-quiet", "-printerror"], cwd=d, capture_output=True, timeout=60)
    out = p.stdout.decode("utf-8", "replace")
    got = out.splitlines()
    for i, (stmt, code) in enumerate(SERIAL_ROWS):
        line = got[i] if i < len(got) else ""
        if line != str(code):
            failures.append("%s: got %r, want code %d" % (stmt, line, code))
    for text in ("Could not find serial connection 7!", "This feature is currently not supported on this platform!"):
        if text not in out:
            failures.append("no message %r in:\n%s" % (text, out))
    if "Error opening serial port plain.txt!" not in out or p.returncode != 1:
        failures.append("the uncaught open error: status %d\n%s" % (p.returncode, out))


# A read that asks for the longest string there is: it takes what arrives within its
# time-out, and the buffer grows with what came instead of being made whole first. The
# read without a time-out takes what is waiting; past the string limit is ERR_MEM.
BULK_SCRIPT = """ExitOnError(False)
OpenSerialPort(1, "{a}")
WriteSerialData(1, "bulk")
StartTimer(1)
d, n, t = ReadSerialData(1, 2147483646, {timeout})
Local ms = GetTimer(1)
DebugPrint("bulk", GetLastError(), n, t, ms)
OpenFile(1, "got.bin", #MODE_WRITE)
WriteBytes(1, d)
CloseFile(1)
d = ""
WriteSerialData(1, "more")
Local q = 0
For i = 1 To 20000
  q = PollSerialQueue(1)
  If q >= 10 Then Break
  Wait(1, #MILLISECONDS)
Next
d, n, t = ReadSerialData(1, 2147483646)
DebugPrint("waiting", d, n, t)
ReadSerialData(1, 2147483647, 10)
DebugPrint("past the limit", GetLastError())
"""
BULK_BYTES = 600 * 1024
BULK_TIMEOUT_MS = 2000
BULK_SLACK = 64 << 20  # the bytes in a few copies, allocator and page rounding


def bulk_test(failures, d):
    master, slave = os.openpty()
    try:
        tty.setraw(slave)
        name = os.ttyname(slave)
        base_status, base_out, base_peak = run_measured(GLIMMERIX, d, "base.gxs", 'DebugPrint("x")\n')
        if base_status != 0:
            failures.append("the baseline script failed: %s" % base_out)
            return
        result = {}
        runner = threading.Thread(target=lambda: result.update(zip(("status", "out", "peak"), run_measured(
            GLIMMERIX, d, "bulk.gxs", BULK_SCRIPT.format(a=name, timeout=BULK_TIMEOUT_MS)))))
        runner.start()
        try:
            read_marker(master, b"bulk", 60)
            fed = bytes((i * 7 + i // 251) & 255 for i in range(BULK_BYTES))
            view = memoryview(fed)
            end = time.monotonic() + 60
            while view and time.monotonic() < end:
                if select.select([], [master], [], 0.1)[1]:
                    view = view[os.write(master, view):]
            read_marker(master, b"more", 60)
            os.write(master, b"0123456789")
        finally:
            runner.join()
        got = result["out"].splitlines()
        fields = got[0].split() if got else []
        if (result["status"] != 0 or fields[:4] != ["bulk", "0", str(BULK_BYTES), "0"] or len(fields) != 5
                or got[1:] != ["waiting 0123456789 10 0", "past the limit 1000"]):
            failures.append("bulk script: status %d\n%s" % (result["status"], result["out"]))
        elif not BULK_TIMEOUT_MS * 0.9 <= int(fields[4]) < BULK_TIMEOUT_MS * 5:
            failures.append("the bulk read took %s ms with a time-out of %d" % (fields[4], BULK_TIMEOUT_MS))
        got_path = os.path.join(d, "got.bin")
        got_bytes = b""
        if os.path.exists(got_path):
            with open(got_path, "rb") as f:
                got_bytes = f.read()
        if got_bytes != fed:
            failures.append("the bulk read gave %d bytes, not exactly the %d fed" % (len(got_bytes), len(fed)))
        if result["peak"] - base_peak > BULK_SLACK:
            failures.append("the bulk read peaked at %d MB over a script that reads nothing" % (
                (result["peak"] - base_peak) >> 20))
    finally:
        os.close(master)
        os.close(slave)


# A read without a time-out ends on the peer's first byte; a second one, on a silent
# line, ends when SIGTERM asks the program to end, as does one with a long time-out.
QUIT_SCRIPT = """p = OpenSerialPort(Nil, "{a}")
WriteSerialData(p, "r1")
d, n, t = ReadSerialData(p, 1)
WriteSerialData(p, "e" .. d)
WriteSerialData(p, "r2")
d, n, t = ReadSerialData(p, 1{timeout})
DebugPrint("not ended", d, n, t)
"""


def quit_test(failures, d):
    for timeout in ("", ", 600000"):
        what = "ReadSerialData(p, 1%s)" % timeout
        socat, a, b = start_pair()
        fd = os.open(b, os.O_RDWR | os.O_NOCTTY)
        path = os.path.join(d, "quit.gxs")
        with open(path, "w") as f:
            f.write(QUIT_SCRIPT.format(a=a, timeout=timeout))
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        p = subprocess.Popen([GLIMMERIX, "quit.gxs", "-quiet", "-printerror"], cwd=d, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env)
        try:
            read_marker(fd, b"r1", 60)
            time.sleep(0.2)
            start = time.monotonic()
            os.write(fd, b"x")
            read_marker(fd, b"exr2", 60)
            echo = time.monotonic() - start
            time.sleep(0.3)
            start = time.monotonic()
            p.send_signal(signal.SIGTERM)
            try:
                out, err = p.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                failures.append("%s: SIGTERM did not end the program in 20 s" % what)
                continue
            ended = time.monotonic() - start
            # The bounds leave room for a loaded machine; the old wait never ended.
            if echo > 0.5:
                failures.append("%s: the byte came back after %.3f s" % (what, echo))
            if ended > 2.0:
                failures.append("%s: SIGTERM ended the program after %.3f s" % (what, ended))
            if p.returncode != 0 or out or err:
                failures.append("%s: status %d after SIGTERM, out %r, err %r" % (what, p.returncode, out, err))
        except RuntimeError as e:
            failures.append("%s: %s" % (what, e))
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            os.close(fd)
            socat.terminate()
            socat.wait()


def main():
    failures = []
    with tempfile.TemporaryDirectory() as d:
        line_test(failures, d)
        error_test(failures, d)
        bulk_test(failures, d)
        quit_test(failures, d)
    if failures:
        print("\n".join(failures))
        sys.exit(1)


main()
