/*
 * Takes the words of the command line to a linked project and reports what was done. cmd_add
 * parses the words, hands them to add_project and prints its answer or its refusal. add_project
 * works in a fixed order: it finds the root, picks the link name and checks the content, and with
 * --check it ends there. Otherwise it makes the repository, saves the author, commits and links
 * last. A refusal returns at once, so a later step can rely on the earlier ones having passed.
 */
#include "core/add/add.h"

#include <ctime>
#include <system_error>

#include "core/add/first_commit_checks.h"
#include "core/add/git_step.h"
#include "core/add/made.h"
#include "core/context.h"
#include "core/dirs.h"
#include "core/init/refusal_answer.h"
#include "core/json.h"
#include "core/os_error.h"
#include "core/project_links.h"
#include "core/sys/console.h"
#include "core/sys/files.h"
#include "core/text.h"

namespace qmr {

namespace add {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUsage =
    "usage: qmr add [--check] [--author-name <name> --author-email <email>] [--json]\n"
    "\n"
    "Makes the folder you are in a project: a git repository if it is none (with\n"
    "a .gitignore where it has none), its content as the first commit once a\n"
    "commit author is known, and a link by name under the projects directory. A\n"
    "repository that was there before is linked and nothing else.\n"
    "\n"
    "  --check                 report what qmr add would find; change nothing\n"
    "  --author-name <name>    who signs the first commit \u2014 kept in this\n"
    "  --author-email <email>  repository's own config, never the global one\n"
    "  --json                  answer as one JSON object\n";

// Covers the C0 range, DEL and the C1 range: a line feed (0x0A) and 0x85 count, while é (0xE9)
// does not.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// One line of text: valid UTF-8, not blank, no control character once trimmed.
std::optional<std::string> one_line(const std::string& value) {
  // Validity comes first, so that the decoding below works on well-formed text.
  if (!text::is_valid_utf8(value)) return std::nullopt;
  const std::string_view trimmed = text::trim(value);
  if (trimmed.empty()) return std::nullopt;
  // A line feed inside the value is refused here: "Ann\nLee" gives nothing, "Ann Lee" passes.
  for (char32_t c : text::decode(trimmed)) {
    if (is_control(c)) return std::nullopt;
  }
  return std::string(trimmed);
}

// The engine's own refusals share this exit status; a different one is chosen only in cmd_add.
AddRefusal refused(Refusal r) { return AddRefusal{std::move(r), kExitFailed}; }

// The folder the later steps work on. With is_repository false a repository is to be made at root,
// even when a wider one spans it.
struct Located {
  fs::path root;
  bool is_repository = false;
};

Refusal inside_project(const fs::path& folder, const std::string& project) {
  const std::string dir = display_path(folder);
  return refusal_params("qmr: " + dir + " is inside the project " + project +
                            " \u2014 add that project's own folder instead; nothing was made or "
                            "linked",
                        "inside-project", {{"dir", dir}, {"project", project}});
}

// Where the folder stands: the top of a work tree (its main checkout is the root), no
// repository, or somewhere it must not be added from.
Result<Located, Refusal> locate_repository(const sys::Git& git, const fs::path& projects,
                                           const std::optional<fs::path>& home) {
  const fs::path folder = git.folder();
  auto top_level = git.top_level();
  // A failed call and an answer without a top level both end up at the git-dir test below.
  if (auto top = top_level ? *top_level : std::nullopt) {
    const fs::path top_real = canonical_path(*top);
    if (same_path(canonical_path(folder), top_real)) {
      return Located{main_checkout_of(git).value_or(folder), true};
    }
    // A repository that spans the home folder or the projects directory does not make
    // every folder inside it part of one project.
    if (home && same_path(canonical_path(*home), top_real)) return Located{folder, false};
    // Example: with the top at /srv and the projects directory at /srv/projects, the folder
    // /srv/projects/x counts as no repository instead of as part of /srv.
    if (path_starts_with(canonical_path(projects), top_real)) return Located{folder, false};
    return err(inside_project(folder, text::lossy_utf8(*top)));
  }
  // There is a git directory but no work tree around the folder. A git directory of /work/app/.git
  // makes /work/app the project named in the refusal.
  if (auto git_dir = git.git_dir(); git_dir && !git_dir->empty()) {
    const fs::path g(*git_dir);
    if (g.filename() == ".git" && g.has_parent_path()) {
      return err(inside_project(folder, display_path(g.parent_path())));
    }
    // A git directory with another name, such as /srv/app.git, is taken for a bare one. The
    // refusal keeps the code "inside-project" but has no "project" parameter.
    const std::string dir = display_path(folder);
    return err(refusal_params("qmr: " + dir +
                                  " is part of a bare repository, which has no folder of files "
                                  "to work in \u2014 add a clone of it instead; nothing was made "
                                  "or linked",
                              "inside-project", {{"dir", dir}}));
  }
  // Nothing was found, or git gave no usable answer: the folder itself becomes the root.
  return Located{folder, false};
}

// Whether an earlier `qmr add` made this very repository: the marker in its config and a
// record in the list that matches its .git folder.
bool made_by_us(const sys::Git& repo, const fs::path& state) {
  // Marker and record must both be there. Whatever is missing or cannot be read answers false, and
  // add_project then only links the repository and leaves its content alone.
  const fs::path root = repo.folder();
  auto marked = repo.local_config("quillmere.made");
  if (!marked || !*marked || text::trim(text::lossy_utf8(**marked)) != "true") {
    return false;
  }
  std::optional<Made> record = made_record_of(root);
  if (!record) return false;
  auto list = read_made_list(state);
  if (!list) return false;
  for (const Made& m : *list) {
    if (m == *record) return true;
  }
  return false;
}

// Makes sure the repository about to be made can be recorded.
Result<Unit, Refusal> probe_state_dir(const fs::path& root, const fs::path& state) {
  // An existing directory is no error here, so whether it can be written to needs the separate
  // probe below.
  std::error_code ec;
  fs::create_directories(state, ec);
  std::string reason;
  if (ec) {
    reason = os_error_text(ec);
  } else if (auto probed = sys::probe_writable(state.string()); !probed) {
    reason = os_error_text(probed.error());
  } else {
    return Unit{};
  }
  const std::string dir = display_path(root);
  return err(refusal_params("qmr: could not make " + dir + " a repository: quillmere's own state in " +
                                display_path(state) + " cannot be written (" + reason +
                                "); nothing was made",
                            "repository-not-made", {{"dir", dir}, {"reason", reason}}));
}

}  // namespace

std::string_view add_usage_text() { return kUsage; }

Result<AddOptions, std::string> parse_add_words(const Words& words) {
  AddOptions options;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--json") {
      options.json = true;
    } else if (word == "--check") {
      options.check = true;
    } else if (word == "--author-name" || word == "--author-email") {
      std::optional<std::string> value;
      // The value is consumed whatever it looks like: "--author-name --json" takes "--json" as the
      // name. A flag given twice keeps its last value.
      if (i + 1 < words.size()) value = one_line(words[++i]);
      if (!value) return err("qmr add: " + word + " needs one line of text");
      (word == "--author-name" ? options.author_name : options.author_email) = std::move(value);
    } else {
      return err("qmr add: " + quote_value(text::lossy_utf8(word), 40) +
                 " is not a flag of qmr add");
    }
  }
  // True when exactly one of the two is given. After this test, looking at the name alone tells
  // whether there is an author.
  if (options.author_name.has_value() != options.author_email.has_value()) {
    return err(std::string("qmr add: --author-name and --author-email go together"));
  }
  if (options.author_name && options.check) {
    return err(std::string("qmr add: --check changes nothing, so it takes no author"));
  }
  return options;
}

