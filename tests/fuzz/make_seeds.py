#!/usr/bin/env python3
"""Makes the seed corpus of every fuzz target from the tests' own inputs.

usage: make_seeds.py <glimmerix> <source tree> <output folder>

script        every .gxs file under tests/ and examples/
applet        those scripts compiled by glimmerix -compile
chunk         those scripts' code as compiled functions (WriteFunction of a function
              holding the script's text)
json_typed,   the JSON texts the tests hold, and tables of the serialize tests written
json_plain,   by SerializeTable in each mode and as the binary form
table_binary
pattern       the pattern and subject pairs of the string tests (pattern, 0 byte, subject)
image_bmp,    small pictures of every layout the readers know, made by ImageMagick
image_png,
image_jpeg
image_gif,    the small image files of tests/codecs/gif_ilbm/seeds/ (.gif and .iff)
image_ilbm
anim_iff,     the small anim files of tests/codecs/anim/seeds/ (.anim and .avi)
anim_avi
anim_object   those anim files and the GIFs of tests/codecs/gif_ilbm/seeds/, loaded as anims
font_bitmap   bitmap fonts (contents file and font file) of the font bomb test's writer
font_collection  collections and faces of that writer, and the small Vera face
commands      calls of commands spread over the command tables, with arguments of every kind
sound_wave,   short sounds of every layout the readers know, made by sox
sound_8svx,
sound_16sv
sound_mod     small generated modules: notes, loops and the effects of every row
video_cdxl    the generated CDXL files of tests/fuzz/fixtures/video_cdxl/ (palette, HAM, sound)
"""
import concurrent.futures
import hashlib
import os
import random
import re
import struct
import subprocess
import sys
import tempfile

GLIMMERIX, SOURCE, OUT = sys.argv[1:4]
TARGETS = ("script", "applet", "chunk", "json_typed", "json_plain", "table_binary", "pattern",
           "image_bmp", "image_png", "image_jpeg", "image_gif", "image_ilbm", "font_bitmap", "font_collection",
           "anim_iff", "anim_avi", "anim_object",
           "commands", "sound_wave", "sound_8svx", "sound_16sv", "sound_mod", "http_head", "ftp_reply",
           "icon", "video_cdxl")
# Targets whose seeds are their replayed fixtures.
FIXTURE_SEEDED = ("http_head", "ftp_reply", "icon", "video_cdxl")

# ImageMagick arguments of the image seeds, per target; each makes a 13 x 7 picture.
IMAGE_SEEDS = {
    "image_bmp": ["-colors 2 -type Palette BMP3:", "-colors 16 -type Palette BMP3:",
                  "-colors 60 -type Palette -compress None BMP3:", "-colors 60 -type Palette -compress RLE BMP3:",
                  "-type TrueColor BMP3:", "-colors 60 -type Palette -compress None BMP:",
                  "-define bmp:subtype=RGB565 BMP:", "-define bmp:subtype=RGB555 BMP:", "-alpha set BMP:"],
    "image_png": ["-colorspace Gray -define png:color-type=0 -define png:bit-depth=2 PNG:",
                  "-colorspace Gray -define png:color-type=0 -define png:bit-depth=8 PNG:",
                  "-define png:color-type=2 PNG:", "-colors 20 PNG8:", "-alpha set -colorspace Gray -define png:color-type=4 PNG:",
                  "-alpha set -define png:color-type=6 PNG:", "-depth 16 -alpha set -define png:bit-depth=16 PNG:",
                  "-interlace PNG -define png:color-type=2 PNG:"],
    "image_jpeg": ["-quality 80 JPEG:", "-interlace JPEG JPEG:", "-colorspace Gray JPEG:", "-colorspace CMYK JPEG:",
                   "-sampling-factor 1x1 -quality 100 JPEG:"],
}


def image_seeds(work):
    convert = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"
    for target, variants in IMAGE_SEEDS.items():
        for n, args in enumerate(variants):
            out = os.path.join(work, f"{target}_{n}")
            cmd = [convert, "-size", "13x7", "-seed", str(n), "plasma:fractal", "-depth", "8"] + args.split()
            cmd[-1] += out
            if subprocess.run(cmd, capture_output=True).returncode == 0:
                take(target, out)


