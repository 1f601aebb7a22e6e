#!/usr/bin/env python3
"""End-to-end cases for the two programs.

usage: run_programs.py <glimmerix> <glimmerix-player> <case> <examples folder> [make-test-applet]

Each case runs the real program in a scratch folder and checks its output and exit
status. Every case runs: a build that cannot run scripts fails them.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

FULL, PLAYER, CASE, EXAMPLES = sys.argv[1:5]
MAKE_APPLET = sys.argv[5] if len(sys.argv) > 5 else None


class Failure(Exception):
    pass


def run(program, args, cwd, timeout=60):
    p = subprocess.run([program] + args, cwd=cwd, capture_output=True, timeout=timeout)
    out = p.stdout.decode("utf-8", "replace")
    err = p.stderr.decode("utf-8", "replace")
    return p.returncode, out, err


def write(folder, name, data):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
    return path


def expect(cond, what, out="", err=""):
    if not cond:
        raise Failure(f"{what}\n--- stdout ---\n{out}\n--- stderr ---\n{err}")


def run_script(folder, source, args=(), program=None, name="s.gxs"):
    """Runs a script through the full edition."""
    write(folder, name, source)
    return run(program or FULL, [name, "-quiet", "-printerror"] + list(args), folder)


def case_programs_needed_libraries(d):
    # The window system, X server and font configuration libraries are loaded on first use: the
    # programs must not list them, or every run pays for loading them at start-up.
    for program in (FULL, PLAYER):
        p = subprocess.run(["readelf", "-d", program], capture_output=True, text=True)
        expect(p.returncode == 0, f"readelf -d {program} failed", p.stdout, p.stderr)
        needed = [line.split("[", 1)[1].rstrip("]") for line in p.stdout.splitlines() if "(NEEDED)" in line]
        expect(needed, f"no NEEDED entries read from {program}", p.stdout)
        for lib in needed:
            expect(not lib.startswith(LIBRARIES_ON_FIRST_USE), f"{program} needs {lib}", p.stdout)


# Loaded on first use, never listed by the programs.
LIBRARIES_ON_FIRST_USE = ("libSDL2", "libfontconfig", "libX11", "libXfixes", "libfreetype", "libpng", "libjpeg",
                          "libncursesw", "libtinfo")

# What uses FreeType (a font, a shape), libpng and libjpeg (saving and loading), each
# with its output when the library loads and its error when it cannot.
FIRST_USE_SCRIPTS = [
    ("font", 'SetFont(#SANS, 20)\nDebugPrint(TextWidth("Hello") > 0)\n', "1\n",
     "font (FreeType)", "Cannot open font Bitstream Vera Sans with size 20!"),
    ("shape", 'CreateBrush(1, 64, 64)\nSelectBrush(1)\nSetFillStyle(#FILLCOLOR)\nCircle(0, 0, 30, #RED)\n'
     'EndSelect()\nSelectBrush(1)\nDebugPrint(ReadPixel(30, 30))\nEndSelect()\n', "16711680\n",
     "font (FreeType)", "Error initializing freetype2!"),
    ("png", 'CreateBrush(1, 8, 8)\nSelectBrush(1)\nSetFillStyle(#FILLCOLOR)\nBox(0, 0, 8, 8, #BLUE)\nEndSelect()\nSaveBrush(1, "b.png", #NOCOLOR, #IMGFMT_PNG)\n'
     'LoadBrush(2, "b.png")\nSelectBrush(2)\nDebugPrint(ReadPixel(3, 3))\nEndSelect()\n', "255\n",
     "PNG image (libpng)", "Out of memory!"),
    ("jpeg", 'CreateBrush(1, 8, 8)\nSaveBrush(1, "b.jpg", #NOCOLOR, #IMGFMT_JPEG)\n'
     'LoadBrush(2, "b.jpg")\nDebugPrint(GetAttribute(#BRUSH, 2, #ATTRWIDTH))\n', "8\n",
     "JPEG image (libjpeg)", "Out of memory!"),
]


def case_libraries_on_first_use(d):
    # An empty run maps none of the libraries bound on first use.
    env = dict(os.environ, LD_DEBUG="files")
    for source in ("@DISPLAY {Hidden = True}\n", ""):
        write(d, "e.gxs", source)
        p = subprocess.run([FULL, "e.gxs", "-quiet"], cwd=d, capture_output=True, env=env, timeout=60)
        err = p.stderr.decode("utf-8", "replace")
        loaded = [lib for lib in LIBRARIES_ON_FIRST_USE[4:] if f"file={lib}" in err]
        expect(p.returncode == 0 and not loaded, f"an empty run ({source!r}) loaded {loaded}", "", err[-2000:])
    # Each use loads its library and works; with the library unusable (a file of that name
    # that is no library comes first on the search path) the run ends with the library's
    # notice and the command's error, not a crash.
    broken = os.path.join(d, "broken")
    os.makedirs(broken)
    for lib in ("libfreetype.so.6", "libpng16.so.16", "libjpeg.so.62", "libncursesw.so.6"):
        write(broken, lib, "not a library\n")
    for name, body, want, library, error in FIRST_USE_SCRIPTS:
        source = "@DISPLAY {Hidden = True}\n" + body
        status, out, err = run_script(d, source, name=name + ".gxs")
        expect(status == 0 and out == want, f"{name}: status {status}", out, err)
        write(d, name + ".gxs", source)
        p = subprocess.run([FULL, name + ".gxs", "-quiet"], cwd=d, capture_output=True, timeout=60,
                           env=dict(os.environ, LD_LIBRARY_PATH=broken))
        err = p.stderr.decode("utf-8", "replace")
        expect(p.returncode == 1 and f"Cannot load the {library} library: " in err and error in err,
               f"{name} without its library: status {p.returncode}",
               p.stdout.decode("utf-8", "replace"), err)
    # The console's advanced mode without curses: the console error (its working runs, in
    # a terminal, are the console library's tests).
    write(d, "console.gxs", "ExitOnError(False)\nEnableAdvancedConsole()\nDebugPrint(GetLastError())\n")
    p = subprocess.run([FULL, "console.gxs", "-quiet"], cwd=d, capture_output=True, timeout=60,
                       env=dict(os.environ, LD_LIBRARY_PATH=broken))
    out, err = p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")
    expect(p.returncode == 0 and out == "1678\n" and "Cannot load the console (ncursesw) library: " in err,
           f"advanced console without curses: status {p.returncode}", out, err)


def case_signals_end_script(d):
    # SIGINT and SIGTERM end a script waiting in an endless loop through the program's
    # quit path (exit status 0, nothing on stderr), with no window and with display 1
    # open. The script writes its ready mark after its first wait.
    ready = os.path.join(d, "ready")
    for name, head in (("hidden", "@DISPLAY {Hidden = True}\n"), ("shown", "")):
        source = head + 'Wait(1)\nStringToFile("set", "ready")\nRepeat\n    Wait(5)\nForever\n'
        write(d, "loop.gxs", source)
        for sig in (signal.SIGINT, signal.SIGTERM):
            if os.path.exists(ready):
                os.remove(ready)
            p = subprocess.Popen([FULL, "loop.gxs", "-quiet", "-printerror"], cwd=d,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            deadline = time.monotonic() + 60
            while not os.path.exists(ready) and p.poll() is None and time.monotonic() < deadline:
                time.sleep(0.02)
            p.send_signal(sig)
            try:
                out, err = p.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                out, err = p.communicate()
                raise Failure(f"{name}: {sig.name} did not end the script")
            out, err = out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
            expect(p.returncode == 0 and err == "", f"{name}: {sig.name} ended with {p.returncode}", out, err)


# ---------------------------------------------------------------------------------------
# Cases that need no script execution


def case_missing_script(d):
    rc, out, err = run(FULL, ["-printerror", "missing.gxs"], d)
    expect(rc == 1, f"exit status {rc}", out, err)
    expect("File missing.gxs does not exist!" in out, "report on stdout", out, err)
    # Without -printerror the report still reaches the terminal (stderr) and the status
    # stays 1.
    rc, out, err = run(FULL, ["missing.gxs"], d)
    expect(rc == 1 and "File missing.gxs does not exist!" in err, "report on stderr", out, err)


def case_missing_script_machine(d):
    rc, out, err = run(FULL, ["-printerror", "-formaterror", "missing.gxs"], d)
    expect(rc == 1, f"exit status {rc}", out, err)
    expect('@_gxerror0:""*File missing.gxs does not exist!' in out, "machine form", out, err)


def case_no_script(d):
    for program, usage in ((FULL, "Usage: Glimmerix <script.gxs> <options>"),
                           (PLAYER, "Usage: GlimmerixPlayer")):
        rc, out, err = run(program, ["-printerror"], d)
        expect(rc == 1, f"{program}: exit status {rc}", out, err)
        expect(usage in out, "usage line", out, err)
        expect("No script filename specified!" in out, "1059 report", out, err)


def case_bad_options(d):
    write(d, "s.gxs", "DebugPrint(1)\n")
    cases = [
        (["-window", "-fullscreen"], "Invalid parameter for console argument!"),
        (["-autoscale", "-layerscale"], "Invalid parameter for console argument!"),
        (["-numchannels", "0"], "Invalid parameter for console argument!"),
        (["-scrwidth"], "Wrong arguments specified!"),
        (["-backfill", "color"], "Wrong backfill configuration!"),
        (["-encoding", "ebcdic"], "Encoding not recognized!"),
        (["-monitor", "0"], "onitor"),
        (["-winwidth", "abc"], ""),
    ]
    for args, text in cases:
        rc, out, err = run(FULL, ["s.gxs", "-quiet", "-printerror"] + args, d)
        expect(rc == 1, f"{args}: exit status {rc}", out, err)
        expect(text in out and "Error: " in out, f"{args}: report", out, err)


def case_player_not_applet(d):
    write(d, "script.gxs", "DebugPrint(1)\n")
    rc, out, err = run(PLAYER, ["script.gxs", "-quiet", "-printerror"], d)
    expect(rc == 1, f"exit status {rc}", out, err)
    expect("script.gxs is no Glimmerix applet!" in out, "1211 report", out, err)
    # A file of four bytes or less is never an applet.
    write(d, "tiny.gxa", b"GXA\0")
    rc, out, err = run(PLAYER, ["tiny.gxa", "-quiet", "-printerror"], d)
    expect(rc == 1 and "tiny.gxa is no Glimmerix applet!" in out, "short file", out, err)


def case_player_applet_signature(d):
    for name, magic in (("a.gxa", b"GXA\0"), ("z.gxa", b"GXZ\0")):
        write(d, name, magic + b"\0" * 60)
        rc, out, err = run(PLAYER, [name, "-quiet", "-printerror"], d)
        expect("is no Glimmerix applet" not in out, f"{name}: taken as an applet", out, err)
        expect(rc != 0, f"{name}: an applet that cannot run is not a success", out, err)


def case_option_file_overrides(d):
    write(d, "s.gxs", "DebugPrint(1)\n")
    banner = "Glimmerix 10.0 [Linux] [64-bit]"
    # QUIET=no in the option file switches the command line's -quiet off; comment and
    # section lines are skipped.
    write(d, "s.ini", "# options for s\n[main]\n  QUIET = no\n")
    rc, out, err = run(FULL, ["s.gxs", "-quiet", "-printerror"], d)
    expect(banner in out, "banner shown", out, err)
    # quiet=1 in the option file switches it on.
    write(d, "s.ini", "quiet=1\n")
    rc, out, err = run(FULL, ["s.gxs", "-printerror"], d)
    expect(banner not in out, "banner hidden", out, err)
    # A line that starts with a digit is a syntax error.
    write(d, "s.ini", "1quiet=1\n")
    rc, out, err = run(FULL, ["s.gxs", "-printerror"], d)
    expect(rc == 1 and "Error: " in out, "option file syntax error reported", out, err)
    # The player reads the option file beside its applet too.
    write(d, "s.ini", "QUIET=yes\n")
    rc, out, err = run(PLAYER, ["s.gxs", "-printerror"], d)
    expect("GlimmerixPlayer 10.0" not in out, "player quiet through option file", out, err)
    write(d, "s.ini", "quiet=off\n")
    rc, out, err = run(PLAYER, ["s.gxs", "-printerror"], d)
    expect("GlimmerixPlayer 10.0 [Linux] [64-bit]" in out, "player banner", out, err)


def case_help_listing(d):
    rc, out, err = run(FULL, ["-help"], d)
    expect(rc == 0, f"exit status {rc}", out, err)
    expect("Usage: Glimmerix <script.gxs> <options>" in out, "usage", out, err)
    for text in ("Arguments controlling the window style:", "Arguments controlling the compiler:",
                 "-winwidth <width>", "-exetype <type>", "accepted parameters: utf8|iso8859_1",
                 "Please consult the Glimmerix manual"):
        expect(text in out, f"listing has {text!r}", out, err)
    for hidden in ("-private1", "-scriptalias", "-globalplugins"):
        expect(hidden not in out, f"listing hides {hidden}", out, err)
    expect(out.index("-window ") < out.index("-compile") < out.index("-softtimer"), "table order", out, err)


# ---------------------------------------------------------------------------------------
# Cases that run scripts


def case_user_arguments(d):
    src = ('t, n = GetCommandLine()\n'
           'DebugPrint(n, t[0].arg, t[0].param, t[1].arg, t[1].param)\n')
    write(d, "s.ini", "answer = 42\n")
    rc, out, err = run_script(d, src, ["-foo", "bar"])
    expect(rc == 0, f"exit status {rc}", out, err)
    expect("2 foo bar answer 42" in out, "user arguments", out, err)


def case_platform_constants(d):
    rc, out, err = run_script(d, "DebugPrint(#GX_LINUX, #GX_LITTLE_ENDIAN, #GX_64BIT, #CR_SUSPENDED)\n")
    expect(rc == 0 and "1 1 1 1" in out, "the running platform's constants", out, err)
    rc, out, err = run_script(d, "DebugPrint(#GX_WINDOWS)\n")
    expect(rc == 1, "another platform's constant is unknown", out, err)
    # SETCONSTANTS defines constants before the script is compiled.
    rc, out, err = run_script(d, "DebugPrint(#A, #B, #C)\n", ["-setconstants", "A|B=$10|C=[x]]y]"])
    expect(rc == 0 and "1 16 x]y" in out, "SETCONSTANTS", out, err)
    for bad in ("A|", "1a", "A=[x", "GX_LINUX"):
        rc, out, err = run_script(d, "x = 1\n", ["-setconstants", bad])
        expect(rc == 1 and "Error: " in out, f"SETCONSTANTS {bad!r} fails", out, err)


def case_end_exit_code(d):
    for src, status in (("End(5)\nDebugPrint(\"not here\")\n", 5), ("End()\n", 0), ("x = 1\n", 0)):
        rc, out, err = run_script(d, src)
        expect(rc == status, f"{src!r}: exit status {rc}, wanted {status}", out, err)
        expect("not here" not in out and "Error" not in out, "no report", out, err)


def case_runtime_error_line(d):
    rc, out, err = run_script(d, "x = 1\ny = 2\nnosuchfunction()\n")
    expect(rc == 1, f"exit status {rc}", out, err)
    expect("s.gxs:3: " in out, "report names file and line", out, err)
    rc, out, err = run_script(d, "x = 1\ny = 2\nnosuchfunction()\n", ["-formaterror"])
    expect("@_gxerror3:" in out and "s.gxs*" in out, "machine form with line", out, err)


def case_error_handler(d):
    src = ('Function h(code, msg, fn, line)\n'
           '  DebugPrint("handled", code, msg)\n'
           'EndFunction\n'
           'RaiseOnError(h)\n'
           'Error("first")\n'
           'DebugPrint("goes on")\n'
           'RaiseOnError(Nil)\n'
           'Error("second")\n'
           'DebugPrint("never")\n')
    rc, out, err = run_script(d, src)
    expect("handled 1239 first" in out, "handler called", out, err)
    expect("goes on" in out, "script went on", out, err)
    expect("second" in out and "never" not in out and rc == 1, "removed handler", out, err)
    # An error inside the handler ends the run with its own report; the handler is not
    # called for it again.
    src = ('Function h(code, msg, fn, line)\n'
           '  DebugPrint("in handler", msg)\n'
           '  Error("inner")\n'
           'EndFunction\n'
           'RaiseOnError(h)\n'
           'Error("outer")\n'
           'DebugPrint("after")\n')
    rc, out, err = run_script(d, src)
    expect(out.count("in handler") == 1 and "in handler outer" in out, "handler ran once", out, err)
    expect(rc == 1 and "inner" in out.split("in handler outer")[1], "inner error reported", out, err)


def case_error_text(d):
    rc, out, err = run_script(d, 'Error("boom")\n')
    expect(rc == 1, f"exit status {rc}", out, err)
    expect(out.strip().endswith(": boom"), "message is exactly the text", out, err)
    rc, out, err = run_script(d, 'DebugPrint(GetErrorName(1213))\n')
    expect("File  does not exist!" in out or "does not exist!" in out, "GetErrorName", out, err)


def case_last_error(d):
    src = ('ExitOnError(False)\n'
           'Error("quiet")\n'
           'DebugPrint("code", GetLastError())\n'
           'DebugPrint("code", GetLastError())\n')
    rc, out, err = run_script(d, src)
    expect("code 1239" in out, "last error code", out, err)
    expect(out.count("code 0") == 1, "cleared by the next command", out, err)


def case_coroutines(d):
    src = ('Function gen(a)\n'
           '  YieldCoroutine(a + 1)\n'
           '  YieldCoroutine(a + 2)\n'
           '  Return(a + 3)\n'
           'EndFunction\n'
           'co = CreateCoroutine(gen)\n'
           'DebugPrint("st", GetCoroutineStatus(co))\n'
           'DebugPrint("r", ResumeCoroutine(co, 10))\n'
           'DebugPrint("r", ResumeCoroutine(co))\n'
           'DebugPrint("r", ResumeCoroutine(co))\n'
           'DebugPrint("st", GetCoroutineStatus(co))\n'
           'ResumeCoroutine(co)\n')
    rc, out, err = run_script(d, src)
    lines = [l for l in out.splitlines() if l.startswith(("st", "r "))]
    expect(lines[:5] == ["st 1", "r 11", "r 12", "r 13", "st 2"], f"sequence {lines}", out, err)
    expect(rc == 1 and "s.gxs:12: Cannot resume dead coroutine!" in out, "resuming a dead coroutine fails (1636)",
           out, err)
    rc, out, err = run_script(d, "YieldCoroutine(1)\n")
    expect(rc == 1, "yield outside a coroutine fails (1633)", out, err)


def case_coroutine_nesting(d):
    # A function that resumes a new coroutine of itself nests resumes without end: it
    # stops with the report plain recursion gives, not a crash.
    src = ('Function f()\n'
           '  Local co = CreateCoroutine(f)\n'
           '  ResumeCoroutine(co)\n'
           'EndFunction\n'
           'f()\n')
    rc, out, err = run_script(d, src)
    expect(rc == 1 and "s.gxs:3: Stack overflow!" in out, f"nested resumes stop (exit status {rc})", out, err)
    rc, out, err = run_script(d, src, ["-formaterror"])
    expect(rc == 1 and "@_gxerror3:" in out and "s.gxs*Stack overflow!" in out, "machine form", out, err)
    rc, out, err = run_script(d, "Function g(n)\n  Return(g(n + 1) + 1)\nEndFunction\ng(1)\n")
    expect(rc == 1 and "Stack overflow!" in out, "plain recursion gives the same error", out, err)
    # Nesting below the limit still works and yields back through every level.
    src = ('Function down(n)\n'
           '  If n = 0 Then Return(0)\n'
           '  Local co = CreateCoroutine(down)\n'
           '  Local v = ResumeCoroutine(co, n - 1)\n'
           '  Return(v + 1)\n'
           'EndFunction\n'
           'DebugPrint("depth", down(150))\n')
    rc, out, err = run_script(d, src)
    expect(rc == 0 and "depth 150" in out, "150 nested resumes", out, err)


# One-line failing scripts and the exact report each prints on stderr (no requester on
# this platform) with exit status 1: argument numbers, the failing command as written in
# its table, script functions by their name, methods, and a chunk without line numbers.
ERROR_REPORTS = [
    ('x = StrLen({})', "String expected in argument 1!\nFile: s.gxs (current line: 1 - In function: StrLen)"),
    ('x = LeftStr("abc", "x")', "Number expected in argument 2!\nFile: s.gxs (current line: 1 - In function: LeftStr)"),
    ('x = FormatStr("%d")', "Number expected in argument 2!\nFile: s.gxs (current line: 1 - In function: FormatStr)"),
    ('x = MidStr("abc", 1, "z")', "Number expected in argument 3!\nFile: s.gxs (current line: 1 - In function: MidStr)"),
    ('x = GetErrorName("x")', "Number expected in argument 1!\nFile: s.gxs (current line: 1 - In function: GetErrorName)"),
    ('x = 1\nError("boom")', "boom\nFile: s.gxs (current line: 2 - In function: Error)"),
    ('Function f() x = 1 + {} EndFunction f()', "Wrong operator!\nFile: s.gxs (current line: 1 - In function: f)"),
    ('t = {} Function t:m() x = 1 + {} EndFunction t:m()', "Wrong operator!\nFile: s.gxs (current line: 1 - In function: m)"),
    ('Sort({2, 1}, Function(a, b) Return(a + {}) EndFunction)',
     "Wrong operator!\nFile: s.gxs (current line: 1 - In function: <<unnamed>>)"),
    ('x = 1 + {}', "Wrong operator!\nFile: s.gxs (current line: 1)"),
]


def case_error_reports(d):
    for source, report in ERROR_REPORTS:
        write(d, "s.gxs", source + "\n")
        rc, out, err = run(FULL, ["s.gxs", "-quiet"], d)
        expect(rc == 1, f"{source!r}: exit status {rc}", out, err)
        expect(err == report + "\n", f"{source!r}: report\n--- wanted ---\n{report}", out, err)
    # A chunk without line information (an applet whose chunk has none) reports line 0.
    make_applet(d, "nolines.gxa", 'x = StrLen({})\n', lines=False)
    rc, out, err = run(PLAYER, ["nolines.gxa", "-quiet"], d)
    expect(rc == 1 and err == "String expected in argument 1!\nFile: nolines.gxa.src (current line: 0 - In function: "
           "StrLen)\n", "chunk without line information", out, err)
    # The script's error handler receives the code, the message, the command's name and
    # the line.
    src = ('Function h(code, msg, fn, line)\n'
           '  DebugPrint("handled", code, msg, fn, line)\n'
           'EndFunction\n'
           'RaiseOnError(h)\n'
           'x = GetErrorName("x")\n'
           'DebugPrint("goes on")\n')
    rc, out, err = run_script(d, src)
    expect(rc == 0 and out == "handled 1138 Number expected in argument 1! GetErrorName 5\ngoes on\n",
           "handler arguments", out, err)


def case_no_silent_failure(d):
    # An existing output file is not overwritten without -overwrite; with nobody to ask
    # (standard input is not a terminal) the question and the answer taken are printed.
    write(d, "s.gxs", 'DebugPrint("run")\n')
    write(d, "out.gxa", "keep")
    write(d, "v.avi", "keep")
    for args, name in ((["-compile", "out.gxa"], "out.gxa"), (["-videoout", "v.avi"], "v.avi")):
        p = subprocess.run([FULL, "s.gxs", "-quiet"] + args, cwd=d, capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=60)
        out, err = p.stdout.decode(), p.stderr.decode()
        expect(p.returncode == 1, f"{args}: exit status {p.returncode}", out, err)
        expect("already exists!\nDo you want to overwrite it?\n" in err, f"{args}: question shown", out, err)
        expect(err.endswith(f"{name} exists, not overwritten; use -overwrite\n"), f"{args}: answer shown", out, err)
        with open(os.path.join(d, name)) as f:
            expect(f.read() == "keep", f"{args}: file kept", out, err)
    # On a terminal the question is asked there: "n" keeps the file, "y" replaces it.
    for answer, status in ((b"n\n", 1), (b"y\n", 0)):
        master, slave = os.openpty()
        os.write(master, answer)
        p = subprocess.run([FULL, "s.gxs", "-quiet", "-compile", "out.gxa"], cwd=d, capture_output=True,
                           stdin=slave, timeout=60)
        os.close(slave)
        os.close(master)
        out, err = p.stdout.decode(), p.stderr.decode()
        expect(p.returncode == status and "Do you want to overwrite it? [y/N] " in err, f"answer {answer!r}", out, err)
        expect(os.path.getsize(os.path.join(d, "out.gxa")) > 4 if status == 0 else
               "not overwritten; use -overwrite" in err, f"answer {answer!r} taken", out, err)
    write(d, "out.gxa", "keep")
    rc, out, err = run(FULL, ["s.gxs", "-quiet", "-compile", "out.gxa", "-overwrite"], d)
    expect(rc == 0 and os.path.getsize(os.path.join(d, "out.gxa")) > 4, "-overwrite replaces the file", out, err)
    # Every run that ends with status 1 says why.
    write(d, "bad.gxs", "x = 1 +\n")
    write(d, "fails.gxs", "x = StrLen({})\n")
    for program, args in ((FULL, ["missing.gxs"]), (FULL, []), (PLAYER, ["s.gxs"]), (FULL, ["bad.gxs"]),
                          (FULL, ["fails.gxs"]), (FULL, ["s.gxs", "-window", "-fullscreen"]),
                          (FULL, ["s.gxs", "-compile", "out.gxa"])):
        p = subprocess.run([program] + args + ["-quiet"], cwd=d, capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=60)
        out, err = p.stdout.decode(), p.stderr.decode()
        expect(p.returncode == 1, f"{args}: exit status {p.returncode}", out, err)
        expect((out + err).strip() != "", f"{args}: failed silently", out, err)


def case_source_encodings(d):
    # ISO-8859-1 text becomes UTF-8; a byte-order mark and a "#!" line are skipped and
    # keep the line numbers.
    rc, out, err = run_script(d, b'DebugPrint("caf\xe9")\n')
    expect("caf\u00e9" in out, "latin-1 converted", out, err)
    rc, out, err = run_script(d, b"\xef\xbb\xbfDebugPrint(\"bom\")\n")
    expect(rc == 0 and "bom" in out, "byte-order mark", out, err)
    rc, out, err = run_script(d, b"#!/usr/bin/env glimmerix\nDebugPrint(\"shebang\")\nnosuch()\n")
    expect("shebang" in out and "s.gxs:3: " in out, "#! line skipped, lines kept", out, err)


def case_demo_script(d):
    rc, out, err = run(FULL, [os.path.join(EXAMPLES, "hello.gxs"), "-printerror"], d)
    expect(rc == 0, f"exit status {rc}", out, err)
    expect("Hello" in out, "greeting", out, err)


# ---------------------------------------------------------------------------------------
# Applets through the player

APPLET_SCRIPT = """Local a, b = 3, 4
DebugPrint("applet", a + b * 2, "x" .. a)
Local function f(n)
  If n < 2 Then Return(n)
  Return(f(n - 1) + f(n - 2))
