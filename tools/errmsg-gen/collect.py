#!/usr/bin/env python3
"""Collects quoted error texts from design notes given on the command line.

Usage: collect.py error_codes.h notes... > candidates.tsv
Prints one line per (code, name, text) candidate; duplicates with different texts
are all printed so that a person can choose.
"""
import re, sys

hdr = open(sys.argv[1]).read()
names = {}
for m in re.finditer(r'\b(ERR_\w+)\s*=\s*(\d+)', hdr):
    names[m.group(1)] = int(m.group(2))
codes = {}
for k, v in names.items():
    codes.setdefault(v, k)

MSG = r'(?:"((?:[^"\n]|"[^"\n ]{1,24}")*)"(?=[\s,|);.:]|$)|\'([^\'\n]*)\')'
A = re.compile(r'`?(ERR_\w+)`?(?:\s*\|\s*\d{4}\s*\|\s*)?(?:,\s*|\s*\|\s*|\s*\(\s*|\s+|\s+\d{4}\s+|;\s*|\);\s*)' + MSG)
B = re.compile(r'(?<![\d.])(?<!, )(1[0-6]\d\d)(?![\d.])(?:\s+|\s*\(\s*|\s*\|\s*|,\s*|\),\s*|\);\s*|;\s*)' + MSG)
found = {}
for path in sys.argv[2:]:
    text = open(path).read()
    for m in A.finditer(text):
        n = m.group(1)
        if n not in names:
            continue
        t = m.group(2) if m.group(2) is not None else m.group(3)
        found.setdefault(names[n], []).append(t)
    for m in B.finditer(text):
        c = int(m.group(1))
        if c not in codes:
            continue
        t = m.group(2) if m.group(2) is not None else m.group(3)
        found.setdefault(c, []).append(t)
    C = re.compile(r'^\|\s*((?:1[0-6]\d\d,\s*)+1[0-6]\d\d)\s*\|\s*(.*?)\s*\|', re.M)
    for m in C.finditer(text):
        cs = [int(x) for x in re.findall(r'\d+', m.group(1))]
        ms = [a or b for a, b in re.findall(MSG, m.group(2))]
        if len(cs) == len(ms):
            for c, t in zip(cs, ms):
                if c in codes:
                    found.setdefault(c, []).append(t)
GOOD = re.compile(r'^[A-Z%"].*(\s|!$)')
for c in found:
    ts = [t for t in found[c] if GOOD.match(t)]
    found[c] = [t for t in ts if not any(u != t and u.startswith(t) for u in ts)]
for c in sorted(found):
    seen = []
    for t in found[c]:
        if t not in seen:
            seen.append(t)
    for t in seen:
        print(f"{c}\t{codes[c]}\t{t}")
