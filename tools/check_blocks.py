#!/usr/bin/env python3
"""Checks that a linked program carries each block the applet linker patches exactly
once: the appended-data marker, the version slot's marker and the Linux icon area.
The linker finds them by their bytes, so a second copy (an optimiser may make one from
the code that searches for them) would have it patch the wrong place.

usage: check_blocks.py <program>...
Exits 1 and removes each program that fails, so a build cannot leave one behind.
"""
import os
import sys

BLOCKS = [
    ("appended-data marker", bytes.fromhex("DEADC0DE C0DECAFE C0CAC01A")),
    ("version slot marker", bytes.fromhex("DEADBEEF FEEDF00D BEEFF00D")),
    ("icon area", b"___GXSICONRESERVED__"),
]


def count(data, block):
    n, at = 0, data.find(block)
    while at >= 0:
        n += 1
        at = data.find(block, at + 1)
    return n


def main(programs):
    failed = False
    for program in programs:
        with open(program, "rb") as f:
            data = f.read()
        wrong = [(name, n) for name, block in BLOCKS if (n := count(data, block)) != 1]
        for name, n in wrong:
            print("check_blocks: %s carries the %s %d times, not once" % (program, name, n), file=sys.stderr)
        if wrong:
            failed = True
            os.remove(program)
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1:]))
