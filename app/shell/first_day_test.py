#!/usr/bin/env python3
"""A person's first day with the app, in its own window: the test build of quillmere-app in
a private X server with the built qmr, a private tmux server and a fake agent tool.

Two projects, each with an online copy (a bare origin beside it):
- "shop" goes through the first steps: the quick set-up, the first task, "Start the team";
  the first steps stay until the team has started, and then the project shows.
- "blog" is set up with the set-up wizard (its AGENTS.md committed, nothing uploaded); on
  the result the language changes to German and back, and every line follows; then a
  member is removed from its team (the confirmation's button is marked destructive).

usage: first_day_test.py QUILLMERE_APP_TEST QMR ARTIFACTS_DIR
"""
import json
import os
import sys
import time

from app_harness import app_qmr_main, check, driven
from e2e_test import SETUP, STEP, Person, fixture, js, prepare, wizard_to_summary


def main():
    return app_qmr_main(__file__, __doc__, inside, "qmr-app-first-day.")


def add_project(app, person, folder, name, first):
    person.click("main button.primary" if first else "aside .foot button")
    app.choose_folder("main", folder, STEP)
    person.sees("nav button.project", name)
    person.sees("section.checklist h1", name)


def set_language(app, lang):
    """Chooses the language in the settings window, as a person would."""
    app.poll("settings", "return document.querySelector('#language') !== null", STEP)
    app.eval("settings", js("const s = document.querySelector('#language'); s.value = lang;"
                            " s.dispatchEvent(new Event('change', {bubbles: true})); return null", lang=lang))
    app.poll("main", js("return document.documentElement.lang === lang", lang=lang), STEP)


def first_steps(app, person):
    """The shop through its first steps: set up, first task, the team started."""
    person.click("input[name='live-shop']:not(#live-yes)")
    person.shot("shop-answered")
    person.click("section.checklist .buttons .primary", "Set up the team")
    # Set up, the project has member worktrees, but its first steps go on.
    person.sees("section.checklist .step.active h2", "Give the first task", SETUP)
    person.shot("shop-set-up")
    person.type("#first-task", "Show the opening hours on the front page")
    person.click("section.checklist .buttons .primary", "Create the task")
    person.sees("section.checklist .step.active .primary", "Start the team")
    person.shot("shop-first-task")
    check(person.value("return document.querySelector('#tab-tasks') === null"), "the project showed before its team started")
    person.click("section.checklist .step.active .primary", "Start the team")
    person.sees("#tab-tasks", "", SETUP)
    person.sees(".tasks .row .title", "Show the opening hours")
    person.shot("shop-started")


def wizard_result_in_two_languages(app, person):
    """The blog set up with the wizard; its result follows a change of language."""
    person.click("section.checklist button.link")
    wizard_to_summary(app, person)
    person.click(".setup-wizard .buttons .primary")
    app.wait_for("ipc main setup_run ok", SETUP)
    lines = ("return [...document.querySelectorAll('.setup-wizard .results li, .setup-wizard h4 + ul > li')]"
             ".map((e) => e.firstChild.textContent.trim())")
    app.poll("main", "return document.querySelector('.setup-wizard .results') !== null", STEP)
    english = person.value(lines)
    check(english, "the set-up result shows no line of the app")
    person.shot("blog-result-en")

    person.click("aside .gear")
    app.wait_for("window settings", STEP)
    set_language(app, "de")
    app.poll("main", "return document.querySelector('.setup-wizard h3')?.textContent === 'Fertig.'", STEP,
             "the result's heading did not turn German")
    german = person.value(lines)
    person.shot("blog-result-de")
    check(len(german) == len(english) and all(a != b for a, b in zip(english, german)),
          f"lines stayed in English after the switch: {[a for a, b in zip(english, german) if a == b]}")
    set_language(app, "en")
    check(person.value(lines) == english, "the lines did not come back in English")
    person.click(".setup-wizard .buttons button", "Close")


def remove_member(app, person, project):
    """A member of the blog removed after its committed set-up."""
    # The blog has worktrees but no task: its first steps show; the person skips them.
    person.click("section.checklist button.link", "Skip to the project")
    person.click("#tab-team")
    person.click(".team-tab .member .actions button", "Remove")
    deadline = time.monotonic() + STEP
    while True:
        app.send("dialog main -")
        shown = app.wait_for(lambda l: l.startswith("dialog main "))
        if shown.startswith("dialog main {"):
            break
        check(time.monotonic() < deadline, f"no confirmation to remove a member: {shown}")
        time.sleep(0.2)
    dialog = json.loads(shown[len("dialog main "):])
    buttons = {b["label"]: b for b in dialog["buttons"]}
    check(buttons.get("Remove", {}).get("destructive") is True, f"the remove button is not marked destructive: {dialog}")
    check(buttons.get("Cancel", {}).get("default") is True, f"Enter would remove: {dialog}")
    person.shot("blog-remove-asked")
    app.send("dialog main Remove")
    check(app.wait_for(lambda l: l.startswith("dialog main ")) == "dialog main ok", "the remove button was not pressed")
    # Removed: the row of that role offers a start again, and no error shows.
    app.poll("main", "return document.querySelector('.team-tab .member .error') !== null"
                     " || [...document.querySelectorAll('.team-tab .member')].some((m) => !m.querySelector('button.open'))",
             SETUP, "the member neither went nor was refused")
    error = person.value("return document.querySelector('.team-tab .member .error')?.textContent ?? null")
    person.shot("blog-removed")
    check(error is None, f"removing a member after a committed set-up was refused: {error}")
    check(not os.path.isdir(os.path.join(project, ".worktrees", "blog-developer")),
          "the developer's worktree is still there")


def inside(root, app_bin, qmr, artifacts):
    return driven(artifacts, lambda start: walk(root, app_bin, qmr, artifacts, start))


def walk(root, app_bin, qmr, artifacts, start):
    env = prepare(root, qmr)
    shop = fixture(root, env, "shop")
    blog = fixture(root, env, "blog")

    app = start([app_bin], env)
    person = Person(app, artifacts)
    app.wait_for("window main", STEP)
    person.sees("main h1", "No projects yet")

    add_project(app, person, shop, "shop", True)
    first_steps(app, person)
    add_project(app, person, blog, "blog", False)
    wizard_result_in_two_languages(app, person)
    remove_member(app, person, blog)

    app.check_no_gtk_complaints()
    print(f"app first day: 1 passed, 0 failed ({person.shots} screenshots in {artifacts})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
