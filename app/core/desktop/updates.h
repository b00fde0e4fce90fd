#pragma once
// App updates: what the last check found, the view the page shows, and installing an
// update (its minisign signature checked against the build's key before the new
// executable replaces the old one) and restarting into it.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/dispatch/call.h"
#include "core/result.h"

namespace qmr::app {

class AppEnvironment;

// An update the server offered.
struct UpdateOffer {
  std::string version;
  std::optional<int64_t> released_day;  // days since 1970-01-01, UTC
  std::string url;                      // where the new executable is
  std::string signature;                // minisign signature file text
};

struct UpdateState {
  std::mutex lock;
  std::optional<UpdateOffer> pending;  // taken out by an install
  std::optional<std::string> version;
  std::optional<int64_t> released_day;
  bool ready_to_restart = false;
};

// Where updates come from and what checks them; none when the build carries no update key.
struct UpdaterConfig {
  std::string endpoint;    // {{current_version}}, {{target}} and {{arch}} are filled in
  std::string public_key;  // minisign public key, base64
  std::string executable;  // the file an update replaces
  bool local_http = false; // a test build's server on 127.0.0.1 may use plain HTTP
};
std::optional<UpdaterConfig> updater_config(const AppEnvironment& env);

// YYYY-MM-DD of a day count since 1970-01-01.
std::string format_date(int64_t days);
// The day (UTC, since 1970-01-01) of an RFC 3339 date-time; none when it is not one.
std::optional<int64_t> utc_day_of(std::string_view date_time);

// Checks a minisign signature of `data`: the key id, the Ed25519 signature over the
// BLAKE2b-512 hash of the data, and the global signature over signature and trusted comment.
// The trusted comment, which the signature vouches for.
Result<std::string, std::string> verify_minisign(std::string_view public_key_b64, std::string_view signature_text,
                                                 std::string_view data);

// What this build installs: "linux-x86_64", "linux-aarch64".
std::string update_target();

// Whether a signed trusted comment (tab-separated `key:value` fields, as minisign's own
// "timestamp:…<TAB>file:…") names the offered version and this build's target, and that
// version is newer than `running`; else the reason.
Result<Unit, std::string> check_signed_release(std::string_view trusted_comment, std::string_view offered,
                                               std::string_view running);

// The view of the state (locked by the caller) as compact JSON.
std::string update_view_json(const UpdateState& state, bool configured);

// Asks the update server and stores the answer; fails with the text to show, in German
// when `german`.
Result<Unit, std::string> check_update(UpdateState& state, const AppEnvironment& env, bool german);
// The start-up check: on success the view goes to every window as "quillmere://update";
// a failure stays silent.
void startup_update_check(Shell& shell, UpdateState& state, const AppEnvironment& env);

Answer get_update_state(Call& ctx, const Args& args);
Answer check_for_updates(Call& ctx, const Args& args);
Answer install_update(Call& ctx, const Args& args);
Answer restart_app(Call& ctx, const Args& args);

}  // namespace qmr::app
