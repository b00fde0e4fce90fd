#pragma once
// API keys for the agents: the rules a key, its label and its variable must pass, the one
// check of a key with its vendor, and the keychain entries the command-line tool reads
// ("quillmere-cred-<label>", account = the variable, password = the key).
//
// A key is a secret: it never goes into an argument vector, a log or a text shown to the
// person, and every buffer here that held it is wiped before it is freed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/desktop/settings.h"
#include "core/record.h"
#include "core/result.h"
#include "core/sys/runner.h"

namespace qmr::app {

// Overwrites the whole capacity of a buffer that held a secret, then empties it.
void wipe_secret(std::string& buffer);

// Each rule gives nothing when the value passes, else the one sentence that says why not,
// in German when `german`.
std::optional<std::string> check_key_label(bool german, std::string_view label);
std::optional<std::string> check_variable_name(bool german, std::string_view name);
std::optional<std::string> check_key_text(bool german, std::string_view key);
// The last guard on what is sent in a request header: no control byte but tab, no DEL.
std::optional<std::string> check_header_value(bool german, std::string_view value);

// The vendor a key is tried with follows from the variable name alone.
enum class ApiVendor { Anthropic, OpenAI };
std::optional<ApiVendor> vendor_asked(std::string_view variable);

struct VendorEndpoint {
  std::string base;          // no trailing slash; the request path is "/v1/models"
  bool plain_http = false;   // only a test build's address may be plain HTTP
};
// The vendor's fixed HTTPS host; a test build takes the hook QMR_APP_VENDOR_URL_<VENDOR>.
VendorEndpoint vendor_endpoint(ApiVendor vendor, const EnvReader& test_hook);

inline constexpr std::chrono::milliseconds kVendorTimeLimit{10000};

// Tries the key once with the vendor its variable names: a KeyCheck, or the sentence of a
// key the vendor refused (HTTP 401/403), which must not be kept. Only after the three text
// rules have passed. Its sentences are in German when `german`.
Result<KeyCheck, std::string> check_api_key(bool german, std::string_view variable, std::string_view key,
                                            const EnvReader& test_hook);
// The request itself, against a given endpoint and time limit.
Result<KeyCheck, std::string> ask_vendor(bool german, ApiVendor vendor, const VendorEndpoint& endpoint,
                                         std::string_view key, std::chrono::milliseconds limit);

// The keychain tool, the runner its runs go through, and the language the failures of the
// operations below are worded in.
struct KeychainTool {
  const Runner& runner;
  std::string program;
  bool german = false;
};

// The keychain tool: `secret-tool`; a test build takes the hook QMR_APP_KEYCHAIN_TOOL.
// Each operation below is given it as `tool`.
KeychainTool keychain_tool(bool german, const Runner& runner, const EnvReader& test_hook);

// Stores (or updates) the entry of the label and variable; the key goes to the tool on
// standard input only. Nothing, or the sentence of the failure.
std::optional<std::string> store_keychain_entry(const KeychainTool& tool, std::string_view label, std::string_view variable,
                                                std::string_view key);

// The account of the first entry under the label's service, never its password: an
// error text, no account, or the account.
Result<std::optional<std::string>, std::string> keychain_entry_state(const KeychainTool& tool,
                                                                     std::string_view label);

// Deletes the entry of the label and account. An entry that is not there counts as
// deleted; any other failure is reported.
std::optional<std::string> delete_keychain_entry(const KeychainTool& tool, std::string_view label,
                                                 std::string_view account);

// After a store: deletes every other account under the label's service. The account of
// an entry left behind, if any.
std::optional<std::string> remove_stray_entries(const KeychainTool& tool, std::string_view label,
                                                std::string_view variable);

// "{base} ({ending}: {detail})" or "{base} ({ending})", the detail picked out of the
// tool's error output; the ending is the exit status, or "killed by a signal" when
// `signal` ended the tool.
std::string keychain_failure_text(bool german, std::string_view base, int exit_code,
                                  std::string_view tool_errors, int signal = 0);

// The settings side of the credential commands: the saved keys and each project's choice.
struct KeptCredentials {
  std::vector<CredentialEntry> credentials;
  std::map<std::string, std::string> project_credentials;
};
using ReadKept = std::function<KeptCredentials()>;
// Makes one change through the settings save: nothing, or the save's failure text (the
// settings in memory are then as they were).
using ChangeKept =
    std::function<std::optional<std::string>(const std::function<void(KeptCredentials&)>&)>;

struct CredentialSave {
  std::string vendor;
  std::string label;
  std::string variable;
  std::string value;  // the key: wiped when the save is done
};

// Checks, tries, stores and records a key. The account left behind under the label's
// service (none when nothing was), or the failure text.
Result<std::optional<std::string>, std::string> save_credential(CredentialSave& request,
                                                                const KeychainTool& tool,
                                                                const EnvReader& test_hook,
                                                                const ReadKept& read,
                                                                const ChangeKept& change);
// What the keychain shows under a key's label: "present", "missing", "unknown", or
// "conflict" with the account it holds instead.
struct KeychainShown {
  std::string state;
  std::optional<std::string> account;
  static constexpr std::string_view kName = "KeychainShown";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("state", record::Need::Required, s.state);
    f("account", record::Need::Omitted, s.account);
  }
};

struct ListedKey {
  std::string label;
  std::string variable;
  std::string vendor;
  KeyCheckAnswer check;
  uint64_t checked_at = 0;
  KeychainShown keychain;
  static constexpr std::string_view kName = "ListedKey";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("label", record::Need::Required, s.label);
    f("variable", record::Need::Required, s.variable);
    f("vendor", record::Need::Required, s.vendor);
    f("check", record::Need::Required, s.check);
    f("checkedAt", record::Need::Required, s.checked_at);
    f("keychain", record::Need::Required, s.keychain);
  }
};

// The answer of `list_credentials`.
struct KeyList {
  bool supported = true;
  std::vector<ListedKey> keys;
  record::TextMap project_choices;
  static constexpr std::string_view kName = "KeyList";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("supported", record::Need::Required, s.supported);
    f("keys", record::Need::Required, s.keys);
    f("projectChoices", record::Need::Required, s.project_choices);
  }
};

// The saved keys with what the keychain shows for each, as the page's JSON; never reads a key.
Result<std::string, std::string> list_credentials(const KeychainTool& tool, const ReadKept& read);
// Deletes the keychain entry, then the record and every project choice naming the label.
std::optional<std::string> delete_credential(std::string_view label, const KeychainTool& tool,
                                             const ReadKept& read, const ChangeKept& change);

}  // namespace qmr::app
