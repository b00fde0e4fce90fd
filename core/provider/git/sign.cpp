/*
 * Makes, stores and uses the machine's Ed25519 signing key, and works out which bytes of an event
 * line a signature covers. The key is derived from a 32-byte seed kept as hex in the keychain; a
 * missing seed is drawn from the system's random source and stored once. Signing runs over the
 * event's line before a sig exists, and the payload function recovers that line later by cutting
 * the sig out. Buffers that held the seed are wiped once the key has been derived or the seed
 * encoded.
 */
#include "core/provider/git/sign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "core/sys/random.h"
#include "core/text.h"

namespace qmr {
namespace {

constexpr std::size_t kSeedBytes = 32;

// The static runs sodium_init once, even with several threads calling. It returns 1 when already
// initialized, which counts as ready; a failure is remembered for the life of the process.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Service and account come from the same constants the lookup uses, so the commands shown name the
// entry that was read.
std::string not_a_key_text() {
  std::string s = kSigningKeyService;
  std::string a = kSigningKeyAccount;
  return "what is stored at " + s + "/" + a + " is not a " + std::to_string(kSeedBytes) +
         "-byte key, and qmr will not replace it. If the real key cannot be restored from a "
         "backup, remove that entry (macOS: 'security delete-generic-password -s " +
         s + " -a " + a + "'; Linux: 'secret-tool clear service " + s + " account " + a +
         "') and the next time qmr needs the key it stores a fresh one; what this computer "
         "already signed still checks out. The key is one per computer, so in every project "
         "on this computer a member that records verdicts (the reviewer) stays bound to the "
         "old key, and its new verdicts are refused as unsigned until it goes on under a new "
         "id: first let it finish or release the tasks it holds, then delete its "
         "'qmr-actor-<role>' file in the directory 'git rev-parse --absolute-git-dir' names "
         "in its worktree. A person that records verdicts is bound to the old key the same "
         "way, but keeps no such file: it goes on under a new id only by recording its next "
         "verdict under a name (QMR_ACTOR) that has not signed here before. Claims the old "
         "id still holds stay held until they pass the claim timeout and are taken over, or "
         "a person releases them. A member that records no verdicts keeps its id and loses "
         "nothing";
}

// Exactly 32 bytes from the system's random source.
Result<std::array<unsigned char, kSeedBytes>, LogError> random_seed() {
  std::array<unsigned char, kSeedBytes> seed{};
  auto got = sys::random_bytes(seed);
  if (got) return seed;
  // A failed read may have filled part of the seed, so it is wiped before the error is built.
  sodium_memzero(seed.data(), seed.size());
  const sys::RandomError& e = got.error();
  if (!e.opened) {
    return err(LogError::signing_key(std::string("/dev/urandom cannot be opened: ") +
                                     std::strerror(e.error)));
  }
  // An error number of zero means the source ended early, and the byte count then explains the
  // failure.
  std::string why = e.error != 0 ? std::strerror(e.error)
                                 : "it ended after " + std::to_string(e.got) + " bytes";
  return err(LogError::signing_key("/dev/urandom cannot be read: " + why));
}

}  // namespace

// The derivation is deterministic: the same seed gives the same pair, which is why storing the
// seed alone is enough.
SigningKey SigningKey::from_seed(const std::array<unsigned char, 32>& seed) {
  SigningKey key;
  sodium_ready();
  crypto_sign_seed_keypair(key.public_key_.data(), key.secret_.data(), seed.data());
  return key;
}

// A copy holds its own secret bytes, and each object wipes its own when destroyed.
SigningKey::SigningKey(const SigningKey& other)
    : public_key_(other.public_key_), secret_(other.secret_) {}

SigningKey& SigningKey::operator=(const SigningKey& other) {
  public_key_ = other.public_key_;
  secret_ = other.secret_;
  return *this;
}

// sodium_memzero is used because a plain memset on a dying object may be optimized away.
SigningKey::~SigningKey() { sodium_memzero(secret_.data(), secret_.size()); }

Signature SigningKey::sign(std::string_view message) const {
  Signature sig{};
  // The length output is null because an Ed25519 signature has a fixed 64 bytes.
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_.data());
  return sig;
}

