#include "core/githash.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace qmr {
namespace {

#if defined(__x86_64__)
// SHA-1 rounds with the processor's SHA instructions: several times faster than the
// portable rounds, which matters when a log's every version is checked by its id.
template <int F>
__attribute__((target("sha,sse4.1"))) inline __m128i sha1_rounds(__m128i abcd, __m128i e) {
  return _mm_sha1rnds4_epu32(abcd, e, F);
}

// The same blocks hashed on from M states at once. Each round waits on the one before it,
// so one message leaves the SHA unit idle most of the time; the other states' rounds run in
// those waits, and the message words, the same for all, are worked out once.
template <int M>
__attribute__((target("sha,sse4.1"))) void sha1_same_blocks(uint32_t* const state[M],
                                                             const unsigned char* data,
                                                             std::size_t blocks) {
  const __m128i kByteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd[M], e0[M];
  for (int m = 0; m < M; ++m) {
    abcd[m] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state[m])), 0x1B);
    e0[m] = _mm_set_epi32(static_cast<int>(state[m][4]), 0, 0, 0);
  }
  for (; blocks > 0; --blocks, data += 64) {
    __m128i abcd_saved[M], e0_saved[M], w[4], e1[M];
    for (int m = 0; m < M; ++m) {
      abcd_saved[m] = abcd[m];
      e0_saved[m] = e0[m];
      e1[m] = _mm_setzero_si128();
    }
    // Unrolled, the four rounds of each group run from registers: about twice as fast.
#pragma GCC unroll 20
    for (int g = 0; g < 20; ++g) {
      __m128i word;
      if (g < 4) {
        word = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), kByteSwap);
      } else {
        word = _mm_sha1msg2_epu32(
            _mm_xor_si128(_mm_sha1msg1_epu32(w[g & 3], w[(g + 1) & 3]), w[(g + 2) & 3]),
            w[(g + 3) & 3]);
      }
      w[g & 3] = word;
#pragma GCC unroll 8
      for (int m = 0; m < M; ++m) {
        __m128i& into = (g & 1) ? e1[m] : e0[m];
        __m128i& next = (g & 1) ? e0[m] : e1[m];
        into = g == 0 ? _mm_add_epi32(e0[m], word) : _mm_sha1nexte_epu32(into, word);
        next = abcd[m];
        switch (g / 5) {
          case 0: abcd[m] = sha1_rounds<0>(abcd[m], into); break;
          case 1: abcd[m] = sha1_rounds<1>(abcd[m], into); break;
          case 2: abcd[m] = sha1_rounds<2>(abcd[m], into); break;
          default: abcd[m] = sha1_rounds<3>(abcd[m], into); break;
        }
      }
    }
    for (int m = 0; m < M; ++m) {
      e0[m] = _mm_sha1nexte_epu32(e0[m], e0_saved[m]);
      abcd[m] = _mm_add_epi32(abcd[m], abcd_saved[m]);
    }
  }
  for (int m = 0; m < M; ++m) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state[m]), _mm_shuffle_epi32(abcd[m], 0x1B));
    state[m][4] = static_cast<uint32_t>(_mm_extract_epi32(e0[m], 3));
  }
}

__attribute__((target("sha,sse4.1"))) void sha1_blocks_sha_ni(uint32_t state[5],
                                                               const unsigned char* data,
                                                               std::size_t blocks) {
  uint32_t* const one[1] = {state};
  sha1_same_blocks<1>(one, data, blocks);
}

// More states than eight run out of registers and are slower.
constexpr int kMostStates = 8;

void sha1_same_blocks(int states, uint32_t* const state[], const unsigned char* data,
                      std::size_t blocks) {
  switch (states) {
    case 1: return sha1_same_blocks<1>(state, data, blocks);
    case 2: return sha1_same_blocks<2>(state, data, blocks);
    case 3: return sha1_same_blocks<3>(state, data, blocks);
    case 4: return sha1_same_blocks<4>(state, data, blocks);
    case 5: return sha1_same_blocks<5>(state, data, blocks);
    case 6: return sha1_same_blocks<6>(state, data, blocks);
    case 7: return sha1_same_blocks<7>(state, data, blocks);
    default: return sha1_same_blocks<kMostStates>(state, data, blocks);
  }
}

// Asked of the processor directly, and only when something is hashed: the compiler's own
// feature probe would otherwise run at every start of the program, the guard's included.
bool have_sha_ni() {
  static const bool yes = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_SSE4_1) == 0) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return (b & bit_SHA) != 0;
  }();
  return yes;
}
#endif

}  // namespace

namespace detail {

// SHA-1, which libsodium does not offer; git still names most repositories' objects by it.
class Sha1 {
 public:
  explicit Sha1(bool accelerated = true) : accelerated_(accelerated) {}

