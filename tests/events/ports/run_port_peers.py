#!/usr/bin/env python3
"""Message ports between real glimmerix programs: a slow peer does not stall other
senders, and a receiver that does not keep up refuses messages instead of growing.

usage: run_port_peers.py <glimmerix> [case name part]

Every case runs a receiver program that owns a port and talks to it from other
programs (and, for the slow peer, from this script over the port's socket). The
timeouts only catch a hang; nothing here measures speed.
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

PROGRAM = sys.argv[1]
ONLY = sys.argv[2] if len(sys.argv) > 2 else None
HANG = 120  # seconds: a run that takes this long is stuck


def debug_lines(stdout):
    """The script's own lines: what follows the program's banner and compile notes."""
    text = stdout.decode("utf-8", "replace")
    marker = "Compiling script...done\n"
    return text.split(marker, 1)[1] if marker in text else text


class Run:
    """A private folder, a port folder of its own and the scripts of one case."""

    def __init__(self, d, name):
        self.dir = os.path.join(d, name)
        os.mkdir(self.dir)
        self.port = f"gxp_{name}_{os.getpid()}"
        self.go = os.path.join(self.dir, "go")
        self.env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(self.dir, "xdg"),
                        SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        os.mkdir(self.env["XDG_RUNTIME_DIR"], 0o700)
        self.socket = os.path.join(self.env["XDG_RUNTIME_DIR"], "glimmerix-ports", "s." + self.port)

    def script(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace("$PORT", self.port).replace("$GO", self.go))
        return path

    def start(self, text):
        p = subprocess.Popen([PROGRAM, self.script("receiver.gxs", text)], cwd=self.dir, env=self.env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + HANG
        while not os.path.exists(self.socket) and p.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        if not os.path.exists(self.socket):
            p.kill()
            raise RuntimeError("the receiver made no port\n" + p.communicate()[1].decode("utf-8", "replace"))
        return p

    def run(self, name, text):
        return finish(subprocess.Popen([PROGRAM, self.script(name, text)], cwd=self.dir, env=self.env,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE))


def finish(program):
    """Waits for a program to end: its status, its script's output and its errors. One
    that hangs is killed and reported with what it printed."""
    try:
        out, err = program.communicate(timeout=HANG)
    except subprocess.TimeoutExpired:
        program.kill()
        out, err = program.communicate()
        err += b"(killed: it hung)\n"
    return program.returncode, debug_lines(out), err.decode("utf-8", "replace")


# Prints every message it gets; "quit" ends it.
ECHO_RECEIVER = """
Function p_msg(msg)
  If msg.command = "quit" Then End
  DebugPrint(msg.command, msg.rawargs)
EndFunction
InstallEventHandler({OnUserMessage = p_msg})
CreatePort("$PORT")
Repeat
  WaitEvent()
Forever
"""

# Sends one message and says what SendMessage gave, then ends the receiver.
ONE_SENDER = """
ExitOnError(False)
SendMessage("$PORT", "hello", "one")
DebugPrint(GetLastError())
SendMessage("$PORT", "quit")
"""


def slow_peer(d):
    """A peer that holds a connection and sends a byte a second: another sender's
    message goes through at once and arrives exactly once; the slow peer is never told
    its unfinished message arrived."""
    r = Run(d, "slow")
    receiver = r.start(ECHO_RECEIVER)
    peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    stop = threading.Event()
    answer = []

    def trickle():
        try:
            while not stop.is_set():
                peer.sendall(b"x")
                stop.wait(1.0)
        except OSError:
            pass

    try:
        peer.connect(r.socket)
        peer.sendall(b"y")
        thread = threading.Thread(target=trickle)
        thread.start()
        status, got, err = r.run("sender.gxs", ONE_SENDER)
        rstatus, rgot, rerr = finish(receiver)
        stop.set()
        thread.join()
        peer.settimeout(HANG)
        try:
            answer.append(peer.recv(1))  # the receiver has ended: end of stream, no answer
        except OSError:
            answer.append(b"")
    finally:
        stop.set()
        peer.close()
        if receiver.poll() is None:
            receiver.kill()
            receiver.wait()
    if got != "0\n" or status != 0 or rgot != 'hello "one"\n' or rstatus != 0 or answer != [b""]:
        return (f"FAIL slow peer\n--- sender (status {status}) ---\n{got}{err}"
                f"--- receiver (status {rstatus}) ---\n{rgot}{rerr}--- slow peer's answer: {answer}\n")
    return None


# Takes no events until the go file exists; then takes every waiting message, says
# how many came and which was last, and shows that a drained port takes messages again.
FULL_RECEIVER = """
n = 0
last = ""
Function p_msg(msg)
  If msg.command = "again"
    DebugPrint("again")
    End
  EndIf
  n = n + 1
  last = msg.command
EndFunction
InstallEventHandler({OnUserMessage = p_msg})
CreatePort("$PORT")
Repeat
  Wait(1)
Until Exists("$GO")
CheckEvents()
DebugPrint(n, last)
SendMessage("$PORT", "again")
Repeat
  WaitEvent()
Forever
"""

# Sends numbered messages until one is refused (or a few past the bound were taken):
# the last one's number and its error.
FULL_SENDER = """
ExitOnError(False)
arg = $ARG
i = 0
code = 0
Repeat
  i = i + 1
  SendMessage("$PORT", "m" .. i, arg)
  code = GetLastError()
Until code <> 0 Or i = $TRIES
DebugPrint(i, code)
"""

FULL_CASES = [
    # name, the argument each message carries, how many to try at most, the sender's
    # and the receiver's output
    ("count", '"x"', 1100, "1025 1536\n", "1024 m1024\nagain\n"),
    ("bytes", 'RepeatStr("a", 1000000)', 24, "17 1536\n", "16 m16\nagain\n"),
]


def full_queue(d, name, argument, tries, want_sender, want_receiver):
    """A receiver whose queue is full: the sender gets 1536, the receiver never sees
    that message, and once drained it takes messages again."""
    r = Run(d, "full_" + name)
    receiver = r.start(FULL_RECEIVER)
    try:
        status, got, err = r.run("sender.gxs", FULL_SENDER.replace("$ARG", argument).replace("$TRIES", str(tries)))
        open(r.go, "w").close()
        rstatus, rgot, rerr = finish(receiver)
    finally:
        if receiver.poll() is None:
            receiver.kill()
            receiver.wait()
    if got != want_sender or status != 0 or rgot != want_receiver or rstatus != 0:
        return (f"FAIL full queue ({name})\n--- sender (status {status}, want {want_sender!r}) ---\n{got}{err}"
                f"--- receiver (status {rstatus}, want {want_receiver!r}) ---\n{rgot}{rerr}")
    return None


def main():
    failures = []
    with tempfile.TemporaryDirectory() as d:
        if not ONLY or ONLY in "slow peer":
            failures.append(slow_peer(d))
        for name, argument, tries, want_sender, want_receiver in FULL_CASES:
            if not ONLY or ONLY in name:
                failures.append(full_queue(d, name, argument, tries, want_sender, want_receiver))
    failures = [f for f in failures if f]
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
