#!/usr/bin/env python3
"""Builds applets and programs through the full edition and runs what it made.

usage: run_build.py <glimmerix> <glimmerix-player> <test plugin folder> <case>
Every case works in a private folder; cases that need a player archive of their own
run a copy of the full edition from a private program folder.
"""
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import zlib

GLIMMERIX, PLAYER, PLUGIN_DIR, CASE = sys.argv[1:5]
ARCHIVE = os.path.join(os.path.dirname(GLIMMERIX), "Glimmerix.sys")

SCRIPT = """@OPTIONS {EnableDebug = True}
@APPVERSION "$VER: game 1.2 (15.12.2026)"
DebugPrint("hello", 1 + 2)
For i = 1 To 3
  DebugPrint(i * i)
Next
End(5)
"""

APPENDED_MARKER = bytes.fromhex("DEADC0DE C0DECAFE C0CAC01A")
MARKER_TAIL = bytes.fromhex("C0DECAFE C0CAC01A")
VERSION_MARKER = bytes.fromhex("DEADBEEF FEEDF00D BEEFF00D")
ICON_AREA = b"___GXSICONRESERVED__"
CHECK_BLOCKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "check_blocks.py")


def fail(message, *details):
    print("FAIL: " + message)
    for d in details:
        print(d)
    sys.exit(1)


def check(condition, message, *details):
    if not condition:
        fail(message, *details)


def run(program, args, cwd, env=None):
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.run([program] + args, cwd=cwd, capture_output=True, env=e, timeout=300)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def private_program(work, archive=None):
    """A copy of the full edition in its own folder, with the given archive beside it."""
    folder = os.path.join(work, "bin")
    os.makedirs(folder, exist_ok=True)
    exe = os.path.join(folder, "glimmerix")
    try:
        os.link(GLIMMERIX, exe)
    except OSError:
        shutil.copy2(GLIMMERIX, exe)
    if archive is not None:
        with open(os.path.join(folder, "Glimmerix.sys"), "wb") as f:
            f.write(archive)
    return exe


def make_archive(version, entries):
    out = bytearray(b"GXSYSARC" + bytes([version, 0]))
    directory = 4 + sum(12 + len(n) for n, _ in entries)
    offset = len(out) + directory
    for name, data in entries:
        out += struct.pack(">I", len(name)) + name + struct.pack(">II", offset, len(data))
        offset += len(data)
    out += struct.pack(">I", 0)
    for _, data in entries:
        out += data
    return bytes(out)


def with_copy(image, block):
    """The image with a second copy of a block behind it, at an even offset."""
    return image + b"\0" * (len(image) % 2) + block + b"\0" * 32


def compile_to(work, args, program=GLIMMERIX, script="s.gxs"):
    return run(program, [script] + args, work)


def case_applet(work, compress=False):
    write(os.path.join(work, "s.gxs"), SCRIPT)
    direct = run(GLIMMERIX, ["s.gxs", "-quiet"], work)
    check(direct[0] == 5 and direct[1] == "hello 3\n1\n4\n9\n", "the script run directly", direct)
    extra = ["-compress"] if compress else []
    rc, out, err = compile_to(work, ["-compile", "game.gxa"] + extra)
    check(rc == 0, "compile", out, err)
    data = read(os.path.join(work, "game.gxa"))
    if compress:
        check(data[:4] == b"GXZ\0", "compressed magic", data[:16])
        # The plain version string behind the stream.
        check(data.endswith(b"\0$VER: game 1.2 (15.12.2026)\0\0"), "version tail", data[-40:])
        check("Compressing applet...gained " in out, "compression notice", out)
    else:
        check(data[:4] == b"GXA\0", "magic", data[:16])
        check(data[-3:] == b"EOF" and len(data) % 4 == 0, "trailer", len(data), data[-8:])
    check("Applet successfully created! Applet size: %d bytes" % len(data) in out, "summary", out)
    check("Information: Glimmerix has created an applet." in out, "information line", out)
    played = run(PLAYER, ["game.gxa", "-quiet"], work)
    check(played[:2] == direct[:2], "the player prints what the script printed", direct, played)
    again = run(GLIMMERIX, ["game.gxa", "-quiet"], work)
    check(again[:2] == direct[:2], "the full edition runs the applet too", again)
    # An existing applet is kept unless OVERWRITE is given.
    rc, out, err = compile_to(work, ["-compile", "game.gxa", "-quiet"] + extra)
    check(rc != 0 and read(os.path.join(work, "game.gxa")) == data, "no overwrite without asking", rc, out)
    rc, out, err = compile_to(work, ["-compile", "game.gxa", "-quiet", "-overwrite"] + extra)
    check(rc == 0, "overwrite", out, err)


def case_compressed(work):
    case_applet(work, compress=True)


