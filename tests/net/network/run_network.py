#!/usr/bin/env python3
"""The network library through the real glimmerix program, against servers this test
starts on 127.0.0.1 (ephemeral ports).

usage: run_network.py <glimmerix> <case>
cases: streams (connections, servers, UDP objects, events, queries), http (the HTTP
client: exact request heads, bodies by length, chunks and close, redirects, errors,
multipart upload, credentials across a redirect, post bodies of exactly their length,
stalled bodies against the network time-out), ftp (the FTP client, PASV to another
host, HTTP redirects to FTP, names and credentials with blanks, line breaks refused), memory (bodies announced too large to hold), table (every
command exists), closing (CloseConnection from ReceiveData's callback), bodies (10 MB
bodies intact), lines (carriage returns and line limits), heads (slow and endless reply
heads against the network time-out)."""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import loopback_servers as ls  # noqa: E402
from gxtest.peak_memory import run_measured  # noqa: E402

GLIMMERIX = sys.argv[1]


def run(text, env_extra=None, memory=False):
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    env.update(env_extra or {})
    with tempfile.TemporaryDirectory() as d:
        status, out, peak = run_measured(GLIMMERIX, d, "t.gxs", "ExitOnError(False)\n" + text, env=env, hang=60)
    return status, out.splitlines(), peak


def compare(name, lines, expected):
    failures = []
    for i, want in enumerate(expected):
        got = lines[i] if i < len(lines) else "<missing>"
        if got != want:
            failures.append("%s line %d: want %r, got %r" % (name, i + 1, want, got))
    if len(lines) > len(expected):
        failures.append("%s: extra output %r" % (name, lines[len(expected):]))
    return failures


