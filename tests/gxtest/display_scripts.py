"""What the display script runners share: one script run with windows that leave
snapshots, and the reading of those snapshots.

A run writes the script as case.gxs in its folder and runs the program there under SDL's
dummy video and audio drivers, with GX_DISPLAY_SNAPSHOT_DIR pointing at the folder (each
display leaves display<N>.ppm, a P6 picture of what its window showed as it closed) and
the settings kept inside the folder (HOME, and XDG_CONFIG_HOME in its "config" folder
unless another is given). Snapshots an earlier run left in the folder are removed first.
"""
import os
import subprocess


def run_display_script(program, folder, script, config=None, env_extra=None, strip_folder=False, args=()):
    """Runs script in folder: (exit status, stdout, stderr). config is the settings folder
    (XDG_CONFIG_HOME), env_extra more environment, args more command-line arguments; with
    strip_folder the folder's path is taken out of stdout."""
    with open(os.path.join(folder, "case.gxs"), "w", encoding="utf-8") as f:
        f.write(script)
    for name in os.listdir(folder):
        if name.endswith(".ppm"):
            os.remove(os.path.join(folder, name))
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", GX_DISPLAY_SNAPSHOT_DIR=folder,
               XDG_CONFIG_HOME=config or os.path.join(folder, "config"), HOME=folder)
    env.update(env_extra or {})
    p = subprocess.run([program, "case.gxs", "-quiet", "-printerror", *args], cwd=folder, env=env,
                       capture_output=True, timeout=120)
    out = p.stdout.decode("utf-8", "replace")
    if strip_folder:
        out = out.replace(folder + os.sep, "")
    return p.returncode, out, p.stderr.decode("utf-8", "replace")


def snapshot_bytes(folder, number=1):
    """The snapshot display number left in folder as it stands in the file, or None."""
    path = os.path.join(folder, f"display{number}.ppm")
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def parse_ppm(data):
    """(width, height, pixels) of a P6 picture: pixels holds 3 bytes (R, G, B) a pixel,
    row by row."""
    magic, size, depth, pixels = data.split(b"\n", 3)
    assert magic == b"P6" and depth == b"255", "not an 8-bit P6 picture"
    w, h = (int(v) for v in size.split())
    assert len(pixels) >= w * h * 3, "a P6 picture cut short"
    return w, h, pixels


def read_ppm(path):
    """(width, height, pixels) of the P6 picture in path, as parse_ppm gives them."""
    with open(path, "rb") as f:
        return parse_ppm(f.read())


def pixel_at(width, pixels, x, y):
    """The colour (0xRRGGBB) at (x, y) of pixels width wide, as parse_ppm gives them."""
    i = (y * width + x) * 3
    return int.from_bytes(pixels[i:i + 3], "big")


def snapshot_problems(folder, number, width, height, want):
    """What is wrong with the snapshot of display number in folder: it must exist, be
    width x height and show want, either one colour (0xRRGGBB) in every pixel or a dict
    {(x, y): colour}. A list of descriptions, empty when all is right."""
    path = os.path.join(folder, f"display{number}.ppm")
    if not os.path.exists(path):
        return [f"display {number} left no snapshot"]
    sw, sh, pixels = read_ppm(path)
    if (sw, sh) != (width, height):
        return [f"display {number} is {sw} x {sh}, wanted {width} x {height}"]
    if isinstance(want, int):
        odd = {pixels[i:i + 3].hex() for i in range(0, sw * sh * 3, 3)} - {f"{want:06x}"}
        return [f"display {number} holds colours {sorted(odd)[:4]} besides {want:06x}"] if odd else []
    return [f"display {number} shows {got:06x} at {x},{y}, wanted {colour:06x}"
            for (x, y), colour in want.items() if (got := pixel_at(sw, pixels, x, y)) != colour]


def script_case_problems(program, folder, script, want_lines, width, height, want_pixels=None):
    """Runs script in folder (run_display_script, the folder taken out of the output):
    what is wrong with the run as a list of descriptions, empty when it ended with status
    0, printed exactly want_lines and, when want_pixels is given, display 1 left a width x
    height snapshot showing it (as snapshot_problems takes it). The run's stderr is added
    to a non-empty list."""
    rc, out, err = run_display_script(program, folder, script, strip_folder=True)
    problems = []
    if rc != 0:
        problems.append(f"exit status {rc}")
    if out.splitlines() != want_lines:
        problems.append(f"printed {out.splitlines()}, wanted {want_lines}")
    if want_pixels is not None:
        problems += snapshot_problems(folder, 1, width, height, want_pixels)
    return problems + ["--- stderr ---\n" + err] if problems else []
