/*
 * Decides under which name a repository is entered in the projects directory and creates the
 * symbolic link for it. choose_link_name only reads the file system and returns a plan or a
 * refusal; link_project then carries the plan out, so names and folders can have changed between
 * the two. Paths are compared as split components, after canonical_path or resolve has followed
 * their links. Failures come back as refusals with a code and parameters, their paths made
 * printable by display_path.
 */
#include "core/project_links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/dirs.h"
#include "core/os_error.h"
#include "core/session/tmux.h"
#include "core/sys/files.h"
#include "core/text.h"

namespace qmr {

namespace fs = std::filesystem;

namespace {

// A path split the way the link code reads it: empty and "." components dropped (a "."
// at the start of a relative path kept), nothing else resolved.
struct Split {
  bool absolute = false;
  std::vector<std::string> parts;
};

// "/a//./b/" gives an absolute path with the parts a and b, while "./a" keeps its dot. ".." stays
// a part, because dropping it together with the name before it could lead elsewhere when that name
// is a link.
Split split(const fs::path& p) {
  Split s;
  const std::string& n = p.native();
  s.absolute = !n.empty() && n.front() == '/';
  std::size_t i = 0;
  // The bound includes the size itself: after a trailing "/" one more, empty part is read and
  // dropped.
  while (i <= n.size()) {
    std::size_t slash = n.find('/', i);
    if (slash == std::string::npos) slash = n.size();
    std::string part = n.substr(i, slash - i);
    if (!part.empty() && !(part == "." && (s.absolute || !s.parts.empty()))) {
      s.parts.push_back(std::move(part));
    }
    i = slash + 1;
  }
  return s;
}

bool is_normal(const std::string& part) { return part != "." && part != ".."; }

// The last component when it is a normal name.
std::optional<std::string> last_name(const fs::path& p) {
  Split s = split(p);
  if (s.parts.empty() || !is_normal(s.parts.back())) return std::nullopt;
  return s.parts.back();
}

// The path without its last component; none for the root or an empty path.
std::optional<fs::path> parent_of(const fs::path& p) {
  // "/a/b" gives "/a", "/a" gives "/", and a lone "a" gives the empty path, which has no parent in
  // turn. Walking upwards therefore ends.
  Split s = split(p);
  if (s.parts.empty()) return std::nullopt;
  s.parts.pop_back();
  std::string out = s.absolute ? "/" : "";
  for (std::size_t i = 0; i < s.parts.size(); ++i) {
    if (i) out += '/';
    out += s.parts[i];
  }
  return fs::path(out);
}

// None for an empty path and whenever realpath fails, for instance on a missing component or a
// dangling link. Given no buffer, realpath allocates its answer, which has to be freed here once
// copied.
std::optional<fs::path> resolve(const fs::path& p) {
  if (p.empty()) return std::nullopt;
  char* r = ::realpath(p.c_str(), nullptr);
  if (r == nullptr) return std::nullopt;
  fs::path out(r);
  std::free(r);
  return out;
}

constexpr std::array<std::string_view, 18> kCommandWords = {
    "add",  "upload", "init",   "task",   "list",          "drop",
    "role", "tell",   "ready",  "guard",  "status",        "claims",
    "claim-release",  "doctor", "attach", "restart",       "supervise",
    "credential-exec"};

bool ends_with_dash(const std::string& s) { return !s.empty() && s.back() == '-'; }

void trim_dashes_dots(std::string& s, bool leading) {
  auto junk = [](char c) { return c == '-' || c == '.'; };
  while (!s.empty() && junk(s.back())) s.pop_back();
  if (leading) {
    std::size_t i = 0;
    while (i < s.size() && junk(s[i])) ++i;
    s.erase(0, i);
  }
}

}  // namespace

// Cuts off as many characters as the prefix has without looking at them, so kNoProjectsDirText has
// to begin with "qmr: ".
std::string_view no_projects_dir_text() {
  constexpr std::string_view kPrefix = "qmr: ";
  return kNoProjectsDirText.substr(kPrefix.size());
}

Refusal no_projects_dir_refusal() {
  return make_refusal("qmr: " + std::string(no_projects_dir_text()), "no-projects-dir");
}

std::string display_path(const fs::path& p) { return text::lossy_utf8(p.native()); }

// Resolves the longest leading part that exists and puts the rest back behind it. If only /a
// exists and links to /r, /a/b/c remembers c, then b, and appends them in reverse to give /r/b/c.
fs::path canonical_path(const fs::path& p) {
  std::vector<std::string> remembered;  // nearest the end first
  fs::path current = p;
  while (true) {
    if (auto real = resolve(current)) {
      for (auto it = remembered.rbegin(); it != remembered.rend(); ++it) *real /= *it;
      return *real;
    }
    auto name = last_name(current);
    auto parent = parent_of(current);
    // "." and ".." cannot be set aside like a name, since their meaning depends on where the links
    // before them lead. In that case, or when no part is left, the path is returned as it was
    // given.
    if (!name || !parent) return p;
    remembered.push_back(*name);
    current = *parent;
  }
}

// Compares the text of the components without touching the disk: "/a/" equals "/a", but a link
// does not equal its target. Callers here resolve both sides first.
bool same_path(const fs::path& a, const fs::path& b) {
  Split x = split(a), y = split(b);
  return x.absolute == y.absolute && x.parts == y.parts;
}

// Whole components count, so /a/bc does not start with /a/b, while a path does start with itself.
// The size check must come before std::equal, which reads as many parts of `p` as `prefix` has.
bool path_starts_with(const fs::path& p, const fs::path& prefix) {
  Split a = split(p), b = split(prefix);
  if (a.absolute != b.absolute || b.parts.size() > a.parts.size()) return false;
  return std::equal(b.parts.begin(), b.parts.end(), a.parts.begin());
}

// /p/.git leads to /p. A common directory with another last name, such as that of a bare
// repository p.git, gives none.
std::optional<fs::path> main_checkout_of(const sys::Git& git) {
  auto out = git.common_dir(true);
  if (!out) return std::nullopt;
  std::string dir = text::lossy_utf8(*out);
  if (last_name(dir) != std::optional<std::string>(".git")) return std::nullopt;
  // A trailing "/" or "/." would leave ".git" in place; the split drops them.
  return parent_of(dir);
}

bool is_command_word(std::string_view word) {
  return std::find(kCommandWords.begin(), kCommandWords.end(), word) != kCommandWords.end();
}

// Turns the folder's name into plain ASCII letters, digits, "-", "." and "_". "Für Elise!" becomes
// "Fuer-Elise-", and the trimming leaves "Fuer-Elise". With nothing usable left, the answer is
// "project".
std::string link_base_name(const fs::path& repository) {
  std::string base;
  if (auto name = last_name(repository)) {
    for (char32_t c : text::decode(text::lossy_utf8(*name))) {
      switch (c) {
        case U'\u00E4': base += "ae"; continue;
        case U'\u00F6': base += "oe"; continue;
        case U'\u00FC': base += "ue"; continue;
        case U'\u00C4': base += "Ae"; continue;
        case U'\u00D6': base += "Oe"; continue;
        case U'\u00DC': base += "Ue"; continue;
        case U'\u00DF': base += "ss"; continue;
        case U'\u1E9E': base += "SS"; continue;
        default: break;
      }
      // An umlaut may also be stored as a plain letter followed by a combining diaeresis. The
      // letter has been added by then, so only the "e" is missing, and both spellings give the
      // same name.
      if (c == U'\u0308' && !base.empty() &&
          std::string_view("aouAOU").find(base.back()) != std::string_view::npos) {
        base += 'e';
      } else if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
                 (c >= U'0' && c <= U'9') || c == U'-' || c == U'.' || c == U'_') {
        base += static_cast<char>(c);
      } else if (!ends_with_dash(base)) {
        // A run of other characters gives a single dash.
        base += '-';
      }
    }
  }
  trim_dashes_dots(base, true);
  // The text is pure ASCII here, so the cut splits no character. It can leave a dash or dot at the
  // end, which is why the end is trimmed again.
  if (base.size() > 100) base.resize(100);
  trim_dashes_dots(base, false);
  if (base.empty()) base = "project";
  return base;
}

