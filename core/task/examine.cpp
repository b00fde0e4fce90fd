/*
 * Works out which files a change touches and which of them count as project rules, by running git
 * in the checkout and parsing its NUL-separated output. The examination first makes the change's
 * commit available, then rules out altered history, then settles the trunk commit, because the
 * diffs need both ends resolved and a complete history between them. It then merges three git
 * listings into one map keyed by path. A listing that fails becomes a refusal instead of a shorter
 * list, while the provider's errors for its requests or trunk are passed on unchanged.
 */
#include "core/task/examine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "core/coded.h"
#include "core/git.h"
#include "core/paths.h"
#include "core/sys/files.h"
#include "core/sys/git.h"
#include "core/task/executor.h"
#include "core/task/text_forms.h"
#include "core/text.h"

namespace qmr {

// ---- examining a change --------------------------------------------------------------

namespace {

// Reads a line count: "12" and "+12" give 12, while an empty text, the "-" git prints for a binary
// file, or a number too large for 64 bits gives none.
std::optional<uint64_t> read_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The NUL-ended pieces of git's -z output.
std::vector<std::string_view> pieces(std::string_view out) {
  std::vector<std::string_view> all;
  // The pieces are views into the caller's text, which must outlive them. "a\0b\0" gives two
  // pieces, not an empty third; a last piece without its NUL is kept.
  while (!out.empty()) {
    std::size_t nul = out.find('\0');
    all.push_back(out.substr(0, nul));
    if (nul == std::string_view::npos) break;
    out.remove_prefix(nul + 1);
  }
  return all;
}

struct RawEntry {
  std::string path;
  bool special = false;  // a symbolic link or a submodule on either side
};

// Reads pairs of a header such as ":100644 120000 <id> <id> T" and a path. This relies on
// --no-renames, since a rename would put two paths after one header.
std::vector<RawEntry> raw_entries(std::string_view out) {
  std::vector<RawEntry> entries;
  std::vector<std::string_view> all = pieces(out);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Line feeds can stand before a header in log output, so they are dropped before the test for
    // the colon.
    std::string_view header = all[i];
    while (!header.empty() && header.front() == '\n') header.remove_prefix(1);
    if (header.empty() || header.front() != ':' || i + 1 >= all.size()) continue;
    header.remove_prefix(1);
    std::size_t space = header.find(' ');
    std::string_view old_mode = header.substr(0, space);
    std::string_view rest = space == std::string_view::npos ? std::string_view() : header.substr(space + 1);
    std::string_view new_mode = rest.substr(0, rest.find(' '));
    // Either side counts, so a link replaced by an ordinary file is special too: with modes 120000
    // and 100644 the old one decides.
    auto special = [](std::string_view mode) { return mode == "120000" || mode == "160000"; };
    // Taking the path here also steps over it, so a path that itself begins with a colon is not
    // read as a header.
    entries.push_back(RawEntry{std::string(all[++i]), special(old_mode) || special(new_mode)});
  }
  return entries;
}

bool in_formatting_set(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  // Both ends of a range belong to it: U+202E, the last of 2028 to 202E, matches.
  return std::any_of(std::begin(kRanges), std::end(kRanges),
                     [c](const auto& r) { return c >= r.first && c <= r.second; });
}

void append_code(std::string& out, char32_t c) {
  char buffer[16];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<uint32_t>(c), 16);
  (void)ec;
  out += "\\u{";
  out.append(buffer, end);
  out += '}';
}

}  // namespace

Result<std::string, std::string> examination_git(const CheckoutContext& context,
                                                 std::string_view command,
                                                 const std::vector<std::string>& extra) {
  // Generic on purpose: every read of an examination carries --no-replace-objects, so
  // that a replace ref in the checkout cannot show the reviewer other objects than the
  // change holds. The port's typed reads serve the board, which reads without it.
  Args args{"--no-replace-objects"};
  // The command is cut at each space, so a value that may hold spaces belongs in extra, whose
  // items stay whole. Two spaces in a row would give git an empty argument.
  while (!command.empty()) {
    std::size_t space = command.find(' ');
    args.emplace_back(command.substr(0, space));
    if (space == std::string_view::npos) break;
    command.remove_prefix(space + 1);
  }
  args.insert(args.end(), extra.begin(), extra.end());
  return sys::output_text(context.git(context.checkout), args);
}

