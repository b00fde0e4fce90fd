#pragma once
// Object ids as git computes them, so that a blob can be recognised without asking git.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmr {

// Whether `s` is a whole object id as git prints it: 40 or 64 lowercase hex digits.
bool full_object_id(std::string_view s);

// The id of a blob holding `content`, in the repository's hash: SHA-1 when its ids have
// 40 hex digits, SHA-256 when they have 64; none for any other length.
std::optional<std::string> git_blob_id(std::string_view content, std::size_t id_digits);
// The same for an object of any type ("tree", "commit", …) given its raw content.
std::optional<std::string> git_object_id(std::string_view type, std::string_view content,
                                         std::size_t id_digits);

// The ids of the blobs holding the first sizes[i] bytes of `content`, each as raw bytes
// (20 or 32), one after another; none for ids of another length.
std::optional<std::string> git_prefix_blob_ids(std::string_view content,
                                               const std::vector<std::size_t>& sizes,
                                               std::size_t id_digits);

namespace detail {
class Sha1;
}  // namespace detail

// SHA-1 ids of objects of one type and size whose contents all begin with the same bytes:
// those are hashed once, each id then hashes only the bytes after them.
class Sha1ObjectStart {
 public:
  // `size` is the whole content's, `start` its first bytes.
  Sha1ObjectStart(std::string_view type, std::size_t size, std::string_view start);
  Sha1ObjectStart(Sha1ObjectStart&&) noexcept;
  Sha1ObjectStart& operator=(Sha1ObjectStart&&) noexcept;
  ~Sha1ObjectStart();
  // The raw id of the object whose content is `start` and then `rest`; `rest` must make
  // up the size given.
  std::array<unsigned char, 20> id(std::string_view rest) const;

 private:
  std::unique_ptr<detail::Sha1> start_;
};

namespace detail {
// SHA-1 of the bytes as hex, with the processor's SHA instructions when it has them and
// `accelerated` allows them (the two must agree; tests compare them).
std::string sha1_hex(std::string_view data, bool accelerated);
}  // namespace detail

}  // namespace qmr
