"""Servers on 127.0.0.1 with ephemeral ports for the network library's tests.

Each server runs on daemon threads and logs what its peers sent (raw request heads and
bodies), so a test can compare exact bytes."""
import socket
import time
import threading


class Server:
    """A TCP server whose handler(conn, server) serves one connection."""

    def __init__(self, handler):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.handler = handler
        self.log = []
        self.lock = threading.Lock()
        threading.Thread(target=self._serve, daemon=True).start()

    def record(self, item):
        with self.lock:
            self.log.append(item)

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._one, args=(conn,), daemon=True).start()

    def _one(self, conn):
        conn.settimeout(20)
        try:
            self.handler(conn, self)
        except OSError:
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass


def echo(conn, server):
    while True:
        data = conn.recv(65536)
        if not data:
            return
        conn.sendall(data)


def read_request(conn):
    """(raw head bytes, body bytes) of one HTTP request."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return data, b""
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    head += b"\r\n\r\n"
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    # Bytes beyond the announced length would show up here.
    conn.settimeout(0.2)
    try:
        extra = conn.recv(65536)
        body += extra
    except OSError:
        pass
    conn.settimeout(20)
    return head, body


def http(routes):
    """An HTTP handler: routes maps a path to a function (server, head, body) -> bytes
    to send (the whole response) or a callable(conn)."""

    def handler(conn, server):
        head, body = read_request(conn)
        server.record((head, body))
        target = head.split(b" ")[1].decode() if b" " in head else "/"
        answer = routes.get(target.split("?")[0])
        if answer is None:
            conn.sendall(b"HTTP/1.1 500 No route\r\nContent-Length: 0\r\n\r\n")
            return
        out = answer(server, head, body)
        if callable(out):
            out(conn)
        else:
            conn.sendall(out)

    return handler


def sends(data):
    """A handler that sends data (bytes) on accept and then waits for the peer to close."""

    def handler(conn, server):
        conn.sendall(data)
        while conn.recv(65536):
            pass

    return handler


def endless(piece):
    """A handler that sends piece after piece until the peer goes away."""

    def handler(conn, server):
        while True:
            conn.sendall(piece)

    return handler


def dribble(data, pause, then=b"", head=b""):
    """A handler that sends head at once, then data one byte at a time with pause seconds
    between bytes, then the bytes of then at once, and waits for the peer to close."""

    def handler(conn, server):
        conn.sendall(head)
        for i in range(len(data)):
            conn.sendall(data[i:i + 1])
            time.sleep(pause)
        conn.sendall(then)
        while conn.recv(65536):
            pass

    return handler