namespace {

// The key whose seed the keychain holds as hex; a value that is not one is never replaced.
Result<SigningKey, LogError> key_from_stored(std::string_view bytes) {
  // Bytes that are not valid UTF-8 become an empty view, which fails the 64-digit length check
  // below and so ends in the same error as any other bad value.
  std::string_view value = text::is_valid_utf8(bytes) ? text::trim(bytes) : std::string_view();
  auto seed = parse_hex<kSeedBytes>(value);
  if (!seed) return err(LogError::signing_key(not_a_key_text()));
  SigningKey key = SigningKey::from_seed(*seed);
  sodium_memzero(seed->data(), seed->size());
  return key;
}

}  // namespace

// Returns the stored key, or creates one when the keychain has no entry. A failed lookup is an
// error, not a reason to create: a new key must not be made while an old one may exist.
Result<SigningKey, LogError> machine_signing_key(const Keychain& keychain) {
  if (!sodium_ready()) return err(LogError::signing_key("libsodium could not be started"));
  auto stored = keychain.lookup(kSigningKeyService, kSigningKeyAccount);
  if (!stored.ok()) return err(LogError::signing_key(stored.error().text()));
  if (stored->has_value()) {
    auto key = key_from_stored(**stored);
    // Wiped only after parsing, since key_from_stored reads through a view of this text.
    sodium_memzero(stored->value().data(), stored->value().size());
    return key;
  }

  auto seed = random_seed();
  if (!seed.ok()) return err(std::move(seed).error());
  std::string hex = hex_lower(*seed);
  sodium_memzero(seed->data(), seed->size());
  // Another qmr may be making the key at this moment: the one the keychain keeps is the
  // key, whichever process made it, so that nothing is signed with a key nobody holds.
  auto kept = keychain.store_once(kSigningKeyService, kSigningKeyAccount, hex);
  sodium_memzero(hex.data(), hex.size());
  if (!kept.ok()) return err(LogError::signing_key(kept.error().text()));
  // Built from what the keychain kept, not from the local seed: if another process stored first,
  // both end up with its key.
  auto key = key_from_stored(*kept);
  sodium_memzero(kept->data(), kept->size());
  return key;
}

// Expects an event without a sig; the result is 128 lower-case hex digits over the serialized
// line.
Result<std::string, LogError> sign_event(const Event& event, const SigningKey& key) {
  auto line = event_line(event);
  if (!line.ok()) return err(std::move(line).error());
  return hex_lower(key.sign(*line));
}