std::optional<std::string> resolve_in_checkout(const CheckoutContext& context,
                                               std::string_view commit) {
  // The suffix makes git follow a tag to its commit and reject anything that is not one. The
  // end-of-options word keeps a text beginning with a dash from being read as an option.
  auto out = examination_git(context, "rev-parse --verify --quiet --end-of-options",
                             {std::string(commit) + "^{commit}"});
  // A failed run and a blank answer both give none, so callers cannot tell an unknown commit from
  // a git that did not work.
  if (!out || text::is_blank(*out)) return std::nullopt;
  return std::string(text::trim(*out));
}

bool is_rules_path(std::string_view path) {
  std::string lower = text::to_lower(text::lossy_utf8(path));
  // These two match the whole path only: "sub/.gitlab-ci.yml" does not count. The bare ".github"
  // covers an entry of that name which is not a folder, such as a link.
  if (lower == ".gitlab-ci.yml" || lower == ".github") return true;
  std::vector<std::string_view> parts;
  std::string_view rest = lower;
  while (true) {
    std::size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // The last part is compared at any depth, so "docs/CLAUDE.md" counts. The loop stores a part
  // before it can stop, so there is a last one even for an empty path.
  std::string_view last = parts.back();
  if (last == ".claude" || last == "agents.md" || last == "claude.md" || last == "claude.local.md")
    return true;
  if (std::find(parts.begin(), parts.end() - 1, ".claude") != parts.end() - 1) return true;
  // Only a ".github" at the top counts here, so "sub/.github/workflows/x.yml" is not a rules path.
  return parts.size() >= 2 && parts[0] == ".github" && parts[1] == "workflows";
}

TaskError rules_cannot_tell(std::string_view task, const std::optional<std::string>& request,
                            std::string_view reason) {
  std::string id(task);
  return TaskError::coded(make_refusal(
      "qmr cannot tell which files task " + id + "'s change touches: " + std::string(reason) +
          " \u2014 and a change to the project's rules goes into the trunk only from a person, "
          "so nothing went in. Bring the trunk and the change here (qmr task sync, then qmr task "
          "fetch " + (request ? one_line(*request) : std::string("with the request that offered it")) +
          ") and run it again; if it still cannot tell, ask a person (note + waiting-for-person)",
      "task-rules-cannot-tell", {{"id", id}}));
}

std::string escape_for_display(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text::decode(text)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t' || c == '\n') {
      out += static_cast<char>(c);
    } else if (c == 0) {
      out += "\\0";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 32 || (c >= 127 && c <= 159) || in_formatting_set(c)) {
      append_code(out, c);
    } else {
      text::append_utf8(out, c);
    }
  }
  return out;
}