Result<Added, AddRefusal> add_project(const Context& ctx, const fs::path& folder,
                                      const std::optional<fs::path>& projects,
                                      const AddOptions& options) {
  // Taken before any other work, so make_first_commit gets the moment the run began and not the
  // moment the checks ended.
  timespec start{};
  ::clock_gettime(CLOCK_REALTIME, &start);
  if (!projects) return err(refused(no_projects_dir_refusal()));

  const EnvReader env = ctx.env.reader();
  const std::optional<fs::path> home = home_folder(env);
  auto located = locate_repository(ctx.git(folder.native(), sys::locating_unset()), *projects, home);
  if (!located) return err(refused(located.error()));
  const fs::path root = located->root;
  // A second handle, because the root can differ from the folder: from a linked work tree it is
  // the main checkout.
  const sys::RunnerGit repo = ctx.git(root.native(), sys::locating_unset());
  const bool is_repository = located->is_repository;

  // The name is settled before a repository is made, so a refused name leaves no new repository
  // behind.
  auto plan = choose_link_name(root, *projects, home);
  if (!plan) return err(refused(plan.error()));

  bool has_commit = false;
  if (is_repository) {
    auto head = repo.rev_parse("HEAD");
    // A failed call and a HEAD without a commit both count as no commit.
    has_commit = head && head->has_value();
  }

  const fs::path state = state_dir_from(env);
  // Decides later whether an author may be saved; it stays false for a repository that qmr did not
  // make.
  bool ours = false;
  if (is_repository) {
    ours = made_by_us(repo, state);
  } else if (auto probed = probe_state_dir(root, state); !probed) {
    return err(refused(probed.error()));
  }

  // A first commit is due for a new repository, and for one of ours that still has none, as after
  // a run without a known author. Other repositories skip the content checks entirely.
  bool due = false;
  CheckedList checked;
  if (!is_repository || (ours && !has_commit)) {
    auto passed = check_first_commit(repo, is_repository, home);
    if (!passed) return err(refused(passed.error()));
    checked = std::move(*passed);
    due = true;
  }

  Added added;
  added.name = plan->name;
  added.dir = display_path(root);
  // Returns before the root is probed or a link is made. The facts describe the folder as found,
  // so repository stays false for a plain folder.
  if (options.check) {
    const bool author = find_author(repo, env);
    added.repository = is_repository;
    added.has_commit = has_commit;
    added.identity_missing = !author;
    added.author_needed = due && !author;
    return added;
  }

  if (auto probed = probe_writable(root); !probed) return err(refused(probed.error()));

  if (!is_repository) {
    if (auto made = make_repository(repo, state); !made) return err(refused(made.error()));
    added.made_repository = true;
    // Opens the branch below that saves the author, which a plain folder could not reach before.
    ours = true;
  }

  bool author = false;
  // For a repository that is not ours the given author is ignored and git's own settings are
  // consulted, so its config stays as it was.
  if (ours && options.author_name && options.author_email) {
    auto saved = save_author(repo, *options.author_name, *options.author_email);
    if (!saved) return err(refused(saved.error()));
    author = true;
  } else {
    author = find_author(repo, env);
  }

  // Without an author the commit is left out but the project is still linked; a later run finds
  // the commit due again through made_by_us.
  if (due && author && !has_commit) {
    if (auto made = make_first_commit(repo, checked, start); !made) {
      return err(refused(made.error()));
    }
    added.first_commit = true;
  }

  // Linking comes last, so a failed commit leaves no link. A repository made above stays, and the
  // next run can go on from it.
  auto linked = link_project(*plan);
  if (!linked) return err(refused(linked.error()));
  added.link_line = std::move(*linked);

  added.repository = true;
  added.has_commit = has_commit || added.first_commit;
  added.linked = added.link_line.has_value();
  added.identity_missing = !author;
  added.author_needed = due && !author;
  return added;
}

