/*
 * Finds, verifies and installs newer releases of the app, and answers the page's commands about
 * them. check_update asks the configured endpoint and leaves any offer in the shared UpdateState;
 * install_update takes that offer out, downloads it, checks its signature and the version and
 * target signed with it, and only then replaces the executable. restart_app acts once an install
 * has succeeded. The state is read and written under its lock, which is never held during a
 * request or a download. Without a public key there is no configuration, and checks and installs
 * are refused.
 */
#include "app/core/desktop/updates.h"

#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/core/dispatch/environment.h"
#include "app/core/desktop/identity.h"
#include "app/core/net/http.h"
#include "app/core/texts/i18n.h"
#include "core/json.h"
#include "core/record.h"
#include "core/sys/files.h"
#include "core/timefmt.h"

#ifndef QMR_APP_UPDATE_KEY
#define QMR_APP_UPDATE_KEY ""
#endif
#ifndef QMR_APP_UPDATE_ENDPOINT
#define QMR_APP_UPDATE_ENDPOINT ""
#endif

namespace qmr::app {

namespace {

// readlink writes no terminating zero, so the string is built from the returned length. A failure
// gives an empty path, which replace_executable refuses.
std::string own_executable() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, std::size_t(n)) : std::string();
}

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, as an empty one matches at every position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// Starts from the values built in and lets the test hooks override them one by one. Callers take
// an absent result to mean that this build cannot update.
std::optional<UpdaterConfig> updater_config(const AppEnvironment& env) {
  UpdaterConfig config{QMR_APP_UPDATE_ENDPOINT, QMR_APP_UPDATE_KEY, "", false};
  if (auto key = env.test_hook("QMR_APP_UPDATE_KEY")) config.public_key = *key;
  if (auto url = env.test_hook("QMR_APP_UPDATE_URL")) {
    config.endpoint = *url;
    // Plain HTTP is allowed only together with an address from the hook; the built-in endpoint has
    // to be HTTPS.
    config.local_http = true;
  }
  // Without a key no download could be verified, so updating is off as a whole.
  if (config.public_key.empty()) return std::nullopt;
  config.executable = env.test_hook("QMR_APP_UPDATE_EXE").value_or(own_executable());
  return config;
}

// ---- dates ---------------------------------------------------------------------------------------

std::string format_date(int64_t days) {
  // Moves day 0 from 1970-01-01 to 0000-03-01. With years that start in March the leap day is the
  // last day of a year, and month lengths follow one formula.
  int64_t z = days + 719468;
  // An era is 400 years, or 146097 days. Division truncates towards zero, so negative days are
  // shifted first to round down.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. For day 0, z is 719468, era 4 and doe 135080,
  // which gives (135080 - 92 + 3 - 0) / 365 = 369.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Five months from March on have 153 days together, which lets integer division find the month.
  // For day 0, doy is 306 and mp is 10, so the date is day 1 of month 1.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March year that began in the calendar year before, hence
  // the extra one: 369 + 1600 + 1 = 1970.
  int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  // Three 64-bit numbers of up to 20 characters, two dashes and the final zero need 63 bytes, so
  // no input is cut.
  char buf[72];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return buf;
}

// A moment one second before 1970 gives -1, which format_date writes as 1969-12-31; plain
// truncation would give 0 and the wrong day.
std::optional<int64_t> utc_day_of(std::string_view t) {
  auto since = parse_rfc3339(t);
  if (!since) return std::nullopt;
  // Whole days, rounded towards the past also before 1970.
  return std::chrono::floor<std::chrono::days>(*since).count();
}

// ---- signatures -----------------------------------------------------------------------------------

namespace {

std::optional<std::vector<unsigned char>> base64(std::string_view text) {
  // Three bytes for every four characters, and three more for an incomplete last group. A
  // 56-character key gets 45 bytes of room and decodes to 42.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are skipped, and decoding has to end exactly at the end of the text, so a stray
  // character makes the whole value invalid.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  return line;
}

}  // namespace

