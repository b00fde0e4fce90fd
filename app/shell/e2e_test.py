#!/usr/bin/env python3
"""The whole app from its own window, end to end: the test build of quillmere-app in a
private X server with the built qmr, a private tmux server and a fake agent tool.

Driven through its pages as a person would (clicks and typing): a fixture folder is added
as a project through the folder dialog, set up through the set-up wizard with its board
in git, its team started; a task is written and shows on the board; the developer (played
by this script with the real qmr in the developer's worktree) asks a question, which is
answered on the page; the developer's terminal shows the member's window and takes
typing, and the echo is drawn (read from the screenshot's pixels). A screenshot of each
step is left in the artifacts folder.

usage: e2e_test.py QUILLMERE_APP_TEST QMR ARTIFACTS_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import time

from app_harness import app_qmr_main, check, driven

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "..", "tests", "support")

# Generous limits: the machine running the tests may be loaded far beyond its cores.
STEP = 120
SETUP = 300


def main():
    return app_qmr_main(__file__, __doc__, inside, "qmr-app-e2e.", tools=("convert",))


def install(fake, path):
    shutil.copyfile(os.path.join(SUPPORT, fake), path)
    os.chmod(path, 0o755)


def git(env, cwd, *args):
    return subprocess.run(["git", *args], cwd=cwd, env=env, check=True, capture_output=True, text=True).stdout


def fixture(root, env, name="demo"):
    """A small project with a history, pushed to a bare origin beside it."""
    project = os.path.join(root, "work", name)
    origin = os.path.join(root, "work", f"{name}-origin.git")
    os.makedirs(project)
    git(env, root, "init", "-q", "-b", "main", project)
    with open(os.path.join(project, "README.md"), "w") as f:
        f.write("# Demo\n\nA small shop page.\n")
    with open(os.path.join(project, "Makefile"), "w") as f:
        f.write("test:\n\t@echo ok\n")
    git(env, project, "add", "-A")
    git(env, project, "commit", "-q", "-m", "A shop page")
    git(env, root, "init", "-q", "--bare", "-b", "main", origin)
    git(env, project, "remote", "add", "origin", origin)
    git(env, project, "push", "-q", "origin", "main")
    return project


# Page scripts: each is the body of an async function run in the main window; arguments
# are passed as JSON so that no text can change the script.
def js(body, **args):
    lets = "".join(f"const {k} = {json.dumps(v)}; " for k, v in args.items())
    return lets + body


# Only what shows counts, as for a person.

# The first element matching sel (holding text, when given) that can be used: clicked,
# answering whether it was there.
CLICK = ("const el = [...document.querySelectorAll(sel)].find((e) => !e.disabled && e.offsetParent !== null"
         " && (text === null || e.textContent.includes(text)));"
         " if (!el) return false; el.scrollIntoView({block: 'center'}); el.click(); return true;")

# Typing into a field: focus, the text itself, the events a keyboard's typing fires.
TYPE = ("const el = document.querySelector(sel); if (!el || el.disabled) return false; el.focus();"
        " const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;"
        " Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);"
        " el.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: 'insertText', data: value}));"
        " return true;")

HAS_TEXT = ("const el = [...document.querySelectorAll(sel)].find((e) => e.offsetParent !== null && e.textContent.includes(text));"
            " return el !== undefined;")


# The box of the member terminal's first row holding each text, in the page's pixels
# (the screenshot's), or null.
ROW_BOXES = ("const screen = document.querySelector('.agent-panel .xterm-screen').getBoundingClientRect();"
             " const rows = [...document.querySelector('.agent-panel .xterm-accessibility-tree').children];"
             " const h = screen.height / rows.length, r = devicePixelRatio;"
             " return texts.map((t) => { const i = rows.findIndex((e) => e.textContent.includes(t));"
             " return i < 0 ? null : [screen.left * r, (screen.top + i * h) * r, screen.width * r, h * r].map(Math.round); });")


def ink(png, box):
    """How many pixels of the box differ clearly from its most common colour."""
    x, y, w, h = box
    raw = subprocess.run(["convert", png, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "rgb:-"],
                         check=True, capture_output=True).stdout
    pixels = [raw[i:i + 3] for i in range(0, len(raw), 3)]
    ground = max(set(pixels), key=pixels.count)
    return sum(1 for p in pixels if max(abs(a - b) for a, b in zip(p, ground)) > 64)


class Person:
    """What a person does on the main window's pages."""

    def __init__(self, app, artifacts):
        self.app = app
        self.artifacts = artifacts
        self.shots = 0

    def click(self, sel, text=None, timeout=STEP):
        self.app.poll("main", js(CLICK, sel=sel, text=text), timeout,
                      f"nothing to click at {sel!r}" + (f" holding {text!r}" if text else ""))

    def type(self, sel, value, timeout=STEP):
        self.app.poll("main", js(TYPE, sel=sel, value=value), timeout, f"no field {sel!r} to type into")

    def sees(self, sel, text="", timeout=STEP):
        self.app.poll("main", js(HAS_TEXT, sel=sel, text=text), timeout, f"{text!r} never showed at {sel!r}")

    def value(self, body, **args):
        return self.app.eval("main", js(body, **args))

    def shot(self, name):
        self.shots += 1
        self.last_shot = os.path.join(self.artifacts, f"{self.shots:02d}-{name}.png")
        self.app.shot("main", self.last_shot)

    def sees_drawn(self, name, texts, want, timeout=20):
        """Screenshots until, for each text, the member terminal's row that holds it (in the
        buffer) has ink or not as wanted; the last one is kept. The snapshot paints the page as
        WebKit does without its compositor, so a canvas showing a stale frame there shows it
        on screens without compositing too."""
        deadline = time.monotonic() + timeout
        while True:
            self.shot(name)
            boxes = self.value(ROW_BOXES, texts=texts)
            drawn = [box is not None and ink(self.last_shot, box) > 0 for box in boxes]
            if drawn == want:
                return
            check(time.monotonic() < deadline, f"the terminal's pixels: rows of {texts} with ink {drawn}, wanted {want}")
            self.shots -= 1
            time.sleep(0.5)