EndFunction
DebugPrint(f(10), "done")
"""


def make_applet(d, name, source, compressed=False, full=False, lines=True):
    """Compiles source into an applet; full writes it with its declarations, lines=False
    drops the chunk's line information."""
    write(d, name + ".src", source)
    args = [name + ".src", name] + (["gxz"] if compressed else []) + (["full"] if full else [])
    args += [] if lines else ["nolines"]
    p = subprocess.run([MAKE_APPLET] + args, cwd=d, capture_output=True)
    expect(p.returncode == 0, "applet built", p.stdout.decode(), p.stderr.decode())
    with open(os.path.join(d, name), "rb") as f:
        return f.read()


def case_applet_runs(d):
    # The player runs an applet (plain or compressed) exactly like the full edition runs
    # its script: same output, same exit status.
    rc_s, out_s, err_s = run_script(d, APPLET_SCRIPT)
    expect(rc_s == 0 and "applet" in out_s and "done" in out_s, "script run", out_s, err_s)
    for name, compressed in (("plain.gxa", False), ("packed.gxa", True)):
        make_applet(d, name, APPLET_SCRIPT, compressed)
        for program in (PLAYER, FULL):
            rc, out, err = run(program, [name, "-quiet", "-printerror"], d)
            expect(rc == 0, f"{name}: exit status {rc}", out, err)
            expect(out == out_s, f"{name}: same output as the script", out, err)
    # A runtime error inside an applet is reported and ends the run with status 1.
    make_applet(d, "fails.gxa", 'DebugPrint("before")\nnosuch()\n')
    rc, out, err = run(PLAYER, ["fails.gxa", "-quiet", "-printerror"], d)
    expect(rc == 1 and "before" in out and "fails.gxa.src:2:" in out, "runtime error reported with its line", out, err)


