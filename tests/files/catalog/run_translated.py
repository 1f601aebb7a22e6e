#!/usr/bin/env python3
"""Runs the real program in a folder holding Catalogs/german/Glimmerix.catalog and checks
that the report of a failed run is translated for a German user and not for others."""
import os
import struct
import subprocess
import sys
import tempfile


def iff_catalog(entries):
    fver = b"$VER: Glimmerix.catalog 10.0 (15.12.2026) built for the report test\0"
    fver += b"\0" * (-len(fver) % 4)
    strs = b""
    for ident, text in entries:
        data = text.encode("latin-1") + b"\0"
        strs += struct.pack(">II", ident, len(data)) + data + b"\0" * (-len(data) % 4)
    body = b"CTLGFVER" + struct.pack(">I", len(fver)) + fver + b"STRS" + struct.pack(">I", len(strs)) + strs
    return b"FORM" + struct.pack(">I", len(body)) + body


def run(program, folder, lang, args):
    env = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE")}
    env["LANG"] = lang
    p = subprocess.run([program] + args, cwd=folder, env=env, capture_output=True, text=True,
                       encoding="utf-8", errors="replace", timeout=60)
    return p.returncode, p.stdout, p.stderr


def main():
    program = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        os.makedirs(os.path.join(folder, "Catalogs", "german"))
        with open(os.path.join(folder, "Catalogs", "german", "Glimmerix.catalog"), "wb") as f:
            # 402 "Error"; 91 gets a placeholder the built-in text lacks: it must be ignored.
            f.write(iff_catalog([(402, "Fehler"), (91, "Unbekannt %d"), (194, "Datei")]))
        cases = [
            ("de_DE.UTF-8", "Fehler: ", "Error: "),
            ("C", "Error: ", "Fehler: "),
            ("en_US.UTF-8", "Error: ", "Fehler: "),
            ("fr_FR.UTF-8", "Error: ", "Fehler: "),
        ]
        for lang, want, unwanted in cases:
            rc, out, err = run(program, folder, lang, ["-quiet", "missing.gxs", "-printerror"])
            if rc != 1 or want not in out or unwanted in out:
                failures.append(f"LANG={lang}: rc={rc} stdout={out!r} stderr={err!r}")
        # The requester form of a script error uses the translated word for "File".
        with open(os.path.join(folder, "t.gxs"), "w") as f:
            f.write('Error("boom")\n')
        rc, out, err = run(program, folder, "de_DE.UTF-8", ["-quiet", "t.gxs"])
        if rc != 1 or "Datei: t.gxs" not in err:
            failures.append(f"report: rc={rc} stdout={out!r} stderr={err!r}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
