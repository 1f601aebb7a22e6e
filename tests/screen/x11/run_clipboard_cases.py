#!/usr/bin/python3
"""The clipboard on a real X server, case by case under one Xvfb: images and texts go
between a script run by the real glimmerix and xclip both ways, PeekClipboard reports the
kind of what another program offers, a large image travels in pieces (INCR) both ways,
and an owner that never answers gives the read error instead of a hang.

Each case is a script written into a fresh folder, what xclip (or a silent owner) offers
before it runs, and a check of what the script wrote and of what xclip reads from the
clipboard while the script still serves it (the script writes "ready" and waits for
"stop"). Pictures are compared pixel by pixel (ImageMagick decodes the PNG files).

Usage: run_clipboard_cases.py <glimmerix>. Exits 77 (skipped) only when xvfb-run is
missing."""
import ctypes
import os
import random
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from run_clipboard import wait_for
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.x11_scripts import run_under_xvfb, x11_environment  # noqa: E402

XCLIP = "/usr/bin/xclip"
CONVERT = "/usr/bin/convert"
ERR_CLIPREAD = 1365


def png(width, height, rgba):
    """An RGBA PNG file of the bytes (rows without filter)."""
    rows = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))


def rgba_of(data):
    """The width, height and RGBA bytes of an image file."""
    size = subprocess.run([CONVERT, "-", "-format", "%w %h", "info:"], input=data, capture_output=True,
                          check=True, timeout=60).stdout.split()
    raw = subprocess.run([CONVERT, "-", "-depth", "8", "rgba:-"], input=data, capture_output=True,
                         check=True, timeout=60).stdout
    return int(size[0]), int(size[1]), raw


def same_pixels(want, got):
    """Equal alphas, and equal colours wherever the pixel shows."""
    if len(want) != len(got):
        return False
    for i in range(0, len(want), 4):
        if want[i + 3] != got[i + 3] or (want[i + 3] and want[i:i + 3] != got[i:i + 3]):
            return False
    return True


# A small picture with every kind of alpha, and a large noise picture.
SMALL = (3, 2, bytes([255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0,
                      10, 20, 30, 40, 200, 100, 50, 255, 1, 2, 3, 254]))
_noise = random.Random(7)
LARGE = (1024, 1024, bytes(_noise.getrandbits(8) for _ in range(1024 * 1024 * 4)))

SERVE = """
StringToFile("set", "ready")
Local n = 0
While Not Exists("stop") And n < 6000
    n = n + 1
    Wait(1, #MILLISECONDS)
Wend
"""
# The brush's pixels as the script sees them: one hexadecimal ARGB word a line (the top
# byte is the transparency, 255 minus the alpha).
DUMP = """
t = BrushToRGBArray(b, True)
Local out = ""
For i = 0 To ListItems(t) - 1 Do out = out .. HexStr(t[i]) .. "\\n"
StringToFile(out, "pixels")
"""


def xclip_offer(data, target=None):
    cmd = [XCLIP, "-i", "-selection", "clipboard"] + (["-t", target] if target else [])
    subprocess.run(cmd, input=data, check=True, timeout=30)


def xclip_read(target=None):
    cmd = [XCLIP, "-o", "-selection", "clipboard"] + (["-t", target] if target else [])
    return subprocess.run(cmd, capture_output=True, timeout=60).stdout


def dumped(tmp, picture):
    """The script's pixel dump equals the picture."""
    width, height, rgba = picture
    want = []
    for i in range(0, len(rgba), 4):
        r, g, b, a = rgba[i:i + 4]
        want.append((255 - a) << 24 | ((r << 16 | g << 8 | b) if a else 0))
    got = []
    for line in open(os.path.join(tmp, "pixels")).read().split():
        v = int(line.lstrip("$"), 16)
        got.append(v if v >> 24 != 255 else v & 0xFF000000)
    return got == want


def xclip_has_image(picture):
    data = xclip_read("image/png")
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return f"xclip read no PNG file ({data[:16]!r})"
    width, height, rgba = rgba_of(data)
    if (width, height) != picture[:2] or not same_pixels(picture[2], rgba):
        return f"xclip read a {width}x{height} picture whose pixels differ"
    return None


def case_image_to_xclip(tmp):
    open(os.path.join(tmp, "in.png"), "wb").write(png(*SMALL))
    return ('LoadBrush(1, "in.png", {LoadAlpha = True})\nSetClipboard(#CLIPBOARD_IMAGE, 1)\n'
            'StringToFile(PeekClipboard(), "got")\n' + SERVE)


def check_image_to_xclip(tmp, got):
    targets = xclip_read("TARGETS").decode().split()
    if "image/png" not in targets:
        return f"the targets {targets} lack image/png"
    return xclip_has_image(SMALL) or (None if got == "2" else f"PeekClipboard gave {got!r}")


def case_xclip_image(tmp):
    xclip_offer(png(*SMALL), "image/png")
    return 'kind, b = GetClipboard()\nStringToFile(PeekClipboard() .. " " .. kind, "got")\n' + DUMP


