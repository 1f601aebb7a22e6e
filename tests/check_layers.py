#!/usr/bin/env python3
"""Checks that every #include in the tree keeps to the layer list.

Usage: check_layers.py SOURCE_DIR

The ```layers block of docs/ARCHITECTURE.md names one layer per line, bottom first;
folders on one line are peers. The last line sits beside the layers (tools, tests, ...)
and may include anything. A source file in a layer may include headers of its own
folder and of folders on lower lines only, and no POSIX, Linux or SDL header unless it
is in platform/ (the C and C++ standard headers are fine everywhere). The platform's
display windows (os_display_ operations) are called from platform/ and screen/ only,
the one dispatch to the display drivers (a mention in a // comment is no call). A
subfolder belongs to its top-level folder (platform/linux is platform). Every source
file must sit in a folder the list names.

In the folders of BOUND_FOLDERS only binding files use the VM stack: a file that is not
one (see is_binding_file) must not include vm/vm_api.h or vm/vm_aux.h, directly or
through headers of the tree that include them. The VM's own users (the folders not
named there) are not restricted. BINDING_EXCEPTIONS names the files still waiting to be
split; an entry whose file no longer needs it is reported too, so the list only shrinks.

Prints one line per broken rule ("file:line: ...") and exits with status 1 when there
is any.
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc")
PLATFORM = "platform"
# The one folder above the platform that calls the display windows' operations.
DISPLAY_DISPATCH = "screen"

# Headers of POSIX.1-2017 that are not C or C++ standard headers, and the Linux and
# GNU C library ones; the prefixes cover their folders.
POSIX_HEADERS = {
    "aio.h", "cpio.h", "dirent.h", "dlfcn.h", "fcntl.h", "fmtmsg.h", "fnmatch.h", "ftw.h",
    "glob.h", "grp.h", "iconv.h", "langinfo.h", "libgen.h", "monetary.h", "mqueue.h",
    "ndbm.h", "netdb.h", "nl_types.h", "poll.h", "pthread.h", "pwd.h", "regex.h",
    "sched.h", "search.h", "semaphore.h", "spawn.h", "strings.h", "stropts.h", "syslog.h",
    "tar.h", "termios.h", "trace.h", "ulimit.h", "unistd.h", "utime.h", "utmpx.h",
    "wordexp.h",
    # GNU C library and Linux
    "alloca.h", "byteswap.h", "elf.h", "endian.h", "err.h", "error.h", "execinfo.h",
    "features.h", "getopt.h", "ifaddrs.h", "link.h", "malloc.h", "mntent.h", "paths.h",
    "pty.h", "resolv.h", "shadow.h", "sysexits.h", "ucontext.h", "utmp.h", "values.h",
}
POSIX_PREFIXES = ("sys/", "arpa/", "net/", "netinet/", "netpacket/", "linux/", "asm/",
                  "bits/", "gnu/", "SDL2/", "SDL")

# The folders whose engines stay apart from the bindings, and the headers of the VM stack.
BOUND_FOLDERS = {"files", "graphics", "codecs", "pictures", "screen", "display", "events",
                 "text", "draw", "media", "net", "fx"}
VM_STACK_HEADERS = {"vm/vm_api.h", "vm/vm_aux.h"}
BINDING_SOURCE = re.compile(r"_(lib|args|attr_get)\.cpp$")
BINDING_HEADER = re.compile(r"_(lib|args)\.h$")

# Engine files that still read the VM stack; each line goes when its file is split.
BINDING_EXCEPTIONS = set()

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
DISPLAY_CALL = re.compile(r"\bos_display_[a-z_]+\s*\(")


def read_layers(source_dir):
    """{folder: rank} and the rank of the line beside the layers."""
    path = os.path.join(source_dir, "docs", "ARCHITECTURE.md")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^```layers\n(.*?)^```", text, re.S | re.M)
    if not m:
        sys.exit(f"{path}: no ```layers block")
    lines = [line.split() for line in m.group(1).splitlines() if line.strip()]
    ranks = {}
    for rank, folders in enumerate(lines):
        for folder in folders:
            ranks[folder] = rank
    return ranks, len(lines) - 1


def is_system_header(name):
    return name in POSIX_HEADERS or name.startswith(POSIX_PREFIXES)


def source_files(source_dir):
    for root, dirs, files in os.walk(source_dir):
        # Hidden folders and build trees (any folder CMake configured) are no sources.
        dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                         and not os.path.exists(os.path.join(root, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(root, name), source_dir)


def resolve(source_dir, including, target):
    """The tree path of an included file: next to the including file when it is there,
    else from the tree's root; None when it is not in the tree."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), target))
    for candidate in (beside, os.path.normpath(target)):
        if os.path.isfile(os.path.join(source_dir, candidate)) and not candidate.startswith(".."):
            return candidate
    return None