TaskResult<Examination> examine_change(const CheckoutContext& context, TaskProvider& provider,
                                       const std::string& task, const std::string& commit,
                                       TrunkBase against) {
  auto requests = provider.requests(task);
  if (!requests) return err(std::move(requests.error()));
  std::optional<std::string> request;
  // The search runs from the end, so the last listed request with this commit wins. The texts are
  // compared as given: a shortened id does not match a full one.
  for (auto it = requests->rbegin(); it != requests->rend(); ++it) {
    if (it->change.commit == commit) {
      request = it->id;
      break;
    }
  }
  auto refuse = [&](std::string_view reason) {
    return err(rules_cannot_tell(task, request, one_line(reason)));
  };

  std::optional<std::string> full = resolve_in_checkout(context, commit);
  if (!full) {
    Supports supports = provider.supports();
    std::string reason;
    if (!request) {
      reason = "no request on the task offered it";
    } else if (supports.can_fetch_change) {
      auto fetched = provider.fetch_change(*request);
      // A fetch that reports success is not taken as proof. The commit is looked up again below,
      // and this reason is used only if it is still absent.
      reason = fetched ? std::string("it did not arrive") : task_error_text(fetched.error());
    } else {
      reason = "this project's provider cannot bring one over";
    }
    full = resolve_in_checkout(context, commit);
    if (!full)
      return refuse(one_line(commit) + " is not in this checkout, and it could not be brought over: " +
                    one_line(reason));
  }

  struct HistoryCheck {
    const char* file;
    const char* thing;
    const char* does;
  };
  // Either file changes which ancestors git sees, and with them the common ancestor and the
  // commits listed, so the examination stops before it compares anything.
  for (const HistoryCheck& check : {HistoryCheck{"info/grafts", "has a grafts file", "rewrites"},
                                    HistoryCheck{"shallow", "is shallow", "cuts"}}) {
    auto out = examination_git(context, "rev-parse --path-format=absolute --git-path", {check.file});
    if (!out) return refuse("git rev-parse answered: " + out.error());
    // Only line feeds are removed, so a path that ends in a space is still checked under its real
    // name.
    std::string path = *out;
    while (!path.empty() && path.back() == '\n') path.pop_back();
    if (sys::exists(path))
      return refuse("this repository " + std::string(check.thing) + " (" + path + "), which " +
                    check.does + " the history git reads");
  }

  auto trunk = provider.trunk();
  if (!trunk) return err(std::move(trunk.error()));
  std::optional<std::string> base;
  if (trunk->commit) base = resolve_in_checkout(context, *trunk->commit);
  if (!base) {
    std::string shown = trunk->commit ? one_line(*trunk->commit) : std::string("(no commit)");
    std::string name = one_line(trunk->name);
    // The name is checked before it becomes part of a fetch argument, and only when a fetch is
    // needed.
    if (!valid_branch_name(trunk->name))
      return refuse("the trunk's " + shown + " is not in this checkout, and its name " +
                    quote_value(trunk->name, 40) + " is not a branch name git accepts, so it was "
                    "not fetched");
    auto fetched = examination_git(context, "fetch -q origin", {"refs/heads/" + trunk->name});
    if (!fetched)
      return refuse("the trunk's " + shown + " is not in this checkout, and fetching origin's " +
                    name + " failed (" + fetched.error() + ")");
    // The provider's commit is looked up again, not whatever the branch now points to, so a trunk
    // that has moved on does not change the base. If the provider gave no commit, this ends in the
    // refusal below.
    if (trunk->commit) base = resolve_in_checkout(context, *trunk->commit);
    if (!base)
      return refuse("the trunk's " + shown + " is not in this checkout even after fetching origin's " +
                    name);
  }

  if (against == TrunkBase::Furthest && valid_branch_name(trunk->name)) {
    auto local = resolve_in_checkout(context, "refs/heads/" + trunk->name);
    // The local trunk is used only when the provider's commit is its ancestor. With the provider
    // at B and the local branch at C on top of B, the base becomes C; a local branch that is
    // behind or has diverged is ignored.
    if (local && *local != *base && examination_git(context, "merge-base --is-ancestor", {*base, *local}))
      base = std::move(local);
  }

  const std::string three_dots = *base + "..." + *full;
  // Three dots compare from the common ancestor, so newer work on the trunk is not counted as the
  // change's. Without renames, a moved file shows under both its old and new path, and both get
  // checked. The last two options keep configured diff programs and text converters out of the
  // counts.
  auto numstat = examination_git(context, "diff --numstat -z --no-renames --no-ext-diff --no-textconv",
                                 {three_dots});
  if (!numstat) return refuse("git diff answered: " + numstat.error());
  std::map<std::string, ExaminedFile> files;
  for (std::string_view record : pieces(*numstat)) {
    // Only the first two tabs divide a record, so tabs in a path survive. In "3\t1\ta.txt" they
    // stand at 1 and 3, giving 3 added, 1 removed and the path from position 4.
    std::size_t first = record.find('\t');
    if (first == std::string_view::npos) continue;
    std::size_t second = record.find('\t', first + 1);
    if (second == std::string_view::npos) continue;
    std::string path(record.substr(second + 1));
    ExaminedFile file{path, read_count(record.substr(0, first)),
                      read_count(record.substr(first + 1, second - first - 1)), is_rules_path(path)};
    files.emplace(path, std::move(file));
  }
  // The counts above carry no file modes, so this second listing is what reveals links and
  // submodules.
  auto raw = examination_git(context, "diff --raw -z --no-abbrev --no-renames", {three_dots});
  if (!raw) return refuse("git diff answered: " + raw.error());
  // The log covers each commit the base lacks. Merges are compared with each parent separately, so
  // an edit made in a merge is listed, and the empty format leaves out the commit headers.
  auto log = examination_git(
      context, "log --raw -z --no-abbrev --no-renames --diff-merges=separate --format=",
      {*base + ".." + *full});
  if (!log) return refuse("git log answered: " + log.error());
  for (const std::string* out : {&*raw, &*log}) {
    for (RawEntry& entry : raw_entries(*out)) {
      auto found = files.find(entry.path);
      if (found != files.end()) {
        // The mark is only ever raised here: a path that was a link in one commit and ends as an
        // ordinary file still counts as rules.
        if (entry.special) found->second.rules = true;
        continue;
      }
      bool rules = entry.special || is_rules_path(entry.path);
      // A path not in the counts has no net difference, as when one commit changes a file and a
      // later one restores it, so it is listed with zero lines each way.
      files.emplace(entry.path, ExaminedFile{entry.path, 0, 0, rules});
    }
  }

  Examination examination{*full, *base, {}, request};
  // The map hands the files over sorted by path, with one entry for each.
  for (auto& [path, file] : files) examination.files.push_back(std::move(file));
  return examination;
}

}  // namespace qmr