def case_applet_declarations(d):
    # An applet carries what its script declared: the linked @FILE is open under its id
    # (read from the applet, the original file is gone), Const values are the run's user
    # constants. Declared warnings are printed before a script starts; an applet does not
    # carry them.
    source = ('@FILE 1, "data.txt"\nConst #ANSWER = 42\n@WARNING "declared"\n'
              'DebugPrint(ReadLine(1), GetConstant("#answer"), #answer)\n')
    write(d, "data.txt", "linked line\n")
    rc, out, err = run_script(d, source)
    expect(rc == 0 and "linked line 42 42" in out, "script run", out, err)
    expect("*** WARNING (s.gxs: 3): declared ***" in out, "script warning", out, err)
    make_applet(d, "decl.gxa", source, full=True)
    os.remove(os.path.join(d, "data.txt"))
    for program in (PLAYER, FULL):
        rc, out, err = run(program, ["decl.gxa", "-quiet", "-printerror"], d)
        expect(rc == 0 and "linked line 42 42" in out, f"{program}: applet run", out, err)
        expect("WARNING" not in out, f"{program}: no warning", out, err)
    # An applet cannot be included into a script: a clear report, nothing runs.
    rc, out, err = run_script(d, '@INCLUDE "decl.gxa"\nDebugPrint("never")\n')
    expect(rc == 1 and "never" not in out and "Cannot include decl.gxa" in out, "applet include", out, err)
    # A declared file that is missing when the script starts fails the run before the
    # script's first line, with the file named.
    rc, out, err = run_script(d, '@FILE 1, "gone.txt"\nDebugPrint("never")\n')
    expect(rc == 1 and "never" not in out and "gone.txt" in out, "missing declared file", out, err)