def check_xclip_image(tmp, got):
    if got != "2 2":
        return f"PeekClipboard and GetClipboard gave {got!r}"
    return None if dumped(tmp, SMALL) else "the brush's pixels differ from the offered picture"


def case_large_both_ways(tmp):
    xclip_offer(png(*LARGE), "image/png")
    return ('kind, b = GetClipboard()\nSetClipboard(#CLIPBOARD_IMAGE, b)\nStringToFile(kind, "got")\n' + SERVE)


def check_large_both_ways(tmp, got):
    if got != "2":
        return f"GetClipboard gave the kind {got!r}"
    return xclip_has_image(LARGE)


def case_text_utf8(tmp):
    xclip_offer("one\r\ntwo\r\u00e4\u20ac".encode())
    return ('kind, t = GetClipboard()\nStringToFile(kind .. " " .. ReplaceStr(t, "\\n", "|"), "got")\n'
            'SetClipboard(#CLIPBOARD_TEXT, Chr(252) .. Chr(8364))\n' + SERVE)


def check_text(want_read, want_utf8, want_latin1):
    def check(tmp, got):
        raw = open(os.path.join(tmp, "got"), "rb").read()
        if raw != want_read:
            return f"the script read {raw!r}, not {want_read!r}"
        for target, want in (("UTF8_STRING", want_utf8), ("STRING", want_latin1)):
            read = xclip_read(target)
            if read != want:
                return f"xclip read {read!r} as {target}, not {want!r}"
        return None
    return check


def case_text_latin1(tmp):
    xclip_offer("\u00e4\u20acx".encode())
    return ('kind, t = GetClipboard()\nStringToFile(kind .. " " .. t, "got")\n'
            'SetClipboard(#CLIPBOARD_TEXT, Chr(246) .. "!")\n' + SERVE)


def peek_case(offer, target, clear=False):
    def case(tmp):
        if offer is not None:
            xclip_offer(offer, target)
        return ("ClearClipboard()\n" if clear else "") + 'StringToFile(PeekClipboard(), "got")\n'
    return case


def expect(text):
    return lambda tmp, got: None if got == text else f"the script wrote {got!r}, not {text!r}"


# Another program that owns the clipboard: "silent" never answers; "huge" answers every
# request by announcing a transfer in pieces of far more bytes than any clipboard holds.
OWNER = r"""
import ctypes, struct, sys
x = ctypes.CDLL("libX11.so.6")
P, U = ctypes.c_void_p, ctypes.c_ulong
for name, res, args in (("XOpenDisplay", P, [ctypes.c_char_p]), ("XDefaultRootWindow", U, [P]),
                        ("XCreateSimpleWindow", U, [P, U] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [U] * 2),
                        ("XInternAtom", U, [P, ctypes.c_char_p, ctypes.c_int]), ("XSetSelectionOwner", None, [P, U, U, U]),
                        ("XSync", None, [P, ctypes.c_int]), ("XNextEvent", None, [P, P]),
                        ("XChangeProperty", None, [P, U, U, U, ctypes.c_int, ctypes.c_int, P, ctypes.c_int]),
                        ("XSendEvent", None, [P, U, ctypes.c_int, ctypes.c_long, P])):
    getattr(x, name).restype = res
    getattr(x, name).argtypes = args
d = x.XOpenDisplay(None)
w = x.XCreateSimpleWindow(d, x.XDefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0)
x.XSetSelectionOwner(d, x.XInternAtom(d, b"CLIPBOARD", 0), w, 0)
x.XSync(d, 0)
print("owned", flush=True)
if sys.argv[1] == "silent":
    sys.stdin.read()
    sys.exit(0)
incr = x.XInternAtom(d, b"INCR", 0)
event = ctypes.create_string_buffer(192)
size = ctypes.c_long(0x7FFFFFFF)
while True:
    x.XNextEvent(d, event)
    kind, = struct.unpack_from("i", event.raw, 0)
    if kind != 30:  # SelectionRequest
        continue
    requestor, selection, target, prop, when = struct.unpack_from("5Q", event.raw, 40)
    x.XChangeProperty(d, requestor, prop, incr, 32, 0, ctypes.addressof(size), 1)
    reply = ctypes.create_string_buffer(struct.pack("iiQiiQ5Q", 31, 0, 0, 1, 0, d, requestor, selection, target, prop,
                                                    when).ljust(192, b"\0"))
    x.XSendEvent(d, requestor, 0, 0, reply)
    x.XSync(d, 0)
"""


def case_silent_owner(tmp):
    return 'StringToFile(?PeekClipboard() .. " " .. ?GetClipboard(), "got")\n'


def case_change_notice(tmp):
    return ('changes = 0\nFunction p_changed(msg)\n    changes = changes + 1\n'
            '    StringToFile(msg.action .. " " .. changes, "changed")\nEndFunction\n'
            'InstallEventHandler({ClipboardChange = p_changed})\n'
            'StringToFile("set", "ready")\nLocal n = 0\nWhile Not Exists("stop") And n < 6000\n'
            '    n = n + 1\n    CheckEvents()\n    Wait(1, #MILLISECONDS)\nWend\n')