// The keys come from Added::fields, so a new member appears in the answer once it is listed there.
std::string added_json(const Added& a) { return record::write(a); }

// Returns an empty string when nothing was done. The link line is added as it stands, so it has to
// bring its own line feed.
std::string added_text(const Added& a) {
  std::string out;
  if (a.made_repository) out += "Made " + a.dir + " a git repository.\n";
  if (a.first_commit) out += "Committed what is in " + a.dir + " as the first commit.\n";
  if (a.link_line) out += *a.link_line;
  if (a.author_needed && !a.has_commit) {
    out += "No commit author is known: run qmr add again with --author-name and "
           "--author-email.\n";
  }
  return out;
}

}  // namespace add

ExitStatus cmd_add(const Context& ctx, Words words) {
  using namespace add;
  // Help wins wherever it stands, even before a wrong flag or in the place of a value, as in
  // "--author-name -h".
  for (const std::string& word : words) {
    if (word == "-h" || word == "--help") {
      sys::write_out(add_usage_text());
      return kExitOk;
    }
  }
  auto options = parse_add_words(words);
  if (!options) {
    sys::write_err(options.error() + "\n");
    return kExitUsage;
  }
  std::error_code ec;
  // With the error code, a working directory that has been removed gives a message instead of an
  // exception.
  const fs::path folder = fs::current_path(ec);
  if (ec) {
    sys::write_err("qmr add: cannot tell which folder this is\n");
    return kExitFailed;
  }

  auto added = add_project(ctx, folder, projects_dir_from(ctx.env.reader()), *options);
  if (!added) {
    const AddRefusal& r = added.error();
    ExitStatus status = r.exit;
    if (options->json) {
      RefusalLine line{r.refusal.code, r.refusal.params, without_qmr_prefix(r.refusal.text), {},
                       std::nullopt, r.exit};
      // The JSON line carries r.exit, yet a true result here changes the process's status to
      // kExitUsage. The plain text goes to standard error in both forms.
      if (write_refusal_json(line)) status = kExitUsage;
    }
    sys::write_err(r.refusal.text + "\n");
    return status;
  }
  if (options->json) {
    sys::write_out(added_json(*added) + "\n");
  } else {
    sys::write_out(added_text(*added));
  }
  return kExitOk;
}

}  // namespace qmr
