#!/usr/bin/env python3
"""Commands given numbers no script should pass: NaN, infinities, and values at and
beyond the 32-bit limits, through the real program.

usage: run_hostile_numbers.py <glimmerix>

Each case runs its statements with ExitOnError(False) and prints the error code each
one leaves (0 when it succeeds), then what it can read back. A case passes when the run
ends by itself with status 0, prints exactly the expected lines, and leaves nothing on
stderr (the sanitizer builds report undefined conversions there).
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.case_table import compare_run, run_case_table  # noqa: E402

GLIMMERIX = sys.argv[1]

PRELUDE = """inf = 1e309
nan = inf - inf
ExitOnError(False)
Function show(name)
  DebugPrint(name, GetLastError())
EndFunction
"""


def statements(body):
    """Writes each line 'try("name", Command, args...)' as the call followed by a line
    that prints the error code it left."""
    out = []
    for line in body.splitlines():
        m = re.match(r'try\("([^"]*)", (\w+)(?:, (.*))?\)$', line)
        out.append(f'{m.group(2)}({m.group(3) or ""})\nshow("{m.group(1)}")' if m else line)
    return "\n".join(out) + "\n"

# (name, script, expected lines)
CASES = [
    # The hue is reduced by whole turns in one step: a huge percentage ends at once and
    # the picture stays a valid one.
    ("modulate with a huge hue", """
CreateBrush(1, 64, 64, $336699)
try("modulate", ModulateBrush, 1, 1, 1, 1e9)
try("modulate inf", ModulateBrush, 1, 100, 100, inf)
""", ["modulate 0", "modulate inf 0"]),

    ("brush effects with non-finite and huge arguments", """