// Checks two signatures by the same key: one over the hash of the data, the other over the first
// signature and the trusted comment. On success the answer is that comment, which
// check_signed_release then reads.
Result<std::string, std::string> verify_minisign(std::string_view public_key_b64, std::string_view signature_text,
                                                 std::string_view data) {
  // sodium_init answers 1 when the library is already running, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) return err(std::string("the signature library could not start"));
  auto key = base64(trim_line(public_key_b64));
  // The layout is 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all. The size is tested
  // before any byte is read, which keeps the two pointers below inside the buffer.
  if (!key || key->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || (*key)[0] != 'E' || (*key)[1] != 'd')
    return err(std::string("the update key is not a minisign public key"));
  const unsigned char* key_id = key->data() + 2;
  const unsigned char* public_key = key->data() + 10;

  std::vector<std::string_view> lines;
  // The bound includes the end of the text, so a last line without a newline is kept; a text that
  // ends in a newline yields one empty line more.
  for (std::size_t at = 0; at <= signature_text.size();) {
    std::size_t nl = signature_text.find('\n', at);
    if (nl == std::string_view::npos) nl = signature_text.size();
    lines.push_back(trim_line(signature_text.substr(at, nl - at)));
    at = nl + 1;
  }
  constexpr std::string_view kTrusted = "trusted comment: ";
  // The order is fixed: untrusted comment, signature, trusted comment, global signature. Lines
  // after the fourth are ignored, which admits a final newline.
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(kTrusted, 0) != 0)
    return err(std::string("the signature is not a minisign signature"));
  auto sig = base64(lines[1]);
  auto global = base64(lines[3]);
  // The first value carries the algorithm and key id before its 64 signature bytes, 74 in all; the
  // global one is the bare 64 bytes.
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return err(std::string("the signature is not a minisign signature"));
  // Only the prehashed form: the file is hashed with BLAKE2b-512 and the hash is signed.
  if ((*sig)[0] != 'E' || (*sig)[1] != 'D') return err(std::string("the signature is not of the prehashed kind"));
  // Comparing the ids merely gives a clearer message for a wrong key; the proof is the
  // verification below.
  if (std::memcmp(sig->data() + 2, key_id, 8) != 0)
    return err(std::string("the signature was made with another key"));
  const unsigned char* signature = sig->data() + 10;

  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  if (crypto_sign_verify_detached(signature, hash, sizeof hash, public_key) != 0)
    return err(std::string("the signature does not match the download"));

  std::string_view trusted = lines[2].substr(kTrusted.size());
  // The second signature covers the 64 signature bytes followed by the comment without its prefix.
  // This ties the comment to this very download, so the version and target of another release
  // cannot be put in its place.
  std::vector<unsigned char> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), public_key) != 0)
    return err(std::string("the signature's trusted comment does not match"));
  return std::string(trusted);
}

// ---- the server --------------------------------------------------------------------------------------

