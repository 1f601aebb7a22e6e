"""What the tests on a real X server share: running the test again under a fresh Xvfb,
starting glimmerix there with SDL's x11 driver, finding a window by its title and
reading the screen's pixels.

A test calls run_under_xvfb(__file__, inside, screen) from its main; under the X server
inside(glimmerix) does the work, and its exit status is the test's (77: skipped, when
xvfb-run, xauth or xdotool is missing)."""
import os
import re
import shutil
import signal
import subprocess
import sys
import time

XVFB_RUN = "/usr/bin/xvfb-run"
IMPORT = "/usr/bin/import"
CONVERT = "/usr/bin/convert"
XDOTOOL = "/usr/bin/xdotool"


# Display numbers are taken from a range of their own, each under a lock of its own that
# this process holds until it ends: several tests (of this tree or another) start their
# servers side by side, where xvfb-run -a alone could hand two of them the same number.
DISPLAY_FIRST, DISPLAY_LAST = 300, 999
_held_displays = []


def reserve_display():
    """A display number no X server uses and no other test holds; its lock stays held
    until the process ends."""
    import fcntl
    for n in range(DISPLAY_FIRST, DISPLAY_LAST + 1):
        fd = os.open(f"/tmp/.gx-xvfb-{n}.lock", os.O_RDWR | os.O_CREAT, 0o666)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
            os.close(fd)
            continue
        _held_displays.append(fd)
        return n
    raise RuntimeError("no free X display number")


def xvfb_command(screen="640x480x24", keep=False):
    """The start of a command line that runs the rest of it under a fresh Xvfb, on a
    display number of its own. With keep the server keeps what its clients left on it
    (root window properties) when the last one goes, instead of starting afresh."""
    return [XVFB_RUN, "-n", str(reserve_display()), "-s", f"-screen 0 {screen}" + (" -noreset" if keep else "")]


def skip_without_xvfb(need_xdotool=True):
    """Exits with 77 (skipped) when xvfb-run or xauth is missing (or xdotool, when the
    test drives windows with it)."""
    if not os.path.exists(XVFB_RUN) or shutil.which("xauth") is None or (need_xdotool and not os.path.exists(XDOTOOL)):
        print("xvfb-run, xauth or xdotool is not installed; skipped")
        sys.exit(77)


def run_xvfb(command, timeout, **popen_args):
    """Runs a command line of xvfb_command's like subprocess.run. On a timeout the whole
    process group goes, the X server with it (killing xvfb-run alone leaves its server
    running on the display number), and subprocess.TimeoutExpired is raised."""
    with subprocess.Popen(command, start_new_session=True, **popen_args) as proc:
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            # Asked first, so that the server removes its lock and socket files.
            os.killpg(proc.pid, signal.SIGTERM)
            try:
                proc.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.communicate()
            raise
    return subprocess.CompletedProcess(command, proc.returncode, out, err)


def run_under_xvfb(script, inside_fn, screen="640x480x24", timeout=150, keep=False):
    if len(sys.argv) == 3 and sys.argv[1] == "--inside":
        inside_fn(os.path.abspath(sys.argv[2]))
        return
    skip_without_xvfb()
    r = run_xvfb(xvfb_command(screen, keep) + [sys.executable, os.path.abspath(script), "--inside", sys.argv[1]],
                 timeout)
    sys.exit(r.returncode)


def x11_environment(**extra):
    """The environment for glimmerix on the X server. The D-Bus client library SDL's x11
    driver starts keeps its connection to the end of the process, and its blocks show no
    usable frames once the driver is unloaded: a sanitizer build's leak report is left to
    the headless tests, the address checks stay on. extra adds or replaces variables."""
    asan = os.environ.get("ASAN_OPTIONS", "")
    env = dict(os.environ, SDL_VIDEODRIVER="x11", ASAN_OPTIONS=(asan + ":" if asan else "") + "detect_leaks=0")
    env.update(extra)
    return env