def folder_of(source_dir, including, target):
    """The top-level folder of an included file, or None when it is not in the tree."""
    path = resolve(source_dir, including, target)
    return path.split(os.sep)[0] if path else None


def is_binding_file(rel):
    """Command tables and handlers (*_lib.cpp), VM-side argument readers (*_args.cpp),
    attribute answers (*_attr_get.cpp) and the headers only they include."""
    name = os.path.basename(rel)
    return bool(BINDING_SOURCE.search(name) or BINDING_HEADER.search(name))


def quoted_includes(source_dir, rel):
    """(line number, written name, tree path or None) of each quoted include."""
    found = []
    with open(os.path.join(source_dir, rel), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m and m.group(1) == '"':
                found.append((number, m.group(2), resolve(source_dir, rel, m.group(2))))
    return found


def vm_stack_route(source_dir, rel, memo):
    """The VM stack header a file reaches through its includes (itself when it is one),
    or None."""
    if rel in VM_STACK_HEADERS:
        return rel
    if rel not in memo:
        memo[rel] = None  # include cycles end here
        for _, _, path in quoted_includes(source_dir, rel):
            if path and vm_stack_route(source_dir, path, memo):
                memo[rel] = vm_stack_route(source_dir, path, memo)
                break
    return memo[rel]


def check_bindings(source_dir, files):
    """Engine files of the bound folders that reach the VM stack, and stale exceptions."""
    problems = []
    memo = {}
    for rel in files:
        folder = rel.split(os.sep)[0]
        if folder not in BOUND_FOLDERS or os.sep not in rel or is_binding_file(rel):
            continue
        uses = []
        for number, name, path in quoted_includes(source_dir, rel):
            header = path and vm_stack_route(source_dir, path, memo)
            if header:
                via = "" if header == path else f" (which includes {header})"
                uses.append(f"{rel}:{number}: #include \"{name}\"{via}: only the binding files "
                            f"of {folder}/ (*_lib.cpp, *_args.cpp, *_attr_get.cpp) use the VM stack; "
                            "give the engine plain values and read the arguments in the binding")
        if rel.replace(os.sep, "/") in BINDING_EXCEPTIONS:
            if not uses:
                problems.append(f"{rel}:1: no longer uses the VM stack: remove it from "
                                "BINDING_EXCEPTIONS in tests/check_layers.py")
            continue
        problems.extend(uses)
    return problems


def check(source_dir):
    ranks, beside = read_layers(source_dir)
    problems = []
    files = list(source_files(source_dir))
    for rel in files:
        parts = rel.split(os.sep)
        folder = parts[0] if len(parts) > 1 else ""
        if folder not in ranks:
            problems.append(f"{rel}:1: the folder '{folder or '.'}' is not in the layer list "
                            "of docs/ARCHITECTURE.md")
            continue
        rank = ranks[folder]
        with open(os.path.join(source_dir, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                if (rank != beside and folder not in (PLATFORM, DISPLAY_DISPATCH)
                        and DISPLAY_CALL.search(line.split("//", 1)[0])):
                    call = DISPLAY_CALL.search(line.split("//", 1)[0]).group(0)
                    problems.append(f"{rel}:{number}: {call}: a display window call outside "
                                    f"{PLATFORM}/ and {DISPLAY_DISPATCH}/ (call the dispatch "
                                    f"in {DISPLAY_DISPATCH}/)")
                m = INCLUDE.match(line)
                if not m:
                    continue
                quote, name = m.groups()
                where = f"{rel}:{number}: #include {quote}{name}{'>' if quote == '<' else quote}"
                if quote == "<":
                    if folder != PLATFORM and rank != beside and is_system_header(name):
                        problems.append(f"{where}: a POSIX or SDL header outside {PLATFORM}/ "
                                        "(add an os_ operation to platform/os.h)")
                    continue
                if rank == beside:
                    continue
                target = folder_of(source_dir, rel, name)
                if target is None:
                    problems.append(f"{where}: the included file is not in the tree")
                elif target == folder:
                    continue
                elif target not in ranks or ranks[target] == beside:
                    problems.append(f"{where}: {folder}/ includes {target}/, which is no layer below it")
                elif ranks[target] > rank:
                    problems.append(f"{where}: {folder}/ includes {target}/, a layer above it")
                elif ranks[target] == rank:
                    problems.append(f"{where}: {folder}/ includes its peer {target}/")
    return problems + check_bindings(source_dir, files)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_layers.py SOURCE_DIR")
    problems = check(os.path.abspath(sys.argv[1]))
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) break the layer rules of docs/ARCHITECTURE.md")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
