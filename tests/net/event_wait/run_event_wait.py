#!/usr/bin/env python3
"""An event-driven server script through the real glimmerix program, with clients this
test runs on 127.0.0.1: WaitEvent ends as soon as a socket is ready for an installed
handler (a waiting peer, a line, a close, a datagram), with no display and with display
1 open; and a socket whose event nothing would report is not watched, so holding
unanswered data or a close costs no processor time.

usage: run_event_wait.py <glimmerix> <case>
cases: prompt_headless, prompt_display (every round trip within the bound),
       idle (the waits that must not spin, each held for a while, CPU time measured)."""
import os
import queue
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

GLIMMERIX = sys.argv[1]
HIDDEN = "@DISPLAY {Hidden = True}\n"
# The old waits gave an arrival up to half a second; a prompt one takes a few ms.
ROUND_TRIP_LIMIT = 0.25
# Held idle for HOLD seconds a waiting program must stay under this much CPU time.
HOLD = 2.0
CPU_LIMIT = 0.2
CLK_TCK = os.sysconf("SC_CLK_TCK")


class Program:
    """The program running a script; its "port" line names the server's port."""

    def __init__(self, folder, text, files=None):
        path = os.path.join(folder, "t.gxs")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        # files: a limit on the program's open descriptors.
        limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))) if files else None
        self.proc = subprocess.Popen([GLIMMERIX, path, "-quiet", "-printerror", "-forceflush"], cwd=folder, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, preexec_fn=limit)
        self.lines = queue.Queue()
        self.output = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.output.append(line)
            self.lines.put(line)
        self.lines.put(None)

    def expect(self, word, timeout=60):
        """The fields after word on the next line that starts with it."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError("no %r line within %d s; output %r" % (word, timeout, self.output))
            if line is None:
                raise AssertionError("program ended before %r; output %r" % (word, self.output))
            fields = line.split()
            if fields and fields[0] == word:
                return fields[1:]

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK

    def finish(self, timeout=60):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        self.finish(30)


def read_line(sock, pending):
    """One line (without its line feed) from a stream socket, pending holding bytes read past it."""
    while b"\n" not in pending[0]:
        chunk = sock.recv(4096)
        if not chunk:
            raise AssertionError("connection closed with %r unread" % pending[0])
        pending[0] += chunk
    line, pending[0] = pending[0].split(b"\n", 1)
    return line


# The server of the prompt cases: every handler installed; a peer is greeted, each line
# is echoed, a close is told to the peers that sent "watch", datagrams are echoed, and
# the line "quit" ends the script.
SERVE = """
CreateServer(1, 0, "127.0.0.1")
CreateUDPObject(2, 0, "127.0.0.1")
DebugPrint("port", GetLocalPort(1, #NETWORKSERVER), GetLocalPort(2, #NETWORKUDP))
Local done, watchers, closes = False, {}, 0
Function p_connect(msg)
  SendData(msg.clientid, "hello\\n")
EndFunction
Function p_data(msg)
  Local line = ReceiveData(msg.id, #RECEIVELINE)
  If line = "quit" Then done = True
  If line = "watch" Then InsertItem(watchers, msg.id)
  SendData(msg.id, line .. "\\n")
EndFunction
Function p_close(msg)
  CloseConnection(msg.id)
  closes = closes + 1
  For Local i = 0 To ListItems(watchers) - 1
    SendData(watchers[i], "gone\\n")
  Next
EndFunction
Function p_udp(msg)
  Local data, host, port = ReceiveUDPData(msg.id)
  SendUDPData(msg.id, data, host, port)
EndFunction
InstallEventHandler({OnConnect = p_connect, OnReceiveData = p_data, OnDisconnect = p_close, OnReceiveUDPData = p_udp})
While Not done
  WaitEvent
Wend
DebugPrint("closes", closes)
"""

CLIENTS = 20
LINES = 5


def echo_client(port, index, times, failures):
    try:
        started = time.monotonic()
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            pending = [b""]
            if read_line(s, pending) != b"hello":
                failures.append("client %d: no greeting" % index)
            times.append(("connect", time.monotonic() - started))
            for n in range(LINES):
                text = b"client %d line %d %s" % (index, n, b"x" * (n * 37))
                started = time.monotonic()
                s.sendall(text + b"\n")
                got = read_line(s, pending)
                times.append(("line", time.monotonic() - started))
                if got != text:
                    failures.append("client %d line %d: sent %r, got %r" % (index, n, text, got))
    except (OSError, AssertionError) as e:
        failures.append("client %d: %s" % (index, e))


def prompt(display):
    failures = []
    with tempfile.TemporaryDirectory() as d:
        prog = Program(d, ("" if display else HIDDEN) + SERVE)
        try:
            tcp_port, udp_port = (int(p) for p in prog.expect("port"))
            times = []
            # A watcher that hears of every close: the close of a peer ends the wait.
            watcher = socket.create_connection(("127.0.0.1", tcp_port), timeout=30)
            wpending = [b""]
            read_line(watcher, wpending)
            watcher.sendall(b"watch\n")
            if read_line(watcher, wpending) != b"watch":
                failures.append("watcher: no echo")
            # Clients at once, each a greeting and lines that must come back unchanged.
            threads = [threading.Thread(target=echo_client, args=(tcp_port, i, times, failures)) for i in range(CLIENTS)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            # Every client's close reaches the watcher; then one more close, timed alone.
            for _ in range(CLIENTS):
                if read_line(watcher, wpending) != b"gone":
                    failures.append("watcher: a close was not told")
            with socket.create_connection(("127.0.0.1", tcp_port), timeout=30) as s:
                read_line(s, [b""])
                started = time.monotonic()
            if read_line(watcher, wpending) != b"gone":
                failures.append("watcher: the last close was not told")
            times.append(("close", time.monotonic() - started))
            # Datagrams, each echoed.
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
                u.settimeout(30)
                for n in range(LINES):
                    text = b"datagram %d" % n
                    started = time.monotonic()
                    u.sendto(text, ("127.0.0.1", udp_port))
                    got, _ = u.recvfrom(8192)
                    times.append(("datagram", time.monotonic() - started))
                    if got != text:
                        failures.append("datagram %d: sent %r, got %r" % (n, text, got))
            watcher.sendall(b"quit\n")
            read_line(watcher, wpending)
            closes = prog.expect("closes")
            watcher.close()
            status = prog.finish()
        except (OSError, AssertionError) as e:
            failures.append(str(e))
            prog.stop()
            return failures
    if closes != [str(CLIENTS + 1)]:
        failures.append("the script saw closes %r, want %d" % (closes, CLIENTS + 1))
    if status != 0:
        failures.append("exit status %r, output %r" % (status, prog.output))
    for kind in ("connect", "line", "close", "datagram"):
        got = [t for k, t in times if k == kind]
        if not got:
            failures.append("no %s timed" % kind)
        elif max(got) > ROUND_TRIP_LIMIT:
            failures.append("%s: slowest %.3f s of %d, over %.3f s" % (kind, max(got), len(got), ROUND_TRIP_LIMIT))
    return failures


# The waits that must not spin. Each script holds a state in which a socket stays ready
# but nothing would be reported for it; the program must sleep through it.
HELD_TCP = """
CreateServer(1, 0, "127.0.0.1")
DebugPrint("port", GetLocalPort(1, #NETWORKSERVER))
Local done, held = False, Nil
Function p_connect(msg)
  SendData(msg.clientid, "hello\\n")
EndFunction
Function p_answer(msg)
  SendData(held, ReceiveData(held, #RECEIVELINE) .. " late\\n")
  done = True
EndFunction
Function p_data(msg)
  held = msg.id
  SetTimeout(Nil, p_answer, %d)
EndFunction
InstallEventHandler({OnConnect = p_connect, OnReceiveData = p_data})
While Not done
  WaitEvent
Wend
""" % int(HOLD * 1000)

HELD_UDP = """
CreateUDPObject(2, 0, "127.0.0.1")
DebugPrint("port", GetLocalPort(2, #NETWORKUDP))
Local done = False
Function p_answer(msg)
  Local data, host, port = ReceiveUDPData(2)
  SendUDPData(2, data .. " late", host, port)
  done = True
EndFunction
Function p_udp(msg)
  SetTimeout(Nil, p_answer, %d)
EndFunction
InstallEventHandler({OnReceiveUDPData = p_udp})
While Not done
  WaitEvent
Wend
""" % int(HOLD * 1000)

# No OnDisconnect: a peer's close is ready on its socket and reported to no one.
CLOSED_UNREPORTED = """
CreateServer(1, 0, "127.0.0.1")
DebugPrint("port", GetLocalPort(1, #NETWORKSERVER))
Function p_connect(msg)
  SendData(msg.clientid, "hello\\n")
EndFunction
Function p_data(msg)
  SendData(msg.id, ReceiveData(msg.id, #RECEIVELINE) .. "\\n")
EndFunction
InstallEventHandler({OnConnect = p_connect, OnReceiveData = p_data})
Repeat
  WaitEvent
Forever
"""

# No OnReceiveData: data waits on the socket and a close behind it cannot be seen.
DATA_UNREPORTED = """
CreateServer(1, 0, "127.0.0.1")
DebugPrint("port", GetLocalPort(1, #NETWORKSERVER))
Function p_connect(msg)
  SendData(msg.clientid, "hello\\n")
EndFunction
Function p_close(msg)
  DebugPrint("closed")
EndFunction
InstallEventHandler({OnConnect = p_connect, OnDisconnect = p_close})
Repeat
  WaitEvent
Forever
"""


# Peers beyond the descriptor limit: the server's socket stays ready while no accept
# can take them.
PEERS_BEYOND_LIMIT = """
CreateServer(1, 0, "127.0.0.1")
DebugPrint("port", GetLocalPort(1, #NETWORKSERVER))
Function p_connect(msg)
  DebugPrint("connected")
EndFunction
InstallEventHandler({OnConnect = p_connect})
Repeat
  WaitEvent
Forever
"""
FILES = 16
PEERS = 24


def peers_beyond_limit(prog, port):
    peers = [socket.create_connection(("127.0.0.1", port), timeout=30) for _ in range(PEERS)]
    before = prog.cpu_seconds()
    time.sleep(HOLD)  # a measuring window
    accepted = prog.output.count("connected")
    for p in peers:
        p.close()
    return 0 < accepted < PEERS, before, "%d of %d peers accepted" % (accepted, PEERS)


def held_tcp(prog, port):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        pending = [b""]
        read_line(s, pending)
        before, started = prog.cpu_seconds(), time.monotonic()
        s.sendall(b"kept\n")
        got = read_line(s, pending)
        return got == b"kept late" and time.monotonic() - started >= HOLD * 0.9, before, got


def held_udp(prog, port):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
        u.settimeout(30)
        before, started = prog.cpu_seconds(), time.monotonic()
        u.sendto(b"kept", ("127.0.0.1", port))
        got, _ = u.recvfrom(8192)
        return got == b"kept late" and time.monotonic() - started >= HOLD * 0.9, before, got


def closed_unreported(prog, port):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    pending = [b""]
    read_line(s, pending)
    s.sendall(b"once\n")
    got = read_line(s, pending)
    s.close()
    before = prog.cpu_seconds()
    # A measuring window, not a synchronisation: the program is to sleep through it.
    time.sleep(HOLD)
    return got == b"once", before, got


def data_unreported(prog, port):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    pending = [b""]
    got = read_line(s, pending)
    s.sendall(b"never read\n")
    s.shutdown(socket.SHUT_WR)
    before = prog.cpu_seconds()
    time.sleep(HOLD)  # a measuring window, as above
    s.close()
    return got == b"hello", before, got


IDLE_CASES = [
    # name, script, client (ok, CPU seconds at the start, what it got), script ends
    # itself, descriptor limit
    ("tcp data held unanswered", HELD_TCP, held_tcp, True, None),
    ("datagram held unanswered", HELD_UDP, held_udp, True, None),
    ("close with no OnDisconnect", CLOSED_UNREPORTED, closed_unreported, False, None),
    ("data and close with no OnReceiveData", DATA_UNREPORTED, data_unreported, False, None),
    ("peers beyond the descriptor limit", PEERS_BEYOND_LIMIT, peers_beyond_limit, False, FILES),
]


def idle():
    failures = []
    for name, script, client, ends, files in IDLE_CASES:
        with tempfile.TemporaryDirectory() as d:
            prog = Program(d, HIDDEN + script, files)
            try:
                port = int(prog.expect("port")[0])
                ok, before, got = client(prog, port)
                used = prog.cpu_seconds() - before
                if not ok:
                    failures.append("%s: got %r" % (name, got))
                if used > CPU_LIMIT:
                    failures.append("%s: %.3f s of CPU time in %.1f s, over %.2f s" % (name, used, HOLD, CPU_LIMIT))
                if ends and prog.finish() != 0:
                    failures.append("%s: exit status %r, output %r" % (name, prog.proc.returncode, prog.output))
                if "closed" in prog.output:
                    failures.append("%s: a close was reported while data waited" % name)
            except (OSError, AssertionError) as e:
                failures.append("%s: %s" % (name, e))
            finally:
                prog.stop()
    return failures


def main():
    cases = {"prompt_headless": lambda: prompt(False), "prompt_display": lambda: prompt(True), "idle": idle}
    failures = cases[sys.argv[2]]()
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
