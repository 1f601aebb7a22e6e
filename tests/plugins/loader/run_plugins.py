#!/usr/bin/env python3
"""End-to-end cases for plugins: the real programs with test plugins in a "Plugins" folder.

usage: run_plugins.py <glimmerix> <glimmerix-player> <test plugin folder> <case>

Each case copies a program into a private scratch folder, puts chosen test plugins into
"Plugins" beside it and checks the program's output.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.program_copy import program_with_plugins  # noqa: E402

FULL, PLAYER, GXP, CASE = sys.argv[1:5]
FAULTY = ["bad", "newer", "nosym", "unknown"]
FAULT_NOTICES = [
    'Loading plugin bad.gxp...failed\n(Reason: Error loading plugin "bad.gxp"!)\n',
    "Loading plugin newer.gxp...failed\n(Reason: This plugin requires at least Glimmerix 11.0!)\n",
    "Loading plugin nosym.gxp...failed\n(Reason: Error loading plugin symbol: gxp_GetImageFormat)\n",
    "Loading plugin unknown.gxp...failed\n(Reason: Plugin type not recognized! (80000000))\n",
]
HELLO_LOADED = "Loading plugin hello.gxp...[hello init]done\n"


class Failure(Exception):
    pass


def expect(cond, what, out="", err=""):
    if not cond:
        raise Failure(f"{what}\n--- stdout ---\n{out}\n--- stderr ---\n{err}")


def setup(d, program, plugins):
    """The program copied to d/bin with the named plugins in d/bin/Plugins."""
    return program_with_plugins(d, program, [os.path.join(GXP, name + ".gxp") for name in plugins])


def run(program, args, cwd):
    p = subprocess.run([program] + args, cwd=cwd, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def tiny_applet(d):
    with open(os.path.join(d, "a.gxa"), "wb") as f:
        f.write(b"GXA\0")


def script(d, text):
    with open(os.path.join(d, "s.gxs"), "w", encoding="utf-8") as f:
        f.write(text)


def in_order(out, pieces):
    pos = 0
    for piece in pieces:
        found = out.find(piece, pos)
        if found < 0:
            return False
        pos = found + len(piece)
    return True


# ---------------------------------------------------------------------------------------


def case_startup_notices(d):
    player, _ = setup(d, PLAYER, ["hello"] + FAULTY)
    tiny_applet(d)
    rc, out, err = run(player, ["a.gxa", "-printerror"], d)
    expect(rc == 1, f"exit status {rc}", out, err)
    expect(in_order(out, ["GlimmerixPlayer 10.0 [Linux] [64-bit]", HELLO_LOADED,
                          "Error: a.gxa is no Glimmerix applet!", "[hello library freed]\n[hello close]\n"]),
           "banner, plugin notice, report, then the plugin's close text", out, err)
    for notice in FAULT_NOTICES:
        expect(notice in out, f"warning {notice!r}", out, err)
        expect(out.find(notice) < out.find("Error: a.gxa"), "warnings come before the report", out, err)
    # Quiet: no notices, the plugin still loads.
    rc, out, err = run(player, ["a.gxa", "-quiet", "-printerror"], d)
    expect("Loading plugin" not in out and "[hello init]" in out and "[hello close]" in out, "quiet run", out, err)


def case_skip_one(d):
    player, _ = setup(d, PLAYER, ["hello"] + FAULTY)
    tiny_applet(d)
    for skip, loaded, skipped in (("hello", ["bad", "newer"], ["hello"]),
                                  ("HELLO.gxp|bad", ["newer", "nosym"], ["hello", "bad"])):
        rc, out, err = run(player, ["a.gxa", "-printerror", "-skipplugins", skip], d)
        for name in loaded:
            expect(f"Loading plugin {name}.gxp..." in out, f"{skip}: {name} tried", out, err)
        for name in skipped:
            expect(f"Loading plugin {name}.gxp" not in out, f"{skip}: {name} skipped", out, err)
        expect("[hello init]" not in out and "is no Glimmerix applet!" in out, f"{skip}: run goes on", out, err)


def case_skip_all(d):
    player, _ = setup(d, PLAYER, ["hello"] + FAULTY)
    tiny_applet(d)
    rc, out, err = run(player, ["a.gxa", "-printerror", "-skipplugins", "*"], d)
    expect("Loading plugin" not in out and "[hello" not in out, "nothing loaded", out, err)
    expect("Error: a.gxa is no Glimmerix applet!" in out, "run goes on", out, err)


def case_unsafe_folder(d):
    # A folder or a file that others may write to is never loaded from.
    for folder_mode, file_mode in ((0o775, 0o644), (0o757, 0o644), (0o755, 0o664), (0o755, 0o646)):
        case_dir = tempfile.mkdtemp(dir=d)
        player, plugin_dir = setup(case_dir, PLAYER, ["hello"])
        os.chmod(os.path.join(plugin_dir, "hello.gxp"), file_mode)
        os.chmod(plugin_dir, folder_mode)
        tiny_applet(case_dir)
        rc, out, err = run(player, ["a.gxa", "-printerror"], case_dir)
        what = f"folder {folder_mode:o} file {file_mode:o}"
        expect("[hello init]" not in out, f"{what}: not loaded", out, err)
        expect("Loading plugin hello.gxp...failed\n(Reason: Access denied!)\n" in out, f"{what}: warning", out, err)
        expect("is no Glimmerix applet!" in out, f"{what}: run goes on", out, err)
        os.chmod(plugin_dir, 0o755)


def case_script_library(d):
    full, _ = setup(d, FULL, ["hello", "imga"])
    script(d, 'hello.greet()\nHELLO.Shout()\nDebugPrint(hello.Greet("script"))\n'
              'DebugPrint(#HELLO_ANSWER, #HELLO_TEXT, #IMGFMT_XYZ, #IMGFMT_QOI, #IMGFMT_RAW8)\n'
              'DebugPrint(GetType(hello.greet), GetType(hello))\n')
    rc, out, err = run(full, ["s.gxs", "-quiet", "-printerror"], d)
    want = ("[hello init]hello: greet\nHELLO: SHOUT\nhello: greet\nhello, script\n42 greetings 301 302 303\n5 4\n"
            "[hello library freed]\n[hello close]\n")
    expect(rc == 0 and out == want, f"exit status {rc}; want {want!r}", out, err)


def case_object_type(d):
    """A plugin's object type: counted by the registry, its attributes answered by the
    plugin's attribute function, errors passed on as the function returns them."""
    full, _ = setup(d, FULL, ["hello"])
    # The only plugin type of the run gets the first plugin type number, 65.
    script(d, 'ExitOnError(False)\nt = 65\n'
              'DebugPrint(GetAttribute(t, 5, #ATTRWIDTH), GetAttribute(t, 9, #ATTRCOUNT))\n'
              'x = GetAttribute(t, 6, #ATTRWIDTH)\nDebugPrint(GetLastError())\n'
              'x = GetAttribute(t, 5, #ATTRHEIGHT)\nDebugPrint(GetLastError())\n'
              'x = GetAttribute(t + 1, 5, #ATTRCOUNT)\nDebugPrint(GetLastError())\n')
    rc, out, err = run(full, ["s.gxs", "-quiet", "-printerror"], d)
    want = "[hello init]77 1\n1041\n1080\n1055\n[hello library freed]\n[hello close]\n"
    expect(rc == 0 and out == want, f"exit status {rc}; want {want!r}", out, err)


