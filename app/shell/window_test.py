#!/usr/bin/env python3
"""The real quillmere-app (its test build) in a private X server and D-Bus session.

Drives it through the test build's control channel on standard input and checks that the
main page loads from the embedded table and asks the app for its language, that the
settings window opens from its command (once, however often it is asked for), that an
unknown route shows the error page, that the pages stay on the app's own site and run no
inline script, that closing the main window hides it and a second launch of the app shows
it again, that the menu bar's items act, and that the app exits on SIGTERM. Screenshots of the windows are left in the
artifacts folder given as the second argument.

The script runs itself again inside the private session and X server, so that a second
launch of the app finds the first one there.

usage: window_test.py QUILLMERE_APP_TEST ARTIFACTS_DIR
"""
import json
import os
import signal
import subprocess
import sys
import time

from app_harness import App, app_main, check, demo_project_ready


def window_props(title, names, timeout=30):
    """The X properties of the top-level window with this title, as xprop prints them."""
    deadline = time.monotonic() + timeout
    while True:
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        ids = [l.split()[0] for l in tree.splitlines() if len(l.split()) > 1 and l.split()[1] == f'"{title}":']
        if ids:
            return subprocess.run(["xprop", "-id", ids[0], *names], capture_output=True, text=True).stdout
        if time.monotonic() > deadline:
            raise AssertionError(f"no window titled {title}")
        time.sleep(0.2)


def desktop_entry_field(name):
    entry = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "dev.quillmere.app.desktop")
    with open(entry, encoding="utf-8") as f:
        for line in f:
            if line.startswith(name + "="):
                return line.strip().split("=", 1)[1]
    return None


def main():
    return app_main(__file__, __doc__, inside, "qmr-app-window.", tools=("xwininfo", "xprop"))


