#pragma once
// This computer's Ed25519 signing key, kept in the keychain, and the signature of a verdict
// event: what is signed is the event's line without its "sig" member, and a verifier cuts
// that member back out of the stored line to get the same bytes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/keychain.h"
#include "core/provider/git/event.h"
#include "core/provider/git/log_error.h"
#include "core/result.h"
#include "core/task/model.h"

namespace qmr {

// One entry per computer, shared by every project on it.
inline constexpr const char* kSigningKeyService = "quillmere-signing-key";
inline constexpr const char* kSigningKeyAccount = "qmr";

using PublicKey = std::array<unsigned char, 32>;
using Signature = std::array<unsigned char, 64>;

// An Ed25519 key pair derived from a 32-byte seed. The secret half is wiped when the key
// goes away and is never written anywhere.
class SigningKey {
 public:
  static SigningKey from_seed(const std::array<unsigned char, 32>& seed);
  SigningKey(const SigningKey& other);
  SigningKey& operator=(const SigningKey& other);
  ~SigningKey();

  const PublicKey& public_key() const { return public_key_; }
  Signature sign(std::string_view message) const;

 private:
  SigningKey() = default;
  PublicKey public_key_{};
  std::array<unsigned char, 64> secret_{};  // seed followed by the public key
};

// Gets this computer's key from the keychain, or makes one from /dev/urandom and stores it
// when there is none. A stored value that is not a key is never replaced.
Result<SigningKey, LogError> machine_signing_key(const Keychain& keychain);

// The signature of the event's line without "sig", as 128 lowercase hex digits.
Result<std::string, LogError> sign_event(const Event& event, const SigningKey& key);

// The bytes a stored line's signature was made over: the line with every top-level "sig"
// member cut out, every other byte as stored. A line that does not scan as one object is
// given back whole.
std::string signed_payload(std::string_view line);

// Two lowercase hex digits per byte.
std::string hex_lower(std::string_view bytes);
template <std::size_t N>
std::string hex_lower(const std::array<unsigned char, N>& bytes) {
  return hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
}

// Exactly 2N hex digits (either case) read as N bytes; anything else gives none.
bool parse_hex(std::string_view text, unsigned char* out, std::size_t n);
template <std::size_t N>
std::optional<std::array<unsigned char, N>> parse_hex(std::string_view text) {
  std::array<unsigned char, N> out{};
  if (!parse_hex(text, out.data(), N)) return std::nullopt;
  return out;
}

// The id, with its role piece as role when the id is a well-formed actor id.
Actor actor_with_role(std::string_view actor_id);

// The strict Ed25519 check: canonical S, R and the key not of small order, no cofactor.
bool ed25519_verify(const Signature& signature, std::string_view message,
                    const PublicKey& public_key);

}  // namespace qmr
