#!/usr/bin/env python3
"""Runs check_layers.py on small trees: each break must be reported with its file and
line, and a tree that keeps the rules must pass."""
import os
import subprocess
import sys
import tempfile

CHECKER = sys.argv[1]

LAYERS = """# Architecture
```layers
base
platform
core
vm
screen
compiler libs events
startup
tools tests
```
"""

# Files of a tree that keeps the rules.
GOOD = {
    "base/codes.h": "#pragma once\n",
    "platform/os.h": '#include <stdint.h>\n#include "base/codes.h"\n',
    "platform/linux/os_files.cpp": '#include <unistd.h>\n#include <sys/stat.h>\n#include "platform/os.h"\n',
    "core/util.cpp": '#include <cstring>\n#include <vector>\n#include "platform/os.h"\n#include "core/util.h"\n',
    "core/util.h": "#pragma once\n",
    "platform/linux/os_window.cpp": "int os_display_present_all() { return 0; }\n",
    "screen/windows.cpp": '#include "platform/os.h"\nint screen_present_all() { return os_display_present_all(); }\n',
    "core/notes.cpp": "// calls os_display_present_all() through screen/\nint notes = 0;  // os_display_flip(w)\n",
    "compiler/lexer.cpp": '#include "compiler/lexer.h"\n#include "lexer.h"\n#include "core/util.h"\n',
    "compiler/lexer.h": "#pragma once\n",
    "libs/str.cpp": '// #include "compiler/lexer.h" in a comment is no include\n#include "core/util.h"\n',
    "startup/engine.cpp": '#include "compiler/lexer.h"\n#include "libs/str.cpp"\n',
    "tests/a_test.cpp": '#include <unistd.h>\n#include "startup/engine.cpp"\n#include "fixture.h"\n',
    "tests/fixture.h": "#pragma once\nint counted() { return os_display_present_all(); }\n",
    "tools/dump.cpp": '#include <dlfcn.h>\n#include "tests/fixture.h"\n',
    # The VM stack: its own users and the binding files of a bound folder may include it.
    "vm/vm_api.h": '#pragma once\n#include "vm/vm_state.h"\n',
    "vm/vm_aux.h": '#pragma once\n#include "vm/vm_api.h"\n',
    "vm/vm_state.h": "#pragma once\n",
    "libs/table.cpp": '#include "vm/vm_api.h"\n#include "vm/vm_aux.h"\n',
    "events/clock.h": '#pragma once\n#include "vm/vm_state.h"\n',
    "events/clock.cpp": '#include "events/clock.h"\n#include "core/util.h"\n',
    "events/clock_lib.h": '#pragma once\n#include "vm/vm_aux.h"\n',
    "events/clock_lib.cpp": '#include "events/clock_lib.h"\n#include "events/clock.h"\n',
    "events/clock_args.cpp": '#include "vm/vm_api.h"\n',
    "events/clock_attr_get.cpp": '#include "clock_lib.h"\n',
}

# One break each: (file, text, expected words of the report).
BREAKS = [
    ("core/up.cpp", '#include "core/util.h"\n#include "compiler/lexer.h"\n',
     "core/up.cpp:2: #include \"compiler/lexer.h\": core/ includes compiler/, a layer above it"),
    ("libs/peer.cpp", '\n\n#include "compiler/lexer.h"\n',
     "libs/peer.cpp:3: #include \"compiler/lexer.h\": libs/ includes its peer compiler/"),
    ("core/beside.cpp", '#include "tests/fixture.h"\n', "core/ includes tests/, which is no layer below it"),
    ("core/posix.cpp", "#include <cstdio>\n#include <unistd.h>\n", "core/posix.cpp:2: #include <unistd.h>: a POSIX"),
    ("libs/sys.cpp", "#  include <sys/stat.h>\n", "libs/sys.cpp:1: #include <sys/stat.h>: a POSIX"),
    ("startup/video.cpp", "#include <SDL.h>\n", "startup/video.cpp:1: #include <SDL.h>: a POSIX or SDL"),
    ("startup/sdl2.cpp", "#include <SDL2/SDL_video.h>\n", "#include <SDL2/SDL_video.h>: a POSIX or SDL"),
    ("core/strings.cpp", "#include <strings.h>\n", "#include <strings.h>: a POSIX"),
    ("libs/show.cpp", "#include <cstdint>\nint show(void* w) { return os_display_flip (w); }\n",
     "libs/show.cpp:2: os_display_flip (: a display window call outside platform/ and screen/"),
    ("startup/open.h", "inline int open() { return 1 + os_display_init(); }  // windows\n",
     "startup/open.h:1: os_display_init(: a display window call"),
    ("core/missing.cpp", '#include "core/nothing.h"\n', "core/missing.cpp:1: #include \"core/nothing.h\": the included file is not in the tree"),
    # An engine file of a bound folder that reads the VM stack, directly or through a
    # header (a binding header, or one of its own that includes the VM's).
    ("events/timer.cpp", '#include "events/clock.h"\n#include "vm/vm_api.h"\n',
     "events/timer.cpp:2: #include \"vm/vm_api.h\": only the binding files of events/"),
    ("events/alarm.cpp", '#include "clock_lib.h"\n',
     "events/alarm.cpp:1: #include \"clock_lib.h\" (which includes vm/vm_aux.h): only the binding"),
    ("events/alarm_lib.h.cpp", '#include "vm/vm_aux.h"\n', "events/alarm_lib.h.cpp:1: #include \"vm/vm_aux.h\""),
    ("graphics/new.cpp", "\n", "graphics/new.cpp:1: the folder 'graphics' is not in the layer list"),
]


def make_tree(root, extra=None):
    os.makedirs(os.path.join(root, "docs"))
    with open(os.path.join(root, "docs", "ARCHITECTURE.md"), "w") as f:
        f.write(LAYERS)
    files = dict(GOOD)
    if extra:
        files.update(extra)
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    # A configured build tree inside the source tree is skipped.
    os.makedirs(os.path.join(root, "build", "gen"))
    open(os.path.join(root, "build", "CMakeCache.txt"), "w").close()
    with open(os.path.join(root, "build", "gen", "bad.cpp"), "w") as f:
        f.write("#include <unistd.h>\n")


def run(root):
    p = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
    return p.returncode, p.stdout


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        good = os.path.join(tmp, "good")
        make_tree(good)
        rc, out = run(good)
        if rc != 0:
            failures.append(f"a tree that keeps the rules failed:\n{out}")
        for i, (rel, text, expected) in enumerate(BREAKS):
            root = os.path.join(tmp, f"break{i}")
            make_tree(root, {rel: text})
            rc, out = run(root)
            if rc != 1 or expected not in out or len(out.splitlines()) != 2:
                failures.append(f"{rel}: expected status 1 and one report with '{expected}', "
                                f"got status {rc}:\n{out}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
