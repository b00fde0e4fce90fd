/*
 * Checks, tries, stores, lists and deletes API keys. The key itself goes into the system keychain,
 * while its label, variable, vendor and check result go into the settings through ReadKept and
 * ChangeKept. A keychain entry is found by its service, the prefix plus the label, and its
 * account, the variable name. A save runs in a fixed order: check the fields, ask the vendor,
 * store, clear other accounts under the label, record; if recording fails, the new keychain entry
 * is removed again. Functions returning an optional text use nullopt for success, except where the
 * text names a leftover account.
 */
#include "app/core/keys/credentials.h"

#include <string.h>

#include <algorithm>
#include <mutex>

#include "app/core/net/http.h"
#include "app/core/texts/i18n.h"
#include "core/json.h"
#include "core/keychain.h"
#include "core/sys/runner.h"
#include "core/text.h"

namespace qmr::app {

namespace {

constexpr std::string_view kServicePrefix = "quillmere-cred-";
constexpr std::string_view kRedacted = "<redacted>";
constexpr std::size_t kMaxKeyBytes = 1024;
// A label names a keychain service and goes onto the keychain tool's command line.
constexpr std::size_t kMaxLabelBytes = 64;

// One character between single quotes, escaped as a value in double quotes is, but with
// the single quote taking the backslash instead of the double quote.
std::string quoted_char(char32_t c) {
  if (c == U'\'') return "'\\''";
  // debug_quote would put a backslash before this character, which is not needed between single
  // quotes, so it is handled apart.
  if (c == U'"') return "'\"'";
  std::string one;
  text::append_utf8(one, c);
  std::string q = json::debug_quote(one);
  // debug_quote wraps its result in double quotes; cutting the first and last byte leaves only the
  // escaped character.
  return "'" + q.substr(1, q.size() - 2) + "'";
}

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Whole names must match exactly, so "PATHS" is free, while a prefix reserves all that starts with
// it: "TMUX" covers both itself and "TMUX_PANE". Case counts in both.
bool is_reserved_variable(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "IFS",    "ENV",    "PWD",    "PS4",    "UID",     "PATH",    "HOME",     "USER",
      "TERM",   "EUID",   "PPID",   "SHELL",  "OLDPWD",  "TMPDIR",  "CDPATH",   "GROUPS",
      "RANDOM", "LINENO", "LOGNAME", "SECONDS", "BASHOPTS", "SHELLOPTS", "PROMPT_COMMAND"};
  static constexpr std::string_view kPrefixes[] = {"BASH_", "LD_", "DYLD_", "TMUX", "QMR_"};
  for (std::string_view n : kNames) {
    if (name == n) return true;
  }
  for (std::string_view p : kPrefixes) {
    if (name.starts_with(p)) return true;
  }
  return false;
}

// Every occurrence of the key in a text made from a tool's or the HTTP client's words.
std::string redact(std::string text, std::string_view key) {
  // An empty key is found at every position, so the loop would insert the marker without end.
  if (key.empty()) return text;
  // The search goes on behind the marker, so a key that is part of the marker is not found in it
  // again. With the key "red", "a red b" matches at 2, becomes "a <redacted> b", and the next
  // search starts at 12.
  for (std::size_t at = text.find(key); at != std::string::npos;
       at = text.find(key, at + kRedacted.size())) {
    text.replace(at, key.size(), kRedacted);
  }
  return text;
}

std::string service_of(std::string_view label) {
  return std::string(kServicePrefix) + std::string(label);
}

// How a run ended in the system's standard wording: "exit status: 1", "signal: 9 (SIGKILL)".
std::string ending_words(const RawOutput& run) {
  if (run.signal == 0) return "exit status: " + std::to_string(run.code);
  std::string words = "signal: " + std::to_string(run.signal);
  // sigabbrev_np gives the name without "SIG" and null for a signal it does not know; then the
  // number stands alone.
  if (const char* name = ::sigabbrev_np(run.signal)) words += std::string(" (SIG") + name + ")";
  return words;
}

// A run of the keychain tool: standard output never read (a search prints the secret
// there), standard error kept for the failure text.
Result<RawOutput, std::string> run_tool(const KeychainTool& tool, const qmr::Args& args,
                                        std::optional<std::string_view> input = std::nullopt) {
  Command cmd;
  cmd.program = tool.program;
  cmd.args = args;
  cmd.input = input;
  cmd.keep = Keep::Status;
  auto run = tool.runner.run(cmd);
  // Only a run that could not be carried out is an error here. A tool that ran and failed still
  // comes back as a RawOutput, so callers must look at its code.
  if (!run) return err(app_text(tool.german, "keys-could-not-run-tool", {{"why", run.error().text()}}));
  return std::move(*run);
}

}  // namespace