namespace {

struct Fetched {
  long status = 0;
  std::string body;
};

// The loopback prefixes end in a colon or a slash, so a longer host name that merely begins with
// the same digits does not match.
bool url_allowed(std::string_view url, bool local_http) {
  if (url.rfind("https://", 0) == 0) return true;
  // A test build's own server, never anything else in the clear.
  return local_http && (url.rfind("http://127.0.0.1:", 0) == 0 || url.rfind("http://127.0.0.1/", 0) == 0);
}

// An error here means a refused address, a body over the limit or a failed transfer. Any HTTP
// status counts as fetched, so callers must check the status themselves.
Result<Fetched, std::string> http_get(const std::string& url, bool local_http, std::size_t limit, long timeout_s) {
  if (!url_allowed(url, local_http)) return err("only HTTPS addresses are used for updates: " + url);
  HttpRequest request{.url = url,
                      .plain_http = local_http,
                      .follow_redirects = true,
                      .limit = std::chrono::seconds(timeout_s),
                      .connect_limit = std::chrono::seconds(30),
                      .user_agent = "quillmere-app/" + std::string(kAppVersion),
                      .body_limit = limit};
  HttpAnswer answer = system_http().get(request);
  if (answer.cut) return err(std::string("the download is larger than an update can be"));
  if (answer.failure) return err(std::move(*answer.failure));
  return Fetched{answer.status, std::move(answer.body)};
}

// Numeric dotted versions ("0.1.2"); none when a part is no number.
std::optional<std::vector<uint64_t>> version_parts(std::string_view v) {
  // Parts are compared as numbers, so "0.10.0" is newer than "0.9.9", which a text comparison
  // would get wrong. When one version is the start of the other, the shorter is the older: "0.1"
  // comes before "0.1.0".
  std::vector<uint64_t> parts;
  std::size_t at = 0;
  while (true) {
    std::size_t dot = v.find('.', at);
    std::string_view part = v.substr(at, dot == std::string_view::npos ? v.size() - at : dot - at);
    // Nine digits can never overflow the sum below. An empty part rejects "1..2" and "1." alike.
    if (part.empty() || part.size() > 9) return std::nullopt;
    uint64_t n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + uint64_t(c - '0');
    }
    parts.push_back(n);
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return parts;
}

std::string arch_word() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

// The value of a `key:value` field of a trusted comment.
std::optional<std::string_view> comment_field(std::string_view comment, std::string_view key) {
  // Fields are separated by tabs and the first match wins. The colon must follow the key at once,
  // so "versions:2" does not answer for "version". The result is a view into the comment and lives
  // no longer than it.
  while (!comment.empty()) {
    const std::size_t tab = comment.find('\t');
    std::string_view field = comment.substr(0, tab);
    comment = tab == std::string_view::npos ? std::string_view() : comment.substr(tab + 1);
    if (field.size() > key.size() && field.substr(0, key.size()) == key && field[key.size()] == ':')
      return field.substr(key.size() + 1);
  }
  return std::nullopt;
}

std::string_view without_v(std::string_view version) {
  if (version.substr(0, 1) == "v") version.remove_prefix(1);
  return version;
}

}  // namespace

std::string update_target() { return "linux-" + arch_word(); }

// A valid signature alone is not enough: the signed comment must name this platform, the version
// that was offered, and one newer than the running app. An older release or another platform's
// build is refused even though its signature is genuine.
Result<Unit, std::string> check_signed_release(std::string_view trusted_comment, std::string_view offered,
                                               std::string_view running) {
  auto version = comment_field(trusted_comment, "version");
  auto target = comment_field(trusted_comment, "target");
  if (!version || !target) return err(std::string("the signature names no version and target"));
  if (*target != update_target())
    return err("the signature is for " + std::string(*target) + ", not " + update_target());
  if (without_v(*version) != without_v(offered))
    return err("the signature is for version " + std::string(*version) + ", not the offered " + std::string(offered));
  auto signed_parts = version_parts(without_v(*version));
  auto running_parts = version_parts(without_v(running));
  // A version that cannot be read as numbers is refused along with an equal or older one, so an
  // install never goes backwards.
  if (!signed_parts || !running_parts || !(*running_parts < *signed_parts))
    return err("version " + std::string(*version) + " is not newer than this app's " + std::string(running));
  return Unit{};
}