  void update(std::string_view data) {
    length_ += data.size();
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t n = data.size();
    if (used_ > 0) {
      std::size_t take = std::min<std::size_t>(64 - used_, n);
      std::memcpy(block_ + used_, p, take);
      used_ += take;
      p += take;
      n -= take;
      if (used_ < 64) return;
      compress_blocks(block_, 1);
      used_ = 0;
    }
    if (n >= 64) {
      std::size_t blocks = n / 64;
      compress_blocks(p, blocks);
      p += 64 * blocks;
      n -= 64 * blocks;
    }
    std::memcpy(block_, p, n);
    used_ = n;
  }
  std::array<unsigned char, 20> finish() {
    uint64_t bits = length_ * 8;
    block_[used_++] = 0x80;
    if (used_ > 56) {
      while (used_ < 64) block_[used_++] = 0;
      compress_blocks(block_, 1);
      used_ = 0;
    }
    while (used_ < 56) block_[used_++] = 0;
    for (int i = 7; i >= 0; --i) block_[used_++] = static_cast<unsigned char>(bits >> (8 * i));
    compress_blocks(block_, 1);
    std::array<unsigned char, 20> out{};
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<unsigned char>(h_[i] >> (24 - 8 * j));
    return out;
  }

 private:
  static uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
  void compress_blocks(const unsigned char* p, std::size_t blocks) {
#if defined(__x86_64__)
    if (accelerated_ && have_sha_ni()) {
      sha1_blocks_sha_ni(h_, p, blocks);
      return;
    }
#endif
    for (; blocks > 0; --blocks, p += 64) compress(p);
  }
  // The 80 rounds with the message schedule kept in a ring of 16 words.
  void compress(const unsigned char* p) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
      w[i] = (uint32_t{p[4 * i]} << 24) | (uint32_t{p[4 * i + 1]} << 16) |
             (uint32_t{p[4 * i + 2]} << 8) | uint32_t{p[4 * i + 3]};
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    auto schedule = [&w](int i) {
      uint32_t v = rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
      w[i & 15] = v;
      return v;
    };
    auto step = [&](uint32_t f, uint32_t k, uint32_t word) {
      uint32_t t = rotl(a, 5) + f + e + k + word;
      e = d;
      d = c;
      c = rotl(b, 30);
      b = a;
      a = t;
    };
    for (int i = 0; i < 16; ++i) step((b & c) | (~b & d), 0x5A827999, w[i]);
    for (int i = 16; i < 20; ++i) step((b & c) | (~b & d), 0x5A827999, schedule(i));
    for (int i = 20; i < 40; ++i) step(b ^ c ^ d, 0x6ED9EBA1, schedule(i));
    for (int i = 40; i < 60; ++i) step((b & c) | (b & d) | (c & d), 0x8F1BBCDC, schedule(i));
    for (int i = 60; i < 80; ++i) step(b ^ c ^ d, 0xCA62C1D6, schedule(i));
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
  }

  bool accelerated_ = true;
  uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  unsigned char block_[64] = {};
  std::size_t used_ = 0;
  uint64_t length_ = 0;
};

}  // namespace detail

namespace {
using detail::Sha1;

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

}  // namespace

namespace detail {
std::string sha1_hex(std::string_view data, bool accelerated) {
  Sha1 sha(accelerated);
  sha.update(data);
  auto digest = sha.finish();
  return hex(digest.data(), digest.size());
}
}  // namespace detail