def wizard_to_summary(app, person):
    """Through the set-up wizard to its summary: no production boundary, the board kept in
    the repository, every other screen as proposed."""
    person.sees(".setup-wizard .progress li")
    person.shot("wizard-boundary")
    app.poll("main", js("const r = document.querySelectorAll('.setup-wizard input[name=boundary]');"
                        " if (r.length < 2) return false; r[1].click(); return r[1].checked;"), STEP)
    person.click(".setup-wizard .buttons .primary")
    person.sees(".setup-wizard .preview")
    app.poll("main", js("const r = [...document.querySelectorAll('.setup-wizard input[name=provider]')];"
                        " if (r.length !== 2) return false; r[0].scrollIntoView({block: 'center'}); r[0].click(); return r[0].checked;"),
             STEP)
    person.sees(".setup-wizard .preview", "provider: git")
    person.shot("wizard-agents-md")
    person.click(".setup-wizard .buttons .primary")
    # The screens up to the summary, each continued as it comes.
    deadline = time.monotonic() + STEP
    while not person.value("return document.querySelector('.setup-wizard .summary') !== null"):
        check(time.monotonic() < deadline, "the wizard never reached its summary")
        person.click(".setup-wizard .buttons .primary")
    person.sees(".setup-wizard .summary", "in this repository")
    person.shot("wizard-summary")


def prepare(root, qmr):
    """The person's home and the stand-ins for what cannot run here; answers the app's
    environment."""
    env = dict(os.environ)
    # The person's commit identity, in the private home folder.
    with open(os.path.join(env["HOME"], ".gitconfig"), "w") as f:
        f.write("[user]\n\tname = Ann Example\n\temail = ann@example.com\n")
    env["USER"] = "ann"
    data = os.path.join(env["XDG_DATA_HOME"], "dev.quillmere.app")
    os.makedirs(data)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"notificationsEnabled": True, "showDockIcon": True, "language": "en", "welcomeSeen": True}, f)

    # What cannot run here: the agent tool (for the machine's readiness, and as each
    # member's program, which echoes what is typed into it), gh (never signed in, so
    # nothing reaches the network) and the keychain.
    fake_bin = os.path.join(root, "bin")
    os.makedirs(fake_bin)
    install("fake-claude", os.path.join(fake_bin, "claude"))
    install("fake-member", os.path.join(fake_bin, "fake-member"))
    install("fake-gh", os.path.join(fake_bin, "gh"))
    install("fake-secret-tool", os.path.join(fake_bin, "secret-tool"))
    os.makedirs(os.path.join(root, "keyring"))
    auth = os.path.join(root, "auth.json")
    with open(auth, "w") as f:
        f.write('{"loggedIn":true,"authMethod":"claude.ai"}\n')
    with open(env["QMR_TOOLS_FILE"], "w") as f:
        f.write(f"claude {fake_bin}/fake-member work --append-system-prompt-file {{context}} verified:test\n")
    env.update({
        "PATH": fake_bin + os.pathsep + env["PATH"],
        "FAKE_CLAUDE_AUTH_OUT": auth,
        "FAKE_GH_CODE": "1",
        "FAKE_GH_ERR": "You are not logged into any GitHub hosts.",
        "FAKE_KEYRING": os.path.join(root, "keyring"),
        "QMR_APP_CLI": qmr,
        "QMR_APP_KEYCHAIN_TOOL": os.path.join(fake_bin, "secret-tool"),
    })
    return env


def inside(root, app_bin, qmr, artifacts):
    return driven(artifacts, lambda start: walk(root, app_bin, qmr, artifacts, start))


