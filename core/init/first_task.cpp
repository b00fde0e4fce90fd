/*
 * Judges how a child run of qmr went and gives each failure a code and a sentence. run_qmr_child
 * starts the program and passes its output to judge_child_output, which sorts it into one of four
 * kinds. For a good answer task_id_of reads the new task's id; a bad answer, or a good one without
 * an id, is described by FirstTaskFailure, which first_task_outcome and first_task_failure_text
 * turn into code and words. The lookup of a program on a search path and the text of the task,
 * built from the detected languages, stand beside this.
 */
#include "core/init/first_task.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

#include "core/text.h"

namespace qmr {

namespace {

// stat follows links, so a link to a program counts. Any one of the three execute bits is enough,
// even if it is not the one that applies to this user. Folders often carry those bits too, which
// is why the file type is tested.
bool executable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::string trimmed_first_line(std::string_view s) {
  return std::string(text::trim(first_line(s)));
}

}  // namespace

std::optional<std::string> find_executable_in(std::string_view name, const std::optional<std::string>& path) {
  if (name.empty()) return std::nullopt;
  std::string n(name);
  // A name with a slash is taken as a path as it stands and is never looked up in the search path.
  if (n.find('/') != std::string::npos) {
    if (executable_file(n)) return n;
    return std::nullopt;
  }
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    auto colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    // An empty entry stands for the current folder: with "/usr/bin::/bin" and the name git, the
    // candidates are /usr/bin/git, git and /bin/git, in that order.
    std::string candidate = entry.empty() ? n : std::string(entry) + "/" + n;
    if (executable_file(candidate)) return text::lossy_utf8(candidate);
    // Checked after the candidate, so the last entry, which has no colon behind it, is still
    // tried.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

ChildAnswer judge_child_output(const Output& out) {
  ChildAnswer answer;
  // Parsed before the exit status is looked at, because a failing child may explain itself in JSON
  // as well.
  auto parsed = json::parse(out.stdout_text);
  if (out.code == 0) {
    if (parsed) {
      answer.kind = ChildAnswer::Kind::Ok;
      answer.value = std::move(parsed.value());
    } else {
      answer.kind = ChildAnswer::Kind::NotJson;
    }
    return answer;
  }
  std::string message;
  if (parsed) {
    if (const json::Value* e = parsed.value().find("error"); e && e->is_string()) message = trimmed_first_line(e->str);
  }
  // The sources are tried from the most to the least precise: the JSON error text, then stderr,
  // then stdout. A later one is used only while the message is still empty.
  if (message.empty()) message = trimmed_first_line(out.stderr_line);
  if (message.empty()) {
    std::string_view rest = out.stdout_text;
    // Takes the first line that is not blank: for "\n  boom\nmore" the first pass yields nothing,
    // the second yields "boom" and the loop ends.
    while (!rest.empty() && message.empty()) {
      auto lf = rest.find('\n');
      message = trimmed_first_line(rest.substr(0, lf));
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
  }
  if (message.empty()) {
    answer.kind = ChildAnswer::Kind::Exited;
    answer.status = out.code;
    return answer;
  }
  answer.kind = ChildAnswer::Kind::Failed;
  answer.message = message;
  if (parsed) {
    // The code is kept even when the message came from stderr. Parameters are read only beside a
    // code, and anything but an object becomes "{}", so a code always comes with a JSON object.
    if (const json::Value* c = parsed.value().find("code"); c && c->is_string()) {
      answer.code = c->str;
      const json::Value* p = parsed.value().find("params");
      answer.params = (p && p->is_object()) ? json::write(*p) : "{}";
    }
  }
  return answer;
}

ChildAnswer run_qmr_child(const std::string& program, const Args& args, const Runner& runner) {
  auto out = runner.output(program, args, std::nullopt);
  // There is no output to judge here, so the runner's own error becomes the message and no code is
  // set.
  if (!out) {
    ChildAnswer answer;
    answer.kind = ChildAnswer::Kind::Failed;
    answer.message = out.error().text();
    return answer;
  }
  return judge_child_output(out.value());
}

// Advice comes in the fixed order Rust, Node, Python, Go and at most once per language, whatever
// the order or repeats in the stack.
std::string first_task_description(const std::vector<StackKind>& stack) {
  auto has = [&](StackKind k) {
    for (StackKind s : stack)
      if (s == k) return true;
    return false;
  };
  std::vector<std::string> advice;
  if (has(StackKind::Rust))
    advice.push_back(
        "- Rust (Cargo.toml): tests with `cargo test --workspace`, lints with `cargo clippy --all-targets -- -D "
        "warnings`, formatting with `cargo fmt --check`. All three come with the Rust toolchain, so nothing new is "
        "added.");
  if (has(StackKind::Node))
    advice.push_back(
        "- JavaScript/TypeScript (package.json): tests with the runner package.json already names, else Vitest; lints "
        "with ESLint; formatting with Prettier; types with `tsc --noEmit` where there is TypeScript (`svelte-check` "
        "for Svelte). Each one not yet in package.json is a new dependency.");
  if (has(StackKind::Python))
    advice.push_back(
        "- Python (pyproject.toml): tests with pytest; lints and formatting with Ruff (`ruff check .`, `ruff format "
        "--check .`). Either one not yet in pyproject.toml is a new dependency.");
  if (has(StackKind::Go))
    advice.push_back(
        "- Go (go.mod): tests with `go test ./...`, checks with `go vet ./...`, formatting with `gofmt -l .` (no "
        "output means formatted). All come with Go, so nothing new is added.");
  if (advice.empty())
    advice.push_back(
        "- qmr could not tell the language from the files it knows (Cargo.toml, package.json, pyproject.toml, "
        "go.mod). Find out what the project is written in and propose that language's usual test runner and "
        "linter.");
  std::string joined;
  for (std::size_t i = 0; i < advice.size(); ++i) {
    if (i) joined += "\n";
    joined += advice[i];
  }
  // The heading named in step 2 has to stay the one write_proposal_json looks under: it proposes
  // this task only while the "Test commands" section is empty.
  return "Nothing checks this project's changes yet: its AGENTS.md names no test commands. Set that up before "
         "other work, so every later change is checked by something.\n\nWhat qmr found:\n" +
         joined +
         "\n\n"
         "1. Add a test runner with at least one real test, and a linter (and a format check where the language has "
         "one), set up for this project.\n"
         "2. List each command under `## Test commands` in AGENTS.md, indented by four spaces, one per line — "
         "exactly what the reviewer should run on every change.\n"
         "3. Offer the change as usual.\n"
         "\n"
         "A new dependency is a person's decision. Before you add any tool the project does not list yet, ask on "
         "this task: the options, whether each can be undone, and the one you recommend — then wait for the "
         "answer.\n"
         "\n"
         "Members may run only the commands the trunk's AGENTS.md lists, and it lists no test commands yet, so you "
         "may be refused the new ones here: say in the change which you could not run. The change edits AGENTS.md, "
         "one of the project's rules files, so once it is approved it waits for a person to look at it and put it "
         "in — that is expected. After it is in, restart the members so the new commands become theirs.";
}

// Each level is checked for its type before the next is read, so an answer of another shape gives
// none.
std::optional<std::string> task_id_of(const json::Value& answer) {
  const json::Value* task = answer.find("task");
  if (!task || !task->is_object()) return std::nullopt;
  const json::Value* id = task->find("id");
  if (!id || !id->is_string()) return std::nullopt;
  return id->str;
}

RefusalCode first_task_outcome(const FirstTaskFailure& failure) {
  // Must come first: an answer that named no task is itself of kind Ok and has no message to show.
  if (failure.named_none) return {"first-task-named-none", {}};
  const ChildAnswer& a = failure.answer;
  switch (a.kind) {
    case ChildAnswer::Kind::NotJson:
      return {"first-task-not-json", {}};
    case ChildAnswer::Kind::Exited:
      return {"first-task-exited", {{"status", std::to_string(a.status)}}};
    case ChildAnswer::Kind::Failed:
    case ChildAnswer::Kind::Ok: {
      Params p{{"why", a.message}};
      if (a.code) {
        p["task_code"] = *a.code;
        p["task_params"] = a.params;
      }
      return {"first-task-failed", p};
    }
  }
  // Reached only if kind holds a value outside the enum; the switch returns for all four.
  return {"first-task-failed", {}};
}

std::string first_task_failure_text(const FirstTaskFailure& failure) {
  if (failure.named_none) return "its answer named no task";
  switch (failure.answer.kind) {
    case ChildAnswer::Kind::NotJson:
      return "its answer was not JSON";
    case ChildAnswer::Kind::Exited:
      return "qmr task exited " + std::to_string(failure.answer.status);
    default:
      return failure.answer.message;
  }
}

// Gives one element holding the whole command line, not one element per argument.
std::vector<std::string> first_task_command_line(std::string_view title) {
  return {"qmr task new \"" + std::string(title) + "\""};
}

}  // namespace qmr