// `target` must already be resolved, since each entry is compared by its real path. Entries that
// lead nowhere are passed over, and a directory that cannot be opened gives an empty list. Sorting
// keeps the caller's choice independent of the listing order.
std::vector<std::string> links_reaching(const fs::path& projects_dir, const fs::path& target) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(projects_dir, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (!text::is_valid_utf8(name)) continue;
    auto real = resolve(projects_dir / name);
    if (real && same_path(*real, target)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// lstat looks at the entry itself, so a dangling link still occupies its name. Errors other than
// ENOENT count as taken; a projects directory that does not exist yet leaves the name free.
bool name_is_free(const fs::path& projects_dir, std::string_view name) {
  struct stat st;
  const fs::path entry = projects_dir / std::string(name);
  return ::lstat(entry.c_str(), &st) != 0 && errno == ENOENT;
}

// Finds who else would use the tmux session of `name`. An owner without a project means the
// reserved view session, and no owner means no clash was found. The entry called `name` itself is
// left out, as a project does not clash with itself.
std::optional<SessionOwner> session_owner(const fs::path& projects_dir, std::string_view name) {
  std::string session = tmux_session_name(name);
  if (session == kViewSessionName) return SessionOwner{std::move(session), std::nullopt};
  std::error_code ec;
  fs::directory_iterator it(projects_dir, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> owners;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string entry = it->path().filename().native();
    if (entry != name && text::is_valid_utf8(entry) && tmux_session_name(entry) == session)
      owners.push_back(std::move(entry));
  }
  if (owners.empty()) return std::nullopt;
  // The same answer whatever order the directory lists its entries in.
  std::sort(owners.begin(), owners.end());
  return SessionOwner{std::move(session), std::move(owners.front())};
}

std::optional<fs::path> home_folder(const EnvReader& env) {
  for (const char* var : {"HOME", "USERPROFILE"}) {
    // A variable that is set but empty counts as unset, so the next one is tried.
    auto value = env(var);
    if (value && !value->empty()) return fs::path(*value);
  }
  return std::nullopt;
}

// The refusals for the home directory and for a folder around the projects directory come first,
// so that an existing link to such a folder is not reused either. After them comes an entry that
// already reaches the repository, and only then a new name.
Result<LinkPlan, Refusal> choose_link_name(const fs::path& repository,
                                           const fs::path& projects_dir,
                                           const std::optional<fs::path>& home) {
  const fs::path real = canonical_path(repository);
  const std::string dir = display_path(repository);
  if (home && same_path(canonical_path(*home), real)) {
    const std::string shown = display_path(*home);
    return err(refusal_params(
        "qmr: " + dir + " is the home directory " + shown +
            ", which is not set up as a project \u2014 run qmr init in the project's own "
            "folder; nothing was linked or written",
        "is-home", {{"dir", dir}, {"home", shown}}));
  }
  // Equality counts as well: the projects directory itself is refused, just like a folder above
  // it.
  if (path_starts_with(canonical_path(projects_dir), real)) {
    const std::string shown = display_path(projects_dir);
    return err(refusal_params(
        "qmr: " + dir + " contains the projects directory " + shown +
            ", so it is not set up as a project \u2014 run qmr init in a repository of its "
            "own, or set QMR_PROJECTS_DIR outside it; nothing was linked or written",
        "contains-projects", {{"dir", dir}, {"projects", shown}}));
  }
  // An entry that already reaches the repository is reused, unless its name is a command
  // word (a project of that name could never be started).
  for (std::string& name : links_reaching(projects_dir, real)) {
    // The empty last field says that no link has to be made; link_project then only checks that
    // the repository can be written to.
    if (!is_command_word(name)) return LinkPlan{std::move(name), repository, projects_dir, {}};
  }
  const std::string base = link_base_name(repository);
  // The candidates are base, base-2 and so on up to base-99. A command word or an occupied name
  // moves on to the next number, whereas a session clash on a free name ends the search with a
  // refusal.
  for (int n = 1; n <= 99; ++n) {
    std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
    if (!is_command_word(candidate) && name_is_free(projects_dir, candidate)) {
      // Running members find their project by the session name: a second project on the
      // same session would reach the other's windows, so the name is refused instead.
      if (auto owner = session_owner(projects_dir, candidate)) {
        if (!owner->project)
          return err(refusal_params(
              "qmr: " + candidate + " would get the tmux session " + owner->session +
                  ", which the desktop app keeps for its terminal view \u2014 rename " + dir +
                  " and try again; nothing was linked or written",
              "session-reserved", {{"name", candidate}, {"session", owner->session}, {"dir", dir}}));
        return err(refusal_params(
            "qmr: " + candidate + " would share the tmux session " + owner->session +
                " with the project " + *owner->project + " (\".\" and \":\" both become \"_\") \u2014 rename " +
                dir + " and try again; nothing was linked or written",
            "session-taken",
            {{"name", candidate}, {"session", owner->session}, {"project", *owner->project}, {"dir", dir}}));
      }
      // Has to be built before the next line moves `candidate` away.
      fs::path link = projects_dir / candidate;
      return LinkPlan{std::move(candidate), repository, projects_dir, std::move(link)};
    }
  }
  const std::string projects = display_path(projects_dir);
  return err(refusal_params("qmr: no free name for " + dir + " in " + projects + " \u2014 " +
                                base + " and " + base + "-2 \u2026 " + base +
                                "-99 are all taken",
                            "no-free-name", {{"base", base}, {"dir", dir}, {"projects", projects}}));
}

Result<Unit, Refusal> probe_writable(const fs::path& folder) {
  auto probed = sys::probe_writable(folder.string());
  if (probed) return Unit{};
  const std::string dir = display_path(folder);
  const std::string reason = os_error_text(probed.error());
  return err(refusal_params("qmr: " + dir + " cannot be written to (" + reason +
                                ") \u2014 nothing was changed",
                            "not-writable", {{"dir", dir}, {"reason", reason}}));
}

// Success without a text means that the plan needed no new link. The repository is probed before
// anything is created, so a refusal at that point leaves the projects directory as it was.
Result<std::optional<std::string>, Refusal> link_project(const LinkPlan& plan) {
  if (auto probed = probe_writable(plan.repository); !probed) return err(probed.error());
  if (!plan.new_link) return std::optional<std::string>();

  const std::string projects = display_path(plan.projects_dir);
  std::error_code ec;
  fs::create_directories(plan.projects_dir, ec);
  if (ec) {
    const std::string reason = os_error_text(ec);
    return err(refusal_params(
        "qmr: could not create the projects directory " + projects + ": " + reason,
        "projects-dir-not-created", {{"dir", projects}, {"reason", reason}}));
  }

  const std::string& target = plan.repository.native();
  const std::string& link = plan.new_link->native();
  std::string reason;
  // symlink reads C strings, which end at the first NUL, so such a path would be cut short and a
  // different one linked.
  if (target.find('\0') != std::string::npos || link.find('\0') != std::string::npos) {
    reason = "file name contained an unexpected NUL byte";
  } else if (::symlink(target.c_str(), link.c_str()) != 0) {
    reason = os_error_text(errno);
  }
  const std::string dir = display_path(plan.repository);
  if (!reason.empty()) {
    const std::string shown_link = display_path(*plan.new_link);
    return err(refusal_params("qmr: could not link " + dir + " as " + shown_link + ": " + reason +
                                  " \u2014 nothing was replaced",
                              "link-failed",
                              {{"dir", dir}, {"link", shown_link}, {"reason", reason}}));
  }
  return std::optional<std::string>("Linked " + dir + " as `" + plan.name + "` in " + projects +
                                    ".\n");
}

}  // namespace qmr
