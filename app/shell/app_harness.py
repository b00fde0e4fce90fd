"""Running the test build of quillmere-app in a private X server and D-Bus session, and
driving it through its control channel on standard input.

A test script calls run_outside() from its main(): that makes a private folder, points the
environment into it and runs the script again inside dbus-run-session and xvfb-run with
"--inside"; the inner run starts the app with App() and talks to it.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77


def isolated_env(root):
    env = {k: v for k, v in os.environ.items()
           if not (k.startswith("QMR_") or k.startswith("GIT_") or k in ("TMUX", "DISPLAY", "WAYLAND_DISPLAY",
                                                                          "DBUS_SESSION_BUS_ADDRESS"))}
    for name, rel in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_STATE_HOME", "state"),
                      ("XDG_CACHE_HOME", "cache"), ("XDG_DATA_HOME", "data"), ("QMR_PROJECTS_DIR", "projects"),
                      ("QMR_STATE_DIR", "qmr-state"), ("TMPDIR", "tmp"), ("TMUX_TMPDIR", "tmux"),
                      ("XDG_RUNTIME_DIR", "runtime")):
        path = os.path.join(root, rel)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    env["QMR_TOOLS_FILE"] = os.path.join(root, "tools")
    env["LANGUAGE"] = "en"
    env["NO_AT_BRIDGE"] = "1"  # no accessibility bus in the private session
    env["QMR_APP_TEST_CONTROL"] = "1"
    return env


def run_outside(script, args, prefix, tools=(), timeout=280):
    """Runs `script --inside ROOT args…` in a private session and X server with the isolated
    environment of a fresh folder; answers its exit code, or SKIP when a program it needs
    is missing."""
    for tool in ("xvfb-run", "dbus-run-session", "xauth", *tools):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is not installed")
            return SKIP
    root = tempfile.mkdtemp(prefix=prefix)
    try:
        env = isolated_env(root)
        argv = ["dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1280x900x24",
                sys.executable, os.path.abspath(script), "--inside", root, *args]
        # The session's processes get their own process group, so that nothing outlives
        # the test.
        proc = subprocess.Popen(argv, env=env, cwd=root, start_new_session=True)
        try:
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            print(f"FAIL: {os.path.basename(script)} did not end in time")
            return 1
        finally:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    finally:
        # A tmux server the test started lives in the folder; it goes with it.
        if shutil.which("tmux"):
            subprocess.run(["tmux", "kill-server"], env=isolated_env(root), capture_output=True)
        shutil.rmtree(root, ignore_errors=True)


class App:
    def __init__(self, argv, env):
        # Standard error apart: its lines are written in pieces that would split the
        # control channel's answers.
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, bufsize=1, start_new_session=True)
        self.log = []
        self.errors = []
        self.used = set()
        self.ended = False
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=lambda: self.errors.extend(line.rstrip("\n") for line in self.proc.stderr),
                         daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.log.append(line.rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.ended = True
            self.cond.notify_all()

    # The first line not taken yet that matches; lines arrive in any order of the
    # app's windows, so none is thrown away while another is waited for.
    def wait_for(self, want, timeout=30):
        match = want if callable(want) else (lambda l: l == want)
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for i, line in enumerate(self.log):
                    if i not in self.used and match(line):
                        self.used.add(i)
                        return line
                if self.ended:
                    raise AssertionError(f"the app ended before {want!r}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no line {want!r} within {timeout}s")
                self.cond.wait(left)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def eval(self, label, body, timeout=20):
        self.send(f"eval {label} {body}")
        line = self.wait_for(lambda l: l.startswith(f"eval {label} "), timeout)
        verdict, _, rest = line[len(f"eval {label} "):].partition(" ")
        if verdict != "ok":
            raise AssertionError(f"eval in {label} failed: {rest}")
        return json.loads(rest)

    def poll(self, label, body, timeout=20, what=None):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.eval(label, body, timeout):
                return
            time.sleep(0.1)
        raise AssertionError(what or f"{body!r} never became true in {label}")

    # The window manager's close is handled when the app's loop gets to it: asked again
    # until the window is (or is no longer) shown.
    def wait_visible(self, label, want, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            self.send(f"visible {label} -")
            if self.wait_for(lambda l: l.startswith(f"visible {label} ")) == f"visible {label} {str(want).lower()}":
                return
            if time.monotonic() > deadline:
                raise AssertionError(f"the window {label} is {'not ' if want else ''}shown after {timeout}s")
            time.sleep(0.2)

    def shot(self, label, path):
        self.send(f"shot {label} {path}")
        line = self.wait_for(lambda l: l.startswith(f"shot {label} "))
        if not line.endswith(" ok") or os.path.getsize(path) < 1000:
            raise AssertionError(f"screenshot of {label} failed: {line}")

    # Chooses the folder in the folder dialog over the window once it shows.
    def choose_folder(self, label, folder, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            self.send(f"folder {label} {folder}")
            line = self.wait_for(lambda l: l.startswith(f"folder {label} "))
            if line == f"folder {label} ok":
                return
            if line not in (f"folder {label} err no dialog", f"folder {label} err choosing") \
                    or time.monotonic() > deadline:
                raise AssertionError(f"the folder dialog over {label} was not answered: {line}")
            time.sleep(0.2)

    def report_failure(self, artifacts):
        """Leaves what a failed run saw: the main window as it was and all the app wrote."""
        try:
            self.shot("main", os.path.join(artifacts, "failure.png"))
        except AssertionError:
            pass
        with open(os.path.join(artifacts, "failure-output.txt"), "w") as f:
            f.write("\n".join(self.log) + "\n--- standard error ---\n" + "\n".join(self.errors) + "\n")
        print("--- app output (all of it in failure-output.txt) ---\n" + "\n".join(self.log[-40:]))

    def check_no_gtk_complaints(self):
        """GTK's complaints mean the window's code handed it something wrong."""
        critical = [line for line in self.errors if "-CRITICAL **" in line]
        check(not critical, f"GTK complained: {critical[:3]}")

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


def demo_project_ready(root, env, app_bin):
    """Settings that skip the welcome, a projects folder holding one git project "demo", and
    a `qmr` that reports the machine ready, so the main window goes on to its project list;
    every other call reaches the real tool. Returns the project's folder."""
    data = os.path.join(env["XDG_DATA_HOME"], "dev.quillmere.app")
    os.makedirs(data)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"language": "en", "welcomeSeen": True}, f)
    project = os.path.join(root, "work", "demo")
    os.makedirs(project)
    subprocess.run(["git", "init", "-q", "-b", "main", project], check=True, env=env)
    os.symlink(project, os.path.join(env["QMR_PROJECTS_DIR"], "demo"))
    real_qmr = os.path.realpath(os.path.join(os.path.dirname(app_bin), "..", "..", "qmr"))
    wrapper = os.path.join(root, "qmr-ready")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\n"
                "if [ \"$1\" = ready ]; then echo '{\"ready\":true,\"items\":[],\"notes\":[]}'; exit 0; fi\n"
                f"exec '{real_qmr}' \"$@\"\n")
    os.chmod(wrapper, 0o755)
    env["QMR_APP_CLI"] = wrapper
    return project


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def driven(artifacts, walk):
    """Runs walk(start), where start(argv, env) starts the app and answers it; answers the
    walk's exit code. A failed check is printed, with what the app showed and wrote left in
    the artifacts; the app never outlives the walk."""
    apps = []

    def start(argv, env):
        apps.append(App(argv, env))
        return apps[-1]

    try:
        return walk(start)
    except AssertionError as e:
        print(f"FAIL: {e}")
        if apps:
            apps[-1].report_failure(artifacts)
        return 1
    finally:
        for app in apps:
            app.kill()


