#include "core/githash.h"

#include <gtest/gtest.h>

#include "tests/support/git_repo.h"

namespace qmr {
namespace {

TEST(GitHash, BlobIdsAsGitMakesThem) {
  EXPECT_EQ(git_blob_id("", 40), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
  EXPECT_EQ(git_blob_id("hello\n", 40), "ce013625030ba8dba906f756967f9e9ca394464a");
  EXPECT_EQ(git_blob_id("x", 41), std::nullopt);
  EXPECT_EQ(git_object_id("tree", "", 40), "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
  testing::GitRepo sha1("sha1");
  testing::GitRepo sha256("sha256");
  sha256.git({"init", "-q", "--object-format=sha256", sha256.isolated().path("sha256b")});
  // Contents around the 55/56/64-byte block edges and a larger one.
  for (std::size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 1000, 70000}) {
    std::string content(n, 'a');
    for (std::size_t i = 0; i < n; ++i) content[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(git_blob_id(content, 40), sha1.blob(content)) << n;
    auto out = sha256.git({"-C", sha256.isolated().path("sha256b"), "hash-object", "--stdin"}, content);
    out.pop_back();
    EXPECT_EQ(git_blob_id(content, 64), out) << n;
  }
}

// Prefixes hashed several at a time, with headers of different lengths, every way they
// can end around a block, a last group not full, and the sizes in any order.
TEST(GitHash, PrefixIdsAsEachPrefixAlone) {
  std::string content;
  for (int i = 0; i < 1200; ++i) content += static_cast<char>('a' + i * 7 % 26);
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= content.size(); n += 1 + n / 40) sizes.push_back(n);
  std::vector<std::vector<std::size_t>> lists;
  for (std::ptrdiff_t fewer : {0, 1, 2}) lists.emplace_back(sizes.begin(), sizes.end() - fewer);
  lists.emplace_back(sizes.rbegin(), sizes.rend());
  for (std::size_t digits : {40, 64}) {
    for (const std::vector<std::size_t>& some : lists) {
      auto ids = git_prefix_blob_ids(content, some, digits);
      ASSERT_TRUE(ids);
      ASSERT_EQ(ids->size(), some.size() * digits / 2);
      for (std::size_t i = 0; i < some.size(); ++i) {
        std::string hex;
        for (unsigned char c : ids->substr(i * digits / 2, digits / 2)) {
          hex += "0123456789abcdef"[c >> 4];
          hex += "0123456789abcdef"[c & 15];
        }
        EXPECT_EQ(hex, git_blob_id(content.substr(0, some[i]), digits)) << some[i];
      }
    }
  }
  EXPECT_EQ(git_prefix_blob_ids("abc", {1}, 41), std::nullopt);
}

// The shared start ending on either side of each block edge, and with nothing after it.
TEST(GitHash, IdsAfterASharedStartAsWholeObjects) {
  std::string content;
  for (int i = 0; i < 300; ++i) content += static_cast<char>(i * 13 + 1);
  for (std::size_t start : {0, 1, 20, 44, 45, 52, 53, 64, 108, 117, 118, 280, 300}) {
    Sha1ObjectStart shared("tree", content.size(), std::string_view(content).substr(0, start));
    for (int round = 0; round < 2; ++round) {
      std::string other = content;
      for (std::size_t i = start; i < other.size(); ++i) other[i] = static_cast<char>(other[i] + round);
      auto id = shared.id(std::string_view(other).substr(start));
      std::string hex;
      for (unsigned char c : id) {
        hex += "0123456789abcdef"[c >> 4];
        hex += "0123456789abcdef"[c & 15];
      }
      EXPECT_EQ(hex, git_object_id("tree", other, 40)) << start << " " << round;
    }
  }
}

TEST(GitHash, ProcessorRoundsAgreeWithPortableOnes) {
  EXPECT_EQ(detail::sha1_hex("abc", false), "a9993e364706816aba3e25717850c26c9cd0d89d");
  std::string data;
  for (int n = 0; n < 600; ++n) {
    EXPECT_EQ(detail::sha1_hex(data, true), detail::sha1_hex(data, false)) << n;
    data += static_cast<char>(n * 7 + 3);
  }
}

}  // namespace
}  // namespace qmr