def case_applet_damaged(d):
    # Truncated, emptied-out and garbled containers are reported with the reader's error
    # and exit status 1, never run and never a crash.
    plain = make_applet(d, "good.gxa", 'DebugPrint("must not run")\n')
    packed = make_applet(d, "good.gxz", 'DebugPrint("must not run")\n', compressed=True)
    short = "Could not read all characters from file!"
    cases = [
        ("half.gxa", plain[: len(plain) // 2], short),
        ("incode.gxa", plain[:20], short),
        ("header.gxa", plain[:8], short),
        ("halfz.gxa", packed[: len(packed) // 2], "(zlib)"),
        ("garbled.gxa", plain[:7] + bytes([0xEE]) + plain[8:], "Unknown section in applet!"),
    ]
    for name, data, message in cases:
        write(d, name, data)
        rc, out, err = run(PLAYER, [name, "-quiet", "-printerror"], d)
        expect(rc == 1, f"{name}: exit status {rc}", out, err)
        expect("must not run" not in out, f"{name}: damaged applet ran", out, err)
        expect("Error: " in out and message in out, f"{name}: reader's error reported", out, err)


def main():
    fn = globals().get("case_" + CASE)
    if not fn:
        print(f"unknown case {CASE}")
        return 2
    with tempfile.TemporaryDirectory() as d:
        try:
            fn(d)
        except Failure as e:
            print(f"FAILED {CASE}: {e}")
            return 1
    print(f"ok {CASE}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
