#!/usr/bin/env python3
"""GetAvailableFonts lists the system's fonts as fontconfig knows them, checked against
fc-list, and every face it lists opens with SetFont.

usage: run_system_fonts.py <glimmerix>

- The machine's own configuration: every family listed is one of fc-list's names of a
  TrueType or OpenType file, every such file has one of its names listed, and each
  listed face opens with SetFont through the system's fonts and through the built-in
  engine (a family that is not installed is refused: 1064).
- A configuration of the test's own whose font folder holds its files only in
  subfolders (two levels deep): the families listed are exactly fc-list's, while an
  AddFontPath folder and ./Fonts are still scanned without their subfolders.
"""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
from gxtest.display_scripts import run_display_script  # noqa: E402
from gxtest.font_config import fc_list_families, private_font_config  # noqa: E402

GLIMMERIX = os.path.abspath(sys.argv[1])
DEJAVU = "/usr/share/fonts/truetype/dejavu"
VERA = "/usr/share/fonts/truetype/ttf-bitstream-vera"

# One line per listed face: family, full name, bitmap flag and the errors of SetFont by
# full name with the system's fonts and with the built-in engine.
SCRIPT = """ExitOnError(False)
AddFontPath("extra")
Local list = GetAvailableFonts()
For Local i = 0 To ListItems(list) - 1
  Local e = list[i]
  SetFont(e.name, 16)
  Local native = GetLastError()
  SetFont(e.name, 16, {engine = #FONTENGINE_INBUILT})
  DebugPrint(e.family .. "|" .. e.name .. "|" .. e.bitmap .. "|" .. native .. "|" .. GetLastError())
Next
SetFont("No Such Family Anywhere", 16)
DebugPrint("missing|" .. GetLastError())
"""


def listed(folder, env):
    """The faces listed (family, name, bitmap, native error, built-in error) and the
    problems of the run."""
    os.makedirs(os.path.join(folder, "extra"), exist_ok=True)
    status, out, err = run_display_script(GLIMMERIX, folder, SCRIPT, env_extra=env)
    problems = [] if status == 0 else [f"exit status {status}: {err.strip()[-400:]}"]
    lines = [line.split("|") for line in out.splitlines()]
    if not lines or lines[-1] != ["missing", "1064"]:
        problems.append(f"a family that is not installed was not refused: {lines[-1:]}")
    return [tuple(line) for line in lines[:-1] if len(line) == 5], problems


def machine_case():
    with tempfile.TemporaryDirectory() as folder:
        faces, problems = listed(folder, None)
    files = fc_list_families()
    if not files:
        return ["fc-list lists no TrueType or OpenType file"]
    every_name = {name for names in files.values() for name in names}
    families = {face[0] for face in faces}
    problems += [f"{f!r} is listed but is no family fc-list names" for f in sorted(families - every_name)]
    problems += [f"{path} ({', '.join(names)}) is not listed" for path, names in sorted(files.items())
                 if not families & set(names)]
    problems += [f"{face[1]}: bitmap {face[2]}, SetFont {face[3]}, built-in engine {face[4]}" for face in faces
                 if face[2:] != ("0", "0", "0")]
    return problems


def own_config_case():
    with tempfile.TemporaryDirectory() as folder:
        placed = {"fonts/a/b/DejaVuSans.ttf": f"{DEJAVU}/DejaVuSans.ttf",
                  "fonts/c/DejaVuSansCondensed.ttf": f"{DEJAVU}/DejaVuSansCondensed.ttf",
                  "fonts/c/DejaVuSerif-Bold.ttf": f"{DEJAVU}/DejaVuSerif-Bold.ttf",
                  "extra/VeraSe.ttf": f"{VERA}/VeraSe.ttf", "extra/sub/VeraSeBd.ttf": f"{VERA}/VeraSeBd.ttf",
                  "Fonts/VeraMoBd.ttf": f"{VERA}/VeraMoBd.ttf", "Fonts/sub/VeraMoIt.ttf": f"{VERA}/VeraMoIt.ttf"}
        for target, source in placed.items():
            os.makedirs(os.path.dirname(os.path.join(folder, target)), exist_ok=True)
            shutil.copy(source, os.path.join(folder, target))
        env = private_font_config(folder, [os.path.join(folder, "fonts")])
        faces, problems = listed(folder, env)
        files = fc_list_families(env)
    system = {name for names in files.values() for name in names}
    if system != {"DejaVu Sans", "DejaVu Sans Condensed", "DejaVu Serif"}:
        problems.append(f"fc-list names {sorted(system)} under the test's configuration")
    folders = {"Bitstream Vera Serif", "Bitstream Vera Sans Mono"}  # extra/ and Fonts/ without subfolders
    families = {face[0] for face in faces}
    if families != system | folders:
        problems.append(f"listed {sorted(families)}, fc-list and the folders give {sorted(system | folders)}")
    names = sorted(face[1] for face in faces)
    want = sorted(["DejaVu Sans Book", "DejaVu Sans Condensed Book", "DejaVu Serif Bold",
                   "Bitstream Vera Serif Roman", "Bitstream Vera Sans Mono Bold"])
    if names != want:
        problems.append(f"listed faces {names}, expected {want}")
    for family, name, bitmap, native, builtin in faces:
        # Faces of the folders are the program's own: the system's fonts do not know them.
        want_native = "0" if family in system else "1064"
        if (bitmap, native, builtin) != ("0", want_native, "0"):
            problems.append(f"{name}: bitmap {bitmap}, SetFont {native} (expected {want_native}), "
                            f"built-in engine {builtin}")
    return problems


def main():
    failed = False
    for name, case in [("the machine's fonts", machine_case), ("a configuration of its own", own_config_case)]:
        for problem in case():
            print(f"FAIL {name}: {problem}")
            failed = True
    if failed:
        return 1
    print("the system's fonts are listed as fc-list lists them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
