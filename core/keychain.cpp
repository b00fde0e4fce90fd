/*
 * Answers questions about stored secrets by running `security` first and `secret-tool` second, and
 * turns their exit codes and output into values or errors. sort_run splits each run into "not
 * installed", "ran" and "could not start"; the last ends the call at once. The operations differ
 * in what a failed `security` run means: lookup and has_service hold its error back until
 * `secret-tool` has answered, lookup_service and accounts drop it, and store returns it directly.
 * store_once combines lookup, store and a second lookup, with a lock file around them when one is
 * named.
 */
#include "core/keychain.h"

#include <cstring>
#include <filesystem>

#include "core/dirs.h"
#include "core/sys/lock.h"
#include "core/text.h"

namespace qmr {
namespace {

// `security` answers this when nothing is stored under the name: never a failure.
constexpr int kSecurityNotFound = 44;

// The account lines of `security find-generic-password`: "acct"<blob>="name"
constexpr std::string_view kAccountPrefix = "\"acct\"<blob>=\"";
constexpr std::string_view kSecretToolAccount = "attribute.account = ";

// Cuts the whole run of line feeds at the end, so "pw\n\n" gives "pw" and "\n" gives an empty
// string; other trailing bytes, such as a blank or carriage return, stay.
std::string without_trailing_line_feeds(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// How one tool run came out: the tool is not installed, or it ran, or (carried as an error)
// it could not be started for another reason.
template <class Out>
struct Ran {
  bool absent = false;
  Out out{};
};

// A missing tool comes back as success with `absent` set and a default `out`, so callers must test
// `absent` before they read `out`. A non-zero exit is also success here: judging the code is left
// to the caller.
template <class Out>
Result<Ran<Out>, KeychainError> sort_run(const char* name, Result<Out, RunError> run) {
  if (run.ok()) return Ran<Out>{false, std::move(run.value())};
  if (run.error().kind == RunError::Kind::NotFound) return Ran<Out>{true, Out{}};
  return err(KeychainError::tool(name, run.error().message));
}

// The detail is stored without the tool's own "security: " prefix because KeychainError::text puts
// the program name in front again.
KeychainError failure(const char* name, std::string_view stderr_text, int code) {
  return KeychainError::tool(name, tool_failure_detail(name, stderr_text, code));
}

// The first account of `security find-generic-password` output, if any.
std::optional<std::string> security_account(std::string_view out) {
  while (!out.empty()) {
    std::size_t end = out.find('\n');
    std::string_view line = out.substr(0, end);
    // Dropping the line from `out` before it is examined lets every `continue` below move on to
    // the next line.
    out = end == std::string_view::npos ? std::string_view{} : out.substr(end + 1);
    // The carriage return is cut only from a line that ended in a line feed. On an unterminated
    // last line it stays, and the closing quote test below then passes the line over.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    line = text::trim_start(line);
    // The size test needs at least one character after the prefix. The bare prefix itself ends in
    // a quote, so without this test it would pass for a closed name and leave nothing for
    // remove_suffix to cut.
    if (line.size() <= kAccountPrefix.size() || !line.starts_with(kAccountPrefix) ||
        line.back() != '"') {
      continue;
    }
    std::string_view name = line.substr(kAccountPrefix.size());
    name.remove_suffix(1);
    // An empty name ends the whole search, while a name with a quote inside it only skips its own
    // line.
    if (name.empty()) return std::nullopt;
    if (name.find('"') != std::string_view::npos) continue;
    return std::string(name);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> secret_tool_accounts(std::string_view err_text) {
  std::vector<std::string> found;
  while (!err_text.empty()) {
    std::size_t end = err_text.find('\n');
    std::string_view line = err_text.substr(0, end);
    // The line must begin with the prefix, with no indentation allowed, and an account with
    // nothing after the prefix is passed over.
    if (line.starts_with(kSecretToolAccount) && line.size() > kSecretToolAccount.size()) {
      found.emplace_back(line.substr(kSecretToolAccount.size()));
    }
    // A last line without a line feed must leave the loop here: npos + 1 wraps to 0, so
    // remove_prefix would remove nothing and the loop would not end.
    if (end == std::string_view::npos) break;
    err_text.remove_prefix(end + 1);
  }
  return found;
}

std::optional<std::string> secret_tool_account(std::string_view err_text) {
  auto found = secret_tool_accounts(err_text);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

Result<std::string, KeychainError> Keychain::store_once(const std::string& service,
                                                        const std::string& account,
                                                        const std::string& value) const {
  auto stored = lookup(service, account);
  if (!stored) return err(std::move(stored).error());
  // A stored empty string counts as present too, so it is returned and not replaced.
  if (stored->has_value()) return std::move(**stored);
  if (auto saved = store(service, account, value); !saved) return err(std::move(saved).error());
  auto back = lookup(service, account);
  if (!back) return err(std::move(back).error());
  // The read-back wins over the argument, as another writer may have changed the entry in between.
  // If the entry reads as absent, the caller gets the value it passed in.
  return back->has_value() ? std::move(**back) : value;
}

Result<std::string, KeychainError> ToolKeychain::store_once(const std::string& service,
                                                            const std::string& account,
                                                            const std::string& value) const {
  // Declared outside the `if` so that the lock object lives until the return and covers the
  // look-up, the store and the read-back.
  std::optional<sys::LockFile> lock;
  if (!store_lock_.empty()) {
    std::error_code ec;
    // The error_code overload keeps a failure here from being thrown; taking the lock is tried
    // either way.
    std::filesystem::create_directories(std::filesystem::path(store_lock_).parent_path(), ec);
    // No time limit: the look-up and the store that follow must not race another process.
    auto taken = sys::LockFile::hold(store_lock_, {});
    if (!taken) {
      // No keychain tool has run yet, so the error names "qmr" as its program.
      return err(KeychainError::tool("qmr", "cannot lock " + store_lock_ + ": " +
                                                std::strerror(taken.error().error)));
    }
    lock.emplace(std::move(*taken));
  }
  // The qualified name picks the base version, since a plain call would recurse. Its lookup and
  // store calls are virtual and come back to this class.
  return Keychain::store_once(service, account, value);
}

std::string keychain_store_lock(const Environment& env) {
  return state_dir_from(env.reader()) + "/keychain.lock";
}

std::string KeychainError::text() const {
  switch (kind) {
    case Kind::NoTool:
      return "no keychain tool found — neither `security` (macOS) nor `secret-tool` (Linux)";
    case Kind::Tool:
      return program + ": " + detail;
    case Kind::BadValue:
      return "a credential's value may only be printable ASCII without spaces or quotes";
  }
  return {};
}

std::string tool_failure_detail(std::string_view program, std::string_view stderr_text,
                                int code) {
  std::string prefix = std::string(program) + ": ";
  // The prefix is cut only if something follows it: "security: no access" gives "no access", but
  // "security: " alone is kept whole so that the detail is not empty.
  if (stderr_text.starts_with(prefix) && stderr_text.size() > prefix.size()) {
    return std::string(stderr_text.substr(prefix.size()));
  }
  if (!stderr_text.empty()) return std::string(stderr_text);
  return "exited " + std::to_string(code);
}

bool is_storable_value(std::string_view value) {
  if (value.empty()) return false;
  for (unsigned char c : value) {
    // The range 33 to 126 leaves out the blank (32), control characters and DEL (127). Read as
    // unsigned, a UTF-8 byte such as 0xc3 is 195 and fails the upper bound. The value stands
    // unquoted in the line store writes, where a blank or line feed would split it.
    if (c < 33 || c > 126 || c == '"' || c == '\'' || c == '\\') return false;
  }
  return true;
}

bool is_keychain_line_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<KeychainValue, KeychainError> ToolKeychain::lookup(const std::string& service,
                                                          const std::string& account) const {
  // Holds a `security` failure other than "not found" while `secret-tool` is asked. A value found
  // there wins; if there is none, this error is returned instead of "nothing".
  std::optional<KeychainError> remembered;
  auto sec = sort_run("security",
                      runner_.output_bytes(kSecurityTool,
                                           {"find-generic-password", "-s", service, "-a",
                                            account, "-w"},
                                           std::nullopt, std::nullopt));
  if (!sec) return err(sec.error());
  if (!sec->absent) {
    const ByteOutput& o = sec->out;
    // Exit code 0 settles the look-up even when only line feeds were printed: the answer is then a
    // present but empty value, unlike in lookup_service.
    if (o.code == 0) return KeychainValue(without_trailing_line_feeds(o.stdout_bytes));
    if (o.code != kSecurityNotFound) remembered = failure("security", o.stderr_line, o.code);
  }

  auto st = sort_run(kSecretTool,
                     runner_.output_bytes(kSecretTool,
                                          {"lookup", "service", service, "account", account},
                                          std::nullopt, std::nullopt));
  if (!st) return err(st.error());
  if (st->absent) {
    if (remembered) return err(*remembered);
    // With `security` installed and answering 44, a missing `secret-tool` means nothing is stored;
    // only when both are absent is there no tool.
    if (sec->absent) return err(KeychainError::no_tool());
    return KeychainValue();
  }
  const ByteOutput& o = st->out;
  // Output is tested before the exit code, so exit 1 with no output means nothing stored. The code
  // matters only once bytes came back.
  if (o.stdout_bytes.empty()) {
    if (remembered) return err(*remembered);
    return KeychainValue();
  }
  if (o.code != 0) return err(failure(kSecretTool, o.stderr_line, o.code));
  return KeychainValue(without_trailing_line_feeds(o.stdout_bytes));
}

Result<Unit, KeychainError> ToolKeychain::store(const std::string& service,
                                                const std::string& account,
                                                const std::string& value) const {
  if (!is_storable_value(value)) return err(KeychainError::bad_value());
  // The names go unquoted into the line `security` reads, so a blank or quote in them would
  // change the command it runs.
  if (!is_keychain_line_name(service) || !is_keychain_line_name(account)) {
    return err(KeychainError::tool(
        "security", "service and account names may only hold ASCII letters, digits, '.', '_' "
                    "and '-'"));
  }

  // `-U` updates an entry that already exists, and the line feed ends the command. The secret is
  // in this line, which goes to standard input, and not in the argument list.
  std::string line =
      "add-generic-password -U -s " + service + " -a " + account + " -w " + value + "\n";
  auto sec = sort_run("security", runner_.output_with_input(kSecurityTool, {"-i"},
                                                            std::nullopt, line));
  if (!sec) return err(sec.error());
  // Any result from an installed `security` is final, so the value is not also offered to
  // `secret-tool`.
  if (!sec->absent) {
    if (sec->out.code == 0) return Unit{};
    return err(failure("security", sec->out.stderr_line, sec->out.code));
  }

  // `secret-tool` gets the bare value on its input, with no line feed added that could become part
  // of the secret.
  auto st = sort_run(kSecretTool,
                     runner_.output_with_input(kSecretTool,
                                               {"store", "--label=quillmere", "service", service,
                                                "account", account},
                                               std::nullopt, value));
  if (!st) return err(st.error());
  if (st->absent) return err(KeychainError::no_tool());
  if (st->out.code != 0) return err(failure(kSecretTool, st->out.stderr_line, st->out.code));
  return Unit{};
}

Result<std::vector<std::string>, KeychainError> ToolKeychain::accounts(
    const std::string& service) const {
  std::vector<std::string> found;
  auto sec = sort_run("security", runner_.output(kSecurityTool,
                                                 {"find-generic-password", "-s", service},
                                                 std::nullopt));
  if (!sec) return err(sec.error());
  // A non-zero exit, whatever the code, just means no account from this tool.
  if (!sec->absent && sec->out.code == 0) {
    if (auto name = security_account(sec->out.stdout_text)) found.push_back(std::move(*name));
  }

  // `search` prints the secret on standard output: it is discarded unread, and the
  // attributes come from standard error.
  auto st = sort_run(kSecretTool, runner_.run_status(
                                      kSecretTool, {"search", "--all", "service", service},
                                      std::nullopt));
  if (!st) return err(st.error());
  if (st->absent) {
    if (sec->absent) return err(KeychainError::no_tool());
    return found;
  }
  // The exit code is not consulted: an account line on standard error counts even after exit 1.
  // Names are not compared, so one held by both tools is listed twice.
  if (auto name = secret_tool_account(st->out.stderr_text)) found.push_back(std::move(*name));
  return found;
}

Result<KeychainValue, KeychainError> ToolKeychain::lookup_service(
    const std::string& service) const {
  auto sec = sort_run("security",
                      runner_.output_bytes(kSecurityTool,
                                           {"find-generic-password", "-s", service, "-w"},
                                           std::nullopt, std::nullopt));
  if (!sec) return err(sec.error());
  if (!sec->absent && sec->out.code == 0) {
    std::string v = without_trailing_line_feeds(sec->out.stdout_bytes);
    // An empty value does not settle the question here, so `secret-tool` is asked next.
    if (!v.empty()) return KeychainValue(std::move(v));
  }

  auto st = sort_run(kSecretTool,
                     runner_.output_bytes(kSecretTool, {"lookup", "service", service},
                                          std::nullopt, std::nullopt));
  if (!st) return err(st.error());
  if (st->absent) {
    if (sec->absent) return err(KeychainError::no_tool());
    return KeychainValue();
  }
  if (st->out.code == 0) {
    std::string v = without_trailing_line_feeds(st->out.stdout_bytes);
    if (!v.empty()) return KeychainValue(std::move(v));
  }
  return KeychainValue();
}

Result<bool, KeychainError> ToolKeychain::has_service(const std::string& service) const {
  std::optional<KeychainError> remembered;
  auto sec = sort_run("security", runner_.output(kSecurityTool,
                                                 {"find-generic-password", "-s", service},
                                                 std::nullopt));
  if (!sec) return err(sec.error());
  if (!sec->absent) {
    if (sec->out.code == 0) return true;
    if (sec->out.code != kSecurityNotFound) {
      remembered = failure("security", sec->out.stderr_line, sec->out.code);
    }
  }

  // `lookup` prints the secret: only its exit status is wanted.
  auto st = sort_run(kSecretTool,
                     runner_.run_status(kSecretTool, {"lookup", "service", service},
                                        std::nullopt));
  if (!st) return err(st.error());
  if (!st->absent && st->out.code == 0) return true;
  // This comes after the `secret-tool` success test, so a hit there outweighs a `security`
  // failure. For example, 51 followed by exit 1 gives the `security` error, while 44 followed by
  // exit 1 gives false.
  if (remembered) return err(*remembered);
  if (st->absent && sec->absent) return err(KeychainError::no_tool());
  return false;
}

}  // namespace qmr
