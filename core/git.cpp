#include "core/git.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace qmr {

Args git_args(std::string_view folder, const Args& args) {
  Args all;
  all.reserve(args.size() + 2);
  all.emplace_back("-C");
  all.emplace_back(folder);
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

Result<std::string, std::string> run_tool(const Runner& runner, const std::string& program,
                                          const Args& args,
                                          std::optional<std::string_view> input) {
  auto out = input ? runner.output_with_input(program, args, std::nullopt, *input)
                   : runner.output(program, args, std::nullopt);
  if (!out) {
    if (out.error().kind == RunError::Kind::NotFound) return err(program + " is not installed");
    return err(program + ": " + out.error().message);
  }
  if (out->code == 0) return std::move(out->stdout_text);
  if (!out->stderr_line.empty()) return err(std::move(out->stderr_line));
  return err(program + " exited " + std::to_string(out->code));
}

std::optional<std::string> push_refusal_line(std::string_view stderr_text) {
  std::string_view rest = stderr_text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = text::trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && !line.starts_with("To ")) return text::lossy_utf8(line);
  }
  return std::nullopt;
}

Result<Unit, std::string> git_push(const Runner& runner, const std::string& folder,
                                   const Args& args) {
  Args words{"push"};
  words.insert(words.end(), args.begin(), args.end());
  auto out = runner.run_status("git", git_args(text::lossy_utf8(folder), words), std::nullopt);
  if (!out) {
    if (out.error().kind == RunError::Kind::NotFound) return err(std::string("git is not installed"));
    return err("git: " + out.error().message);
  }
  if (out->code == 0) return Unit{};
  if (auto line = push_refusal_line(out->stderr_text)) return err(std::move(*line));
  return err("git push exited " + std::to_string(out->code));
}

Result<bool, std::string> no_origin(const Runner& runner, const std::string& folder) {
  auto out = run_tool(runner, "git", git_args(text::lossy_utf8(folder), {"remote"}));
  if (!out) return err(std::move(out.error()));
  std::string_view rest = *out;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    if (text::trim(rest.substr(0, nl)) == "origin") return false;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return true;
}

Result<std::string, std::string> git_in_dir(const Runner& runner, const std::string& folder,
                                            const Args& args) {
  return run_tool(runner, "git", git_args(text::lossy_utf8(folder), args));
}

namespace {
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
}  // namespace

bool looks_like_secret_file(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kExact = {
      ".env", ".envrc", ".netrc", ".npmrc", ".pgpass", ".pypirc", ".secrets", ".htpasswd",
      ".git-credentials"};
  static constexpr std::array<std::string_view, 9> kEndings = {
      ".env", ".pem", ".key", ".p8", ".ppk", ".p12", ".pfx", ".jks", ".keystore"};
  if (std::find(kExact.begin(), kExact.end(), name) != kExact.end()) return true;
  if (starts_with(name, ".env.") || starts_with(name, ".env-") || starts_with(name, ".env_"))
    return true;
  if (starts_with(name, "secrets.y") && ends_with(name, "ml")) return true;
  for (std::string_view end : kEndings) {
    if (name.size() > end.size() && ends_with(name, end)) return true;
  }
  if (starts_with(name, "credentials") && ends_with(name, ".json")) return true;
  if (starts_with(name, "service-account") && ends_with(name, ".json")) return true;
  return name.find(".tfstate") != std::string_view::npos;
}

bool valid_branch_name(std::string_view name) {
  // A leading "+" would force the update when the name is used as a refspec.
  if (name.empty() || name.front() == '-' || name.front() == '+' || name == "HEAD" || name == "@")
    return false;
  if (name.front() == '/' || name.back() == '/' || name.back() == '.') return false;
  if (name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos ||
      name.find("//") != std::string_view::npos)
    return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case ' ': case '~': case '^': case ':': case '?': case '*': case '[': case '\\':
        return false;
      default:
        break;
    }
  }
  std::string_view rest = name;
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.front() == '.' || ends_with(part, ".lock")) return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

bool looks_like_commit_id(std::string_view text) {
  if (text.size() < 7 || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace qmr
