#!/usr/bin/env python3
"""The built web UI loads the terminal emulator only when a terminal is shown.

Follows the static imports from the root document's script and from each page's own
module (the pages are loaded by route, so each is a start of its own) and fails when one
of the modules reached carries xterm.js.

usage: split_check.py UI_OUT
"""
import os
import re
import sys

# A class name xterm.js sets on its input element; no other module of the UI carries it.
XTERM = "xterm-helper-textarea"
STATIC = re.compile(r'(?:\bfrom|\bimport)\s*"(\./[^"]+\.js)"')


def static_closure(folder, start):
    seen, todo = set(), [start]
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            text = f.read()
        todo.extend(os.path.normpath(os.path.join(os.path.dirname(name), m)) for m in STATIC.findall(text))
    return seen


def main():
    out = sys.argv[1]
    modules = os.path.join(out, "_app", "immutable")
    with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
        entry = re.search(r'<script[^>]*src="/?_app/immutable/([^"]+\.js)"', f.read())
    if not entry:
        print("split_check: index.html names no script of the UI")
        return 1
    pages = [n for n in os.listdir(modules) if re.match(r"(MainPage|SettingsPage)-.*\.js$", n)]
    if len(pages) != 2:
        print(f"split_check: expected the two pages' modules, found {sorted(pages)}")
        return 1
    failed = 0
    for start in [entry.group(1)] + sorted(pages):
        for name in sorted(static_closure(modules, start)):
            with open(os.path.join(modules, name), encoding="utf-8") as f:
                if XTERM in f.read():
                    print(f"split_check: {start} loads the terminal emulator at once (through {name})")
                    failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main())
