#!/usr/bin/env python3
"""Asynchronous downloads and uploads cancelled from their own progress callbacks,
through the real glimmerix program, against servers this test starts on 127.0.0.1.

usage: run_transfer_cancel.py <glimmerix>
As for the files' operations (tests/files/async_cancel): the callback's continue is
refused, the cancel takes the transfer away at once, the step it came from ends as an
abort (that ContinueAsyncOperation reports it done) and later calls find nothing; the
sanitizer tree sees no transfer freed while its step still reads or sends."""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "network"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "files", "async_cancel"))
import loopback_servers as ls  # noqa: E402
import run_network  # noqa: E402
from run_async_cancel import CANCELLED, PRELUDE, run  # noqa: E402

BODY = bytes(range(256)) * 16384  # 4 MB: many reads, each telling the callback


def by_length(conn):
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(BODY) + BODY)


def chunked(conn):
    conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n%x\r\n" % len(BODY) + BODY + b"\r\n0\r\n\r\n")


def until_close(conn):
    conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + BODY)


def accepted(server, head, body):
    return b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"


def main():
    http = ls.Server(ls.http({"/length": lambda s, h, b: by_length, "/chunked": lambda s, h, b: chunked,
                              "/close": lambda s, h, b: until_close, "/up": accepted}))
    base = "http://127.0.0.1:%d" % http.port
    failures = []
    with tempfile.TemporaryDirectory() as home:
        with open(os.path.join(home, "big.bin"), "wb") as f:
            f.write(BODY)
        ftp_port, _ = run_network.ftp_server(home)
        ftp = "ftp://user:pass@127.0.0.1:%d" % ftp_port
        big = 'RepeatStr("0123456789abcdef", 262144)'
        opts = "{async = True}"
        # name, start of the transfer (p_cancel is its callback)
        cases = [
            ("http body of announced length", f'DownloadFile("{base}/length", {opts}, p_cancel)'),
            ("http body in a chunk", f'DownloadFile("{base}/chunked", {opts}, p_cancel)'),
            ("http body until close", f'DownloadFile("{base}/close", {opts}, p_cancel)'),
            ("http body into a file", f'DownloadFile("{base}/length", {{async = True, file = "got.bin"}}, p_cancel)'),
            ("ftp download", f'DownloadFile("{ftp}/big.bin", {opts}, p_cancel)'),
            ("http upload", f'UploadFile("{base}/up", {{async = True, formdata = {{{{name = "a", data = {big}}}}}}}, '
                            'p_cancel)'),
            ("ftp upload", f'UploadFile("{ftp}/up.bin", {{async = True, data = {big}}}, p_cancel)'),
        ]
        for name, start in cases:
            # Cancelled at the second progress message, with the transfer under way.
            script = (PRELUDE.replace("@START@", start).replace("msg.action = @ACTION@", "True")
                      .replace("@NTH@", "2").replace("@ANSWER@", "0"))
            with tempfile.TemporaryDirectory() as d:
                status, out, err = run(d, script)
            lines = out.splitlines()
            if status != 0 or lines != CANCELLED:
                failures.append("%s: exit %d, output %r (want %r)\n%s" % (name, status, lines, CANCELLED, err[-3000:]))
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