def inside(root, app_bin, artifacts):
    env = dict(os.environ)
    app = None
    try:
        demo_project_ready(root, env, app_bin)
        data = os.path.join(env["XDG_DATA_HOME"], "dev.quillmere.app")

        app = App([app_bin], env)
        app.wait_for("window main", 120)
        app.wait_for("ipc main ui_language ok", 120)
        # The window carries the app's icon and the class its desktop entry names, so that
        # the desktop shows it as that entry's window.
        props = window_props("quillmere", ["WM_CLASS", "_NET_WM_ICON"])
        check("Icon (128 x 128)" in props, f"the main window has no icon of its own: {props[:200]}")
        check(f'"{desktop_entry_field("StartupWMClass")}"' in props.splitlines()[0],
              f"the main window's class is not the desktop entry's: {props.splitlines()[0]}")
        # The tray shows the same image, from the folder it is given by name.
        tray_icon = os.path.join(data, "tray-icon", "dev.quillmere.app.png")
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "icons",
                               "dev.quillmere.app-128.png"), "rb") as f:
            check(os.path.isfile(tray_icon) and open(tray_icon, "rb").read() == f.read(),
                  "the tray's icon is not the app's own image")
        app.poll("main", "return document.querySelector('[data-page=main]') !== null")
        check(app.eval("main", "return window.__QMR_IPC__.label") == "main", "main page's window label")
        check(app.eval("main", "return document.documentElement.lang") == "en", "main page's language")

        # The page runs only the app's own scripts and stays on the app's own site.
        check(app.eval("main", "const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
                               " document.body.appendChild(s); return window.__inline === undefined"),
              "an inline script ran despite the content-security policy")
        app.eval("main", "window.location.href = 'https://example.org/'; return null")
        time.sleep(0.5)
        check(app.eval("main", "return window.location.href") == "qmrapp://localhost/index.html",
              "the main window left the app's site")
        check(app.eval("main", "return window.__QMR_IPC__.invoke('no_such_command', {}).then(() => 'resolved', (e) => e)")
              == "Command no_such_command not found", "a refused call's text reaches the page")
        app.shot("main", os.path.join(artifacts, "main.png"))

        # Asked for three times at once and once more later, the settings window opens once.
        check(app.eval("main", "return await Promise.all([1, 2, 3].map(() =>"
                               " window.__QMR_IPC__.invoke('open_settings', {})))") == [None, None, None],
              "open_settings answers null")
        app.wait_for("window settings")
        app.wait_for("ipc settings ui_language ok")
        app.poll("settings", "return document.querySelector('[data-page=settings]') !== null")
        check(app.eval("settings", "return window.__QMR_IPC__.label") == "settings", "settings page's window label")
        check(app.eval("settings", "return document.querySelector('h1').textContent") == "Settings",
              "settings page heading")
        app.shot("settings", os.path.join(artifacts, "settings.png"))
        check(app.eval("main", "return await window.__QMR_IPC__.invoke('open_settings', {})") is None,
              "open_settings answers null")
        time.sleep(0.5)
        check(sum(1 for line in app.log if line == "window settings") == 1, "a second settings window opened")

        # Closing the main window hides it; the app stays, and a second launch shows it.
        app.send("close main -")
        app.wait_for("close main ok")
        app.wait_visible("main", False)
        check(app.proc.poll() is None, "closing the main window ended the app")
        second = subprocess.run([app_bin], env={k: v for k, v in env.items() if k != "QMR_APP_TEST_CONTROL"},
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        check(second.returncode == 0, f"the second launch exited with {second.returncode}: {second.stderr}")
        app.wait_visible("main", True)
        check(app.eval("main", "return window.__QMR_IPC__.label") == "main", "the shown main window's page")
        check(sum(1 for line in app.log if line == "window main") == 1, "the second launch made a new main window")
        app.shot("main", os.path.join(artifacts, "main-shown-again.png"))

        # The project list shows the fixture's project.
        app.poll("main", "return [...document.querySelectorAll('nav button.project')]"
                         ".some((b) => b.textContent.trim() === 'demo')")

        # Choosing German in the settings window turns both windows German.
        app.poll("settings", "return document.querySelector('#language') !== null")
        app.eval("settings", "const s = document.querySelector('#language'); s.value = 'de';"
                             " s.dispatchEvent(new Event('change', {bubbles: true})); return null")
        app.poll("settings", "return document.querySelector('h1').textContent === 'Einstellungen'")
        app.poll("main", "return document.documentElement.lang === 'de'"
                         " && document.querySelector('.skip').textContent === 'Zum Projekt springen'")
        app.shot("main", os.path.join(artifacts, "main-de.png"))
        app.shot("settings", os.path.join(artifacts, "settings-de.png"))

        # The menu bar: every item of its window menus is there; About shows the name and
        # version; Close Window hides the main window as its close button does; Getting
        # Started shows it again with the welcome.
        for item in ("Fullscreen", "Fullscreen", "Zoom", "Zoom", "Minimize", "About"):
            app.send(f"menu main {item}")
            check(app.wait_for(lambda l: l.startswith("menu main ")) == "menu main ok", f"no menu item {item}")
        deadline = time.monotonic() + 20
        while True:
            app.send("about main -")
            if app.wait_for(lambda l: l.startswith("about main ")) == "about main quillmere-app 0.1.2":
                break
            check(time.monotonic() < deadline, "the About panel with the name and version never showed")
            time.sleep(0.2)
        app.send("menu main CloseWindow")
        app.wait_for("menu main ok")
        app.wait_visible("main", False)
        app.send("menu main getting-started")
        app.wait_for("menu main ok")
        app.wait_visible("main", True)
        app.poll("main", "return document.querySelector('[data-focus-welcome]') !== null")
        app.shot("main", os.path.join(artifacts, "main-getting-started.png"))

        # A route the site does not have still loads the root document, which shows 404.
        app.eval("main", "window.location.href = 'qmrapp://localhost/no/such/page'; return null")
        app.poll("main", "const h = document.querySelector('h1'); return h !== null && h.textContent === '404'")

        # The exit request: SIGTERM to the app itself (not to the X server around it).
        os.kill(app.proc.pid, signal.SIGTERM)
        code = app.proc.wait(timeout=20)
        check(code == 0, f"the app exited with {code} on SIGTERM")
        print("app window: 1 passed, 0 failed")
        return 0
    except AssertionError as e:
        print(f"FAIL: {e}")
        if app:
            app.report_failure(artifacts)
        return 1
    finally:
        if app:
            app.kill()


if __name__ == "__main__":
    sys.exit(main())