def case_large_script(work):
    # A script whose compiled code is many times the writer's block size, with functions
    # of many constants and a main function whose code alone is longer than a block: the
    # applet, plain and compressed, runs as the script does.
    count = 3000
    parts = ["@OPTIONS {EnableDebug = True}\ns = 0\n"]
    for n in range(count):
        extra = "".join("  t.k%d = %d\n" % (k, k) for k in range(20)) if n % 100 == 0 else ""
        parts.append("Function f%d(a, b)\n  Local t = {a, b, x = a * 2}\n%s"
                     "  For Local i = 1 To 3 Do t[i] = i ^ 2 + a %% 3\n"
                     "  Return(t.x + b + %d)\nEndFunction\ns = s + f%d(1, 2)\n" % (n, extra, n, n))
    parts.append("DebugPrint(s)\nEnd(3)\n")
    write(os.path.join(work, "big.gxs"), "".join(parts))
    want = "%d\n" % (4 * count + count * (count - 1) // 2)
    direct = run(GLIMMERIX, ["big.gxs", "-quiet"], work)
    check(direct[:2] == (3, want), "the script run directly", direct[:2])
    for extra in ([], ["-compress"]):
        rc, out, err = compile_to(work, ["-compile", "big.gxa", "-quiet", "-overwrite"] + extra, script="big.gxs")
        check(rc == 0, "compile", extra, out, err)
        data = read(os.path.join(work, "big.gxa"))
        check(len(data) > 8 * 65536 or extra, "a large applet", len(data))
        played = run(PLAYER, ["big.gxa", "-quiet"], work)
        check(played[:2] == direct[:2], "the player runs the applet as the script ran", extra, played)


def case_header_scan(work):
    # The player reads the header strings and the quiet option before it reads the
    # applet: a compressed applet must show the same as a plain one.
    scripts = {
        "title": '@APPTITLE "Game Title"\n@OPTIONS {EnableDebug = True}\n'
                 'DebugPrint(GetApplicationInfo().title)\nEnd(2)\n',
        "quiet": '@OPTIONS {Quiet = True, EnableDebug = True}\nDebugPrint("ran")\nEnd(2)\n',
    }
    for name, source in scripts.items():
        write(os.path.join(work, name + ".gxs"), source)
        shown = {}
        for packed in (False, True):
            target = "%s%s.gxa" % (name, "z" if packed else "")
            rc, out, err = compile_to(work, ["-compile", target, "-quiet"] + (["-compress"] if packed else []),
                                      script=name + ".gxs")
            check(rc == 0, "compile " + target, out, err)
            rc, out, err = run(PLAYER, [target], work)
            shown[packed] = (rc, out.replace(target, "APPLET"), err)
        check(shown[False] == shown[True], "%s: the compressed applet runs as the plain one" % name, shown)
        check(shown[False][0] == 2, "%s: the applet ran" % name, shown)
        if name == "title":
            check("Game Title\n" in shown[False][1], "the title from the header", shown)
        else:
            check(shown[False][1] == "ran\n", "a quiet applet prints only its own output", shown)


def case_debug_output(work):
    # Compiled code keeps debug output off unless the script enables it.
    # (options, output when run directly, output of the compiled applet)
    cases = [("", "shown\n", ""), ("@OPTIONS {EnableDebug = False}\n", "", ""),
             ("@OPTIONS {EnableDebug = True}\n", "shown\n", "shown\n")]
    for i, (options, direct_output, expected) in enumerate(cases):
        name = "d%d.gxs" % i
        write(os.path.join(work, name), options + 'DebugPrint("shown")\nEnd(3)\n')
        direct = run(GLIMMERIX, [name, "-quiet"], work)
        check(direct[:2] == (3, direct_output), "run directly with %r" % options, direct)
        rc, out, err = compile_to(work, ["-compile", "d%d.gxa" % i, "-quiet"], script=name)
        check(rc == 0, "compile", out, err)
        played = run(PLAYER, ["d%d.gxa" % i, "-quiet"], work)
        check(played[:2] == (3, expected), "compiled %r" % options, played)


def case_shared_file(work):
    with open(os.path.join(work, "data.bin"), "wb") as f:
        f.write(os.urandom(100000))
    sizes = []
    for i, decl in enumerate(["", '@FILE 1, "data.bin"\n', '@FILE 1, "data.bin"\n@FILE 2, "data.bin"\n']):
        write(os.path.join(work, "f%d.gxs" % i), decl + "x = 1\n")
        rc, out, err = compile_to(work, ["-compile", "f%d.gxa" % i, "-quiet"], script="f%d.gxs" % i)
        check(rc == 0, "compile", out, err)
        sizes.append(os.path.getsize(os.path.join(work, "f%d.gxa" % i)))
    check(100000 <= sizes[1] - sizes[0] < 100200, "one linked copy", sizes)
    check(0 < sizes[2] - sizes[1] < 200, "the second declaration shares the first one's bytes", sizes)


def case_mobile_targets(work):
    write(os.path.join(work, "s.gxs"), SCRIPT)
    rc, out, err = compile_to(work, ["-compile", "game.gxs", "-exetype", "applet+android+ios"])
    check(rc == 0, "build", out, err)
    names = sorted(n for n in os.listdir(work) if n.endswith(".gxa"))
    check(names == ["game.gxa", "game_Android.gxa", "game_iOS.gxa"], "outputs", names)
    first = read(os.path.join(work, "game.gxa"))
    for n in names:
        check(read(os.path.join(work, n)) == first, "the copies are the applet", n)
    check("Creating applet game_Android.gxa...done\n" in out, "copy notice", out)
    check("\nFinished! Glimmerix has successfully compiled executables for 2 different platforms!\n" in out,
          "closing summary", out)
    check("Note that if you've compiled" not in out, "no permission note without Linux or macOS", out)
    played = run(PLAYER, ["game_iOS.gxa", "-quiet"], work)
    check(played[:2] == (5, "hello 3\n1\n4\n9\n"), "a copy runs", played)


def case_bad_exetype(work):
    write(os.path.join(work, "s.gxs"), SCRIPT)
    for value in ["foo", "linux64+foo", "+applet"]:
        rc, out, err = compile_to(work, ["-compile", "game", "-exetype", value, "-printerror"])
        check(rc != 0 and "Unknown executable type!" in out + err, "exetype " + value, rc, out, err)
    check(sorted(os.listdir(work)) == ["s.gxs"], "no output", os.listdir(work))


def build_program(work, args=(), program=GLIMMERIX, env=None):
    write(os.path.join(work, "s.gxs"), SCRIPT)
    return run(program, ["s.gxs", "-compile", "game", "-exetype", "linux64"] + list(args), work, env)


def case_linux_program(work):
    tmp = os.path.join(work, "tmp")
    os.mkdir(tmp)
    rc, out, err = build_program(work, ["-tempdir", tmp])
    check(rc == 0, "link", out, err)
    game = os.path.join(work, "game")
    check(stat.S_IMODE(os.stat(game).st_mode) == 0o755, "mode 0755", oct(os.stat(game).st_mode))
    check(os.listdir(tmp) == [], "the temporary applet is gone", os.listdir(tmp))
    size = os.path.getsize(game)
    check("Linkage successful! Executable size: %d bytes" % size in out, "summary", out)
    check("Information: Glimmerix has created a program for Linux [x64]." in out, "information", out)
    # Stand-alone: started from elsewhere, without arguments.
    played = run(game, [], "/")
    check(played[:2] == (5, "hello 3\n1\n4\n9\n"), "the program runs the script", played)
    player, linked = read(PLAYER), read(game)
    check(linked[len(player):len(player) + 4] == b"GXA\0", "the applet follows the player")
    diffs = [i for i in range(len(player)) if player[i] != linked[i]]
    marker = player.find(APPENDED_MARKER)
    version = player.find(VERSION_MARKER)
    allowed = set(range(marker, marker + 4)) | set(range(version - 256, version))
    check(diffs and set(diffs) <= allowed, "only the marker and the version slot change", diffs[:20])
    check(struct.unpack(">I", linked[marker:marker + 4])[0] == len(player), "patched offset")
    check(linked[version - 256:version].rstrip(b"\0") == b"$VER: game 1.2 (15.12.2026)", "version slot")
    # The applet's own copy of the version no longer starts with "$".
    applet = linked[len(player):]
    check(b"\xffVER: game 1.2" in applet and b"$VER: game" not in applet, "applet version byte")
    # A second link without OVERWRITE keeps the program.
    rc, out, err = build_program(work, ["-tempdir", tmp])
    check(rc == 0 and "skipped" in out and read(game) == linked, "existing program kept", out, err)


def case_player_blocks(work):
    player = read(PLAYER)
    for name, block in [("appended marker", APPENDED_MARKER), ("version marker", VERSION_MARKER),
                        ("icon area", ICON_AREA)]:
        check(player.count(block) == 1, name + " occurs once in the player", player.count(block))
        check(player.find(block) % 2 == 0, name + " at an even offset")
    check(player.count(MARKER_TAIL) == 1, "marker words occur once")
    # The full edition can be linked as well: it carries one of each too.
    full = read(GLIMMERIX)
    check(full.count(APPENDED_MARKER) == 1 and full.count(ICON_AREA) == 1, "full edition blocks")
    area = player.find(ICON_AREA)
    check(len(player) - area >= 20 + 5 * 8 + 4 * (16 * 16 + 24 * 24 + 32 * 32 + 48 * 48 + 256 * 256), "icon area size")
    # The check run after each link of the programs passes them, and refuses (removing
    # the program) one that carries a block twice.
    for name, image, ok in [("player", player, True), ("full edition", full, True),
                            ("marker twice", with_copy(player, APPENDED_MARKER), False),
                            ("icon area twice", with_copy(player, ICON_AREA), False)]:
        copy = os.path.join(work, "program")
        with open(copy, "wb") as f:
            f.write(image)
        p = subprocess.run([sys.executable, CHECK_BLOCKS, copy], capture_output=True, text=True)
        check((p.returncode == 0) == ok and os.path.exists(copy) == ok, name + ": block check", p.stderr)
        if not ok:
            check("not once" in p.stderr, name + ": block check names it", p.stderr)


def case_archive_errors(work):
    player = read(PLAYER)
    placeholder = read(ARCHIVE)  # not parsed: the real archive serves the placeholder case
    # A block found twice cannot be told from its copy: the link stops instead of
    # patching the wrong bytes.
    area = player.find(ICON_AREA)
    area_twice = with_copy(player, player[area:area + 20 + 8 + 16 * 16 * 4 + 600])
    icon = ["-icon16x16", "i16.png"]
    cases = [
        ("too old", make_archive(49, [(b"x64-linux", player)]), "linux64", [],
         "Your Glimmerix.sys version is too old!"),
        ("key missing", make_archive(50, [(b"x86-linux", player)]), "linux64", [],
         'Key "x64-linux" not found in system base!'),
        ("placeholder", placeholder, "win64", [],
         'Compiling for architecture "x64-windows" not supported by this version!'),
        ("no marker", make_archive(50, [(b"x64-linux", b"\0" * 4096)]), "linux64", [], None),
        ("marker twice", make_archive(50, [(b"x64-linux", with_copy(player, APPENDED_MARKER))]), "linux64", [],
         "The player carries its appended-data marker more than once, so it cannot be linked!"),
        ("version slot twice", make_archive(50, [(b"x64-linux", with_copy(player, VERSION_MARKER))]), "linux64", [],
         "The player carries its version slot more than once, so it cannot be linked!"),
        ("icon area twice", make_archive(50, [(b"x64-linux", area_twice)]), "linux64", icon,
         "The player carries its icon area more than once, so it cannot be linked!"),
        ("no macos player", placeholder, "macos64", [],
         'Compiling for architecture "x64-macos" not supported by this version!'),
        ("no archive", None, "linux64", [], "Cannot read file Glimmerix.sys !"),
    ]
    for what, archive, exetype, extra, message in cases:
        sub = os.path.join(work, what.replace(" ", "_"))
        os.mkdir(sub)
        tmp = os.path.join(sub, "tmp")
        os.mkdir(tmp)
        program = private_program(sub, archive)
        write(os.path.join(sub, "s.gxs"), SCRIPT)
        write_icon(sub, "i16.png", 16, 4)
        rc, out, err = run(program, ["s.gxs", "-compile", "game", "-exetype", exetype, "-tempdir", tmp,
                                     "-printerror"] + extra, sub)
        check(rc != 0, what + ": fails", out, err)
        if message:
            check(message in out + err, what + ": message", out, err)
        left = sorted(set(os.listdir(sub)) - {"bin", "tmp", "s.gxs", "i16.png"})
        check(left == [], what + ": no output file", left)
        check(os.listdir(tmp) == [], what + ": no temporary applet", os.listdir(tmp))


def case_linked_plugins(work):
    for compress in (False, True):
        sub = os.path.join(work, "packed" if compress else "stored")
        os.mkdir(sub)
        program = private_program(sub, read(ARCHIVE))
        lp = os.path.join(sub, "bin", "LinkerPlugins", "x64-linux")
        os.makedirs(lp)
        for name in ("hello.gxp", "imga.gxp"):
            shutil.copy(os.path.join(PLUGIN_DIR, name), lp)
        args = ["-linkplugins", "hello|imga.gxp", "-overwrite"] + (["-compress"] if compress else [])
        rc, out, err = build_program(sub, args, program)
        check(rc == 0, "link with plugins", out, err)
        check("Linking plugin hello.gxp [x64-linux]...done" in out, "plugin notice", out)
        player, linked = read(PLAYER), read(os.path.join(sub, "game"))
        pos = len(player)
        check(linked[pos:pos + 4] == b"GXP!", "plugin block", linked[pos:pos + 16])
        check(struct.unpack(">I", linked[pos + 4:pos + 8])[0] == (1 if compress else 0), "packed flag")
        pos += 8
        for name in (b"hello", b"imga"):
            end = linked.index(b"\0", pos)
            check(linked[pos:end] == name, "entry name", linked[pos:end])
            size = struct.unpack(">I", linked[end + 1:end + 5])[0]
            data = linked[end + 5:end + 5 + size]
            plain = read(os.path.join(lp, name.decode() + ".gxp"))
            check(data[:4] == b"PLPK" if compress else data == plain, "entry data of " + name.decode())
            pos = end + 5 + size
        check(linked[pos:pos + 1] == b"\0" and linked[pos + 1:pos + 4] in (b"GXA", b"GXZ"), "block end")
        tmp = os.path.join(sub, "tmp")
        os.mkdir(tmp)
        played = run(os.path.join(sub, "game"), [], "/", {"TMPDIR": tmp})
        check(played[0] == 5 and "[hello init]" in played[1] and "hello 3\n1\n4\n9\n" in played[1],
              "the program loads its plugins and runs", played)
        check(os.listdir(tmp) == [], "the unpacked plugins are removed at exit", os.listdir(tmp))
    # A plugin without a build for the architecture.
    rc, out, err = build_program(os.path.join(work, "stored"), ["-linkplugins", "absent", "-overwrite", "-printerror"],
                                 os.path.join(work, "stored", "bin", "glimmerix"))
    check(rc != 0 and "Error linking plugin absent.gxp [Architecture: x64-linux]!" in out + err, "missing plugin",
          out, err)


def case_platform_constants(work):
    # A script that tests a platform constant is compiled again for every target.
    write(os.path.join(work, "p.gxs"), """@OPTIONS {EnableDebug = True}
@IF #GX_ANDROID
DebugPrint("android")
@ELSE
DebugPrint("other")
@ENDIF
End(2)
""")
    tmp = os.path.join(work, "tmp")
    os.mkdir(tmp)
    rc, out, err = run(GLIMMERIX, ["p.gxs", "-compile", "game", "-exetype", "applet+android+linux64", "-tempdir", tmp],
                       work)
    check(rc == 0, "build", out, err)
    check("\nFinished! Glimmerix has successfully compiled executables for 2 different platforms!\n" in out
          and "Note that if you've compiled executables for Linux or macOS" in out, "summary", out)
    check("Creating executable game_Linux64 [x64-linux]...done\n" in out, "one line per program", out)
    check(os.listdir(tmp) == [], "temporary applets removed", os.listdir(tmp))
    for name, expected in [("game.gxa", "other\n"), ("game_Android.gxa", "android\n")]:
        played = run(PLAYER, [name, "-quiet"], work)
        check(played[:2] == (2, expected), name, played)
    played = run(os.path.join(work, "game_Linux64"), [], "/")
    check(played[:2] == (2, "other\n"), "program", played)


def fake_player(size=600, marker_at=100, version_at=400):
    image = bytearray(b"\x55" * size)
    image[marker_at:marker_at + 12] = APPENDED_MARKER
    image[version_at:version_at + 12] = VERSION_MARKER
    return bytes(image)


def case_foreign_players(work):
    player = fake_player()
    icns = b"icns" + struct.pack(">I", 16) + b"TMPLdata"
    archive = make_archive(50, [(b"x64-windows", player), (b"x64-macos", player), (b"macos_icns_new", icns),
                                (b"m68k-amigaos", player)])
    program = private_program(work, archive)
    write(os.path.join(work, "s.gxs"), SCRIPT)
    rc, out, err = run(program, ["s.gxs", "-compile", "game.bin", "-exetype", "win64+macos64+classic"], work)
    check(rc == 0, "build", out, err)
    check("Finished! Glimmerix has successfully compiled executables for 3 different platforms!" in out, "summary",
          out)
    applet_start = len(player)

    def check_patched(data, offset, what):
        check(data[:100] == player[:100] and data[112:144] == player[112:144], what + ": player kept")
        check(struct.unpack(">I", data[100:104])[0] == offset and data[104:112] == player[104:112],
              what + ": marker", data[96:116])
        check(data[144:400].rstrip(b"\0") == b"$VER: game 1.2 (15.12.2026)", what + ": version slot")

    exe = read(os.path.join(work, "game_Win64.exe"))
    check_patched(exe, applet_start, "windows")
    check(exe[applet_start:applet_start + 4] == b"GXA\0", "windows applet")

    bundle = os.path.join(work, "game_Mac64.app", "Contents")
    plist = open(os.path.join(bundle, "Info.plist"), encoding="utf-8").read()
    for key, value in [("CFBundleExecutable", "game_Mac64"), ("CFBundleVersion", "1.2"),
                       ("LSMinimumSystemVersion", "10.6.0"), ("CFBundleIdentifier", "org.glimmerix.game_Mac64")]:
        check("\t<key>%s</key>\n\t<string>%s</string>\n" % (key, value) in plist, key, plist)
    check(plist.startswith('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE plist PUBLIC '
                           '"-//Apple Computer//DTD PLIST 1.0//EN"'), "plist head", plist[:120])
    mac = read(os.path.join(bundle, "MacOS", "game_Mac64"))
    check_patched(mac, applet_start, "macos")
    check(stat.S_IMODE(os.stat(os.path.join(bundle, "MacOS", "game_Mac64")).st_mode) == 0o755, "bundle mode")
    check(read(os.path.join(bundle, "Resources", "game_Mac64.icns")) == icns, "template icon file")

    amiga = read(os.path.join(work, "game_OS3"))
    check_patched(amiga, applet_start + 8, "amiga")
    check(len(amiga) % 4 == 0, "amiga length", len(amiga))
    hunk, longs = struct.unpack(">II", amiga[applet_start:applet_start + 8])
    check(hunk == 0x3F1 and longs * 4 == len(amiga) - applet_start - 12, "hunk header", hunk, longs)
    check(amiga[-4:] == struct.pack(">I", 0x3F2), "hunk end")


def png_bytes(width, height, pixels, alpha=True):
    """A PNG file of 0xAARRGGBB pixels (rows top to bottom), RGBA or RGB."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for v in pixels[y * width:(y + 1) * width]:
            rows += bytes([(v >> 16) & 255, (v >> 8) & 255, v & 255]) + (bytes([v >> 24]) if alpha else b"")

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    head = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(bytes(rows))) +
            chunk(b"IEND", b""))


def icon_pixels(size, seed, alpha=True):
    """Distinct pixels per position, with transparent, half and opaque alpha."""
    out = []
    for y in range(size):
        for x in range(size):
            a = (0x00, 0x80, 0xFF)[(x + y) % 3] if alpha else 0xFF
            out.append(a << 24 | ((x * 7 + seed) & 255) << 16 | ((y * 13 + seed) & 255) << 8 | ((x ^ y) & 255))
    return out


def write_icon(work, name, size, seed, alpha=True):
    pixels = icon_pixels(size, seed, alpha)
    with open(os.path.join(work, name), "wb") as f:
        f.write(png_bytes(size, size, pixels, alpha))
    return pixels


def case_icons(work):
    write(os.path.join(work, "s.gxs"), SCRIPT)
    with open(os.path.join(work, "i16.png"), "wb") as f:
        f.write(b"PNG-bytes-16")
    with open(os.path.join(work, "i64.png"), "wb") as f:
        f.write(b"PNG-bytes-64!")
    # An applet keeps icon files as they are, in an "ICO" section over its "EOF".
    rc, out, err = compile_to(work, ["-compile", "game.gxa", "-icon16x16", "i16.png", "-icon64x64", "i64.png"])
    check(rc == 0, "applet with icons", out, err)
    data = read(os.path.join(work, "game.gxa"))
    ico = data.rfind(b"ICO")
    check(ico > 0 and len(data) % 4 == 0 and data.endswith(b"EOF"), "icon section", data[-64:])
    want = (struct.pack(">HHBI", 16, 16, 0, 12) + b"PNG-bytes-16" + struct.pack(">HHBI", 64, 64, 0, 13) +
            b"PNG-bytes-64!" + b"\0\0")
    check(data[ico + 3:ico + 3 + len(want)] == want, "icon entries", data[ico:])
    check("Applet successfully created! Applet size: %d bytes" % len(data) in out, "size after icons", out)
    played = run(PLAYER, ["game.gxa", "-quiet"], work)
    check(played[0] == 5, "the applet still runs", played)


def case_program_icons(work):
    # A Linux program carries the icon pixels in its reserved area: the slot of each size,
    # least significant byte first; an image without alpha becomes opaque; a size without
    # a slot is skipped; the slot headers stay as they were.
    write(os.path.join(work, "s.gxs"), SCRIPT)
    p16 = write_icon(work, "a16.png", 16, 3)
    p48 = write_icon(work, "a48.png", 48, 9, alpha=False)
    p256 = write_icon(work, "a256.png", 256, 5)
    write_icon(work, "a64.png", 64, 1)
    rc, out, err = run(GLIMMERIX, ["s.gxs", "-compile", "game", "-exetype", "linux64", "-icon16x16", "a16.png",
                                   "-icon48x48", "a48.png", "-icon64x64", "a64.png", "-icon256x256", "a256.png"],
                       work)
    check(rc == 0, "link with icons", out, err)
    for name, end in [("a16.png", "done"), ("a48.png", "done"), ("a64.png", "skipped"), ("a256.png", "done")]:
        check("Linking icon %s...%s" % (name, end) in out, name, out)
    player, linked = read(PLAYER), read(os.path.join(work, "game"))
    area = player.find(ICON_AREA)
    check(area >= 0 and linked.find(ICON_AREA) == area, "icon area in place")
    at = area + 20
    for size, pixels in [(16, p16), (24, None), (32, None), (48, p48), (256, p256)]:
        end = at + 8 + size * size * 4
        check(linked[at:at + 8] == player[at:at + 8], "slot %d header kept" % size)
        want = struct.pack("<%dI" % (size * size), *pixels) if pixels else player[at + 8:end]
        check(linked[at + 8:end] == want, "slot %d pixels" % size)
        at = end
    played = run(os.path.join(work, "game"), [], "/")
    check(played[:2] == (5, "hello 3\n1\n4\n9\n"), "the program runs", played)
    # Bad icon images stop the link with their error and leave no program behind.
    with open(os.path.join(work, "notes.png"), "wb") as f:
        f.write(b"just some text, no picture\n" * 4)
    write_icon(work, "b32.png", 32, 2)
    for option, name, message in [
            ("-icon16x16", "missing.png", "Cannot read file missing.png"),
            ("-icon16x16", "notes.png", 'Image file "notes.png" is in an unknown/unsupported format!'),
            ("-icon16x16", "b32.png", "Invalid icon dimensions!")]:
        rc, out, err = run(GLIMMERIX, ["s.gxs", "-compile", "bad", "-exetype", "linux64", option, name,
                                       "-printerror"], work)
        check(rc != 0 and message in out + err and not os.path.exists(os.path.join(work, "bad")),
              "bad icon " + name, rc, out, err)


def dib_bytes(size, pixels):
    """A Windows icon image's colour rows then mask rows, bottom row first."""
    out = bytearray()
    for y in reversed(range(size)):
        out += struct.pack("<%dI" % size, *pixels[y * size:(y + 1) * size])
    row = (size + 31) // 32 * 4
    for y in reversed(range(size)):
        bits = bytearray(row)
        for x in range(size):
            if pixels[y * size + x] >> 24 == 0:
                bits[x >> 3] |= 0x80 >> (x & 7)
        out += bits
    return bytes(out)


def case_foreign_icons(work):
    # Windows players: the first reserved image of the size gets colour and mask rows
    # behind its header; a size with no reserved image is skipped. Bundles: an icon file
    # of the script's image, then the archive's default images for the other sizes.
    size = 32
    header = struct.pack("<IiiHH", 40, size, 2 * size, 1, 32) + bytes(24)
    image = bytearray(fake_player(size=8000))
    first, second = 1001, 5001  # the first match wins, at any byte offset
    for at in (first, second):
        image[at:at + 40] = header
    win = bytes(image)
    icns = b"icns" + struct.pack(">I", 16) + b"TMPLdata"
    defaults = {n: png_bytes(n, n, icon_pixels(n, n)) for n in (16, 32, 64, 128, 256, 512, 1024)}
    archive = make_archive(50, [(b"x86-windows", win), (b"x64-macos", fake_player()), (b"macos_icns_new", icns)] +
                           [(b"mac%d" % n, data) for n, data in defaults.items()])
    program = private_program(work, archive)
    write(os.path.join(work, "s.gxs"), SCRIPT)
    p32 = write_icon(work, "w32.png", 32, 4)
    p16 = write_icon(work, "w16.png", 16, 6)
    rc, out, err = run(program, ["s.gxs", "-compile", "game", "-exetype", "win32", "-icon32x32", "w32.png",
                                 "-icon16x16", "w16.png"], work)
    check(rc == 0 and "Linking icon w16.png...skipped" in out and "Linking icon w32.png...done" in out,
          "windows link", out, err)
    exe = read(os.path.join(work, "game.exe"))
    end = first + 40 + len(dib_bytes(size, p32))
    check(exe[first:first + 40] == header and exe[first + 40:end] == dib_bytes(size, p32), "reserved image written")
    check(exe[end:len(win)] == win[end:] and exe[412:first] == win[412:first], "the rest of the player kept")

    rc, out, err = run(program, ["s.gxs", "-compile", "game", "-exetype", "macos64", "-icon16x16", "w16.png"], work)
    check(rc == 0, "bundle link", out, err)
    data = read(os.path.join(work, "game.app", "Contents", "Resources", "game.icns"))
    check(data[:4] == b"icns" and struct.unpack(">I", data[4:8])[0] == len(data), "icon file head", data[:8])
    elements, at = [], 8
    while at < len(data):
        kind, length = data[at:at + 4], struct.unpack(">I", data[at + 4:at + 8])[0]
        elements.append((kind, data[at + 8:at + length]))
        at += length
    check([k for k, _ in elements] == [b"is32", b"s8mk", b"il32", b"l8mk", b"icp6", b"it32", b"t8mk", b"ic08",
                                        b"ic09", b"ic10"], "element order", [k for k, _ in elements])
    kinds = dict(elements)
    check(kinds[b"is32"] == struct.pack(">256I", *p16), "16 pixels, most significant byte first")
    check(kinds[b"s8mk"] == bytes(v >> 24 for v in p16), "16 mask")
    p32d = icon_pixels(32, 32)
    check(kinds[b"il32"] == struct.pack(">1024I", *p32d), "default 32 pixels")
    for kind in (b"icp6", b"ic08", b"ic09", b"ic10"):
        check(kinds[kind][:8] == b"\x89PNG\r\n\x1a\n", "coded size as PNG", kind)


def case_link_databases(work):
    # Files named by a LINKFILES database are copied into the applet and opened by their
    # names when it runs, wherever it runs.
    os.mkdir(os.path.join(work, "data"))
    write(os.path.join(work, "data", "notes.txt"), "linked notes")
    write(os.path.join(work, "extra file.txt"), "second")
    write(os.path.join(work, "db.txt"), 'data/notes.txt\r\n\n  "extra file.txt"  \ndata/notes.txt\n')
    write(os.path.join(work, "s.gxs"),
          '@OPTIONS {EnableDebug = True}\nOpenFile(1, "data/notes.txt", #MODE_READ)\n'
          'DebugPrint(ReadLine(1))\nCloseFile(1)\nOpenFile(2, "Extra File.txt", #MODE_READ)\n'
          'DebugPrint(ReadLine(2), Exists("extra file.txt"))\nCloseFile(2)\nEnd(7)\n')
    rc, out, err = compile_to(work, ["-compile", "game.gxa", "-linkfiles", "db.txt"])
    check(rc == 0, "compile", out, err)
    check(out.count("Linking file notes.txt") == 1 and "Linking file extra file.txt" in out, "notices", out)
    elsewhere = os.path.join(work, "elsewhere")
    os.mkdir(elsewhere)
    shutil.move(os.path.join(work, "game.gxa"), os.path.join(elsewhere, "game.gxa"))
    played = run(PLAYER, ["game.gxa", "-quiet"], elsewhere)
    check(played[:2] == (7, "linked notes\nsecond 1\n"), "the linked files are read from the applet", played)
    # Bad databases: a missing one, an unclosed name, text after a name.
    for db, expected in [("missing.txt", "missing.txt"), ('"open\n', "Syntax error in link file database!"),
                         ("a.txt b.txt\n", "Syntax error in link file database!")]:
        if db != "missing.txt":
            write(os.path.join(work, "bad.txt"), db)
            db = "bad.txt"
        rc, out, err = compile_to(work, ["-compile", "bad.gxa", "-linkfiles", db, "-quiet"])
        check(rc != 0 and expected in out + err and not os.path.exists(os.path.join(work, "bad.gxa")),
              "bad database %r" % db, rc, out, err)


def case_from_applet(work):
    # An applet given to COMPILE is linked into programs as it is.
    write(os.path.join(work, "s.gxs"), SCRIPT)
    rc, out, err = compile_to(work, ["-compile", "game.gxa", "-quiet"])
    check(rc == 0, "compile the applet", out, err)
    rc, out, err = run(GLIMMERIX, ["game.gxa", "-compile", "prog", "-exetype", "linux64"], work)
    check(rc == 0, "link the applet", out, err)
    check("Information: Glimmerix has created a program for Linux [x64]." in out, "information", out)
    played = run(os.path.join(work, "prog"), [], "/")
    check(played[:2] == (5, "hello 3\n1\n4\n9\n"), "the program runs the applet", played)
    linked = read(os.path.join(work, "prog"))
    check(b"$VER: game 1.2" not in linked[len(read(PLAYER)):], "the applet's version byte is patched")
    # Several targets from one applet: an applet copy and a program.
    rc, out, err = run(GLIMMERIX, ["game.gxa", "-compile", "both", "-exetype", "applet+linux64", "-quiet"], work)
    check(rc == 0, "two targets", out, err)
    check(read(os.path.join(work, "both.gxa"))[:4] == b"GXA\0", "the applet copy")
    played = run(os.path.join(work, "both_Linux64"), [], "/")
    check(played[:2] == (5, "hello 3\n1\n4\n9\n"), "the second program runs", played)
    # A compressed applet links as well.
    rc, out, err = compile_to(work, ["-compile", "packed.gxa", "-compress", "-quiet"])
    check(rc == 0, "compressed applet", out, err)
    rc, out, err = run(GLIMMERIX, ["packed.gxa", "-compile", "prog2", "-exetype", "linux64", "-quiet"], work)
    check(rc == 0, "link the compressed applet", out, err)
    played = run(os.path.join(work, "prog2"), [], "/")
    check(played[:2] == (5, "hello 3\n1\n4\n9\n"), "the program of the compressed applet runs", played)


def main():
    work = tempfile.mkdtemp(prefix="gx_build_")
    try:
        globals()["case_" + CASE](work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


main()