#if defined(__x86_64__)
namespace {

// One blob of a prefix of `content`, hashed block by block: its first block comes from a
// buffer (the header and the content's start), the full blocks after it straight from the
// content, the last one or two from a buffer again with the padding.
class PrefixBlob {
 public:
  PrefixBlob(std::string_view content, std::size_t size) : content_(content) {
    header_ = "blob " + std::to_string(size);
    header_ += '\0';
    length_ = header_.size() + size;
    full_ = length_ / 64;
    if (full_ > 0) fill(first_, 0, 64);
  }
  std::size_t header_size() const { return header_.size(); }
  std::size_t full_blocks() const { return full_; }
  // Block k (0 < k < full_blocks()) and every full block after it, contiguous. Blobs whose
  // headers have one length read the same bytes here.
  const unsigned char* blocks_from(std::size_t k) const {
    return reinterpret_cast<const unsigned char*>(content_.data()) + 64 * k - header_.size();
  }
  uint32_t* state() { return h_; }
  void first_block() {
    if (full_ > 0) sha1_blocks_sha_ni(h_, first_, 1);
  }
  std::array<unsigned char, 20> finish() {
    unsigned char tail[128] = {};
    std::size_t at = 64 * full_, n = length_ - at;
    fill(tail, at, n);
    tail[n] = 0x80;
    std::size_t blocks = n + 1 + 8 <= 64 ? 1 : 2;
    uint64_t bits = static_cast<uint64_t>(length_) * 8;
    for (int i = 0; i < 8; ++i) tail[64 * blocks - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    sha1_blocks_sha_ni(h_, tail, blocks);
    std::array<unsigned char, 20> out{};
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<unsigned char>(h_[i] >> (24 - 8 * j));
    return out;
  }

 private:
  // The message's bytes [at, at + n): the header's, then the content's.
  void fill(unsigned char* into, std::size_t at, std::size_t n) const {
    for (std::size_t i = 0; i < n; ++i, ++at)
      into[i] = static_cast<unsigned char>(at < header_.size() ? header_[at] : content_[at - header_.size()]);
  }
  std::string_view content_;
  std::string header_;
  std::size_t length_ = 0, full_ = 0;
  unsigned char first_[64] = {};
  uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
};

// The blobs `group` (their headers of one length, fewest full blocks first) hashed side by
// side: each one's first block alone, then every later block once for all that still
// have it, in steps down as the shorter ones end.
void hash_side_by_side(std::vector<PrefixBlob>& blobs, const std::size_t* group, int count) {
  for (int k = 0; k < count; ++k) blobs[group[k]].first_block();
  std::size_t at = 1;
  for (int k = 0; k < count; ++k) {
    std::size_t until = blobs[group[k]].full_blocks();
    if (until <= at) continue;
    uint32_t* states[kMostStates];
    for (int m = k; m < count; ++m) states[m - k] = blobs[group[m]].state();
    sha1_same_blocks(count - k, states, blobs[group[k]].blocks_from(at), until - at);
    at = until;
  }
}

}  // namespace
#endif

std::optional<std::string> git_prefix_blob_ids(std::string_view content,
                                               const std::vector<std::size_t>& sizes,
                                               std::size_t id_digits) {
  std::string out;
#if defined(__x86_64__)
  if (id_digits == 40 && have_sha_ni()) {
    std::vector<PrefixBlob> blobs;
    blobs.reserve(sizes.size());
    for (std::size_t size : sizes) blobs.emplace_back(content, std::min(size, content.size()));
    std::vector<std::size_t> order(sizes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      if (blobs[a].header_size() != blobs[b].header_size())
        return blobs[a].header_size() < blobs[b].header_size();
      return blobs[a].full_blocks() < blobs[b].full_blocks();
    });
    for (std::size_t i = 0; i < order.size();) {
      std::size_t j = i + 1;
      while (j < order.size() && j - i < kMostStates &&
             blobs[order[j]].header_size() == blobs[order[i]].header_size())
        ++j;
      hash_side_by_side(blobs, order.data() + i, static_cast<int>(j - i));
      i = j;
    }
    out.resize(20 * sizes.size());
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      auto id = blobs[i].finish();
      std::memcpy(out.data() + 20 * i, id.data(), id.size());
    }
    return out;
  }
#endif
  for (std::size_t size : sizes) {
    auto id = git_blob_id(content.substr(0, size), id_digits);
    if (!id) return std::nullopt;
    for (std::size_t i = 0; i + 1 < id->size(); i += 2) {
      auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
      out += static_cast<char>(digit((*id)[i]) << 4 | digit((*id)[i + 1]));
    }
  }
  return out;
}

Sha1ObjectStart::Sha1ObjectStart(std::string_view type, std::size_t size, std::string_view start)
    : start_(std::make_unique<Sha1>()) {
  std::string header(type);
  header += ' ';
  header += std::to_string(size);
  header += '\0';
  start_->update(header);
  start_->update(start);
}

Sha1ObjectStart::Sha1ObjectStart(Sha1ObjectStart&&) noexcept = default;
Sha1ObjectStart& Sha1ObjectStart::operator=(Sha1ObjectStart&&) noexcept = default;
Sha1ObjectStart::~Sha1ObjectStart() = default;

std::array<unsigned char, 20> Sha1ObjectStart::id(std::string_view rest) const {
  Sha1 sha = *start_;
  sha.update(rest);
  return sha.finish();
}

std::optional<std::string> git_blob_id(std::string_view content, std::size_t id_digits) {
  return git_object_id("blob", content, id_digits);
}

std::optional<std::string> git_object_id(std::string_view type, std::string_view content,
                                         std::size_t id_digits) {
  std::string header(type);
  header += ' ';
  header += std::to_string(content.size());
  header += '\0';
  if (id_digits == 40) {
    Sha1 sha;
    sha.update(header);
    sha.update(content);
    auto digest = sha.finish();
    return hex(digest.data(), digest.size());
  }
  if (id_digits == 64) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(header.data()), header.size());
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(content.data()), content.size());
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return hex(digest, sizeof digest);
  }
  return std::nullopt;
}

bool full_object_id(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace qmr
