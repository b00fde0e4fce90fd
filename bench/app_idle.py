#!/usr/bin/env python3
"""app_idle.py WORK SECONDS QMR_DIR APP STAND_IN — run inside a private D-Bus session and X server.

Makes 5 projects with the real `qmr add` and `qmr init`, starts 3 members in each (the
stand-in agent, on the private tmux server of TMUX_TMPDIR), then runs the app's test build
idle for SECONDS with its main window shown and SECONDS more with it hidden (closed to the
tray), and beside it, for SECONDS, the floor: a script that asks tmux for every pane of every
session once per 2 s. Both run under `perf stat` with the kernel's task clock and its
sched_process_exec event, which follow every descendant: processor time as a share of one
core and process starts a minute, per phase. Prints one line per phase."""
import os
import subprocess
import sys
import threading
import time

PROJECTS = ["p1", "p2", "p3", "p4", "p5"]
ROLES = ["developer", "reviewer", "maintainer"]
SETTLE = 15  # seconds after the page's first call, and after the window is hidden
PANE_FORMAT = "#{pane_active}\t#{pane_dead}\t#{pane_id}\t#{pane_pid} #{history_size} #{cursor_x} #{cursor_y} " \
    "#{pane_width} #{pane_height}\t#{session_name}\t#{window_name}\t#{window_activity}\t#{cursor_y}\t#{pane_current_command}"


def run(argv, cwd=None, **kw):
    r = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        sys.exit(f"app_idle: {' '.join(argv)} failed ({r.returncode}): {r.stderr.strip()[:400]}")
    return r.stdout


def keyring():
    out = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input="bench",
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "=" in line:
            k, v = line.split("=", 1)
            os.environ[k] = v


def make_projects(work):
    for p in PROJECTS:
        folder = os.path.join(work, "code", p)
        os.makedirs(folder)
        with open(os.path.join(folder, "hello.sh"), "w") as f:
            f.write('#!/bin/sh\necho "hello"\n')
        run(["qmr", "add", "--author-name", "Bench Person", "--author-email", "bench@example.invalid"], cwd=folder)
        run(["qmr", "init", "--yes", "--commit", "--provider", "git", "--boundary",
             "git push origin main:production"], cwd=folder)
        for role in ROLES:
            run(["qmr", p, role], cwd=folder)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        panes = subprocess.run(["tmux", "list-panes", "-a", "-F", "#{session_name} #{pane_dead}"],
                               capture_output=True, text=True).stdout.split("\n")
        if sum(1 for line in panes if line.endswith(" 0")) >= len(PROJECTS) * len(ROLES):
            return
        time.sleep(0.5)
    sys.exit("app_idle: the 15 members' windows did not all start")


class Measured:
    """A program under perf stat, its counts read per second from perf's interval lines."""

    def __init__(self, work, name, argv, stdin=None):
        self.csv = os.path.join(work, name + ".perf.csv")
        self.t0 = time.monotonic()
        self.proc = subprocess.Popen(
            ["perf", "stat", "-I", "1000", "-x", ",", "-o", self.csv, "-e", "task-clock,sched:sched_process_exec",
             "--", *argv], stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1,
            start_new_session=True)

    def now(self):
        return time.monotonic() - self.t0

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 15)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, 9)
            self.proc.wait()

    def between(self, start, end):
        """(share of one core, starts a minute) over the intervals ending within (start, end]."""
        msec = execs = 0.0
        first = last = None
        with open(self.csv) as f:
            for line in f:
                fields = line.strip().split(",")
                if len(fields) < 4 or line.startswith("#"):
                    continue
                try:
                    t, count = float(fields[0]), float(fields[1])
                except ValueError:
                    continue
                if not start < t <= end:
                    continue
                first = t if first is None else min(first, t)
                last = t if last is None else max(last, t)
                if fields[3] == "task-clock":
                    msec += count
                elif fields[3].endswith("sched_process_exec"):
                    execs += count
        span = (last - first + 1.0) if first is not None else 1.0
        return msec / 10.0 / span, execs * 60.0 / span


def main():
    work, seconds, qmr_dir, app, stand_in = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
    keyring()
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    os.makedirs(os.path.join(os.environ["HOME"], ".local", "bin"), exist_ok=True)
    for target in (os.path.join(bin_dir, "stand-in-agent"), os.path.join(os.environ["HOME"], ".local", "bin", "claude")):
        with open(stand_in) as src, open(target, "w") as dst:
            dst.write(src.read())
        os.chmod(target, 0o755)
    with open(os.environ["QMR_TOOLS_FILE"], "w") as f:
        f.write(f"stand-in {bin_dir}/stand-in-agent {{context}} {{settings}} verified:bench\n")
    os.environ.update(QMR_TOOL="stand-in", QMR_ACTOR="bench", PATH=f"{qmr_dir}:{bin_dir}:{os.environ['PATH']}")
    make_projects(work)

    # The floor, for the same time as each of the app's phases.
    floor = os.path.join(work, "floor.py")
    with open(floor, "w") as f:
        f.write("import subprocess, time\n"
                f"end = time.monotonic() + {seconds}\n"
                "while time.monotonic() < end:\n"
                f"    subprocess.run(['tmux', 'list-panes', '-a', '-F', {PANE_FORMAT!r}], stdout=subprocess.DEVNULL)\n"
                "    time.sleep(2)\n")
    os.environ["QMR_APP_TEST_CONTROL"] = "1"
    measured = Measured(work, "app", [app], stdin=subprocess.PIPE)
    snapshots = {"n": 0}
    seen_first = threading.Event()
    answers = []

    def read():
        for line in measured.proc.stdout:
            if line.startswith("ipc main "):
                seen_first.set()
                if line.startswith("ipc main get_snapshot "):
                    snapshots["n"] += 1
            elif line.startswith("eval "):
                answers.append(line.strip())

    threading.Thread(target=read, daemon=True).start()

    def ask(body):
        before = len(answers)
        measured.proc.stdin.write(f"eval main {body}\n")
        measured.proc.stdin.flush()
        deadline = time.monotonic() + 10
        while len(answers) == before and time.monotonic() < deadline:
            time.sleep(0.1)
        return answers[-1] if len(answers) > before else "none"

    try:
        if not seen_first.wait(90):
            sys.exit("app_idle: the main page never called the app")
        time.sleep(SETTLE)
        shown_state = ask("return document.visibilityState")
        t1, n1 = measured.now(), snapshots["n"]
        floor_run = Measured(work, "floor", [sys.executable, floor])
        time.sleep(seconds)
        t2, n2 = measured.now(), snapshots["n"]
        floor_run.proc.wait()
        measured.proc.stdin.write("close main -\n")
        measured.proc.stdin.flush()
        time.sleep(SETTLE)
        hidden_state = ask("return document.visibilityState")
        t3, n3 = measured.now(), snapshots["n"]
        time.sleep(seconds)
        t4, n4 = measured.now(), snapshots["n"]
    finally:
        measured.stop()
    shown, hidden = measured.between(t1, t2), measured.between(t3, t4)
    floor_figures = floor_run.between(0, seconds + 5)
    print(f"shown {shown[0]:.2f} {shown[1]:.0f} {(n2 - n1) * 60.0 / (t2 - t1):.0f} {shown_state.split()[-1]}")
    print(f"hidden {hidden[0]:.2f} {hidden[1]:.0f} {(n4 - n3) * 60.0 / (t4 - t3):.0f} {hidden_state.split()[-1]}")
    print(f"floor {floor_figures[0]:.2f} {floor_figures[1]:.0f}")


main()