def case_require_compile(d):
    full, _ = setup(d, FULL, ["hello", "_lazy"])
    script(d, '@REQUIRE "hello"\n@REQUIRE "lazy.gxp", 1, 2\n@REQUIRE "hello"\n'
              'hello.greet()\nlazy.greet()\nDebugPrint(#LAZY_VALUE, #HELLO_ANSWER)\n')
    # Skipped at start-up: loaded by @REQUIRE while compiling; RequirePlugin runs once.
    rc, out, err = run(full, ["s.gxs", "-quiet", "-printerror", "-skipplugins", "hello"], d)
    want = ("[hello init][hello required 0.0 #1]hello: greet\nlazy: greet\n7 42\n"
            "[lazy library freed]\n[hello library freed]\n[hello close]\n")
    expect(rc == 0 and out == want, f"exit status {rc}; want {want!r}", out, err)
    # Without the require the library that registers on require is not there.
    script(d, 'DebugPrint(GetType(lazy))\n')
    rc, out, err = run(full, ["s.gxs", "-quiet", "-printerror"], d)
    expect(rc == 0 and out.startswith("[hello init]0\n"), "no lazy table", out, err)


def case_require_missing(d):
    full, _ = setup(d, FULL, ["hello"])
    script(d, 'DebugPrint(1)\n@REQUIRE "nothere"\n')
    rc, out, err = run(full, ["s.gxs", "-quiet", "-printerror"], d)
    expect(rc == 1 and "s.gxs:2: Cannot find plugin nothere!" in out, "missing plugin", out, err)


def case_require_too_old(d):
    full, _ = setup(d, FULL, ["hello"])
    script(d, '@REQUIRE "hello", 2, 5\n')
    rc, out, err = run(full, ["s.gxs", "-quiet", "-printerror"], d)
    expect(rc == 1 and "This program requires hello.gxp 2.5!" in out, "version too low", out, err)


def case_export_run(d):
    """An export run writes the description of the loaded plugins and runs no script."""
    full, _ = setup(d, FULL, ["hello"])
    script(d, 'DebugPrint("script ran")\n')
    out_file = os.path.join(d, "plugins.txt")
    rc, out, err = run(full, ["s.gxs", "-exportplugins", out_file, "-quiet"], d)
    expect(rc == 0 and "script ran" not in out, f"exit status {rc}", out, err)
    with open(out_file, encoding="utf-8") as f:
        text = f.read()
    expect(text.startswith("::plugin\n") and text.rstrip().endswith("::end")
           and "::commands\nhello.Greet\n" in text and "HELLO_ANSWER\n" in text, "description file", text)


def main():
    case = globals().get("case_" + CASE)
    if not case:
        print(f"unknown case {CASE}")
        return 2
    d = tempfile.mkdtemp(prefix="gxplug")
    try:
        case(d)
    except Failure as e:
        print(f"{CASE}: {e}")
        return 1
    finally:
        for root, dirs, _ in os.walk(d):
            for name in dirs:
                os.chmod(os.path.join(root, name), 0o755)
        shutil.rmtree(d, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
