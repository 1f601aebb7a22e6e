"""What the transition command scripts share: the pixel rule of their 160 x 120 test
picture, one case run against the snapshot its display left, and a run of a table of
cases.

A case is (name, script, expected output lines, snapshot): the snapshot is "picture"
(exactly the test picture, every byte), one colour (every pixel), or pixels
{(x, y): colour}.
"""
import concurrent.futures
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from gxtest.display_scripts import pixel_at, read_ppm, run_display_script  # noqa: E402

W, H = 160, 120


def picture_pixel(x, y):
    return (x * 3 % 256) << 16 | (y * 5 % 256) << 8 | (x + y) % 256


def picture_script(brush, picture, other, other_colour):
    """Script lines making the test picture as picture `picture` (through brush `brush`,
    freed again) and a plain picture `other` of the same size."""
    return f"""Local t = {{}}
For Local y = 0 To {H} - 1
  For Local x = 0 To {W} - 1
    t[y * {W} + x] = $FF000000 + (x * 3 % 256) * $10000 + (y * 5 % 256) * $100 + (x + y) % 256
  Next
Next
RGBArrayToBrush({brush}, t, {W}, {H})
BrushToBGPic({brush}, {picture})
FreeBrush({brush})
CreateBGPic({other}, {W}, {H}, ${other_colour:06X})
"""


def check(glimmerix, prelude, case):
    """(name, problems) of one case: the script run after the prelude."""
    name, script, lines, want = case
    with tempfile.TemporaryDirectory() as folder:
        status, out, err = run_display_script(glimmerix, folder, prelude + script)
        problems = []
        if status != 0:
            problems.append(f"exit status {status}: {err[-600:]}")
        if out.splitlines() != lines:
            problems.append(f"printed {out.splitlines()}, wanted {lines}")
        path = os.path.join(folder, "display1.ppm")
        if not os.path.exists(path):
            return name, problems + ["no snapshot"]
        w, h, pixels = read_ppm(path)
        if want == "picture":
            expected = b"".join(picture_pixel(x, y).to_bytes(3, "big") for y in range(H) for x in range(W))
            if (w, h) != (W, H) or pixels[:W * H * 3] != expected:
                problems.append(f"the snapshot ({w} x {h}) is not the picture")
        elif isinstance(want, int):
            odd = {pixels[i:i + 3].hex() for i in range(0, w * h * 3, 3)} - {f"{want:06x}"}
            if odd:
                problems.append(f"the snapshot holds {sorted(odd)[:4]} besides {want:06x}")
        else:
            problems += [f"({x}, {y}) is {got:06x}, wanted {c:06x}"
                         for (x, y), c in want.items() if (got := pixel_at(w, pixels, x, y)) != c]
        return name, problems


def run_cases(glimmerix, prelude, cases, workers=2):
    """Runs every case, prints a line for each and exits 1 when any failed."""
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for name, problems in pool.map(lambda case: check(glimmerix, prelude, case), cases):
            if problems:
                failed += 1
                print(f"FAIL {name}:\n  " + "\n  ".join(problems))
            else:
                print(f"ok   {name}")
    sys.exit(1 if failed else 0)