CreateBrush(1, 16, 16, $336699)
try("flip", FlipBrush, 1, 4294967295)
try("contrast", ContrastBrush, 1, -1e308)
try("mono", BrushToMonochrome, 1, nan)
try("swirl", SwirlBrush, 1, nan)
try("swirl inf", SwirlBrush, 1, -inf)
try("ripple", WaterRippleBrush, 1, inf, -inf, nan)
try("pixelate", PixelateBrush, 1, -1e308)
try("pixelate inf", PixelateBrush, 1, inf)
DebugPrint(GetAttribute(#BRUSH, 1, #ATTRCOUNT))
""", ["flip 0", "contrast 0", "mono 0", "swirl 0", "swirl inf 0", "ripple 0", "pixelate 1055",
      "pixelate inf 1055", "1"]),

    ("brush geometry with NaN sizes and angles", """
CreateBrush(1, 16, 16, $336699)
try("scale nan", ScaleBrush, 1, nan, nan)
try("scale inf", ScaleBrush, 1, inf, 10)
try("transform nan", TransformBrush, 1, nan, 0, 0, 1)
try("transform inf", TransformBrush, 1, inf, 0, 0, 1)
try("rotate nan", RotateBrush, 1, nan)
try("rotate inf", RotateBrush, 1, inf)
try("rotate scaled nan", RotateBrush, 1, 10, nan, 1)
""", ["scale nan 1055", "scale inf 1055", "transform nan 1055", "transform inf 1055",
      "rotate nan 1055", "rotate inf 1055", "rotate scaled nan 1055"]),

    ("infinite option values", """
try("pen on a true-colour brush", CreateBrush, 1, 16, 16, $FF0000, {TransparentPen = inf})
try("colour", CreateBrush, 1, 16, 16, $FF0000, {TransparentColor = inf})
try("nan", CreateBrush, 2, 16, 16, nan, {TransparentColor = nan})
try("palette brush", CreateBrush, 3, 16, 16, $FF0000, {Palette = 1, TransparentPen = -inf})
try("palette", CreatePalette, 1, 4294967295)
try("palette inf", CreatePalette, 2, inf)
""", ["pen on a true-colour brush 1055", "colour 0", "nan 0", "palette brush 1649", "palette 1652",
      "palette inf 1652"]),

    # Positions at and beyond the 32-bit limits clip: nothing is drawn, nothing breaks.
    ("positions beyond the limits", """
CreateBrush(1, 8, 8, $FF0000)
CreateBGPic(2, 8, 8)
try("brush min", DisplayBrush, 1, -2147483648, 0)
try("brush min y", DisplayBrush, 1, 0, -2147483648)
try("brush -inf", DisplayBrush, 1, -inf, -inf)
try("brush -1e308", DisplayBrush, 1, -1e308, 0)
try("brush max", DisplayBrush, 1, 2147483647, 2147483647)
try("brush nan", DisplayBrush, 1, nan, nan)
try("part", DisplayBrushPart, 1, 0, 0, -2147483648, -2147483648, 4, 4)
try("bgpic part", DisplayBGPicPart, 2, 0, 0, 4, 4, -2147483648, -inf)
try("bgpic part source", DisplayBGPicPart, 2, -2147483648, 0, 4, 4)
try("text", TextOut, -2147483648, 0, "x")
try("text -inf", TextOut, -inf, -1e308, "x")
""", ["brush min 0", "brush min y 0", "brush -inf 0", "brush -1e308 0", "brush max 0", "brush nan 0",
      "part 0", "bgpic part 0", "bgpic part source 1154", "text 0", "text -inf 0"]),

    ("waits of NaN and infinite length", """
try("wait", Wait, nan)
try("sleep", Sleep, nan)
try("wait -inf", Wait, -inf)
try("sleep -1e308", Sleep, -1e308)
""", ["wait 0", "sleep 0", "wait -inf 0", "sleep -1e308 0"]),
]

# Every number a script should not pass, by the name the expected lines use.
HOSTILE = [("nan", "nan"), ("inf", "inf"), ("-inf", "-inf"), ("2^31", "2147483648"), ("-2^31", "-2147483648"),
           ("2^53", "9007199254740992"), ("1e308", "1e308")]


def every_value(name, setup, places):
    """A case that calls each command of places once for every hostile number at its
    place. places holds (command, arguments with _ at the place, codes[, statement run
    after each call]): codes is the one code for every number, or a dict from the names
    of HOSTILE to codes with "else" for the rest."""
    body, lines = [setup], []
    for command, args, codes, *after in places:
        for value_name, value in HOSTILE:
            label = f"{command} {args.replace(chr(34), '')} with {value_name}"
            body.append(f'try("{label}", {command}, {args.replace("_", value)})')
            body.extend(after)
            code = codes if isinstance(codes, int) else codes.get(value_name, codes["else"])
            lines.append(f"{label} {code}")
    return (name, "\n".join(body) + "\n", lines)


# An integer argument is truncated to 64 bits and kept modulo 2^32 (NaN 0, the
# infinities and 1e308 at the ends of the range): 2^31 is -2^31 and 2^53 is 0 there.
CASES += [
    # A channel one less than the argument is worked out in 64 bits: every number is
    # out of range. Clamped volumes take NaN as 0. SaveSample's format 0 is the default.
    every_value("channels, volumes and sample counts", """
CreateSample(1, {0, 64, -64, 0}, 8000, #MONO8)
CreateSample(2, {1, 2, 3}, 8000, #MONO8)
SaveSample(1, "s.wav")
OpenMusic(1, "s.wav")
""", [("IsChannelPlaying", "_", 1576), ("StopChannel", "_", 1576), ("SetChannelVolume", "_, 10", 1576),
      ("SetChannelVolume", "1, _", 0), ("SetVolume", "1, _", 0), ("SetMusicVolume", "1, _", 0),
      ("SaveSample", '1, "x.wav", _', {"nan": 0, "2^53": 0, "else": 1490}),
      ("InsertSample", "2, 1, 0, _", 0), ("InsertSample", "2, 1, _", 0),
      # A count past what a sample may hold is refused before anything is read (1000).
      ("CreateSample", "3, {_, 1, 2}, 8000, #MONO16", 1447),
      ("CreateSample", "3, {1, 2}, _, #MONO8", {"inf": 0, "1e308": 0, "else": 1479}),
      ("CreateSample", "3, {1, 2}, 8000, _", {"nan": 0, "2^53": 0, "else": 1055}),
      ("CreateSample", "3, {1, 2}, 8000, #STEREO16, _", {"nan": 0, "2^53": 0, "inf": 1000, "1e308": 1000, "else": 1055})]),

    # Channels of option tables, one less in 64 bits (NaN is 0: any channel); display
    # options whose angle, factor or matrix entry is no finite number.
    every_value("channels of options and display transforms", """
CreateSample(1, {0, 64, -64, 0}, 8000, #MONO8)
SaveSample(1, "s.wav")
OpenMusic(1, "s.wav")
CreateBrush(2, 16, 16, $FF0000)
""", [("PlaySample", "1, {volume = _, channel = _}", {"nan": 0, "else": 1576}),
      ("PlayMusic", "1, {channel = _}", {"nan": 0, "else": 1576}, "StopMusic(1)"),
      ("DisplayBrush", "2, 0, 0, {rotate = _}", {"nan": 1055, "inf": 1055, "-inf": 1055, "else": 0}),
      ("DisplayBrush", "2, 0, 0, {scalex = _}", {"nan": 1055, "inf": 1055, "-inf": 1055, "-2^31": 1522, "else": 1000}),
      ("DisplayBrush", "2, 0, 0, {transform = {1, _, 0, 1}}", {"nan": 1055, "inf": 1055, "-inf": 1055, "else": 1522})]),

    every_value("a UDP port", 'CreateUDPObject(10, 0, "127.0.0.1")',
                [("SendUDPData", '10, "x", "127.0.0.1", _', 1055)]),

    # A frame one less than the argument, in 64 bits: no number names a frame.
    every_value("anim frames and positions", """
CreateBrush(1, 64, 32, $FF0000)
CreateAnim(1, 1, 32, 32, 2, 2)
""", [("DisplayAnimFrame", "1, 0, 0, _", 1094), ("DisplayAnimFrame", "1, _, 0, 1", 0),
      ("DisplayAnimFrame", "1, 0, _, 1", 0), ("SelectAnim", "1, _", 1094),
      # Started, not waited for: a speed or a count that runs for ever is what was asked.
      ("PlayAnim", "1, 0, 0, {speed = _, times = _, async = True}", 0)]),

    # Layers at the ends of the 32-bit range, moved again from there; shadows grown by
    # huge radii and sizes; angles and anchors that are no numbers at all.
    every_value("layers at the ends of the range", """
CreateBrush(1, 64, 32, $FF0000)
CreateAnim(1, 1, 32, 32, 2, 2)
EnableLayers()
DisplayBrush(1, 0, 0)
""", [("PlayAnim", "1, _, 0", 0), ("PlayAnim", "1, 0, _", 0), ("ShowLayer", "1, _", 0), ("ShowLayer", "1, 0, _", 0),
      ("TranslateLayer", "1, _, 0", 0), ("TranslateLayer", "1, 1, _", 0),
      ("RotateLayer", "1, _", {"nan": 1055, "inf": 1055, "-inf": 1055, "else": 0}),
      ("SetLayerAnchor", "1, _, 0", 1055), ("SetLayerAnchor", "1, 1, _", 1055),
      ("SetLayerShadow", "1, True, _", 0),
      ("SetLayerShadow", "1, 1, 1, _", {"inf": 0, "2^31": 0, "2^53": 0, "1e308": 0, "else": 1055}),
      ("SetLayerShadow", "1, True, $FF0000, 5, _", {"-inf": 1055, "2^31": 1055, "-2^31": 1055, "else": 0}),
      ("SetLayerShadow", "1, True, $FF0000, 5, 4, _", 0),
      ("SetLayerShadow", "1, True, $FF0000, 5, 4, #SHDWSOUTHEAST, _",
       {"inf": 0, "2^31": 0, "2^53": 0, "1e308": 0, "else": 1055}),
      ("TranslateLayer", "1, _, _", 0), ("SetLayerVolume", "1, _", 1515)]),

    # Layers made far out keep within 2^24 pixels of the origin, where shadows, borders,
    # turns and moves of them stay within 32 bits.
    every_value("layers made at the ends of the range", """
CreateBrush(1, 64, 32, $FF0000)
CreateAnim(1, 1, 32, 32, 2, 2)
EnableLayers()
""", [("DisplayBrush", "1, _, _", 0, "SetLayerShadow(1, True)", "SetLayerBorder(1, True)", "RotateLayer(1, 45)",
       "TranslateLayer(1, 5, 5)", "RemoveLayer(1)"),
      ("DisplayAnimFrame", "1, _, _, 1", 0, "SetLayerBorder(1, True, $FF0000, 1e308)", "RotateLayer(1, 90)",
       "RemoveLayer(1)"),
      ("PlayAnim", "1, _, _", 0, "SetLayerShadow(1, True, $FF0000, 1e9, 1e9)", "SetLayerAnchor(1, 1, 1)",
       "RotateLayer(1, 45)", "RemoveLayer(1)"),
      ("TextOut", '_, _, "hello"', 0, "SetLayerShadow(1, True)", "TranslateLayer(1, -1e308, 0)", "RemoveLayer(1)"),
      ("Box", "_, _, 50, 50, $FF0000", 0, "SetLayerBorder(1, True)", "ScaleLayer(1, 200, 200)", "RemoveLayer(1)")]),
    ("where a far layer stands", """
CreateBrush(1, 64, 32, $FF0000)
EnableLayers()
DisplayBrush(1, -inf, 1e308)
DebugPrint(GetAttribute(#LAYER, 1, #ATTRXPOS), GetAttribute(#LAYER, 1, #ATTRYPOS))
TranslateLayer(1, 2147483647, -1)
DebugPrint(GetAttribute(#LAYER, 1, #ATTRXPOS), GetAttribute(#LAYER, 1, #ATTRYPOS))
""", ["-16777216 16777216", "16777216 16777215"]),

    # Factors too large for a picture are refused by its allocation (1000), others by the
    # picture's making (1522); either leaves the layer as it was, so the next request
    # starts from it.
    every_value("layer transforms", """
CreateBrush(1, 64, 32, $FF0000)
EnableLayers()
DisplayBrush(1, 0, 0)
""", [("TransformLayer", "1, _, 0, 0, 1", {"nan": 1055, "inf": 1055, "-inf": 1055, "-2^31": 1522, "else": 1000}),
      ("TransformLayer", "1, 1, _, 0, 1", {"nan": 1055, "inf": 1055, "-inf": 1055, "else": 1522}),
      ("SetLayerStyle", "1, {scalex = _}", {"nan": 1055, "inf": 1055, "-inf": 1055, "-2^31": 1522, "else": 1000}),
      ("SetLayerStyle", "1, {rotate = _}", {"nan": 1055, "inf": 1055, "-inf": 1055, "else": 0}),
      ("SetLayerStyle", "1, {translatex = _, translatey = _}", 0), ("SetLayerStyle", "1, {x = _}", 0)]),
    ("a refused transform leaves the layer as it was", """
CreateBrush(1, 64, 32, $FF0000)
EnableLayers()
DisplayBrush(1, 0, 0)
try("huge", SetLayerStyle, 1, {scalex = 1e308})
try("rotate", SetLayerStyle, 1, {rotate = 10})
Local t = GetLayerStyle(1)
DebugPrint(t.scalex, t.scaley, t.rotate)
""", ["huge 1000", "rotate 0", "1 1 10"]),

    # Levels clamp (NaN as 0); a huge cycle or contrast count ends as soon as further
    # steps would change nothing.
    every_value("palette levels and counts", """
CreatePalette(1, {$000000, $FF0000, $00FF00, $0000FF, $FFFFFF, $FF00FF, $404040, $FFFF00}, {depth = 3})
CreateBrush(2, 16, 16, $336699)
""", [("TintPalette", "1, $FF0000, _", 0), ("TintPalette", "1, _, 10", 0), ("SolarizePalette", "1, _", 0),
      ("GammaPalette", "1, _, 1, 1", 0), ("ModulatePalette", "1, _, 100, 0", {"-inf": 1055, "-2^31": 1055, "else": 0}),
      ("ContrastPalette", "1, _, 1", 0),
      ("ContrastPalette", "1, 1, _", {"inf": 0, "1e308": 0, "else": 1055}),
      ("ContrastBrush", "2, 1, _", {"inf": 0, "1e308": 0, "else": 1055}),
      ("CyclePalette", "1, _, 3", {"nan": 0, "2^53": 0, "else": 1646}), ("CyclePalette", "1, 0, 3, _", 0),
      ("CyclePalette", "1, 7, 3, _", 0)]),
]


def check(case):
    name, body, lines = case
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "case.gxs")
        with open(path, "w", encoding="utf-8") as f:
            f.write(PRELUDE + statements(body))
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        try:
            p = subprocess.run([GLIMMERIX, "case.gxs", "-quiet", "-printerror"], cwd=folder, env=env,
                               capture_output=True, timeout=60)
        except subprocess.TimeoutExpired:
            return f"FAIL {name}: did not end within 60 s"
        out = p.stdout.decode("utf-8", "replace")
        err = p.stderr.decode("utf-8", "replace")
        want = "".join(line + "\n" for line in lines)
        if err:
            return f"FAIL {name}: stderr\n{err}\n--- stdout ---\n{out}"
        return compare_run(name, p.returncode, 0, out, want, err)


sys.exit(run_case_table(CASES, check))