def app_main(script, doc, inside, prefix, tools=(), timeout=280):
    """The entry of a real-window test run as `script QUILLMERE_APP_TEST ARTIFACTS_DIR`:
    it runs itself again in a private session, where `inside(root, app, artifacts)` runs."""
    return test_entry(script, doc, inside, prefix, 2, tools, timeout)


def app_qmr_main(script, doc, inside, prefix, tools=(), timeout=1100):
    """The entry of a real-window test run as `script QUILLMERE_APP_TEST QMR ARTIFACTS_DIR`:
    it runs itself again in a private session, where `inside(root, app, qmr, artifacts)` runs."""
    return test_entry(script, doc, inside, prefix, 3, tools, timeout)


def test_entry(script, doc, inside, prefix, count, tools, timeout):
    """`count` arguments, the last the artifacts folder (made here); inside the private
    session the root folder comes first."""
    if len(sys.argv) == count + 3 and sys.argv[1] == "--inside":
        return inside(*sys.argv[2:])
    if len(sys.argv) != count + 1:
        print(doc, file=sys.stderr)
        return 2
    paths = [os.path.abspath(a) for a in sys.argv[1:]]
    os.makedirs(paths[-1], exist_ok=True)
    return run_outside(script, paths, prefix, tools=tools, timeout=timeout)