namespace {

// What the server offers: nothing (no content, or no newer version) or an update.
Result<std::optional<UpdateOffer>, std::string> ask_server(const UpdaterConfig& config) {
  // The endpoint may hold three placeholders. The target is filled in as plain "linux", with the
  // architecture separate, unlike update_target, which joins the two.
  std::string url = replace_all(config.endpoint, "{{current_version}}", kAppVersion);
  url = replace_all(url, "{{target}}", "linux");
  url = replace_all(url, "{{arch}}", arch_word());
  auto fetched = http_get(url, config.local_http, 1 << 20, 60);
  if (!fetched) return err(std::move(fetched.error()));
  // Status 204 is a successful answer with nothing to offer, which callers must tell apart from an
  // error.
  if (fetched->status == 204) return std::optional<UpdateOffer>();
  if (fetched->status != 200) return err("the update server answered with status " + std::to_string(fetched->status));
  auto answer = json::parse(fetched->body);
  if (!answer || !answer->is_object()) return err(std::string("the update server's answer is not a JSON object"));
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = answer->find(key);
    if (v && v->is_string()) return v->str;
    return std::nullopt;
  };
  auto version = text("version");
  if (!version) return err(std::string("the update server's answer has no version"));
  std::string bare = version->rfind('v', 0) == 0 ? version->substr(1) : *version;
  auto offered = version_parts(bare);
  auto current = version_parts(kAppVersion);
  if (!offered || !current) return err("the update server's version is not a version: " + *version);
  // An equal or older version ends here as no offer, before the address and signature are asked
  // for, so such an answer may lack both.
  if (!(*current < *offered)) return std::optional<UpdateOffer>();
  auto url_to = text("url");
  auto signature = text("signature");
  if (!url_to || !signature) return err(std::string("the update server's answer has no url or signature"));
  UpdateOffer offer{bare, std::nullopt, *url_to, *signature};
  const json::Value* date = answer->find("pub_date");
  // The date may be missing or null, and the offer then has no day; a date that is present but
  // malformed fails the whole check.
  if (date && !date->is_null()) {
    auto day = date->is_string() ? utc_day_of(date->str) : std::nullopt;
    if (!day) return err(std::string("the update server's pub_date is not a date-time"));
    offer.released_day = day;
  }
  return std::optional<UpdateOffer>(std::move(offer));
}

// The new executable goes beside the old one and is renamed over it, so that the file is
// never half-written and a failure leaves the old one in place.
Result<Unit, std::string> replace_executable(const std::string& path, const std::string& bytes) {
  if (path.empty()) return err(std::string("the app's own executable could not be found"));
  if (auto replaced = sys::replace_file(path, bytes, 0755); !replaced)
    return err(path + ": " + std::strerror(replaced.error()));
  return Unit{};
}

Result<Unit, std::string> download_and_install(const UpdaterConfig& config, const UpdateOffer& offer) {
  // The download is held in memory, up to 512 MiB, because it has to be verified in full before a
  // byte of it reaches the disk.
  auto fetched = http_get(offer.url, config.local_http, std::size_t(512) << 20, 600);
  if (!fetched) return err(std::move(fetched.error()));
  if (fetched->status != 200) return err("the download answered with status " + std::to_string(fetched->status));
  // The signature is checked first, since the version and target in its comment count for nothing
  // until then.
  auto verified = verify_minisign(config.public_key, offer.signature, fetched->body);
  if (!verified) return err(std::move(verified.error()));
  // The offer's version is the server's word; the signed one is the key's.
  if (auto release = check_signed_release(*verified, offer.version, kAppVersion); !release)
    return err(std::move(release.error()));
  return replace_executable(config.executable, fetched->body);
}

std::string not_configured_text(bool german) { return app_text(german, "updates-not-configured"); }

}  // namespace

// ---- state and commands ------------------------------------------------------------------------------

namespace {

// The view the page reads of an update: whether this build can update, the version found
// (with its day and what the page may offer), and whether a restart would run it.
struct OfferView {
  std::string state = "install";
  static constexpr std::string_view kName = "OfferView";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("state", record::Need::Required, s.state);
  }
};

struct AvailableView {
  std::string version;
  // Unset when the server gave no release date.
  std::optional<std::string> released;
  OfferView offer;
  static constexpr std::string_view kName = "AvailableView";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("version", record::Need::Required, s.version);
    f("released", record::Need::Nullable, s.released);
    f("offer", record::Need::Required, s.offer);
  }
};

struct UpdateView {
  bool configured = false;
  std::optional<AvailableView> available;
  bool ready_to_restart = false;
  static constexpr std::string_view kName = "UpdateView";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("configured", record::Need::Required, s.configured);
    f("available", record::Need::Nullable, s.available);
    f("readyToRestart", record::Need::Required, s.ready_to_restart);
  }
};

}  // namespace

