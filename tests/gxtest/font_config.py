"""A font configuration of a test's own for the system's font list (fontconfig), and
fc-list's view of it, so that what the program lists can be checked against fontconfig's
own tool.

private_font_config(folder, dirs) writes folder/fonts.conf naming only the given font
folders (none: the system's list is empty) with its cache inside folder, and returns the
environment that makes fontconfig read it. fc_list_families(env) gives fc-list's
families of each TrueType or OpenType file: {path: [family, ...]}.
"""
import os
import subprocess
from xml.sax.saxutils import escape

FC_LIST = "/usr/bin/fc-list"


def private_font_config(folder, dirs=()):
    path = os.path.join(folder, "fonts.conf")
    lines = ['<?xml version="1.0"?>', '<!DOCTYPE fontconfig SYSTEM "fonts.dtd">', "<fontconfig>"]
    lines += [f"  <dir>{escape(d)}</dir>" for d in dirs]
    lines += [f"  <cachedir>{escape(os.path.join(folder, 'fc-cache'))}</cachedir>", "</fontconfig>"]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    return {"FONTCONFIG_FILE": path}


def fc_list_families(env=None):
    """fc-list's families of every TrueType or OpenType (CFF) outline face, by file."""
    out = subprocess.run([FC_LIST, "--format", "%{file}\\t%{fontformat}\\t%{family}\\n", ":outline=True"],
                         capture_output=True, text=True, timeout=120, check=True,
                         env=dict(os.environ, **(env or {}))).stdout
    faces = {}
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) == 3 and parts[1] in ("TrueType", "CFF"):
            families = faces.setdefault(parts[0], [])
            families += [f for f in parts[2].split(",") if f not in families]
    return faces