# Lines with carriage returns at the start, the end, the middle and around 16-byte
# boundaries, of lengths around those boundaries, one after another in one send.
CR_LINES = [""] + [
    text
    for length in (1, 14, 15, 16, 17, 31, 32, 33, 48)
    for text in (
        "a" * length,
        "b" * length + "\r",
        "\r" + "c" * length,
        "d" * (length // 2) + "\r" + "e" * (length - length // 2),
        "f" * length + "\r\r",
        "\r" + "g" * length + "\r",
    )
] + ["\r", "\r\r", "h" * 15 + "\r" + "i" * 16 + "\r" + "j"]


def case_streams():
    echo = ls.Server(ls.echo)
    cr_data = "".join(line.replace("\r", "\\r") + "\\n" for line in CR_LINES)
    cr_count = len(CR_LINES)
    cr_expected = ["cr [%s] %d 1" % (line.replace("\r", ""), len(line.replace("\r", ""))) for line in CR_LINES]

    def closer(conn, server):
        conn.sendall(b"bye\n")

    close = ls.Server(closer)
    script = f"""
OpenConnection(1, "127.0.0.1", {echo.port})
DebugPrint("open", GetLastError())
DebugPrint("sent", SendData(1, "ab\\r\\ncd\\n"))
DebugPrint("line", ReceiveData(1, #RECEIVELINE))
DebugPrint("line", ReceiveData(1, #RECEIVELINE))
; A line that starts inside one socket read and ends several reads later, with a
; carriage return in the middle, comes out whole; so does a short one split by one.
Local long = RepeatStr("0123456789", 15000)
SendData(1, "head\\r\\n" .. long .. "\\r" .. long .. "\\r\\nx\\ry\\n")
DebugPrint("head", ReceiveData(1, #RECEIVELINE))
Local l, n, done = ReceiveData(1, #RECEIVELINE)
DebugPrint("spanned", l = long .. long, StrLen(l), n, done)
DebugPrint("inner", ReceiveData(1, #RECEIVELINE))
; Lines read by calls whose results nobody takes are still taken off the connection,
; in a loop whose counter is a global too.
SendData(1, "s1\\ns2\\ns3\\nkept\\n")
ReceiveData(1, #RECEIVELINE)
For skipped = 1 To 2
  ReceiveData(1, #RECEIVELINE)
Next
DebugPrint("kept", ReceiveData(1, #RECEIVELINE))
; Carriage returns anywhere in a line are dropped, wherever the line starts and ends
; relative to the bytes before it (see CR_LINES).
SendData(1, "{cr_data}")
For i = 1 To {cr_count}
  Local cl, cn, cdone = ReceiveData(1, #RECEIVELINE)
  DebugPrint("cr", "[" .. cl .. "]", cn, cdone)
Next
; Only the results a call takes are made; the others read as Nil.
SendData(1, "one\\ntwo\\nthree\\n")
Local one = ReceiveData(1, #RECEIVELINE)
Local two, n2 = ReceiveData(1, #RECEIVELINE)
Local three, n3, done3, extra = ReceiveData(1, #RECEIVELINE)
DebugPrint("wanted", one, two, n2, three, n3, done3, GetType(extra) = #NIL)
; Without waiting, RECEIVEALL takes what has arrived and returns at once (not after the
; network time-out).
SetNetworkTimeout(30000)
StartTimer(1)
Local d, n, done = ReceiveData(1, #RECEIVEALL, False)
DebugPrint("idle", "[" .. d .. "]", n, done, GetTimer(1) < 5000)
SendData(1, "zz")
Wait(20, #MILLISECONDS)
d, n, done = ReceiveData(1, #RECEIVEALL, 0)
DebugPrint("arrived", d, n, done, GetTimer(1) < 5000)
SetNetworkTimeout(10000)
SendData(1, "xyz12")
DebugPrint("bytes", ReceiveData(1, #RECEIVEBYTES, 3))
DebugPrint("bytes", ReceiveData(1, #RECEIVEBYTES, 2))
ReceiveData(1, #RECEIVEBYTES, 0)
DebugPrint("count0", GetLastError())
ReceiveData(1, 7)
DebugPrint("mode7", GetLastError())
Function p_cb(msg)
  DebugPrint("cb", msg.action, msg.size, msg.data, msg.userdata)
  Return(0)
EndFunction
SendData(1, "q\\n")
DebugPrint("cbline", ReceiveData(1, #RECEIVELINE, p_cb, "u"))
Function p_stop(msg)
  Return(1)
EndFunction
SendData(1, "w\\n")
ReceiveData(1, #RECEIVELINE, p_stop)
DebugPrint("abort", GetLastError())
Function p_nil(msg)
EndFunction
SendData(1, "v\\n")
ReceiveData(1, #RECEIVELINE, p_nil)
DebugPrint("nonumber", GetLastError())
DebugPrint("peer", GetConnectionIP(1), GetConnectionPort(1) = {echo.port}, GetConnectionProtocol(1))
DebugPrint("attr", GetAttribute(#CLIENT, 1, #ATTRADAPTER))
OpenConnection(2, "127.0.0.1", 0)
DebugPrint("port0", GetLastError())
OpenConnection(2, "127.0.0.1", 65536)
DebugPrint("port65536", GetLastError())
OpenConnection(2, "127.0.0.1", 1)
DebugPrint("refused", GetLastError(), GetErrorName(GetLastError()))
OpenConnection(2, "127.0.0.1", {echo.port}, {{ssl = True}})
DebugPrint("ssl", GetLastError(), GetErrorName(GetLastError()))
OpenConnection(2, "127.0.0.1", {echo.port}, {{adapter = "someplugin"}})
DebugPrint("adapter", GetLastError(), GetErrorName(GetLastError()))
SetNetworkTimeout(-1)
DebugPrint("timeout", GetLastError())
; The identifier as a number in text, as a fraction (truncated), and unknown.
SendData(1, "s\\nf\\n")
DebugPrint("idforms", ReceiveData("1", #RECEIVELINE), ReceiveData(1.75, #RECEIVELINE))
ReceiveData(2, #RECEIVELINE)
DebugPrint("idnone", GetLastError())
CloseConnection(1)
CloseConnection(1)
DebugPrint("closed", GetLastError())
Local auto = OpenConnection(Nil, "127.0.0.1", {echo.port})
DebugPrint("auto", GetType(auto) = #LIGHTUSERDATA, SendData(auto, "a\\n"), ReceiveData(auto, #RECEIVELINE))
CloseConnection(auto)
CloseConnection(auto)
DebugPrint("autoclosed", GetLastError())

; UDP: two objects exchange a datagram; nothing waiting gives "", "", 0.
CreateUDPObject(10, 0, "127.0.0.1")
CreateUDPObject(11, 0, "127.0.0.1")
Local p10 = GetLocalPort(10, #NETWORKUDP)
Local p11 = GetLocalPort(11, #NETWORKUDP)
Local d, h, p = ReceiveUDPData(11)
DebugPrint("udpidle", "[" .. d .. "]", "[" .. h .. "]", p)
DebugPrint("udpsent", SendUDPData(10, "hi\\0x", "127.0.0.1", p11))
Local got = 0
Function p_udp(msg)
  got = got + 1
EndFunction
InstallEventHandler({{OnReceiveUDPData = p_udp}})
For i = 1 To 200
  CheckEvents()
  If got > 0 Then Break
  Wait(1, #MILLISECONDS)
Next
d, h, p = ReceiveUDPData(11)
DebugPrint("udp", got, StrLen(d), h, p = p10)
SendUDPData(10, "", "127.0.0.1", p11)
DebugPrint("udpempty", GetLastError())
SendUDPData(10, "x", "localhost", p11)
DebugPrint("udpname", GetLastError())
CreateUDPObject(12, 0, "*", #UDPCLIENT)
DebugPrint("udpclientstar", GetLastError())
GetConnectionIP(10, #NETWORKUDP)
DebugPrint("udppeer", GetLastError())
CreateUDPObject(13, p11, "127.0.0.1", #UDPCLIENT)
DebugPrint("udpclient", SendUDPData(13, "c"), GetConnectionPort(13, #NETWORKUDP) = p11)
CloseUDPObject(10)
CloseUDPObject(10)
DebugPrint("udpclosed", GetLastError())

; A server on port 0 listens on a port above 0; a client connect raises OnConnect once.
CreateServer(20, 0, "127.0.0.1")
Local sp = GetLocalPort(20, #NETWORKSERVER)
DebugPrint("server", sp > 0, GetLocalProtocol(20, #NETWORKSERVER))
Local connects, peer = 0, Nil
Function p_connect(msg)
  connects = connects + 1
  peer = msg.clientid
EndFunction
InstallEventHandler({{OnConnect = p_connect}})
OpenConnection(21, "127.0.0.1", sp)
For i = 1 To 100
  CheckEvents()
  Wait(1, #MILLISECONDS)
Next
DebugPrint("onconnect", connects)
; The message names the accepted peer's connection: what it sends reaches the client.
SendData(peer, "hi\\n")
DebugPrint("peerline", ReceiveData(21, #RECEIVELINE))
CloseServer(20)
CloseServer(20)
DebugPrint("serverclosed", GetLastError())
CreateServer(22, 65536)
DebugPrint("serverport", GetLastError())

; A peer that sends a line and closes: OnReceiveData once until ReceiveData answers,
; then OnDisconnect once.
Local recv, disc = 0, 0
Function p_recv(msg)
  recv = recv + 1
EndFunction
Function p_disc(msg)
  disc = disc + 1
EndFunction
InstallEventHandler({{OnReceiveData = p_recv, OnDisconnect = p_disc}})
OpenConnection(30, "127.0.0.1", {close.port})
For i = 1 To 100
  CheckEvents()
  Wait(1, #MILLISECONDS)
Next
DebugPrint("onreceive", recv, disc)
DebugPrint("bye", ReceiveData(30, #RECEIVELINE))
For i = 1 To 100
  CheckEvents()
  Wait(1, #MILLISECONDS)
Next
DebugPrint("ondisconnect", recv, disc)
CloseConnection(30)

DebugPrint("toip", ToIP("127.0.0.1"))
ToIP("127.0.0.1", #IPV6)
DebugPrint("noipv6", GetLastError(), GetErrorName(GetLastError()))
Local r = ResolveHostName("127.0.0.1")
DebugPrint("resolve", r[0].address, r[0].protocol)
DebugPrint("hostname", GetHostName() <> "")
DebugPrint("mac", GetMACAddress() <> "")
DebugPrint("ifaces", GetType(GetLocalInterfaces()) = #TABLE)
DebugPrint("online", IsOnline())
"""
    expected = [
        "open 0", "sent 7", "line ab 2 1", "line cd 2 1", "head head 4 1", "spanned 1 300000 300000 1", "inner xy 2 1", "kept kept 4 1",
    ] + cr_expected + [
        "wanted one two 3 three 5 1 1",
        "idle [] 0 0 1", "arrived zz 2 0 1", "bytes xyz 3 1", "bytes 12 2 1",
        "count0 1055", "mode7 1055", "cb 0 1 q u", "cbline  1 1", "abort 1003", "nonumber 1190",
        "peer 127.0.0.1 1 1", "attr inbuilt", "port0 1055", "port65536 1055",
        "refused 1410 The following network error occurred:", "connection refused",
        "ssl 1410 The following network error occurred:", "TLS is not available built in",
        "adapter 1410 The following network error occurred:", "connection refused",
        "timeout 1055", "idforms s f 1 1", "idnone 1409", "closed 1409", "auto 1 2 a 1 1", "autoclosed 1041",
        "udpidle [] [] 0", "udpsent 4", "udp 1 4 127.0.0.1 1", "udpempty 1055", "udpname 1410",
        "udpclientstar 1055", "udppeer 1055", "udpclient 1 1", "udpclosed 1429",
        "server 1 1", "onconnect 1", "peerline hi 2 1", "serverclosed 1412", "serverport 1055",
        "onreceive 1 0", "bye bye 3 1", "ondisconnect 1 1",
        "toip 127.0.0.1", "noipv6 1410 The following network error occurred:",
        "cannot resolve hostname", "resolve 127.0.0.1 1", "hostname 1", "mac 1", "ifaces 1", "online 0",
    ]
    # IsOnline asks the probe setting's loopback port, where nothing listens.
    status, lines, _ = run(script, {"GX_ONLINE_PROBE": "127.0.0.1:1"})
    failures = compare("streams", lines, expected)
    if status != 0:
        failures.append("streams: exit status %d" % status)
    # With the probe pointed at a listening server, IsOnline answers 1.
    status, lines, _ = run('DebugPrint(IsOnline())\n', {"GX_ONLINE_PROBE": "127.0.0.1:%d" % echo.port})
    failures += compare("online", lines, ["1"])
    return failures


def response(body, status="200 OK", headers=""):
    return ("HTTP/1.1 %s\r\nContent-Length: %d\r\n%s\r\n" % (status, len(body), headers)).encode() + body


def stall(conn):
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")
    import time
    time.sleep(3)


def pause(conn):
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")
    time.sleep(1.5)
    conn.sendall(b"defghij")


# A body that stalls, fetched at once and asynchronously: after the network time-out it
# ends with 1422; with a time-out of 0 it is waited for until it comes.
STALL_ROWS = [("stallsync", 300, "/stall", False, "1422"), ("stallasync", 300, "/stall", True, "1422"),
              ("pausesync", 0, "/pause", False, "0 abcdefghij 10"), ("pauseasync", 0, "/pause", True, "0 abcdefghij 10")]


def stall_script(base):
    text = ""
    for label, timeout, path, async_, _ in STALL_ROWS:
        text += "SetNetworkTimeout(%d)\n" % timeout
        if async_:
            text += f"""Local op = DownloadFile("{base}{path}", {{async = True}})
Local done, e, d, n = 0, 0
Repeat
  done, d, n = ContinueAsyncOperation(op)
  e = GetLastError()
Until e <> 0 Or done = 1
If e <> 0 Then DebugPrint("{label}", e) Else DebugPrint("{label}", e, d, n)
"""
        else:
            text += f"""Local d, n = DownloadFile("{base}{path}")
Local e = GetLastError()
If e <> 0 Then DebugPrint("{label}", e) Else DebugPrint("{label}", e, d, n)
"""
    return text + "SetNetworkTimeout(10000)\n"


def case_http():
    second = ls.Server(ls.http({"/final": lambda s, h, b: response(b"fin")}))

    def chain(n):
        return lambda s, h, b: response(b"body%d" % n, "301 Moved", "Location: /r%d\r\n" % (n + 1))

    routes = {
        "/len": lambda s, h, b: response(b"hello"),
        "/chunked": lambda s, h, b: b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3;x=1\r\nabc\r\n0\r\n\r\n",
        "/badchunk": lambda s, h, b: b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n",
        "/close": lambda s, h, b: b"HTTP/1.1 200 OK\r\n\r\nuntil close",
        "/gzip": lambda s, h, b: b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n",
        "/404": lambda s, h, b: response(b"nf", "404 Not Found"),
        "/204": lambda s, h, b: b"HTTP/1.1 204 No Content\r\n\r\n",
        "/garbage": lambda s, h, b: b"SPDY nonsense\r\n\r\n",
        "/upload": lambda s, h, b: response(b"ok"),
        "/post": lambda s, h, b: response(b),
        "/big": lambda s, h, b: response(b"x" * 100000),
        "/auth": lambda s, h, b: response(b"", "302 Found", "Location: http://127.0.0.1:%d/final\r\n" % second.port),
        "/authsame": lambda s, h, b: response(b"", "301 Moved", "Location: /len\r\n"),
        "/stall": lambda s, h, b: stall,
        "/pause": lambda s, h, b: pause,
    }
    for n in range(1, 7):
        routes["/r%d" % n] = chain(n)
    server = ls.Server(ls.http(routes))
    base = "http://127.0.0.1:%d" % server.port
    with tempfile.TemporaryDirectory() as d:
        out_file = os.path.join(d, "got.bin")
        script = f"""
DebugPrint("len", DownloadFile("{base}/len"))
DebugPrint("chunked", DownloadFile("{base}/chunked"))
DownloadFile("{base}/badchunk")
DebugPrint("badchunk", GetLastError(), GetErrorName(GetLastError()))
DebugPrint("close", DownloadFile("{base}/close"))
DebugPrint("chain", DownloadFile("{base}/r1"))
DownloadFile("{base}/gzip")
DebugPrint("gzip", GetLastError())
DebugPrint("404", DownloadFile("{base}/404"))
DownloadFile("{base}/404", {{fail404 = True}})
DebugPrint("fail404", GetLastError(), GetErrorName(GetLastError()))
DownloadFile("{base}/204")
DebugPrint("204", GetLastError(), GetErrorName(GetLastError()))
DownloadFile("{base}/garbage")
DebugPrint("garbage", GetLastError(), GetErrorName(GetLastError()))
DebugPrint("silent", DownloadFile("{base}/gzip", {{silentfail = True}}))
DebugPrint("post", DownloadFile("{base}/post", {{post = "abc"}}))
Local pd, pn = DownloadFile("{base}/post?big", {{post = RepeatStr("pq", 50000)}})
DebugPrint("bigpost", pn, pd = RepeatStr("pq", 50000))
DebugPrint("file", DownloadFile("{base}/len", {{file = "{out_file}"}}))
Local calls, last = 0, 0
Function p_progress(msg)
  calls = calls + 1
  last = msg.count
  If msg.total <> 100000 Then DebugPrint("bad total", msg.total)
  Return(0)
EndFunction
Local data, n = DownloadFile("{base}/big", Nil, p_progress)
DebugPrint("progress", n, calls > 0, last)
Function p_abort(msg)
  Return(1)
EndFunction
DebugPrint("abort", DownloadFile("{base}/big", Nil, p_abort))
DebugPrint("aborterr", GetLastError())
DebugPrint("upload", UploadFile("{base}/upload", {{formdata = {{{{name = "a", data = "1"}}, {{name = "b", data = "2"}}}}}}))
DebugPrint("auth", DownloadFile("http://user:secret@127.0.0.1:{server.port}/auth"))
DebugPrint("authsame", DownloadFile("http://user:secret@127.0.0.1:{server.port}/authsame"))
Local op = DownloadFile("{base}/len", {{async = True}})
Local done, d2, n2 = 0
While done = 0
  done, d2, n2 = ContinueAsyncOperation(op)
Wend
DebugPrint("async", done, d2, n2)
Local ups, uptotal, upactions = 0, 0, ""
Function p_up(msg)
  ups = ups + 1
  If msg.action = #UPLOADFILE_STATUS Then uptotal = msg.total
  If FindStr(upactions, msg.action) = -1 Then upactions = upactions .. msg.action
  Return(0)
EndFunction
UploadFile("{base}/upload", {{formdata = {{{{name = "a", data = "1"}}, {{name = "b", data = "2"}}}}}}, p_up)
DebugPrint("upprogress", ups > 0, uptotal, upactions)
SetNetworkTimeout(300)
DownloadFile("{base}/stall")
DebugPrint("stall", GetLastError())
SetNetworkTimeout(10000)
{stall_script(base)}DownloadFile("https://127.0.0.1:{server.port}/len")
DebugPrint("https", GetLastError())
DownloadFile("gopher://127.0.0.1/")
DebugPrint("scheme", GetLastError())
DownloadFile("http://user@127.0.0.1:{server.port}/len")
DebugPrint("nopass", GetLastError())
DownloadFile("http://user:@127.0.0.1/len")
DebugPrint("emptypass", GetLastError())
DownloadFile("http://127.0.0.1:x/len")
DebugPrint("badport", GetLastError())
UploadFile("{base}/upload", {{formdata = {{{{name = "a", data = "1", mimetype = "text/plain"}}}}}})
DebugPrint("noalias", GetLastError(), GetErrorName(GetLastError()))
UploadFile("{base}/upload", {{formdata = {{{{name = "a"}}}}}})
DebugPrint("nodata", GetLastError(), GetErrorName(GetLastError()))
"""
        status, lines, _ = run(script)
        with open(out_file, "rb") as f:
            file_bytes = f.read()
    expected = [
        "len hello 5", "chunked helloabc 8", "badchunk 1418 HTTP error 3000 occurred!", "close until close 11",
        "chain body6 5", "gzip 1419", "404 nf 2", "fail404 1425 File /404 not found on this server!",
        "204 1418 HTTP error 204 occurred!", "garbage 1418 HTTP error 1001 occurred!",
        "silent Unsupported HTTP transfer mode! -1", "post abc 3", "bigpost 100000 1", "file  5", "progress 100000 1 100000",
        "abort", "aborterr 0", "upload ok 2", "auth fin 3", "authsame hello 5", "async 1 hello 5", "upprogress 1 210 01", "stall 1422",
    ] + ["%s %s" % (label, want) for label, _, _, _, want in STALL_ROWS] + [

        "https 1416", "scheme 1416", "nopass 1417", "emptypass 1417", "badport 1417",
        "noalias 1573 Table field \"FileAlias\" must be specified!",
        "nodata 1573 Table field \"Data\" must be specified!",
    ]
    failures = compare("http", lines, expected)
    if status != 0:
        failures.append("http: exit status %d" % status)
    if file_bytes != b"hello":
        failures.append("http: file holds %r" % file_bytes)
    heads = {h.split(b" ")[1].decode(): (h, b) for h, b in server.log}
    want_head = (b"GET /len HTTP/1.1\r\nTE: trailers\r\nConnection: close, TE\r\nHost: 127.0.0.1\r\n"
                 b"User-Agent: Glimmerix 10.0\r\n\r\n")
    if heads["/len"][0] != want_head and server.log[0][0] != want_head:
        failures.append("http: request head %r" % server.log[0][0])
    # Exactly Content-Length bytes follow the head: the server's read of anything more
    # would show here.
    post_head, post_body = heads["/post"]
    if b"Content-Length: 3\r\n" not in post_head or post_body != b"abc":
        failures.append("http: post sent %r %r" % (post_head, post_body))
    post_head, post_body = heads["/post?big"]
    if b"Content-Length: 100000\r\n" not in post_head or post_body != b"pq" * 50000:
        failures.append("http: big post sent %r and %d bytes" % (post_head, len(post_body)))
    up_head, up_body = [e for e in server.log if e[0].startswith(b"POST /upload")][0]
    boundary = up_head.split(b"boundary=")[1].split(b"\r\n")[0]
    b = b"--" + boundary
    want_body = (b + b'\r\nContent-Disposition: form-data; name="a"\r\n\r\n1\r\n' + b +
                 b'\r\nContent-Disposition: form-data; name="b"\r\n\r\n2\r\n' + b + b"--\r\n")
    if b"Content-Length: 210\r\n" not in up_head or up_body != want_body or len(b) != 36:
        failures.append("http: upload sent %r %r" % (up_head, up_body))
    auth_first = heads["/auth"][0]
    if b"Authorization: Basic dXNlcjpzZWNyZXQ=\r\n" not in auth_first:
        failures.append("http: no credentials to the first server: %r" % auth_first)
    if any(b"Authorization" in h for h, _ in second.log) or not second.log:
        failures.append("http: credentials went to another origin: %r" % second.log)
    same = [h for h, _ in server.log if h.startswith(b"GET /len") and b"Authorization" in h]
    if not same:
        failures.append("http: credentials dropped on a same-origin redirect")
    return failures


def streamed(head):
    """A route answer: the head, then bytes without end until the client goes away."""

    def answer(conn):
        conn.sendall(head)
        piece = b"0123456789" * 6554
        while True:
            conn.sendall(piece)

    return lambda s, h, b: answer


def case_memory():
    """Bodies announced larger than a string can hold are refused at once (1000), before
    the bytes that follow can grow anything; a line without end is cut at its limit."""
    announced = [
        ("length", b"HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n"),
        ("length18", b"HTTP/1.1 200 OK\r\nContent-Length: 999999999999999999\r\n\r\n"),
        ("chunk", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffff\r\n"),
        ("chunkmax", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\n"),
        # A first chunk that fits, then one that would pass the limit with it.
        ("chunksum", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n7ffffff0\r\n"),
    ]
    server = ls.Server(ls.http({"/" + name: streamed(head) for name, head in announced}))
    echo = ls.Server(ls.echo)
    base = "http://127.0.0.1:%d" % server.port
    script = "".join(f"""
StartTimer(1)
DownloadFile("{base}/{name}")
DebugPrint("{name}", GetLastError(), GetTimer(1) < 5000)
""" for name, _ in announced) + f"""
SetNetworkTimeout(300)
OpenConnection(1, "127.0.0.1", {echo.port})
Local piece = RepeatStr("x", 65536)
For i = 1 To 20 Do SendData(1, piece)
Local line, n, done = ReceiveData(1, #RECEIVELINE)
DebugPrint("longline", GetLastError())
"""
    status, lines, peak = run(script)
    failures = compare("memory", lines, ["%s 1000 1" % name for name, _ in announced] + ["longline 1000"])
    if status != 0:
        failures.append("memory: exit status %d" % status)
    if peak > 100 * 1024 * 1024:
        failures.append("memory: peak %d bytes" % peak)
    return failures


def case_bodies():
    """A 10 MB body of every byte value arrives intact, by length and in chunks, into
    memory and into a file."""
    import random
    body = random.Random(80).randbytes(10 * 1024 * 1024 + 17)
    pieces = [body[i:i + 1048573] for i in range(0, len(body), 1048573)]
    chunked = b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in pieces) + b"0\r\n\r\n"
    server = ls.Server(ls.http({
        "/length": lambda s, h, b: response(body),
        "/chunked": lambda s, h, b: b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked,
        "/close": lambda s, h, b: b"HTTP/1.1 200 OK\r\n\r\n" + body,
    }))
    base = "http://127.0.0.1:%d" % server.port
    with tempfile.TemporaryDirectory() as d:
        names = []
        script = ""
        for route in ("length", "chunked", "close"):
            memory, direct = os.path.join(d, route + ".mem"), os.path.join(d, route + ".file")
            names += [memory, direct]
            script += f"""
Local data, n = DownloadFile("{base}/{route}")
DebugPrint("{route}", GetLastError(), n)
StringToFile(data, "{memory}")
DebugPrint("{route}-file", DownloadFile("{base}/{route}", {{file = "{direct}"}}))
"""
        status, lines, _ = run(script)
        got = []
        for name in names:
            with open(name, "rb") if os.path.exists(name) else open(os.devnull, "rb") as f:
                got.append(f.read() == body)
    n = len(body)
    expected = []
    for route in ("length", "chunked", "close"):
        expected += ["%s 0 %d" % (route, n), "%s-file  %d" % (route, n)]
    failures = compare("bodies", lines, expected)
    if status != 0:
        failures.append("bodies: exit status %d" % status)
    if got != [True] * len(names):
        failures.append("bodies: bytes equal to the served body: %r" % list(zip(names, got)))
    return failures


def case_closing():
    """CloseConnection from ReceiveData's own callback: the call ends as on a peer's close,
    the callback is not called again, and the connection is gone (1409) while one opened
    under the same identifier inside the callback stays."""
    reply = ls.Server(ls.sends(b"hello\n"))
    lines = ls.Server(ls.sends(b"".join(b"line %d\n" % i for i in range(100000))))
    echo = ls.Server(ls.echo)
    # (label, server, ReceiveData arguments before the callback)
    rows = [
        ("all-reply", reply, "#RECEIVEALL, True"), ("all-lines", lines, "#RECEIVEALL, True"),
        ("line-reply", reply, "#RECEIVELINE"), ("line-lines", lines, "#RECEIVELINE"),
        ("bytes-lines", lines, "#RECEIVEBYTES, 5000000"),
    ]
    script = ["Local calls = 0", "Local reopen = False",
              "Function p_close(msg)", "  calls = calls + 1", "  CloseConnection(1)",
              "  If reopen Then OpenConnection(1, \"127.0.0.1\", %d)" % echo.port, "  Return(0)", "EndFunction"]
    expected = []
    for label, server, args in rows:
        script += [
            "calls = 0", "reopen = False",
            'OpenConnection(1, "127.0.0.1", %d)' % server.port,
            "Local d, n, done = ReceiveData(1, %s, p_close)" % args,
            'DebugPrint("%s", GetLastError(), "[" .. d .. "]", n > 0, done, calls)' % label,
            "ReceiveData(1, #RECEIVELINE)",
            'DebugPrint("%s-after", GetLastError())' % label,
        ]
        expected += ["%s 0 [] 1 1 1" % label, "%s-after 1409" % label]
    # Reopened inside the callback: the new connection under the same number is the one
    # the next calls use.
    script += [
        "calls = 0", "reopen = True",
        'OpenConnection(1, "127.0.0.1", %d)' % lines.port,
        "Local d, n, done = ReceiveData(1, #RECEIVELINE, p_close)",
        'DebugPrint("reopened", GetLastError(), n > 0, done, calls)',
        'SendData(1, "echoed\\n")',
        'DebugPrint("new", ReceiveData(1, #RECEIVELINE))',
        "CloseConnection(1)",
    ]
    expected += ["reopened 0 1 1 1", "new echoed 6 1"]
    status, out, _ = run("\n".join(script) + "\n")
    failures = compare("closing", out, expected)
    if status != 0:
        failures.append("closing: exit status %d" % status)
    return failures


def http_with(handler):
    """A route answer that hands the connection to a loopback_servers handler."""
    return lambda s, h, b: (lambda conn: handler(conn, s))


def case_lines():
    """Carriage returns count toward the line limits: peers that send nothing else are cut
    off at once (1000), lines just within the limits still arrive."""
    crs = b"\r" * 65536
    wide = "O" * (1023 - len("HTTP/1.1 200 "))
    routes = {
        "/crs": http_with(ls.endless(crs)),
        "/exact": lambda s, h, b: ("HTTP/1.1 200 %s\r\nContent-Length: 2\r\n\r\nok" % wide).encode(),
        "/crcr": lambda s, h, b: ("HTTP/1.1 200 %s\r\r\nContent-Length: 2\r\n\r\nok" % wide).encode(),
        "/inner": lambda s, h, b: b"HTTP/1.1 200 OK" + b"\r" * 1100 + b"\r\nContent-Length: 2\r\n\r\nok",
    }
    server = ls.Server(ls.http(routes))
    ftp = ls.Server(ls.endless(crs))
    endless = ls.Server(ls.endless(crs))
    full = ls.Server(ls.sends(b"a" * (1 << 20) + b"\r\n"))
    base = "http://127.0.0.1:%d" % server.port
    # (label, call, what it prints after the error code)
    rows = [
        ("http", 'DownloadFile("%s/crs")' % base),
        ("ftp", 'DownloadFile("ftp://127.0.0.1:%d/x")' % ftp.port),
        ("receive", 'OpenConnection(1, "127.0.0.1", %d)\nReceiveData(1, #RECEIVELINE)' % endless.port),
        ("crcr", 'DownloadFile("%s/crcr")' % base),
        ("inner", 'DownloadFile("%s/inner")' % base),
    ]
    script = "SetNetworkTimeout(30000)\n" + "".join(f"""
StartTimer(1)
{call}
DebugPrint("{label}", GetLastError(), GetTimer(1) < 10000)
""" for label, call in rows) + f"""
DebugPrint("exact", DownloadFile("{base}/exact"))
OpenConnection(2, "127.0.0.1", {full.port})
Local l, n, done = ReceiveData(2, #RECEIVELINE)
DebugPrint("full", GetLastError(), n, done)
"""
    status, out, _ = run(script)
    failures = compare("lines", out, ["%s 1000 1" % label for label, _ in rows] + ["exact ok 2", "full 0 1048576 1"])
    if status != 0:
        failures.append("lines: exit status %d" % status)
    return failures


def case_heads():
    """With a time-out of 3 s, a reply head, a chunk-size line or an FTP reply that is not
    whole 3 s after it began gives 1422, however steadily its bytes come; endless interim
    heads give 1418; a body sent as slowly still arrives; a time-out of 0 never ends one."""
    def lines_forever(first, each, pause):
        def handler(conn, server):
            conn.sendall(first)
            while True:
                time.sleep(pause)
                conn.sendall(each)
        return handler

    routes = {
        "/status": http_with(ls.dribble(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 1.0)),
        "/headers": http_with(lines_forever(b"HTTP/1.1 200 OK\r\n", b"X-More: 1\r\n", 0.5)),
        "/flood": http_with(ls.endless(b"HTTP/1.1 100 Continue\r\n\r\n" * 64)),
        "/ten": lambda s, h, b: b"HTTP/1.1 100 Continue\r\n\r\n" * 10 + response(b"fine"),
        # Bodies and chunk-size lines after a head sent at once.
        "/body": http_with(ls.dribble(b"hello", 1.0, head=b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n")),
        "/chunksize": http_with(ls.dribble(b"000000000002\r\n", 1.0, b"ok\r\n0\r\n\r\n",
                                           head=b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")),
        "/fast": http_with(ls.dribble(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0.02)),
    }
    server = ls.Server(ls.http(routes))
    greeting = ls.Server(ls.dribble(b"220 slow greeting\r\n", 1.0))
    continued = ls.Server(lines_forever(b"220-first\r\n", b"220-more\r\n", 0.5))
    base = "http://127.0.0.1:%d" % server.port
    timed = [
        ("status", 'DownloadFile("%s/status")' % base, 1422),
        ("headers", 'DownloadFile("%s/headers")' % base, 1422),
        ("chunksize", 'DownloadFile("%s/chunksize")' % base, 1422),
        ("greeting", 'DownloadFile("ftp://127.0.0.1:%d/x")' % greeting.port, 1422),
        ("continued", 'DownloadFile("ftp://127.0.0.1:%d/x")' % continued.port, 1422),
    ]
    script = "SetNetworkTimeout(3000)\n" + "".join(f"""
StartTimer(1)
{call}
Local e = GetLastError()
Local t = GetTimer(1)
DebugPrint("{label}", e, t >= 2500, t < 15000)
""" for label, call, _ in timed) + f"""
StartTimer(1)
DownloadFile("{base}/flood")
DebugPrint("flood", GetLastError(), GetErrorName(GetLastError()), GetTimer(1) < 5000)
DebugPrint("ten", DownloadFile("{base}/ten"))
DebugPrint("body", DownloadFile("{base}/body"))
SetNetworkTimeout(0)
DebugPrint("never", DownloadFile("{base}/fast"))
"""
    status, out, _ = run(script)
    expected = ["%s %d 1 1" % (label, code) for label, _, code in timed] + [
        "flood 1418 HTTP error 100 occurred! 1", "ten fine 4", "body hello 5", "never ok 2"]
    failures = compare("heads", out, expected)
    if status != 0:
        failures.append("heads: exit status %d" % status)
    return failures


def ftp_server(home, masquerade=None):
    """A pyftpdlib server on 127.0.0.1 for user "user", password "pass"; the commands it
    receives go to the returned list."""
    import logging
    import threading
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
    logging.basicConfig(level=logging.CRITICAL)
    commands = []

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            commands.append((cmd, arg))
            return super().pre_process_command(line, cmd, arg)

    auth = DummyAuthorizer()
    auth.add_user("user", "pass", home, perm="elradfmw")
    auth.add_user("us er", "p w", home, perm="elr")
    auth.add_anonymous(home)
    Handler.authorizer = auth
    if masquerade:
        Handler.masquerade_address = masquerade
    server = FTPServer(("127.0.0.1", 0), Handler)
    if not masquerade:
        # Both servers share pyftpdlib's one I/O loop: one thread serves them.
        threading.Thread(target=server.serve_forever, kwargs={"timeout": 0.05}, daemon=True).start()
    return server.socket.getsockname()[1], commands


def case_ftp():
    with tempfile.TemporaryDirectory() as home:
        with open(os.path.join(home, "hello.txt"), "wb") as f:
            f.write(b"hello ftp")
        with open(os.path.join(home, "big.bin"), "wb") as f:
            f.write(b"0123456789" * 10240)
        with open(os.path.join(home, "a b.txt"), "wb") as f:
            f.write(b"blank name")
        # The second server names another address in its PASV reply.
        port2, _ = ftp_server(home, masquerade="10.255.255.1")
        port, commands = ftp_server(home)
        url = "ftp://user:pass@127.0.0.1:%d" % port
        # An HTTP URL answered with an FTP location goes on over FTP; the credentials of
        # the HTTP URL do not follow it to the FTP server.
        web = ls.Server(ls.http({
            "/toftp": lambda s, h, b: response(b"", "302 Found", "Location: %s/hello.txt\r\n" % url),
            "/anon": lambda s, h, b: response(b"", "301 Moved", "Location: ftp://127.0.0.1:%d/big.bin\r\n" % port),
        }))
        web_url = "http://127.0.0.1:%d" % web.port
        script = f"""
DebugPrint("toftp", DownloadFile("{web_url}/toftp"))
Local ad, an = DownloadFile("http://webuser:webpass@127.0.0.1:{web.port}/anon")
DebugPrint("anon", GetLastError(), an)
DebugPrint("get", DownloadFile("{url}/hello.txt"))
Local d, n = DownloadFile("{url}/big.bin")
DebugPrint("big", n, StrLen(d))
DebugPrint("put", UploadFile("{url}/up.txt", {{data = "uploaded"}}))
DebugPrint("ascii", DownloadFile("{url}/hello.txt;type=a"))
DownloadFile("{url}/hello.txt;type=x")
DebugPrint("badtype", GetLastError())
DownloadFile("ftp://user:wrong@127.0.0.1:{port}/hello.txt")
DebugPrint("badpass", GetLastError(), GetErrorName(GetLastError()))
DownloadFile("{url}/missing.txt")
DebugPrint("missing", GetLastError(), GetErrorName(GetLastError()))
DebugPrint("pasv", DownloadFile("ftp://user:pass@127.0.0.1:{port2}/hello.txt"))
DebugPrint("enc", DownloadFile("ftp://us%65r:pass@127.0.0.1:{port}/hello.txt", {{encoded = True}}))
Local fputs, ftotal = 0, 0
Function p_fput(msg)
  fputs = fputs + 1
  ftotal = msg.total
  Return(0)
EndFunction
DebugPrint("putfile", UploadFile("{url}/copy.bin", {{file = "{home}/big.bin"}}, p_fput), fputs > 0, ftotal)
DebugPrint("getfile", DownloadFile("{url}/big.bin", {{file = "{home}/got.bin"}}))
DownloadFile("{url}/x\\r\\ndele hello.txt")
DebugPrint("crlf", GetLastError())
DownloadFile("{url}/x%0d%0adele%20hello.txt", {{encoded = True}})
DebugPrint("crlfenc", GetLastError())
DownloadFile("{url}/y%0adele%20hello.txt", {{encoded = True}})
DebugPrint("lfenc", GetLastError())
DownloadFile("{url}/z%00dele%20hello.txt", {{encoded = True}})
DebugPrint("nulenc", GetLastError())
; Blanks in names and credentials reach the server decoded, written plainly or encoded.
DebugPrint("blank", DownloadFile("{url}/a b.txt"))
DebugPrint("blankenc", DownloadFile("{url}/a%20b.txt", {{encoded = True}}))
DebugPrint("blankuser", DownloadFile("ftp://us er:p w@127.0.0.1:{port}/a b.txt"))
DebugPrint("blankuserenc", DownloadFile("ftp://us%20er:p%20w@127.0.0.1:{port}/a%20b.txt", {{encoded = True}}))
"""
        status, lines, _ = run(script)
        uploaded = b""
        if os.path.exists(os.path.join(home, "up.txt")):
            with open(os.path.join(home, "up.txt"), "rb") as f:
                uploaded = f.read()
        still = os.path.exists(os.path.join(home, "hello.txt"))
        with open(os.path.join(home, "big.bin"), "rb") as f:
            big = f.read()
        copies = []
        for name in ("copy.bin", "got.bin"):
            with open(os.path.join(home, name), "rb") as f:
                copies.append(f.read() == big)
    expected = ["toftp hello ftp 9", "anon 0 102400", "get hello ftp 9", "big 102400 102400", "put", "ascii hello ftp 9", "badtype 1417",
                "badpass 1426 Access denied for specified user/password!",
                "missing 1425 File /missing.txt not found on this server!", "pasv hello ftp 9",
                "enc hello ftp 9", "putfile Nil 1 102400", "getfile  102400", "crlf 1417", "crlfenc 1417", "lfenc 1417", "nulenc 1417",
                "blank blank name 10", "blankenc blank name 10", "blankuser blank name 10",
                "blankuserenc blank name 10"]
    failures = compare("ftp", lines, expected)
    if status != 0:
        failures.append("ftp: exit status %d" % status)
    if uploaded != b"uploaded" or not still:
        failures.append("ftp: uploaded %r, hello.txt kept %s" % (uploaded, still))
    if copies != [True, True]:
        failures.append("ftp: file copies equal: %r" % copies)
    if ("TYPE", "a") not in commands or ("TYPE", "i") not in commands:
        failures.append("ftp: transfer modes %r" % [c for c in commands if c[0] == "TYPE"])
    if any(c[0] == "DELE" or "dele" in (c[1] or "").lower() or (c[1] or "").startswith(("/x", "/y", "/z"))
           for c in commands):
        failures.append("ftp: a command was injected or a refused path was sent: %r" % commands)
    for want in (("RETR", "/a b.txt"), ("USER", "us er"), ("PASS", "p w")):
        if want not in commands:
            failures.append("ftp: %r not sent decoded: %r" % (want, commands))
    if ("USER", "anonymous") not in commands or any("web" in (c[1] or "") for c in commands):
        failures.append("ftp: logins after a redirect %r" % [c for c in commands if c[0] in ("USER", "PASS")])
    return failures


# Every row of the "network" command table, called with arguments it accepts.
TABLE_ROWS = [
    'OpenConnection(1, "127.0.0.1", ECHO)', "CloseConnection(1)", 'CreateServer(2, 0, "127.0.0.1")',
    "CloseServer(2)", 'SendData(3, "x")', "ReceiveData(3, #RECEIVEALL, False)", "GetConnectionIP(3)",
    "GetConnectionPort(3)", "GetHostName()", 'ToIP("127.0.0.1")', 'ToHostName("127.0.0.1")',
    'DownloadFile("http://127.0.0.1:1/")', 'UploadFile("ftp://127.0.0.1:1/x", {data = "x"})',
    "SetNetworkTimeout(2000)", "GetLocalIP(3)", "GetLocalPort(3)", 'CreateUDPObject(4, 0, "127.0.0.1")',
    "CloseUDPObject(4)", 'SendUDPData(5, "x", "127.0.0.1", ECHO)', "ReceiveUDPData(5)", "IsOnline()",
    "GetMACAddress()", "GetConnectionProtocol(3)", "GetLocalProtocol(3)", "SetNetworkProtocol(#IPV4)",
    'ResolveHostName("127.0.0.1")', "GetLocalInterfaces()",
]


def case_table():
    echo = ls.Server(ls.echo)
    lines = ['OpenConnection(3, "127.0.0.1", %d)' % echo.port, 'CreateUDPObject(5, 0, "127.0.0.1")']
    for row in TABLE_ROWS:
        lines.append(row.replace("ECHO", str(echo.port)))
        lines.append('DebugPrint(GetLastError() = 1001)')
    status, out, _ = run("\n".join(lines) + "\n", {"GX_ONLINE_PROBE": "127.0.0.1:1"})
    failures = compare("table", out, ["0"] * len(TABLE_ROWS))
    failures += ["table: %s answers \"Unimplemented command!\"" % TABLE_ROWS[i]
                 for i, line in enumerate(out[:len(TABLE_ROWS)]) if line == "1"]
    if status != 0:
        failures.append("table: exit status %d" % status)
    return failures


def main():
    cases = {"streams": case_streams, "http": case_http, "memory": case_memory, "ftp": case_ftp, "table": case_table,
             "closing": case_closing, "bodies": case_bodies, "lines": case_lines, "heads": case_heads}
    failures = cases[sys.argv[2]]()
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
