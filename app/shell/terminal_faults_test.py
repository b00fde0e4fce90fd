#!/usr/bin/env python3
"""The real quillmere-app (its test build) in a private X server, with a member's window on
a private tmux server, under calls a hostile or broken page could make to its terminal:
a size of 65535 by 65535 leaves the tmux server every member runs on answering (the
sizes reach tmux clamped), and a 1 MB paste into the member's terminal leaves the window
responding while the terminal takes it.

usage: terminal_faults_test.py QUILLMERE_APP_TEST ARTIFACTS_DIR
"""
import json
import os
import subprocess
import sys
import time

from app_harness import app_main, check, demo_project_ready, driven


def main():
    return app_main(__file__, __doc__, inside, "qmr-app-term.", tools=("tmux",))


def tmux(env, *args, timeout=10):
    """tmux on the private server; an answer that does not come in time is a failure."""
    try:
        return subprocess.run(["tmux", *args], env=env, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"the tmux server did not answer `tmux {' '.join(args)}` within {timeout}s")


def window_size(env):
    done = tmux(env, "list-windows", "-t", "=qmr-demo", "-F", "#{window_width}x#{window_height}")
    check(done.returncode == 0, f"the member's session is gone: {done.stderr}")
    return done.stdout.strip()


# The largest size a screen shows: the view has no status line, so the member's window
# takes all of it.
CLAMPED = "1000x500"


def wait_clamped(env, timeout=20):
    deadline = time.monotonic() + timeout
    while window_size(env) != CLAMPED:
        check(time.monotonic() < deadline, f"the member's window is {window_size(env)}, not {CLAMPED}")
        time.sleep(0.1)


def invoke(cmd, args):
    return f"return await window.__QMR_IPC__.invoke({json.dumps(cmd)}, {json.dumps(args)})"


def inside(root, app_bin, artifacts):
    env = dict(os.environ)

    def walk(start):
        demo_project_ready(root, env, app_bin)
        # The member: a window of the project's session whose program reads nothing.
        started = tmux(env, "new-session", "-d", "-s", "qmr-demo", "-n", "DEV", "-x", "80", "-y", "24", "sleep 600")
        check(started.returncode == 0, f"tmux: {started.stderr}")

        app = start([app_bin], env)
        app.wait_for("window main", 120)
        app.wait_for("ipc main ui_language ok", 120)

        generation = app.eval("main", invoke("terminal_attach",
                                             {"repo": "demo", "windowLabel": "DEV", "cols": 65535, "rows": 65535}))
        check(isinstance(generation, int), f"terminal_attach answered {generation!r}")
        wait_clamped(env)
        check(app.eval("main", invoke("terminal_resize", {"generation": generation, "cols": 65535, "rows": 65535}))
              is None, "terminal_resize answers null")
        time.sleep(1)
        check(window_size(env) == CLAMPED, "the member's window grew past what a screen shows")

        # The paste is sent without waiting for it; the window answers at once meanwhile.
        app.eval("main", f"window.__paste = window.__QMR_IPC__.invoke('terminal_write',"
                         f" {{generation: {generation}, data: 'x'.repeat(1 << 20)}}); return null")
        began = time.monotonic()
        app.send("visible main -")
        app.wait_for("visible main true", 5)
        took = time.monotonic() - began
        check(took < 1, f"the window took {took:.1f}s to answer during the paste")
        check(app.eval("main", "return await window.__paste") is None, "the paste's write answers null")
        check(tmux(env, "list-sessions").returncode == 0, "the tmux server stopped answering")
        app.shot("main", os.path.join(artifacts, "after-paste.png"))

        print("app terminal faults: 1 passed, 0 failed")
        return 0

    return driven(artifacts, walk)


if __name__ == "__main__":
    sys.exit(main())