def font_seeds():
    sys.path.insert(0, os.path.join(SOURCE, "tests", "text", "font_bombs"))
    import fonts
    import struct

    def bitmap(contents, font):
        put("font_bitmap", struct.pack(">H", len(contents)) + contents + font)
    contents = fonts.contents_file([("fzfont/hunk", 8), ("::incomplete", 9), ("fzfont/hunk", 9)])
    glyphs = bytes(range(8)) * 4  # 8 rows of 4 bytes
    bitmap(contents, fonts.font_file(8, 4, strike=glyphs, lochar=65, hichar=66))
    bitmap(contents, fonts.font_file(8, 4, strike=glyphs, lochar=32, hichar=34, widths=[3, 8, 0, 5]))
    bitmap(contents, fonts.font_file(8, 4, colour=True, depth=2, pick=3, planes=(0, 1), strike=glyphs * 2,
                                     lochar=65, hichar=66))
    bitmap(contents, fonts.font_file(8, 4, colour=True, depth=3, pick=5, planes=(None, 0), strike=glyphs,
                                     lochar=65, hichar=66))
    put("font_collection", fonts.collection(3, distinct=2, filler_records=2))
    put("font_collection", fonts.collection(1, family="Seed", style="Bold Italic", filler_records=0))
    put("font_collection", fonts.sfnt_face("Seed Face", "Regular"))
    take("font_collection", "/usr/share/fonts/truetype/ttf-bitstream-vera/VeraMono.ttf")


# sox output options of the sound seeds, per target; each makes a few milliseconds.
SOUND_SEEDS = {
    "sound_wave": ["-b 8 -c 1 -t wav", "-b 16 -c 2 -t wav", "-b 16 -c 1 -t wav"],
    "sound_8svx": ["-b 8 -c 1 -t 8svx", "-b 8 -c 2 -t 8svx"],
}


def sound_seeds(work):
    for target, variants in SOUND_SEEDS.items():
        for n, options in enumerate(variants):
            path = os.path.join(work, f"sound{n}.{target}")
            subprocess.run(["/usr/bin/sox", "-n", "-r", "8000"] + options.split() + [path, "synth", "0.01", "sine",
                           "440"], check=True)
            take(target, path)
    # 16SV: the 8SVX layout with big-endian 16-bit bodies, mono and with CHAN 6.
    for channels in (1, 2):
        body = b"".join(struct.pack(">h", (i * 977) % 65536 - 32768) for i in range(40 * channels))
        chunks = b"VHDR" + struct.pack(">I", 20) + struct.pack(">IIIHBBI", 40, 0, 0, 8000, 1, 0, 65536)
        if channels == 2:
            chunks += b"CHAN" + struct.pack(">II", 4, 6)
        chunks += b"BODY" + struct.pack(">I", len(body)) + body
        put("sound_16sv", b"FORM" + struct.pack(">I", len(chunks) + 4) + b"16SV" + chunks)
    # Modules: one sample looped and one not, notes on every row and one effect per row.
    rng = random.Random(55)
    for n in range(4):
        header = bytearray(1084)
        header[0:4] = b"seed"
        for s in (1, 2):
            h = 20 + (s - 1) * 30
            struct.pack_into(">HBBHH", header, h + 22, 32, s * 3, 64, 8 if s == 1 else 0, 12 if s == 1 else 1)
        header[950] = 2
        header[952:954] = bytes([0, 1])
        header[1080:1084] = b"M.K."
        cells = bytearray()
        for row in range(128):
            for channel in range(4):
                sample = rng.choice((0, 1, 2))
                period = rng.choice((0, 856, 428, 214, 113))
                effect, param = rng.randrange(16), rng.randrange(256)
                if n == 0:
                    effect = param = 0
                cells += bytes([(sample & 0xF0) | period >> 8, period & 255, (sample & 15) << 4 | effect, param])
        samples = bytes(rng.randrange(256) for _ in range(128))
        put("sound_mod", bytes(header) + bytes(cells) + samples)


