#!/usr/bin/env python3
"""The user's part of README.md for /usr/share/doc: the introduction and the sections about installing,
running and configuring the program; the developers' sections (getting started from the sources, layout,
tests) stay out.
    user-readme.py <README.md> <output>"""
import re
import sys

KEPT = ("Installing", "The program's folder", "Hotkeys and the foot pedal", "Where each kind of file goes",
        "Who may drive the agent")

text = open(sys.argv[1], encoding="utf-8").read()
parts = re.split(r"(?m)^(?=## )", text)
intro = re.sub(r"(?ms)^\|.*?\n\n|^The development worklist page.*?\n\n", "", parts[0])
kept = [p for p in parts[1:] if p.splitlines()[0][3:].strip() in KEPT]
missing = set(KEPT) - {p.splitlines()[0][3:].strip() for p in kept}
if missing:
    sys.exit(f"user-readme: README.md lacks the sections {sorted(missing)}")
with open(sys.argv[2], "w", encoding="utf-8") as out:
    out.write(intro.rstrip("\n") + "\n\n" + "".join(kept).rstrip("\n") + "\n")