// Scans the object's top-level members, noting where each starts and ends, then erases those keyed
// sig and leaves all other bytes as they were. Parsing and re-serializing could change spacing or
// number forms and so break the signature. A line the scan cannot follow is returned whole.
std::string signed_payload(std::string_view line) {
  const std::size_t n = line.size();
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t i = 0;
  auto skip_white = [&] {
    while (i < n && white(line[i])) ++i;
  };
  // From an opening quote at i to just after its closing quote; false when unclosed.
  auto skip_string = [&] {
    ++i;
    while (i < n) {
      if (line[i] == '\\') {
        // Steps over the escaped character too, so an escaped quote does not end the string. A
        // backslash at the end moves past n, which ends the loop as unclosed.
        i += 2;
      } else if (line[i] == '"') {
        ++i;
        return true;
      } else {
        ++i;
      }
    }
    return false;
  };

  skip_white();
  if (i >= n || line[i] != '{') return std::string(line);
  ++i;

  // Offsets into the line: the key's opening quote, and the position just after the value.
  struct Member {
    std::size_t key_start;
    std::size_t value_end;
    bool sig;
  };
  std::vector<Member> members;
  skip_white();
  if (i < n && line[i] == '}') return std::string(line);  // an empty object holds no "sig"
  for (;;) {
    if (i >= n || line[i] != '"') return std::string(line);
    Member m{i, 0, false};
    if (!skip_string()) return std::string(line);
    // The text between the quotes. In {"sig":1} the key starts at 1 and i is 6, so the view starts
    // at 2 and has length 3.
    std::string_view key = line.substr(m.key_start + 1, i - m.key_start - 2);
    if (!text::is_valid_utf8(key)) return std::string(line);
    m.sig = key == "sig";
    skip_white();
    if (i >= n || line[i] != ':') return std::string(line);
    ++i;
    skip_white();
    if (i >= n) return std::string(line);
    char c = line[i];
    if (c == '"') {
      if (!skip_string()) return std::string(line);
    } else if (c == '{' || c == '[') {
      std::size_t depth = 0;
      bool closed = false;
      while (i < n) {
        char d = line[i];
        // Strings are skipped whole so that brackets inside them do not change the depth.
        if (d == '"') {
          if (!skip_string()) return std::string(line);
          continue;
        }
        if (d == '{' || d == '[') {
          ++depth;
        } else if (d == '}' || d == ']') {
          --depth;
          if (depth == 0) {
            // The bracket that ends the value must match the one that opened it, so [1} is
            // refused.
            if ((c == '{') != (d == '}')) return std::string(line);
            ++i;
            closed = true;
            break;
          }
        }
        ++i;
      }
      if (!closed) return std::string(line);
    } else {
      // Numbers, true, false and null run up to a delimiter or blank; their spelling is not
      // checked.
      std::size_t start = i;
      while (i < n && line[i] != ',' && line[i] != '}' && line[i] != ']' && !white(line[i])) ++i;
      // No characters means the value is missing, as in {"a":,"b":1}.
      if (i == start) return std::string(line);
    }
    m.value_end = i;
    members.push_back(m);
    skip_white();
    if (i < n && line[i] == ',') {
      ++i;
      skip_white();
      // The loop start then demands a quote, so a trailing comma returns the line unchanged.
      continue;
    }
    if (i < n && line[i] == '}') {
      ++i;
      skip_white();
      // Blanks may follow the closing brace, but other text may not.
      if (i != n) return std::string(line);
      break;
    }
    return std::string(line);
  }

  std::string out(line);
  // Runs of adjacent "sig" members, cut from the last towards the first so that the
  // offsets of earlier members stay valid.
  std::size_t b = members.size();
  while (b > 0) {
    if (!members[b - 1].sig) {
      --b;
      continue;
    }
    std::size_t last = b - 1;
    std::size_t first = last;
    while (first > 0 && members[first - 1].sig) --first;
    std::size_t from, to;
    // With a member before the run, the cut starts at that member's end and takes the comma along:
    // {"a":1,"sig":"x","b":2} becomes {"a":1,"b":2}.
    if (first > 0) {
      from = members[first - 1].value_end;
      to = members[last].value_end;
    } else {
      // A run at the front is cut up to the next key, so {"sig":"x","b":2} becomes {"b":2}; with
      // nothing after it, {"sig":"x"} becomes {}.
      from = members[0].key_start;
      to = last + 1 < members.size() ? members[last + 1].key_start : members[last].value_end;
    }
    out.erase(from, to - from);
    b = first;
  }
  return out;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps bytes of 128 and above from giving a negative index; 0xAF gives "af".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The length must be exactly two digits per byte. On a bad digit, out may already hold the earlier
// bytes, so use it only after true.
bool parse_hex(std::string_view text, unsigned char* out, std::size_t n) {
  if (text.size() != 2 * n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    int hi = hex_value(static_cast<unsigned char>(text[2 * i]));
    int lo = hex_value(static_cast<unsigned char>(text[2 * i + 1]));
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

// The whole id stays as the name; a role is added only when the id splits properly.
Actor actor_with_role(std::string_view actor_id) {
  Actor actor{std::string(actor_id), std::nullopt};
  if (split_actor_id(actor_id).ok()) actor.role = actor_id_parts(actor_id)[1];
  return actor;
}

// libsodium returns 0 for a valid signature, and a library that could not start counts as not
// verified.
bool ed25519_verify(const Signature& signature, std::string_view message,
                    const PublicKey& public_key) {
  if (!sodium_ready()) return false;
  return crypto_sign_verify_detached(signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), public_key.data()) == 0;
}

}  // namespace qmr
