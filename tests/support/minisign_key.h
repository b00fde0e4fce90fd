#pragma once
// A minisign key pair made fresh for a test (nothing secret is committed), and signatures
// in minisign's prehashed form: BLAKE2b-512 of the data signed with Ed25519, then the
// global signature over that signature and the trusted comment.
#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace qmr::testing {

class MinisignTestKey {
 public:
  explicit MinisignTestKey(std::array<unsigned char, 8> key_id = {1, 2, 3, 4, 5, 6, 7, 8}) : id_(key_id) {
    if (sodium_init() < 0) return;
    crypto_sign_keypair(public_key_, secret_key_);
  }
  ~MinisignTestKey() { sodium_memzero(secret_key_, sizeof secret_key_); }

  // The second line of a minisign .pub file.
  std::string public_key_b64() const {
    std::string raw = "Ed" + bytes(id_.data(), 8) + bytes(public_key_, sizeof public_key_);
    return b64(raw);
  }

  // A whole .minisig text for `data`.
  std::string sign(std::string_view data, std::string_view trusted = "timestamp:1700000000\tfile:app") const {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, hash, sizeof hash, secret_key_);
    std::string signed_comment = bytes(sig, sizeof sig) + std::string(trusted);
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signed_comment.data()),
                         signed_comment.size(), secret_key_);
    return "untrusted comment: signature from a test key\n" + b64("ED" + bytes(id_.data(), 8) + bytes(sig, sizeof sig)) +
           "\ntrusted comment: " + std::string(trusted) + "\n" + b64(bytes(global, sizeof global)) + "\n";
  }

 private:
  static std::string bytes(const unsigned char* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
  static std::string b64(const std::string& raw) {
    std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.find('\0'));
    return out;
  }

  std::array<unsigned char, 8> id_;
  unsigned char public_key_[crypto_sign_PUBLICKEYBYTES] = {};
  unsigned char secret_key_[crypto_sign_SECRETKEYBYTES] = {};
};

}  // namespace qmr::testing
