#!/usr/bin/env python3
"""The "locale" library through the real glimmerix program under chosen environments.

usage: run_locale.py <glimmerix>

Every case runs one script with the locale variables of the case (all others removed)
in a folder holding a German and a French text catalog, and compares the printed line.
"""
import os
import subprocess
import sys
import tempfile

GLIMMERIX = sys.argv[1]

SCRIPT = r"""
Local lang, country = GetSystemLanguage(), GetSystemCountry()
OpenCatalog("test.catalog")
Local s1, s2 = GetCatalogString(0, "zero"), GetCatalogString(7, "seven")
CloseCatalog()
DebugPrint(lang, country, GetLanguageInfo(lang).code, GetCountryInfo(country).alpha2, s1, s2,
           GetCatalogString(0, "closed"))
"""

# (locale variables, expected line): language and country ids, their ISO codes, catalog
# string 0, string 7 (missing in every catalog), string 0 after CloseCatalog.
CASES = [
    ({"LANG": "de_DE.UTF-8"}, "1 9 de DE Hallo seven closed"),
    ({"LANG": "C"}, "18 38 ?? ?? zero seven closed"),
    ({"LANG": "POSIX"}, "18 38 ?? ?? zero seven closed"),
    ({}, "18 38 ?? ?? zero seven closed"),
    ({"LANG": ""}, "18 38 ?? ?? zero seven closed"),
    # LC_ALL comes before LC_MESSAGES, which comes before LANG
    ({"LC_ALL": "fr_FR.UTF-8", "LC_MESSAGES": "it_IT", "LANG": "de_DE.UTF-8"}, "4 11 fr FR Bonjour seven closed"),
    ({"LC_MESSAGES": "it_IT", "LANG": "de_DE.UTF-8"}, "3 13 it IT zero seven closed"),
    ({"LC_ALL": "", "LANG": "de_AT@euro"}, "1 34 de AT Hallo seven closed"),
    # English needs no catalog: the defaults are the English texts
    ({"LANG": "en_GB.UTF-8"}, "0 0 en GB zero seven closed"),
    ({"LANG": "pt_BR"}, "6 5 pt BR zero seven closed"),
    ({"LANG": "xx_YY.UTF-8"}, "18 38 ?? ?? zero seven closed"),
]

LOCALE_VARS = ("LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE")

# The conventions of the C locale, in both text modes: lists from index 0 (Sunday and
# January first), and FormatDate with the same format codes.
INFO_SCRIPT = r"""
Local t = GetLocaleInfo()
DebugPrint(t.decimalpoint, "[" .. t.thousandseparator .. "]", ListItems(t.days), t.days[0], t.days[6],
           t.abdays[1], ListItems(t.months), t.months[0], t.abmonths[11], t.shortdateformat,
           t.timeformat, t.datetimeformat, FormatDate(t.shortdateformat, "05-Feb-2021 07:08:09"))
"""
INFO_WANT = (". [] 7 Sunday Saturday Mon 12 January Dec %m/%d/%y %H:%M:%S %m/%d/%y %H:%M:%S 02/05/21")


def main():
    failures = []
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "t.gxs"), "w", encoding="utf-8") as f:
            f.write(SCRIPT)
        for lang, text in (("german", "Hallo\nWelt\n"), ("french", "Bonjour\nMonde\n")):
            os.makedirs(os.path.join(d, "Catalogs", lang))
            with open(os.path.join(d, "Catalogs", lang, "test.catalog"), "w", encoding="utf-8") as f:
                f.write(text)
        for env_vars, want in CASES:
            env = {k: v for k, v in os.environ.items() if k not in LOCALE_VARS}
            env.update(env_vars)
            p = subprocess.run([GLIMMERIX, "t.gxs", "-quiet", "-printerror"], cwd=d, env=env,
                               capture_output=True, timeout=60)
            got = p.stdout.decode("utf-8", "replace").strip()
            if p.returncode != 0 or got != want:
                failures.append("%r: got %r (status %d), want %r\n%s" % (
                    env_vars, got, p.returncode, want, p.stderr.decode("utf-8", "replace")))
        with open(os.path.join(d, "info.gxs"), "w", encoding="utf-8") as f:
            f.write(INFO_SCRIPT)
        env = {k: v for k, v in os.environ.items() if k not in LOCALE_VARS}
        env["LC_ALL"] = "C"
        for extra in ([], ["-encoding", "iso8859_1"]):
            p = subprocess.run([GLIMMERIX, "info.gxs", "-quiet", "-printerror"] + extra, cwd=d, env=env,
                               capture_output=True, timeout=60)
            got = p.stdout.decode("latin-1").strip()
            if p.returncode != 0 or got != INFO_WANT:
                failures.append("GetLocaleInfo %s: got %r, want %r\n%s" % (
                    extra, got, INFO_WANT, p.stderr.decode("utf-8", "replace")))
        # The language's name, also where the system has no locale data for it.
        with open(os.path.join(d, "lang.gxs"), "w", encoding="utf-8") as f:
            f.write("DebugPrint(GetLocaleInfo().language)\n")
        for lang, want in (("de_DE.UTF-8", "German"), ("C", "English")):
            env = {k: v for k, v in os.environ.items() if k not in LOCALE_VARS}
            env["LANG"] = lang
            p = subprocess.run([GLIMMERIX, "lang.gxs", "-quiet", "-printerror"], cwd=d, env=env,
                               capture_output=True, timeout=60)
            got = p.stdout.decode("utf-8", "replace").strip()
            if got != want:
                failures.append("GetLocaleInfo().language under %s: got %r, want %r" % (lang, got, want))
    if failures:
        print("\n".join(failures))
        sys.exit(1)


main()