def put(target, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    folder = os.path.join(OUT, target)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


def run(args, cwd):
    try:
        return subprocess.run([GLIMMERIX] + args, cwd=cwd, capture_output=True, timeout=30,
                              stdin=subprocess.DEVNULL).returncode
    except subprocess.TimeoutExpired:
        return -1


def run_script(text, folder):
    with open(os.path.join(folder, "seeds.gxs"), "w") as f:
        f.write(text)
    if run(["seeds.gxs", "-quiet"], folder) != 0:
        sys.exit("seeds: the seed script failed")


def command_seeds():
    """Inputs of fuzz_commands.cpp: per call two bytes choose the command, one the argument
    count, then one byte (and what that kind of value reads) per argument."""
    rng = random.Random(7)
    for n in range(96):
        data = b""
        for call in range(1 + n % 4):
            data += struct.pack(">HB", (n * 7 + call * 131) % 65536, n % 5)
            data += bytes(rng.randrange(256) for _ in range(2 * (n % 5)))
        put("commands", data)


def take(target, path, skip=0):
    if os.path.exists(path):
        with open(path, "rb") as f:
            put(target, f.read()[skip:])


def scripts():
    found = []
    for top in ("tests", "examples"):
        for root, _, files in os.walk(os.path.join(SOURCE, top)):
            if "fixtures" in root.split(os.sep):
                continue  # the fixtures are replayed by their own tests
            found += [os.path.join(root, f) for f in sorted(files) if f.endswith(".gxs")]
    return sorted(found)


def string_literals(text):
    return [m.encode("utf-8").decode("unicode_escape").encode("latin-1", "replace")
            for m in re.findall(r'"((?:[^"\\\n]|\\.)*)"', text)]


def script_seeds(n, path, work):
    folder = os.path.join(work, f"s{n}")
    os.makedirs(folder)
    with open(path, "rb") as f:
        text = f.read()
    put("script", text)
    # The applet of the script, as the full edition writes it.
    with open(os.path.join(folder, "s.gxs"), "wb") as f:
        f.write(text)
    applet = os.path.join(folder, "a.gxa")
    if run(["s.gxs", "-compile", applet, "-quiet", "-overwrite"], folder) == 0 and os.path.exists(applet):
        with open(applet, "rb") as f:
            put("applet", f.read())
    # The script's text as the body of a function that WriteFunction writes.
    body = text.decode("utf-8", "replace")
    if "@" not in body and "Function " not in body:
        out = os.path.join(folder, "f.bin")
        wrapper = (f"Function fz_body()\n{body}\nEndFunction\n"
                   f'OpenFile(1, "{out}", #MODE_WRITE)\nWriteFunction(1, fz_body)\nCloseFile(1)\n')
        with open(os.path.join(folder, "w.gxs"), "w") as f:
            f.write(wrapper)
        if run(["w.gxs", "-quiet"], folder) == 0 and os.path.exists(out):
            with open(out, "rb") as f:
                put("chunk", f.read()[8:])  # after the magic and the byte count


def main():
    for t in TARGETS:
        os.makedirs(os.path.join(OUT, t), exist_ok=True)
    for t in FIXTURE_SEEDED:
        folder = os.path.join(SOURCE, "tests/fuzz/fixtures", t)
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            take(t, os.path.join(folder, name))
    work = tempfile.mkdtemp(prefix="gx_seeds.")
    sources = scripts()
    # Each script's seeds in a folder of its own, several scripts at a time.
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        list(pool.map(lambda item: script_seeds(item[0], item[1], work), enumerate(sources)))
    # A function per kind of statement, for the chunk target's smaller seeds.
    small = [
        "Local a, b = 1, 2 Return(a + b * 3 - a / b)",
        "Local t = {1, 2, x = 3} For k, v In Pairs(t) Do t[k] = v Return(t)",
        "Local s = 0 For i = 1 To 10 Step 2 Do s = s .. i Return(s)",
        "Local f = Function(x) Return(x, x) EndFunction Return(f(f(1)))",
        "Local n = 0 While n < 5 Do n = n + 1 Return(n)",
        "Local c = CreateCoroutine(Function(a) YieldCoroutine(a) EndFunction) Return(ResumeCoroutine(c, 1))",
    ]
    text = ""
    for n, body in enumerate(small):
        text += (f"Function fz_{n}()\n{body}\nEndFunction\n"
                 f'OpenFile(1, "{work}/small{n}.bin", #MODE_WRITE)\nWriteFunction(1, fz_{n})\nCloseFile(1)\n')
    run_script(text, work)
    for n in range(len(small)):
        take("chunk", os.path.join(work, f"small{n}.bin"), 8)  # after the magic and the byte count

    # JSON texts held by the tests, and tables written by SerializeTable in every form.
    for path in sources + [os.path.join(SOURCE, "tests/serialize/lib/run_files.py")]:
        with open(path, encoding="utf-8", errors="replace") as f:
            for s in string_literals(f.read()):
                if s[:1] in (b"{", b"["):
                    put("json_typed", s)
                    put("json_plain", s)
                if s.startswith(b"GXT0"):
                    put("table_binary", s)
    tables = ['{1, 2, 3}', '{Name = "x", list = {3, 4.5}, sub = {}, f = Function(a) Return(a + 1) EndFunction}',
              '{"a", "b", {c = 1}}', '{k = "v", n = 7, [-1] = "neg", [12] = 1}',
              '{bin = Chr(0) .. Chr(255) .. Chr(128), nested = {{{{1}}}}, text = "caf" .. Chr(233)}',
              '{[1] = 1, [3] = 3, a = {b = {c = {}}}}']
    forms = [("json_typed", "Nil"), ("json_plain", "{mode = #SERIALIZEMODE_NAMED}"),
             ("json_plain", "{mode = #SERIALIZEMODE_LIST}"), ("table_binary", '"inbuilt"')]
    text = "ExitOnError(False)\n"  # a form that cannot hold a table writes no file
    for n, table in enumerate(tables):
        for k, (target, options) in enumerate(forms):
            if "Function" in table and target != "json_typed":
                continue  # only typed JSON holds functions
            text += (f"s = SerializeTable({table}, {options})\nIf GetType(s) = #STRING\n"
                     f'  OpenFile(1, "{work}/t{n}_{k}.bin", #MODE_WRITE)\n  WriteBytes(1, s)\n  CloseFile(1)\nEndIf\n')
    run_script(text, work)
    for n in range(len(tables)):
        for k, (target, _) in enumerate(forms):
            take(target, os.path.join(work, f"t{n}_{k}.bin"))

    # Patterns with their subjects from the string tests.
    call = re.compile(r'Pattern(?:FindStr|FindStrDirect|FindStrShort|ReplaceStr)\("((?:[^"\\]|\\.)*)", '
                      r'"((?:[^"\\]|\\.)*)"')
    for path in sources + [os.path.join(SOURCE, "tests/libs/string/run_string_cases.py")]:
        with open(path, encoding="utf-8", errors="replace") as f:
            for subject, pattern in call.findall(f.read()):
                put("pattern", pattern.encode("utf-8") + b"\0" + subject.encode("utf-8"))

    # The image readers' small files.
    images = os.path.join(SOURCE, "tests/codecs/gif_ilbm/seeds")
    for name in sorted(os.listdir(images)):
        target = "image_gif" if name.endswith(".gif") else "image_ilbm" if name.endswith(".iff") else None
        if target:
            take(target, os.path.join(images, name))
        if name.endswith(".gif"):
            take("anim_object", os.path.join(images, name))
    anims = os.path.join(SOURCE, "tests/codecs/anim/seeds")
    for name in sorted(os.listdir(anims)):
        target = "anim_iff" if name.endswith(".anim") else "anim_avi" if name.endswith(".avi") else None
        if target:
            take(target, os.path.join(anims, name))
            take("anim_object", os.path.join(anims, name))
    image_seeds(work)
    sound_seeds(work)
    font_seeds()
    command_seeds()

    for t in TARGETS:
        count = len(os.listdir(os.path.join(OUT, t)))
        print(f"seeds: {t}: {count}")
        if count == 0:
            sys.exit(f"seeds: no seed for {t}")


if __name__ == "__main__":
    main()