// Takes no lock, so the caller must hold the state's. It reads the version and not the pending
// offer, so the page still sees the version while install_update has the offer in hand.
std::string update_view_json(const UpdateState& s, bool configured) {
  UpdateView view{configured, std::nullopt, s.ready_to_restart};
  if (s.version)
    view.available = AvailableView{
        *s.version, s.released_day ? std::optional<std::string>(format_date(*s.released_day)) : std::nullopt, {}};
  return record::write(view);
}

// A failed check returns before the state is touched, so an earlier offer stays available.
Result<Unit, std::string> check_update(UpdateState& state, const AppEnvironment& env, bool german) {
  auto config = updater_config(env);
  if (!config) return err(not_configured_text(german));
  auto offer = ask_server(*config);
  if (!offer) {
    return err(app_text(german, "updates-check-failed", {{"why", offer.error()}}));
  }
  // Locked only once the server has answered, so a slow request does not hold up the other
  // commands.
  std::lock_guard<std::mutex> hold(state.lock);
  // An installed update waits for its restart; a newer answer is dropped.
  if (state.ready_to_restart) return Unit{};
  // The three fields change together under the lock. An answer without an offer clears all of
  // them, so a withdrawn version disappears from the page.
  state.pending = *offer;
  state.version = *offer ? std::optional<std::string>((*offer)->version) : std::nullopt;
  state.released_day = *offer ? (*offer)->released_day : std::nullopt;
  return Unit{};
}

namespace {
// Takes the lock itself, so it must not be called by code that already holds it.
std::string view_of(UpdateState& state, const AppEnvironment& env) {
  bool configured = updater_config(env).has_value();
  std::lock_guard<std::mutex> hold(state.lock);
  return update_view_json(state, configured);
}
}  // namespace

void startup_update_check(Shell& shell, UpdateState& state, const AppEnvironment& env) {
  // A failure is never shown, so its words need no language.
  if (!check_update(state, env, false)) return;
  // Sent after every successful check, also when nothing newer was found.
  shell.emit("quillmere://update", std::nullopt, view_of(state, env));
}

Answer get_update_state(Call& ctx, const Args&) { return Answer::value(view_of(*ctx.states.update, ctx.env)); }

Answer check_for_updates(Call& ctx, const Args&) {
  auto checked = check_update(*ctx.states.update, ctx.env, ctx.german);
  if (!checked) return Answer::refuse(checked.error());
  return Answer::value(view_of(*ctx.states.update, ctx.env));
}

Answer install_update(Call& ctx, const Args&) {
  UpdateState& state = *ctx.states.update;
  std::optional<UpdateOffer> taken;
  {
    std::lock_guard<std::mutex> hold(state.lock);
    // Taking the offer out under the lock means a second install call during the download finds
    // none and is refused, instead of fetching the same file twice.
    taken.swap(state.pending);
  }
  if (!taken) return Answer::refuse(app_text(ctx.german, "updates-none-to-install"));
  auto config = updater_config(ctx.env);
  Result<Unit, std::string> installed =
      config ? download_and_install(*config, *taken) : Result<Unit, std::string>(err(not_configured_text(ctx.german)));
  if (!installed) {
    {
      std::lock_guard<std::mutex> hold(state.lock);
      // A check that ran meanwhile has the newer answer.
      if (!state.pending) state.pending = std::move(taken);
    }
    return Answer::refuse(app_text(ctx.german, "updates-install-failed", {{"why", installed.error()}}));
  }
  std::lock_guard<std::mutex> hold(state.lock);
  // Set only after the executable was replaced. From here on check_update drops new answers and
  // restart_app acts.
  state.ready_to_restart = true;
  // The lock is still held, so view_of would block on it. An install succeeds only with a
  // configuration, hence the fixed true.
  return Answer::value(update_view_json(state, true));
}

Answer restart_app(Call& ctx, const Args&) {
  // The flag is copied out so that the lock is free again when the restart runs. Without an
  // installed update the call does nothing and answers null as well.
  bool ready = false;
  {
    std::lock_guard<std::mutex> hold(ctx.states.update->lock);
    ready = ctx.states.update->ready_to_restart;
  }
  if (ready) ctx.shell.restart();
  return Answer::null();
}

}  // namespace qmr::app