def check_change_notice(tmp, got):
    xclip_offer(b"news")
    changed = os.path.join(tmp, "changed")
    deadline = time.monotonic() + 60
    while not os.path.exists(changed) and time.monotonic() < deadline:
        time.sleep(0.05)
    text = open(changed).read() if os.path.exists(changed) else None
    return None if text == "ClipboardChange 1" else f"the handler was called with {text!r}"


def case_no_server(tmp):
    xclip_offer(b"theirs")
    return ('SetClipboard(#CLIPBOARD_TEXT, "ours")\nCreateBrush(1, 2, 2)\n'
            'k, t = GetClipboard()\n'
            'StringToFile(k .. " " .. t .. " " .. ?SetClipboard(#CLIPBOARD_IMAGE, 1), "got")\n')


def check_no_server(tmp, got):
    if got != "1 ours 1364":
        return f"the script wrote {got!r}, not '1 ours 1364'"
    theirs = xclip_read()
    return None if theirs == b"theirs" else f"xclip read {theirs!r}: the script reached the X server"


# name, script maker (offers what the case needs), check (None when passed), options,
# the other owner that holds the clipboard while the script runs (None: none), extra
# environment.
CASES = [
    ("an image with alpha to xclip", case_image_to_xclip, check_image_to_xclip, [], None, {}),
    ("an image from xclip", case_xclip_image, check_xclip_image, [], None, {}),
    ("a large image both ways", case_large_both_ways, check_large_both_ways, [], None, {}),
    ("text both ways", case_text_utf8,
     check_text("1 one|two|\u00e4\u20ac".encode(), "\u00fc\u20ac".encode(), b"\xfc?"), [], None, {}),
    ("text both ways in ISO-8859-1 mode", case_text_latin1,
     check_text(b"1 \xe4?x", "\u00f6!".encode(), b"\xf6!"), ["-encoding", "iso8859_1"], False, {}),
    ("peek at text", peek_case(b"words", None), expect("1"), [], None, {}),
    ("peek at an image", peek_case(png(*SMALL), "image/png"), expect("2"), [], None, {}),
    ("peek at other data", peek_case(b"<x/>", "application/x-gx-other"), expect("4"), [], None, {}),
    ("peek at an emptied clipboard", peek_case(b"words", None, clear=True), expect("0"), [], None, {}),
    ("a handler told of new contents", case_change_notice, check_change_notice, [], None, {}),
    ("no X server: text in the program, no images", case_no_server, check_no_server, [], None,
     {"DISPLAY": ":97"}),
    ("an owner that never answers", case_silent_owner, expect(f"{ERR_CLIPREAD} {ERR_CLIPREAD}"), [], "silent", {}),
    ("an owner that announces too much", case_silent_owner, expect(f"{ERR_CLIPREAD} {ERR_CLIPREAD}"), [], "huge", {}),
]


def run_script(program, env, tmp, script, options, serving_check):
    """Runs the script; while it serves the clipboard (it wrote "ready"), serving_check()
    gives the problem seen by the other programs. The script's output and that problem."""
    path = os.path.join(tmp, "case.gxs")
    open(path, "w").write(script)
    proc = subprocess.Popen([program, path, "-quiet", "-printerror"] + options, cwd=tmp, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    problem = None
    try:
        if "ready" in script:
            if wait_for(os.path.join(tmp, "ready"), proc, 120):
                problem = serving_check()
            else:
                problem = "the script did not put its data on the clipboard"
    finally:
        open(os.path.join(tmp, "stop"), "w").close()
        out = proc.communicate(timeout=120)[0].decode("utf-8", "replace")
    if proc.returncode != 0:
        problem = f"glimmerix ended with {proc.returncode}:\n{out}"
    return problem


def run_case(program, env, make, check, options, silent):
    with tempfile.TemporaryDirectory() as tmp:
        owner = None
        if silent:
            owner = subprocess.Popen([sys.executable, "-c", OWNER, silent], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
            if owner.stdout.readline().strip() != "owned":
                return "the silent owner did not start"
        try:
            got_path = os.path.join(tmp, "got")

            def got():
                return open(got_path, "rb").read().decode("utf-8", "replace") if os.path.exists(got_path) else None
            script = make(tmp)
            if "ready" in script:
                return run_script(program, env, tmp, script, options, lambda: check(tmp, got()))
            return run_script(program, env, tmp, script, options, None) or check(tmp, got())
        finally:
            if owner:
                owner.stdin.close()
                owner.kill()
                owner.wait(timeout=30)


def inside(program):
    env = x11_environment(SDL_VIDEODRIVER="dummy", LANG="C.UTF-8")
    failed = []
    for name, make, check, options, silent, extra in CASES:
        problem = run_case(program, dict(env, **extra), make, check, options, silent)
        print(f"{name}: {'ok' if problem is None else problem}", flush=True)
        if problem is not None:
            failed.append(name)
    if failed:
        sys.exit(f"failed: {', '.join(failed)}")


if __name__ == "__main__":
    # The server keeps running when the last client goes: between two cases a new client
    # could otherwise come during its reset and find no display.
    run_under_xvfb(__file__, inside, timeout=540, keep=True)
