/*
 * Finds the package that a package manager's command would fetch, and returns it quoted, or
 * nothing. find_install picks a Manager from constant tables, steps over the manager's own
 * options, and has match_subcommand find the Subcommand that the next words fit. collect_packages
 * then gathers candidates from the remaining words, and choose_package takes the first one that
 * the subcommand's Kind accepts. If none is accepted but the command runs under xargs, a fixed
 * text stands in for the names. The candidates are views into the caller's words, so those must
 * stay alive during the call.
 */
#include "core/shell/install.h"

#include <array>

#include "core/coded.h"
#include "core/shell/command_word.h"

namespace qmr::shell {
namespace {

// Plain: the first package named. PipLike: not a local path. Go: a package@version.
// Runner (npx and the like): runs the project's own tool by its bare name, so only a
// package given a version or named by --package counts.
enum class Kind { Plain, PipLike, Go, Runner };

// In a pattern a space parts the words, "|" parts the spellings of one word, and "*" stands for
// any one word. The value of a package option is itself a candidate, while the value of a
// requirement option counts only if it contains "://", so a local requirements file names no
// package.
struct Subcommand {
  std::string_view pattern;
  const char* value_options = nullptr;  // nullptr: the manager's
  std::string_view package_options = {};
  std::string_view requirement_options = {};
  Kind kind = Kind::Plain;
};

// The subcommands are tried in order and the first match wins. value_options serves twice: before
// the subcommand, and after it unless the subcommand brings its own list.
struct Manager {
  std::string_view name;
  std::string_view value_options;
  std::span<const Subcommand> subcommands;
};

// A macro because the uv table appends " -p" to it, and only string literals can be joined that
// way.
#define QMR_PIP_VALUES                                                                     \
  "-r --requirement -c --constraint -i --index-url --extra-index-url -f --find-links -t "  \
  "--target --prefix --root --python --platform --python-version --implementation --abi " \
  "--src --upgrade-strategy --no-binary --only-binary --progress-bar --log --proxy "      \
  "--retries --timeout --exists-action --trusted-host --cert --client-cert --cache-dir "  \
  "-C --config-settings --report"

constexpr std::string_view kPipValues = QMR_PIP_VALUES;
constexpr std::string_view kPipPackages = "-e --editable";
constexpr std::string_view kPipRequirements = "-r --requirement -c --constraint";

constexpr std::string_view kRunnerPackages = "-p --package";
constexpr Subcommand kNpm[] = {
    {"install|i|in|ins|inst|insta|instal|isnt|isnta|isntal|isntall|add|install-test|it"},
    {"exec|x", nullptr, kRunnerPackages, "", Kind::Runner},
    {"create|init|innit"}};
constexpr Subcommand kPnpm[] = {{"add|install|i"}, {"dlx|create"}};
// In "yarn workspace web add left-pad" the "*" takes web, so three words are used and left-pad is
// the first candidate.
constexpr Subcommand kYarn[] = {{"add"}, {"global add"}, {"workspace * add"}, {"dlx|create"}};
constexpr Subcommand kBun[] = {{"add|a|install|i"}, {"create|c"},
                               {"x", nullptr, kRunnerPackages, "", Kind::Runner}};
// "|" binds tighter than the space: the second pattern fits "uv tool install" and "uv tool run",
// but not "uv run".
constexpr Subcommand kUv[] = {
    {"add", nullptr, "-r --requirements"},
    {"tool install|run"},
    {"pip install", QMR_PIP_VALUES " -p", kPipPackages, kPipRequirements, Kind::PipLike}};
// The "*" takes the environment's name, so "pipx inject black click" yields click and not black.
constexpr Subcommand kPipx[] = {{"install|run"}, {"inject *"}};
// With --git or --path the source is given as an option's value, so that value is a candidate too.
constexpr Subcommand kCargo[] = {{"add|install|binstall", nullptr, "--git --path"}};
// For install and run only a name with "@" counts, so "go run ." reports nothing; get accepts the
// first name as it stands.
constexpr Subcommand kGo[] = {{"get"}, {"install|run", nullptr, "", "", Kind::Go}};
// Runners that fetch what they run by name: the command itself names the package.
constexpr Subcommand kNpx[] = {{"", nullptr, kRunnerPackages, "", Kind::Runner}};
// The empty pattern matches without using a word, so the first word that is no option is the
// package.
constexpr Subcommand kFetchAndRun[] = {{""}};
// System and language package managers.
constexpr Subcommand kApt[] = {{"install|reinstall|build-dep|source"}};
constexpr Subcommand kDnf[] = {{"install|in|reinstall|localinstall|groupinstall"}};
constexpr Subcommand kZypper[] = {{"install|in|source-install|si"}};
constexpr Subcommand kApk[] = {{"add"}};
constexpr Subcommand kBrew[] = {{"install|reinstall|tap"}};
constexpr Subcommand kInstall[] = {{"install"}};
constexpr Subcommand kConda[] = {{"install|create"}};
constexpr Subcommand kDeno[] = {{"install|i|add"}};
constexpr Subcommand kDotnet[] = {{"tool install"}, {"add package"}, {"add * package"}};
constexpr Subcommand kGem[] = {{"install"}};
constexpr Subcommand kBundle[] = {{"add"}};
constexpr Subcommand kComposer[] = {{"req|requ|requi|requir|require"},
                                    {"global req|requ|requi|requir|require"}};
constexpr Subcommand kPoetry[] = {{"add"}, {"self add"}};
constexpr Subcommand kPipSub[] = {
    {"install", nullptr, kPipPackages, kPipRequirements, Kind::PipLike}};

// Names are compared whole, so each spelling needs its own row, as apt and apt-get have. An option
// that takes a value must be listed, or its value is read as the subcommand or as a package. Raise
// the array size when adding a row.
constexpr std::array<Manager, 34> kManagers = {{
    {"npm",
     "--prefix -w --workspace --registry --cache --userconfig --loglevel --omit --include "
     "--install-strategy",
     kNpm},
    {"pnpm",
     "-C --dir --filter -F --reporter --store-dir --loglevel --lockfile-dir --modules-dir "
     "--virtual-store-dir --network-concurrency",
     kPnpm},
    {"yarn", "--cwd --modules-folder --network-timeout --mutex", kYarn},
    {"bun", "--cwd --registry --backend", kBun},
    {"uv",
     "--directory --project --python -p --index --index-url --extra-index-url "
     "--default-index -r --requirement -c --constraint --group --extra --optional --package "
     "--cache-dir",
     kUv},
    {"pipx", "--python --pip-args --suffix --index-url", kPipx},
    {"cargo",
     "--manifest-path -p --package --features -F --target --target-dir --config -Z --root "
     "--registry --index --rename --version --vers --branch --tag --rev --profile -j --jobs "
     "--color",
     kCargo},
    {"go", "-C -modfile -tags -o", kGo},
    {"gem", "-v --version -i --install-dir -n --bindir -s --source --platform", kGem},
    {"bundle", "--version --group --source --require --branch --ref", kBundle},
    {"composer", "-d --working-dir", kComposer},
    {"poetry", "-C --directory -P --project -G --group -E --extras --source --python", kPoetry},
    {"npx", "-p --package -c --call --cache --registry --userconfig", kNpx},
    {"bunx", "-p --package", kNpx},
    {"pnpx", "", kFetchAndRun},
    {"uvx", "--from --with -p --python --index --index-url --extra-index-url", kFetchAndRun},
    {"apt", "-o -c -t --target-release", kApt},
    {"apt-get", "-o -c -t --target-release", kApt},
    {"aptitude", "-o -t --target-release", kApt},
    {"dnf", "-c --config --repo --enablerepo --disablerepo --setopt --installroot --releasever",
     kDnf},
    {"yum", "-c --config --enablerepo --disablerepo --setopt --installroot --releasever", kDnf},
    {"microdnf", "--enablerepo --disablerepo --setopt --installroot --releasever", kDnf},
    {"zypper", "-R --root --releasever", kZypper},
    {"apk", "-X --repository -p --root", kApk},
    {"brew", "", kBrew},
    {"snap", "", kInstall},
    {"flatpak", "", kInstall},
    {"port", "", kInstall},
    {"conda", "-n --name -p --prefix -c --channel", kConda},
    {"mamba", "-n --name -p --prefix -c --channel", kConda},
    {"micromamba", "-n --name -p --prefix -c --channel", kConda},
    {"deno", "", kDeno},
    {"dotnet", "", kDotnet},
    {"luarocks", "--tree --server", kInstall},
}};

// Kept out of the table because it is reached in other ways: by pip with a version suffix and by
// python -m pip.
constexpr Manager kPip = {"pip", kPipValues, kPipSub};

#undef QMR_PIP_VALUES

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// substr stops at the end of s, so a text shorter than the prefix compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// Calls f with each piece of a text split at `sep`; stops when f answers true.
template <class F>
bool any_piece(std::string_view text, char sep, F f) {
  // An empty text still gives one piece, the empty one.
  while (true) {
    std::size_t at = text.find(sep);
    if (f(text.substr(0, at))) return true;
    if (at == std::string_view::npos) return false;
    text.remove_prefix(at + 1);
  }
}

std::size_t count_pieces(std::string_view text) {
  std::size_t n = 0;
  any_piece(text, ' ', [&](std::string_view) {
    ++n;
    return false;
  });
  return n;
}

// The subcommand whose pattern the arguments at `from` match, and how many they use.
const Subcommand* match_subcommand(const Manager& m, std::span<const std::string> args,
                                   std::size_t from, std::size_t& used) {
  for (const Subcommand& sub : m.subcommands) {
    if (sub.pattern.empty()) {  // the manager itself names what it fetches
      used = 0;
      return &sub;
    }
    std::size_t n = count_pieces(sub.pattern);
    // Requires from <= args.size(); the subtraction is unsigned and would wrap otherwise. The
    // check also keeps args[k++] below within bounds.
    if (args.size() - from < n) continue;
    std::size_t k = from;
    // The callback answers true for a word that does not fit, which stops the walk at the first
    // mismatch. k moves on with each pattern word, "*" included.
    bool mismatch = any_piece(sub.pattern, ' ', [&](std::string_view pattern_word) {
      const std::string& arg = args[k++];
      if (pattern_word == "*") return false;
      return !any_piece(pattern_word, '|', [&](std::string_view alt) { return alt == arg; });
    });
    if (!mismatch) {
      used = n;
      return &sub;
    }
  }
  return nullptr;
}

// Several short flags written together (-Ur): "-" and two or more ASCII letters.
bool is_flag_cluster(std::string_view w) {
  // A single flag such as "-r" is too short to be a cluster and is looked up as it is.
  if (w.size() < 3 || w[0] != '-') return false;
  for (std::size_t i = 1; i < w.size(); ++i) {
    if (!is_ascii_letter(w[i])) return false;
  }
  return true;
}

bool is_local_package(std::string_view p) {
  // ".[" covers the current directory with extras, as in ".[dev]".
  return starts_with(p, "./") || starts_with(p, "../") || starts_with(p, "/") ||
         starts_with(p, "~/") || starts_with(p, ".[") || p == "." || p == "/";
}

std::optional<std::string_view> choose_package(Kind kind,
                                               const std::vector<std::string_view>& packages) {
  for (std::string_view p : packages) {
    switch (kind) {
      case Kind::Plain:
        return p;
      case Kind::Go:
        if (contains(p, "@")) return p;
        break;
      case Kind::Runner:
        // name@version, @scope/name@version
        if (p.find('@', 1) != std::string_view::npos) return p;
        return std::nullopt;  // the tool the command runs: the ones after it are its own
      case Kind::PipLike:
        if (is_local_package(p)) break;
        // A name without "/" is taken as a package. One with "/" needs a sign of a remote source,
        // so "libs/foo" is passed over and the search goes on to the next word.
        if (!contains(p, "/") || contains(p, "://") || contains(p, "@") || contains(p, "git+")) {
          return p;
        }
        break;
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> collect_packages(const Subcommand& sub, std::string_view values,
                                               std::span<const std::string> args) {
  const std::string_view P = sub.package_options;
  const std::string_view R = sub.requirement_options;
  // A null pointer, not an empty list, selects the manager's options.
  const std::string_view V = sub.value_options ? std::string_view(sub.value_options) : values;
  std::vector<std::string_view> packages;
  for (std::size_t k = 0; k < args.size();) {
    std::string_view w = args[k];
    if (w.empty() || w[0] != '-' || w == "-") {
      packages.push_back(w);
      ++k;
      continue;
    }
    if (w == "--") {
      // After "--" even words with a leading dash are candidates.
      for (++k; k < args.size(); ++k) packages.emplace_back(args[k]);
      break;
    }
    // Attached values come before the lookups below, which compare whole words and would not
    // recognise "-rreqs.txt".
    if (auto v = joined_short_value(P, w)) {
      packages.push_back(*v);
      ++k;
      continue;
    }
    if (auto v = joined_short_value(R, w)) {
      if (contains(*v, "://")) packages.push_back(*v);
      ++k;
      continue;
    }
    // An option with "=" carries its value, so it uses one word even if its name is in a value
    // list.
    if (std::size_t eq = w.find('='); eq != std::string_view::npos) {
      std::string_view option = w.substr(0, eq);
      std::string_view value = w.substr(eq + 1);
      if (shell::in_option_list(P, option)) {
        packages.push_back(value);
      } else if (shell::in_option_list(R, option) && contains(value, "://")) {
        packages.push_back(value);
      }
      ++k;
      continue;
    }
    std::string option(w);
    // In a cluster the last letter can take the next word: "-Ur reqs.txt" is looked up as "-r",
    // and both words are passed. Without this, reqs.txt would become a package.
    if (sub.kind == Kind::PipLike && is_flag_cluster(w)) option = std::string("-") + w.back();
    const bool has_next = k + 1 < args.size();
    if (shell::in_option_list(R, option)) {
      if (has_next && contains(args[k + 1], "://")) packages.emplace_back(args[k + 1]);
      // This may take k beyond the end when the value is missing; the loop condition then ends the
      // walk.
      k += 2;
    } else if (shell::in_option_list(P, option)) {
      if (has_next) packages.emplace_back(args[k + 1]);
      k += 2;
    } else if (shell::in_option_list(V, option)) {
      k += 2;
    } else {
      ++k;
    }
  }
  return packages;
}

// `python … -m pip …`: the arguments after "pip", or nothing when python runs anything
// else.
std::optional<std::size_t> python_pip_arguments(std::span<const std::string> args) {
  // Only python's own options may stand before -m. For "-W ignore -m pip install x" k goes from 0
  // to 2, and 4 is returned, the index of install. A script name, -c or another module ends the
  // search, since the words after it belong to that program.
  for (std::size_t k = 0; k < args.size();) {
    std::string_view w = args[k];
    if (w == "-m") {
      if (k + 1 < args.size() && args[k + 1] == "pip") return k + 2;
      return std::nullopt;
    }
    if (starts_with(w, "-m")) {
      if (w == "-mpip") return k + 1;
      return std::nullopt;
    }
    if (w.size() < 2 || starts_with(w, "-c") || w[0] != '-') return std::nullopt;
    k += (w == "-W" || w == "-X") ? 2 : 1;
  }
  return std::nullopt;
}

bool stepped_over_xargs(std::span<const std::string> words) {
  std::size_t i = 0;
  // Takes the same steps as command_word_index, but looks at the words passed on the way. The
  // bound on k is needed because a step can land past the last word.
  while (auto next = shell::skip_to_command_word(words, i)) {
    for (std::size_t k = i; k < *next && k < words.size(); ++k) {
      if (shell::base_name(words[k]) == "xargs") return true;
    }
    i = *next;
  }
  return false;
}

}  // namespace

bool manager_name_matches(std::string_view name, std::string_view base) {
  if (!starts_with(name, base)) return false;
  // What follows the base must be empty or one or two groups of digits: "pip3.11" leaves "3.11"
  // and matches. "pipx" leaves "x" and does not, so it is looked up in the table instead.
  std::string_view rest = name.substr(base.size());
  if (rest.empty()) return true;
  std::size_t groups = 0;
  return !any_piece(rest, '.', [&](std::string_view group) {
           ++groups;
           if (group.empty() || groups > 2) return true;
           for (char c : group) {
             if (!is_ascii_digit(c)) return true;
           }
           return false;
         });
}

std::optional<std::string_view> joined_short_value(std::string_view list, std::string_view word) {
  std::optional<std::string_view> value;
  // A bare "-r" has no attached value and is left to the caller's whole-word lookup. With "-r" in
  // the list, "-rreqs.txt" gives "reqs.txt", a view into word.
  if (list.empty() || word.size() <= 2) return value;
  any_piece(list, ' ', [&](std::string_view option) {
    if (option.size() == 2 && option[0] == '-' && option[1] != '-' && starts_with(word, option)) {
      value = word.substr(2);
      return true;
    }
    return false;
  });
  return value;
}

// words is needed only to look for xargs; the subcommand and packages are read from after. The
// name is compared as given, so one that still has its path matches no manager.
std::optional<std::string> find_install(std::span<const std::string> words, std::string_view name,
                                        std::span<const std::string> after) {
  const Manager* manager = nullptr;
  std::span<const std::string> args = after;
  if (manager_name_matches(name, "pip")) {
    manager = &kPip;
  } else if (manager_name_matches(name, "python")) {
    auto from = python_pip_arguments(after);
    if (!from) return std::nullopt;
    manager = &kPip;
    args = after.subspan(*from);
  } else {
    for (const Manager& m : kManagers) {
      if (m.name == name) manager = &m;
    }
    if (!manager) return std::nullopt;
  }

  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& w = args[i];
    // "+" lets a toolchain pass, as in "cargo +nightly install x". For "npm --prefix web install
    // x", i goes from 0 to 2 and stops at install.
    if (w == "--" || w.empty() || (w[0] != '-' && w[0] != '+')) break;
    i += shell::in_option_list(manager->value_options, w) ? 2 : 1;
  }
  // "npm --prefix" without a value leaves i at 2 for one argument. Stopping here keeps the
  // precondition of match_subcommand.
  if (i > args.size()) return std::nullopt;
  std::size_t used = 0;
  const Subcommand* sub = match_subcommand(*manager, args, i, used);
  if (!sub) return std::nullopt;

  if (sub->kind == Kind::Runner) {
    // --package names what to fetch, wherever it stands.
    for (std::size_t k = 0; k < args.size(); ++k) {
      const std::string_view w = args[k];
      if ((w == "-p" || w == "--package") && k + 1 < args.size()) {
        return quote_value(args[k + 1], 40);
      }
      if (w.starts_with("--package=")) return quote_value(w.substr(10), 40);
    }
  }
  auto packages = collect_packages(*sub, manager->value_options, args.subspan(i + used));
  if (auto chosen = choose_package(sub->kind, packages)) return quote_value(*chosen, 40);
  // Comes last, so that a package named in the command itself is preferred. "xargs npm install"
  // names none, as xargs appends the names when it runs.
  if (stepped_over_xargs(words)) return quote_value("names read from stdin", 40);
  return std::nullopt;
}

}  // namespace qmr::shell
