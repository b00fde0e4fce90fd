#!/usr/bin/env python3
"""What `cmake --install` puts in place, staged with DESTDIR into a fresh folder: qmr and
quillmere-app side by side (the app runs the qmr beside it), the desktop entry, valid and
naming that program and the icon, and the icon in every size, each picture of its size.

usage: check.py CMAKE BUILD_DIR
"""
import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

PREFIX = "/usr/local"
APP_ID = "dev.quillmere.app"
SIZES = (16, 24, 32, 48, 64, 128, 256)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def check(root):
    problems = []
    bindir = os.path.join(root, "bin")
    for program in ("qmr", "quillmere-app"):
        if not os.access(os.path.join(bindir, program), os.X_OK):
            problems.append(f"bin/{program} is not an installed program")

    entry = os.path.join(root, "share", "applications", f"{APP_ID}.desktop")
    if not os.path.isfile(entry):
        return problems + [f"no desktop entry share/applications/{APP_ID}.desktop"]
    validate = shutil.which("desktop-file-validate")
    if validate is None:
        problems.append("desktop-file-validate is missing (scripts/setup installs desktop-file-utils)")
    else:
        run = subprocess.run([validate, entry], capture_output=True, text=True)
        if run.returncode != 0 or run.stdout.strip() or run.stderr.strip():
            problems.append(f"desktop-file-validate: {(run.stdout + run.stderr).strip()}")
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(entry, encoding="utf-8")
    fields = parser["Desktop Entry"] if parser.has_section("Desktop Entry") else {}
    program = fields.get("Exec", "").split(" ")[0]
    if not os.access(os.path.join(bindir, program), os.X_OK):
        problems.append(f"the entry starts {program!r}, which is not installed beside qmr")
    if fields.get("Icon") != APP_ID:
        problems.append(f"the entry's icon is {fields.get('Icon')!r}, not {APP_ID}")

    icons = os.path.join(root, "share", "icons", "hicolor")
    for size in SIZES:
        path = os.path.join(icons, f"{size}x{size}", "apps", f"{APP_ID}.png")
        got = png_size(path) if os.path.isfile(path) else "missing"
        if got != (size, size):
            problems.append(f"icon {size}x{size}: {got}")
    svg = os.path.join(icons, "scalable", "apps", f"{APP_ID}.svg")
    try:
        if ET.parse(svg).getroot().tag != "{http://www.w3.org/2000/svg}svg":
            problems.append("the scalable icon is not an SVG picture")
    except (OSError, ET.ParseError) as e:
        problems.append(f"the scalable icon: {e}")
    return problems


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    cmake, build = sys.argv[1:]
    stage = tempfile.mkdtemp(prefix="qmr-install.")
    try:
        env = dict(os.environ, DESTDIR=stage)
        run = subprocess.run([cmake, "--install", build, "--prefix", PREFIX], env=env, capture_output=True,
                             text=True)
        if run.returncode != 0:
            print(f"FAIL: cmake --install exited with {run.returncode}:\n{run.stdout}{run.stderr}")
            return 1
        problems = check(stage + PREFIX)
        for p in problems:
            print(f"FAIL: {p}")
        print(f"install: {0 if problems else 1} passed, {1 if problems else 0} failed")
        return 1 if problems else 0
    finally:
        shutil.rmtree(stage, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