def walk(root, app_bin, qmr, artifacts, start):
    env = prepare(root, qmr)
    project = fixture(root, env)

    app = start([app_bin], env)
    person = Person(app, artifacts)
    app.wait_for("window main", STEP)

    # Adding the folder: the button, then the folder dialog.
    person.sees("main h1", "No projects yet")
    person.click("main button.primary")
    app.choose_folder("main", project, STEP)
    person.sees("nav button.project", "demo")
    person.sees("section.checklist h1", "demo")
    person.shot("project-added")

    # The set-up wizard: no production boundary, the board kept in the repository.
    person.click("section.checklist button.link")
    wizard_to_summary(app, person)
    person.click(".setup-wizard .buttons .primary")
    app.wait_for("ipc main setup_run ok", SETUP)
    outcome = "return document.querySelector('.setup-wizard .summary') === null && document.querySelector('.setup-wizard .column').innerText"
    app.poll("main", outcome, STEP)
    ended = person.value(outcome)
    check("Done." in ended.splitlines(), f"the setup did not end well: {ended}")
    person.shot("wizard-done")
    check(git(env, project, "cat-file", "-p", "main:AGENTS.md").find("provider: git") >= 0,
          "the committed AGENTS.md does not keep the board in git")

    # The team starts from the wizard's last screen; the project then shows its tabs.
    person.click(".setup-wizard .buttons .primary", "Start the team")
    person.sees("#tab-tasks", "", SETUP)
    person.sees(".tasks .row .title", "Set up tests and a linter")
    person.shot("team-started")

    # A task written on the board.
    title = "Show the opening hours on the front page"
    person.click("#tab-tasks")
    person.click(".tasks .toolbar .primary")
    person.type("form.new-task input[type=text]", title)
    person.type("form.new-task textarea", "Monday to Friday, nine to five.")
    person.shot("task-written")
    person.click("form.new-task button[type=submit]")
    app.poll("main", "return document.querySelector('form.new-task') === null", STEP, "the new task's form stayed open")
    person.sees(".tasks .row .title", title)
    person.shot("task-on-board")
    task_id = person.value("return [...document.querySelectorAll('.tasks .row')]"
                           ".find((r) => r.textContent.includes(title)).getAttribute('data-task-row')",
                           title=title)

    # The developer takes the task and asks; the board shows it waiting for the person.
    developer = next(line.split(" ", 1)[1] for line in git(env, project, "worktree", "list", "--porcelain").splitlines()
                     if line.startswith("worktree ") and line.endswith("-developer"))
    for words in (["claim", task_id],
                  ["note", task_id, "Which days? The shop is also open on Saturdays in summer."],
                  ["state", task_id, "waiting-for-person", "--reason", "a choice about the hours"]):
        done = subprocess.run([qmr, "task", *words], cwd=developer, env=env, capture_output=True, text=True)
        check(done.returncode == 0, f"qmr task {words[0]} as the developer: {done.stdout}{done.stderr}")
    person.sees(".tasks .group.waiting", "", STEP)
    person.click(".tasks .row", title)
    person.sees(".question", "Saturdays")
    person.type(f"#answer-{task_id}", "Show Saturdays too, with a note that they are summer only.")
    person.shot("task-waiting")
    person.click(".question button.primary")
    person.sees(".outcome:not(.problem)", "")
    app.poll("main", js("return document.querySelector('.tasks .group.waiting') === null"
                        " && document.getElementById('answer-' + id) === null", id=task_id), STEP,
             "the answered task still waits for the person")
    person.shot("task-answered")
    notes = subprocess.run([qmr, "task", "show", task_id, "--json"], cwd=developer, env=env,
                           capture_output=True, text=True).stdout
    check("summer only" in notes, f"the answer is not among the task's notes: {notes}")

    # The developer's terminal: the member's window, live.
    person.click("#tab-team")
    person.click(".team-tab .member button.open", "Developer")
    person.sees(".agent-panel .xterm-accessibility-tree", "fake member (work) started", STEP)
    # The buffer alone is not what a person sees: the rows are also read from the
    # terminal's pixels, before and after the echo.
    first, echo = "fake member (work) started", "got: hello from Ann"
    person.sees_drawn("member-terminal-first-screen", [first], [True])
    app.eval("main", js("const ta = document.querySelector('.agent-panel .xterm-helper-textarea'); ta.focus();"
                        " for (const c of line) ta.dispatchEvent(new KeyboardEvent('keypress',"
                        " {key: c, charCode: c.charCodeAt(0), keyCode: c.charCodeAt(0), bubbles: true, cancelable: true}));"
                        " ta.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter', keyCode: 13,"
                        " bubbles: true, cancelable: true})); return null", line="hello from Ann"))
    person.sees(".agent-panel .xterm-accessibility-tree", echo, STEP)
    person.sees_drawn("member-terminal", [first, echo], [True, True])

    app.check_no_gtk_complaints()
    print(f"app end to end: 1 passed, 0 failed ({person.shots} screenshots in {artifacts})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