void wipe_secret(std::string& buffer) {
  // The whole capacity is cleared, not just the size, because a longer earlier value may have left
  // bytes behind the end. explicit_bzero is used since a plain memset before the buffer is dropped
  // may be optimised away.
  explicit_bzero(buffer.data(), buffer.capacity());
  buffer.clear();
}

std::optional<std::string> check_key_label(bool german, std::string_view label) {
  if (label.empty()) return app_text(german, "keys-label-empty");
  if (label.size() > kMaxLabelBytes) {
    return app_text(german, "keys-label-too-long", {{"max", std::to_string(kMaxLabelBytes)}});
  }
  if (label.front() == '-') {
    return app_text(german, "keys-label-dash", {{"label", json::debug_quote(label)}});
  }
  // Decoding first lets the message show the whole character rather than one of its bytes. The
  // test against 0x80 must come before the casts: U+0141 cut to a char would be 0x41, an "A", and
  // would pass.
  for (char32_t c : text::decode(label)) {
    bool ok = c < 0x80 && (ascii_letter(static_cast<char>(c)) || ascii_digit(static_cast<char>(c)) ||
                           c == U'-' || c == U'_');
    if (!ok) {
      return app_text(german, "keys-label-character", {{"character", quoted_char(c)}});
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_variable_name(bool german, std::string_view name) {
  // The test for empty stands first because front() needs at least one character. "_KEY" passes,
  // "2KEY" does not.
  bool usable = !name.empty() && (ascii_letter(name.front()) || name.front() == '_');
  for (char c : name) usable = usable && (ascii_letter(c) || ascii_digit(c) || c == '_');
  if (!usable) {
    return app_text(german, "keys-variable-unusable", {{"name", json::debug_quote(name)}});
  }
  // The shortest reserved names and prefixes have three characters, so a shorter name cannot
  // match.
  if (name.size() > 2 && is_reserved_variable(name)) {
    return app_text(german, "keys-variable-reserved", {{"name", std::string(name)}});
  }
  return std::nullopt;
}

std::optional<std::string> check_key_text(bool german, std::string_view key) {
  if (key.empty()) return app_text(german, "keys-key-empty");
  if (key.size() > kMaxKeyBytes) {
    return app_text(german, "keys-key-too-long");
  }
  // White space is looked for first to get its own message; a plain space (0x20) would otherwise
  // fall to the range test below and be reported as a wrong character.
  for (char32_t c : text::decode(key)) {
    if (text::is_white_space(c)) {
      return app_text(german, "keys-key-white-space");
    }
  }
  for (unsigned char c : key) {
    // What remains is printable ASCII from 0x21 to 0x7e without quotes and backslash; any byte of
    // a multi-byte character lies above that range.
    if (c < 0x21 || c > 0x7e || c == '"' || c == '\'' || c == '\\') {
      return app_text(german, "keys-key-character");
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_header_value(bool german, std::string_view value) {
  // The bytes must be unsigned: as a signed char, 0xC3 would be -61 and count as a control
  // character. Line breaks are refused because they would end the header line and begin another; a
  // tab and bytes from 0x80 up pass.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      return app_text(german, "keys-key-header");
    }
  }
  return std::nullopt;
}

// The variable decides whether a key can be tried, not the vendor named in the request: a key
// saved under another variable is kept as NotChecked even if its vendor is "openai".
std::optional<ApiVendor> vendor_asked(std::string_view variable) {
  if (variable == "ANTHROPIC_API_KEY") return ApiVendor::Anthropic;
  if (variable == "OPENAI_API_KEY") return ApiVendor::OpenAI;
  return std::nullopt;
}

// The second value returned is plain_http: true only for the test build's addresses, false for the
// vendors' own.
VendorEndpoint vendor_endpoint(ApiVendor vendor, const EnvReader& test_hook) {
#ifdef QMR_APP_TEST_BUILD
  // A test build never reaches a vendor: its address comes from the test, and without
  // one it is a local port where nothing listens.
  const char* name = vendor == ApiVendor::Anthropic ? "QMR_APP_VENDOR_URL_ANTHROPIC"
                                                    : "QMR_APP_VENDOR_URL_OPENAI";
  if (auto url = test_hook(name); url && !url->empty()) return {*url, true};
  return {"http://127.0.0.1:9", true};
#else
  (void)test_hook;
  return {vendor == ApiVendor::Anthropic ? "https://api.anthropic.com" : "https://api.openai.com",
          false};
#endif
}

// An error means the vendor refused the key and stops the save. An unreachable vendor is a
// CouldNotCheck state instead, so a key can be stored while offline.
Result<KeyCheck, std::string> check_api_key(bool german, std::string_view variable, std::string_view key,
                                            const EnvReader& test_hook) {
  auto vendor = vendor_asked(variable);
  if (!vendor) return KeyCheck{KeyCheck::State::NotChecked, {}};
  return ask_vendor(german, *vendor, vendor_endpoint(*vendor, test_hook), key, kVendorTimeLimit);
}

namespace {

KeyCheck could_not_check(std::string reason, std::string_view key) {
  return KeyCheck{KeyCheck::State::CouldNotCheck, redact(std::move(reason), key)};
}

}  // namespace

Result<KeyCheck, std::string> ask_vendor(bool german, ApiVendor vendor, const VendorEndpoint& endpoint,
                                         std::string_view key, std::chrono::milliseconds limit) {
  const std::string_view vendor_name = vendor == ApiVendor::Anthropic ? "Anthropic" : "OpenAI";
  // The key goes to the vendor's host over TLS and nowhere else: no redirect is followed.
  // Only the status is wanted: the first byte of a body ends the transfer.
  HttpRequest request{.url = endpoint.base + "/v1/models", .plain_http = endpoint.plain_http, .limit = limit};
  // The request's header lines hold the key: wiped however this ends.
  struct Wiped {
    // A reference to the lines, so those added later are wiped too, on every return path. The
    // object is declared after the request and therefore destroyed before it, while the lines
    // still exist.
    std::vector<std::string>& lines;
    ~Wiped() {
      for (auto& line : lines) wipe_secret(line);
    }
  } wiped{request.headers};
  request.headers.reserve(2);  // no copy of a line is left behind by growing
  std::string line;
  if (vendor == ApiVendor::Anthropic) {
    if (auto bad = check_header_value(german, key)) return could_not_check(std::move(*bad), key);
    // "x-api-key: " has 11 characters. Reserving the full length keeps append from moving to a
    // larger buffer and leaving a copy of the key in the freed one; the 7 for "Bearer " and the 15
    // for "authorization: " below serve the same end.
    line.reserve(11 + key.size());
    line.append("x-api-key: ").append(key);
    request.headers.push_back(line);
    // push_back stored a copy, so this local one has to be wiped separately.
    wipe_secret(line);
    request.headers.push_back("anthropic-version: 2023-06-01");
  } else {
    std::string bearer;
    bearer.reserve(7 + key.size());
    bearer.append("Bearer ").append(key);
    // The result is held rather than returned at once, so that bearer is wiped on both paths
    // before the function leaves.
    auto bad = check_header_value(german, bearer);
    if (!bad) {
      line.reserve(15 + bearer.size());
      line.append("authorization: ").append(bearer);
    }
    wipe_secret(bearer);
    if (bad) return could_not_check(std::move(*bad), key);
    request.headers.push_back(line);
    wipe_secret(line);
  }

  HttpAnswer answer = system_http().get(request);
  const long status = answer.status;
  // No usable answer arrived. The client's own words become the reason, with "No error" standing
  // in when it gave none.
  if (status <= 0 || answer.failure) {
    std::string reason = std::move(answer.failure).value_or(std::string("No error"));
    return could_not_check(std::move(reason), key);
  }
  if (status >= 200 && status <= 299) return KeyCheck{KeyCheck::State::Valid, {}};
  const std::string number = std::to_string(status);
  if (status == 401 || status == 403) return err(app_text(german, "keys-rejected", {{"vendor", std::string(vendor_name)}, {"status", number}}));
  // Any other status says nothing certain about the key, for example 429, 500 or a redirect, which
  // is not followed. The key is still stored, marked as not checked, with the status as the
  // reason.
  return could_not_check(app_text(german, "keys-other-status", {{"status", number}}), key);
}

KeychainTool keychain_tool(bool german, const Runner& runner, const EnvReader& test_hook) {
  if (auto tool = test_hook("QMR_APP_KEYCHAIN_TOOL"); tool && !tool->empty()) return {runner, *tool, german};
  return {runner, std::string(kSecretTool), german};
}

// The tool's error output is never quoted whole, since it might repeat what the tool was given.
// Only a known phrase or a "returned -" number is taken from it; without either, the text names
// just the ending.
std::string keychain_failure_text(bool german, std::string_view base, int exit_code,
                                  std::string_view tool_errors, int signal) {
  std::string ending = signal != 0 ? app_text(german, "keys-killed")
                                    : app_text(german, "keys-exit-status", {{"code", std::to_string(exit_code)}});
  std::string detail;
  constexpr std::string_view kFixed[] = {"User interaction is not allowed",
                                         "The specified item could not be found"};
  for (std::string_view f : kFixed) {
    if (detail.empty() && tool_errors.find(f) != std::string_view::npos) detail = f;
  }
  if (detail.empty()) {
    constexpr std::string_view kReturned = "returned -";
    if (std::size_t at = tool_errors.find(kReturned); at != std::string_view::npos) {
      // The number's digits are collected from behind the minus. In "returned -50 now" the match
      // starts at 0, the digits run from 10 to 12 and the detail is "returned -50"; with no digit
      // after the minus there is no detail.
      std::size_t end = at + kReturned.size();
      while (end < tool_errors.size() && ascii_digit(tool_errors[end])) ++end;
      if (end > at + kReturned.size()) detail = tool_errors.substr(at, end - at);
    }
  }
  std::string out(base);
  out += " (" + ending;
  if (!detail.empty()) out += ": " + detail;
  out += ")";
  return out;
}

std::optional<std::string> store_keychain_entry(const KeychainTool& tool, std::string_view label, std::string_view variable,
                                                std::string_view key) {
  // The names go into the tool's arguments and the key onto its input: checked again here,
  // whoever called.
  if (auto bad = check_key_label(tool.german, label)) return bad;
  if (auto bad = check_variable_name(tool.german, variable)) return bad;
  if (auto bad = check_key_text(tool.german, key)) return bad;
  const std::string service = service_of(label);
  // The key is passed as the tool's input, not as an argument, because arguments can be seen in
  // the system's process list.
  auto run = run_tool(tool, {"store", "--label=" + service, "service", service, "account",
                       std::string(variable)},
                      key);
  if (!run) return redact(std::move(run).error(), key);
  std::optional<std::string> failure;
  if (run->code != 0) {
    failure = redact(keychain_failure_text(tool.german, app_text(tool.german, "keys-not-stored"), run->code, run->stderr_text, run->signal), key);
  }
  // Wiped only after the failure text is built from it, as the tool's words may contain the key.
  wipe_secret(run->stderr_text);
  return failure;
}

// There are three outcomes: an error when the label is bad or the tool could not run, an empty
// optional when the search failed or showed no account, otherwise the account found. The account
// is read from standard error, so the secret is not touched.
Result<std::optional<std::string>, std::string> keychain_entry_state(const KeychainTool& tool,
                                                                     std::string_view label) {
  if (auto bad = check_key_label(tool.german, label)) return err(std::move(*bad));
  auto run = run_tool(tool, {"search", "service", service_of(label)});
  if (!run) return err(std::move(run).error());
  if (run->code != 0) return std::optional<std::string>();
  return secret_tool_account(run->stderr_text);
}

std::optional<std::string> delete_keychain_entry(const KeychainTool& tool, std::string_view label,
                                                 std::string_view account) {
  if (auto bad = check_key_label(tool.german, label)) return bad;
  const std::string service = service_of(label);
  auto cleared = run_tool(tool, {"clear", "service", service, "account", std::string(account)});
  if (!cleared) return std::move(cleared).error();
  if (cleared->code == 0) return std::nullopt;
  // The tool fails a clear that matched nothing too: only an entry that is really not
  // there counts as deleted.
  auto still = run_tool(tool, {"search", "service", service, "account", std::string(account)});
  if (!still) return std::move(still).error();
  // Only a search that succeeded and showed no account proves the entry is gone. A failed search
  // leaves that open, so the first run's ending is reported instead.
  if (still->code == 0 && !secret_tool_account(still->stderr_text)) return std::nullopt;
  return app_text(tool.german, "keys-not-deleted", {{"account", std::string(account)}, {"ending", ending_words(*cleared)}});
}

// Returns the account that could not be removed, or nullopt when none is left or the search gave
// no answer. The caller's own variable is spared.
std::optional<std::string> remove_stray_entries(const KeychainTool& tool, std::string_view label,
                                                std::string_view variable) {
  if (check_key_label(tool.german, label)) return std::nullopt;
  // The keychain may show the key's own entry before the others, so every account under
  // the service is looked at, not only the first.
  const std::string service = service_of(label);
  // Each round lists the accounts afresh, which also confirms the deletions before it. Rounds 0 to
  // 9 may delete; if the eleventh listing still shows another account, it is returned, so the loop
  // ends even when entries keep coming back.
  for (int round = 0;; ++round) {
    auto run = run_tool(tool, {"search", "--all", "service", service});
    if (!run || run->code != 0) return std::nullopt;
    std::vector<std::string> others = secret_tool_accounts(run->stderr_text);
    std::erase(others, variable);
    if (others.empty()) return std::nullopt;
    if (round == 10) return others.front();
    for (const std::string& other : others) {
      if (delete_keychain_entry(tool, label, other)) return other;
    }
  }
}

namespace {

std::optional<CredentialEntry> entry_of(const ReadKept& read, std::string_view label) {
  for (CredentialEntry& e : read().credentials) {
    // read() returns a fresh value that the loop keeps alive, so moving the entry out does not
    // change the settings.
    if (e.label == label) return std::move(e);
  }
  return std::nullopt;
}

uint64_t seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

Result<std::optional<std::string>, std::string> save_steps(const CredentialSave& request,
                                                           const KeychainTool& tool,
                                                           const EnvReader& test_hook,
                                                           const ReadKept& read,
                                                           const ChangeKept& change) {
  const bool german = tool.german;
  // Read before anything changes: the old variable is needed to clear the old entry and to word
  // the failure text.
  const std::optional<CredentialEntry> earlier = entry_of(read, request.label);
  const std::string_view vendor = request.vendor;
  if (vendor != "anthropic" && vendor != "openai" && vendor != "gemini" && vendor != "other") {
    return err(app_text(german, "keys-unknown-vendor", {{"vendor", json::debug_quote(vendor)}}));
  }
  if (auto bad = check_key_label(german, request.label)) return err(std::move(*bad));
  if (auto bad = check_variable_name(german, request.variable)) return err(std::move(*bad));
  if (auto bad = check_key_text(german, request.value)) return err(std::move(*bad));

  // A key the vendor refuses is never kept, and an earlier key under the label stays.
  auto check = check_api_key(german, request.variable, request.value, test_hook);
  if (!check) return err(std::move(check).error());

  if (auto failed = store_keychain_entry(tool, request.label, request.variable, request.value)) {
    return err(std::move(*failed));
  }
  std::optional<std::string> leftover;
  // A new variable means a new account, so the old entry stays beside the new one and must be
  // cleared by name. If "work" moves from OPENAI_API_KEY to ANTHROPIC_API_KEY and that clear
  // fails, OPENAI_API_KEY is the leftover and the save still goes on. Otherwise the service is
  // searched for strays.
  if (earlier && earlier->variable != request.variable &&
      delete_keychain_entry(tool, request.label, earlier->variable)) {
    leftover = earlier->variable;
  } else {
    leftover = remove_stray_entries(tool, request.label, request.variable);
  }

  CredentialEntry entry{request.label, request.variable, request.vendor, std::move(*check),
                        seconds_now()};
  auto saved = change([&](KeptCredentials& kept) {
    // Erasing before adding keeps one record per label; the sort then keeps the list ordered by
    // label.
    std::erase_if(kept.credentials, [&](const CredentialEntry& e) { return e.label == entry.label; });
    kept.credentials.push_back(entry);
    std::stable_sort(kept.credentials.begin(), kept.credentials.end(),
                     [](const CredentialEntry& a, const CredentialEntry& b) { return a.label < b.label; });
  });
  if (!saved) return leftover;

  // Not recorded, so not kept: the new entry goes again.
  std::string text;
  if (auto undone = delete_keychain_entry(tool, request.label, request.variable)) {
    text = app_text(german, "keys-still-stored", {{"why", *saved}, {"label", request.label}, {"ending", *undone}});
  } else {
    text = app_text(german, "keys-not-saved", {{"why", *saved}});
  }
  // By now an earlier key may have been overwritten or cleared, and nothing here brings it back,
  // so the message says so.
  if (earlier) text = app_text(german, "keys-earlier-gone", {{"text", text}, {"label", request.label}});
  return err(std::move(text));
}

}  // namespace

Result<std::optional<std::string>, std::string> save_credential(CredentialSave& request,
                                                                const KeychainTool& tool,
                                                                const EnvReader& test_hook,
                                                                const ReadKept& read,
                                                                const ChangeKept& change) {
  // save_steps has many early returns; wiping out here covers them all. The caller's request comes
  // back with an empty value.
  auto answer = save_steps(request, tool, test_hook, read, change);
  wipe_secret(request.value);
  return answer;
}

namespace {

// The keychain is compared with the record by account name: equal is "present", none is "missing",
// a different one is "conflict" together with its name, and a failed query is "unknown".
KeychainShown keychain_shown(const KeychainTool& tool, const CredentialEntry& e) {
  auto shown = keychain_entry_state(tool, e.label);
  if (!shown) return {"unknown", std::nullopt};
  if (!*shown) return {"missing", std::nullopt};
  if (**shown == e.variable) return {"present", std::nullopt};
  return {"conflict", **shown};
}

}  // namespace

Result<std::string, std::string> list_credentials(const KeychainTool& tool, const ReadKept& read) {
  KeptCredentials kept = read();
  KeyList list;
  // Each record costs one run of the keychain tool; a failing run marks only its own key and does
  // not end the list.
  for (const CredentialEntry& e : kept.credentials)
    list.keys.push_back({e.label, e.variable, e.vendor, key_check_answer(e.check), e.checked_at, keychain_shown(tool, e)});
  list.project_choices = std::move(kept.project_credentials);
  return record::write(list);
}

std::optional<std::string> delete_credential(std::string_view label, const KeychainTool& tool,
                                             const ReadKept& read, const ChangeKept& change) {
  if (auto bad = check_key_label(tool.german, label)) return bad;
  if (auto entry = entry_of(read, label)) {
    // The keychain comes first: if the clear fails, the record stays and the deletion can be tried
    // again. A label without a record skips this step.
    if (auto failed = delete_keychain_entry(tool, label, entry->variable)) return failed;
  }
  return change([&](KeptCredentials& kept) {
    std::erase_if(kept.credentials, [&](const CredentialEntry& e) { return e.label == label; });
    // Project choices pointing at the label go in the same change, so none is left naming a
    // deleted key.
    std::erase_if(kept.project_credentials, [&](const auto& pair) { return pair.second == label; });
  });
}

}  // namespace qmr::app