def start_script(program, script, folder):
    """Starts glimmerix on a copy of script in folder; the process (output in .stdout)."""
    copy = shutil.copy(script, folder)
    return subprocess.Popen([program, copy], cwd=folder, env=x11_environment(),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def program_windows(proc):
    """The ids of the mapped windows of the process proc, oldest first (maybe none)."""
    return subprocess.run([XDOTOOL, "search", "--onlyvisible", "--pid", str(proc.pid)],
                          capture_output=True, text=True, timeout=30).stdout.split()


def program_window(proc, seconds=60):
    """The newest mapped window of the process proc, waiting for one while it runs
    (seconds at most); None when none appeared. The search is made again until it finds
    one: a search of the window tree gives nothing when a window it looks at vanishes
    under it (xdotool ends on the X error), as windows of starting programs do."""
    deadline = time.monotonic() + seconds
    while proc.poll() is None and time.monotonic() < deadline:
        found = program_windows(proc)
        if found:
            return found[-1]
        time.sleep(0.2)
    return None


def send_until_exit(proc, send, period=0.5, limit=60):
    """Calls send(window) for the newest window of the process proc every period seconds
    until it ends (limit seconds at most): the first input may come before the script's
    handlers are installed, and the program may open another window.
    False when no window of the program appeared."""
    window = program_window(proc)
    if not window:
        return False
    deadline = time.monotonic() + limit
    while proc.poll() is None and time.monotonic() < deadline:
        now = program_windows(proc)
        if now:
            window = now[-1]
        send(window)
        try:
            proc.wait(timeout=period)
        except subprocess.TimeoutExpired:
            pass
    return True


XWININFO = "/usr/bin/xwininfo"


def find_window(title, proc, seconds=60):
    """The newest window titled exactly title that is on the screen (mapped): (id, x, y,
    width, height), waiting while the process proc runs; None once it ended or seconds
    passed. The names are read with xwininfo, which also reads the UTF-8 names xdotool's
    search misses; windows not (or no longer) mapped are passed over."""
    deadline = time.monotonic() + seconds
    pattern = re.compile(r"(0x[0-9a-f]+) \"" + re.escape(title) + "\"")
    while proc.poll() is None and time.monotonic() < deadline:
        tree = subprocess.run([XWININFO, "-root", "-tree"], capture_output=True, text=True, timeout=30).stdout
        # The tree lists the top of the stack first: the newest window of a title first.
        for found in pattern.finditer(tree):
            window = str(int(found.group(1), 16))
            info = subprocess.run([XWININFO, "-id", window], capture_output=True, text=True, timeout=30).stdout
            values = dict(re.findall(r"(Absolute upper-left [XY]|Width|Height|Map State):\s+(\S+)", info))
            if values.get("Map State") == "IsViewable" and len(values) == 5:
                return (window, int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                        int(values["Width"]), int(values["Height"]))
        time.sleep(0.2)
    return None


# Every xdotool call made through xdotool(): its arguments, status and output, for a
# test to print when it fails.
XDOTOOL_LOG = []


def xdotool(*args, timeout=30):
    """Runs xdotool with the arguments; the completed process (text output). The call
    and what it answered go to XDOTOOL_LOG."""
    try:
        r = subprocess.run([XDOTOOL, *args], capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        XDOTOOL_LOG.append(f"xdotool {' '.join(args)}: no answer within {timeout} s")
        return subprocess.CompletedProcess(args, -1, "", "")
    XDOTOOL_LOG.append(f"xdotool {' '.join(args)}: status {r.returncode}"
                       + (f", out {r.stdout.strip()!r}" if r.stdout.strip() else "")
                       + (f", err {r.stderr.strip()!r}" if r.stderr.strip() else ""))
    return r


def xdotool_log():
    """What the xdotool calls so far answered, one line each."""
    return "\n".join(XDOTOOL_LOG)


def give_focus(window, seconds=30):
    """Gives the window the keyboard focus and waits until the X server reports it
    there (a loaded machine may map a window before it can take the focus, and a window
    the program maps later may take it away). False when it would not take it."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if xdotool("getwindowfocus").stdout.strip() == window:
            return True
        # Without --sync: it waits for good when the focus does not arrive.
        if xdotool("windowfocus", window).returncode != 0:
            return False
        time.sleep(0.1)
    return xdotool("getwindowfocus").stdout.strip() == window


def focus_and_keys(window, *keys, delay=0.1):
    """Presses the keys (xdotool's names) one by one in the window, each once the X
    server reports the keyboard focus there. False when the window would not take the
    focus: the keys from there on were not pressed."""
    if not give_focus(window):
        return False
    for k in keys:
        if not give_focus(window):
            return False
        xdotool("key", "--clearmodifiers", k)
        time.sleep(delay)
    return True


def focus_and_type(window, text, delay=80):
    """Types the text into the window once it has the keyboard focus; False when it would
    not take the focus."""
    if not give_focus(window):
        return False
    xdotool("type", "--delay", str(delay), text)
    return True


# Watches the X server's top-level windows: a client of its own, started before the
# program, writes one line per window created, mapped, unmapped or destroyed.
_WATCHER = r"""
import ctypes, struct, sys
x = ctypes.CDLL("libX11.so.6")
P, U = ctypes.c_void_p, ctypes.c_ulong
for name, res, args in (("XOpenDisplay", P, [ctypes.c_char_p]), ("XDefaultRootWindow", U, [P]),
                        ("XSelectInput", None, [P, U, ctypes.c_long]), ("XSync", None, [P, ctypes.c_int]),
                        ("XNextEvent", None, [P, P])):
    getattr(x, name).restype = res
    getattr(x, name).argtypes = args
d = x.XOpenDisplay(None)
x.XSelectInput(d, x.XDefaultRootWindow(d), 1 << 19)  # SubstructureNotifyMask
x.XSync(d, 0)
out = open(sys.argv[1], "w")
out.write("ready\n")
out.flush()
names = {16: "create", 17: "destroy", 18: "unmap", 19: "map"}
event = ctypes.create_string_buffer(192)
while True:
    x.XNextEvent(d, event)
    kind, = struct.unpack_from("i", event.raw, 0)
    if kind in names:
        out.write(f"{names[kind]} {struct.unpack_from('Q', event.raw, 40)[0]}\n")
        out.flush()
"""


class WindowWatch:
    """The top-level windows' life on the X server from now on: with the block, a watcher
    runs; mapped_then_destroyed() lists the windows that were shown and are gone again."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "windows.txt")

    def __enter__(self):
        self.proc = subprocess.Popen([sys.executable, "-c", _WATCHER, self.path])
        deadline = time.monotonic() + 60
        while not (os.path.exists(self.path) and open(self.path).read().startswith("ready")):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                sys.exit("the window watcher did not start")
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait()

    def events(self):
        return [line.split() for line in open(self.path).read().splitlines()[1:] if len(line.split()) == 2]

    def mapped_then_destroyed(self):
        mapped, gone = set(), []
        for what, window in self.events():
            if what == "map":
                mapped.add(window)
            elif what == "destroy" and window in mapped:
                gone.append(window)
        return gone


def window_geometry(title, seconds=60):
    """(x, y, width, height) of the mapped window of that title, waiting for it to appear
    (a window found may be gone again before it is measured: then it is looked for
    again). None when none appeared."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            out = subprocess.run([XDOTOOL, "search", "--sync", "--onlyvisible", "--name", title, "getwindowgeometry",
                                  "--shell"],
                                 capture_output=True, text=True, timeout=max(deadline - time.monotonic(), 1)).stdout
        except subprocess.TimeoutExpired:
            return None
        vals = dict(re.findall(r"(\w+)=(-?\d+)", out))
        if "WIDTH" in vals:
            return int(vals["X"]), int(vals["Y"]), int(vals["WIDTH"]), int(vals["HEIGHT"])
        if time.monotonic() > deadline:
            return None
        time.sleep(0.2)


def screen_rgb(folder, x, y, width, height):
    """The screen's pixels in that rectangle: 3 bytes (R, G, B) a pixel, row by row."""
    shot = os.path.join(folder, "root.png")
    subprocess.run([IMPORT, "-window", "root", shot], check=True, timeout=30)
    raw = subprocess.run([CONVERT, shot, "-crop", f"{width}x{height}+{x}+{y}", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    if len(raw) != width * height * 3:
        sys.exit(f"the screenshot holds {len(raw)} bytes for {width}x{height} pixels")
    return raw


def look_until(take, done, seconds=60, period=0.8):
    """Calls take() every period seconds until done(what it gave) holds or seconds have
    passed (a loaded machine may take a while to draw); what it gave last."""
    deadline = time.monotonic() + seconds
    while True:
        time.sleep(period)
        got = take()
        if done(got) or time.monotonic() > deadline:
            return got


def window_shows_golden(program, script, title, rows):
    """Runs script (beside a file "x11") and takes screenshots of its window titled title
    until it holds exactly the pixels of rows (a PNG's rows of 0xRRGGBB values) or the
    program ends; then a file "seen" appears beside the script. Exits with a message when the window does not appear, has another size
    or the program fails; returns the fewest differing pixels seen (0: shown)."""
    import tempfile
    height, width = len(rows), len(rows[0])
    want = bytes(b for row in rows for p in row for b in ((p >> 16) & 255, (p >> 8) & 255, p & 255))
    with tempfile.TemporaryDirectory() as tmp:
        open(os.path.join(tmp, "x11"), "w").close()
        proc = start_script(program, script, tmp)
        best = None
        try:
            geo = window_geometry(title)
            if not geo:
                sys.exit("no window appeared")
            x, y, w, h = geo
            if (w, h) != (width, height):
                sys.exit(f"window is {w}x{h}, not {width}x{height}")
            deadline = time.monotonic() + 60
            while proc.poll() is None and time.monotonic() < deadline:
                got = screen_rgb(tmp, x, y, w, h)
                differ = sum(1 for i in range(0, len(got), 3) if got[i:i + 3] != want[i:i + 3])
                best = differ if best is None else min(best, differ)
                if differ == 0:
                    break
                time.sleep(0.2)
        finally:
            # A script may hold its window until this file appears.
            open(os.path.join(tmp, "seen"), "w").close()
            out, _ = proc.communicate(timeout=60)
    if proc.returncode != 0:
        sys.exit(f"glimmerix ended with {proc.returncode}:\n{out}")
    return best
