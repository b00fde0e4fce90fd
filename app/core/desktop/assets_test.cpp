/*
 * Checks how request paths map to table entries, how entries are unpacked and typed, and what
 * happens to damaged data. The inputs are packed in memory with the Brotli encoder, so no built
 * web UI is needed. The fixture holds a five-entry site for the lookup and serving tests; the
 * remaining tests build their own table or call the free functions directly.
 */
#include "app/core/desktop/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qmr::app {
namespace {

std::vector<std::uint8_t> pack(const std::string& text) {
  // size goes into the encoder as the room available and comes back as the bytes written.
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  // Cutting to the written length matters: brotli_decompress refuses bytes after the end of the
  // stream.
  out.resize(size);
  return out;
}

// A small site: the root document, one page folder with its own index, one script.
class AssetTableTest : public ::testing::Test {
 protected:
  // The order of these three members must stay: entries point into bodies and table views entries,
  // and members are initialised in the order they are declared.
  std::vector<std::vector<std::uint8_t>> bodies{pack("<!doctype html>root"), pack("{\"version\":\"1\"}"),
                                                pack("docs index"), pack("export {};"), pack("help page")};
  std::vector<AssetEntry> entries{
      {"/index.html", bodies[0].data(), bodies[0].size()},
      {"/_app/version.json", bodies[1].data(), bodies[1].size()},
      {"/docs/index.html", bodies[2].data(), bodies[2].size()},
      {"/_app/immutable/index-abc.js", bodies[3].data(), bodies[3].size()},
      {"/help.html", bodies[4].data(), bodies[4].size()},
  };
  AssetTable table{entries};
};

// The cases cover each step of the lookup: "/help" is found with ".html" added, "/docs" with
// "/index.html" added, and "/settings" misses all three tries and gets the root document.
TEST_F(AssetTableTest, ServingOrderFallsBackToTheRootDocument) {
  struct Case {
    const char* request;
    const char* answered_by;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/settings", "/index.html"},
      {"/settings/", "/index.html"},
      {"/no/such/route", "/index.html"},
      {"/_app/version.json", "/_app/version.json"},
      {"/_app/immutable/index-abc.js", "/_app/immutable/index-abc.js"},
      {"/help", "/help.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      // A path outside the table never reaches anything but the table.
      {"/../etc/passwd", "/index.html"},
  };
  for (const auto& c : cases) {
    const AssetEntry* e = table.lookup(c.request);
    ASSERT_NE(e, nullptr) << c.request;
    EXPECT_EQ(e->path, c.answered_by) << c.request;
  }
}

TEST_F(AssetTableTest, ServesDecompressedBytesWithTheirType) {
  auto root = table.serve("/");
  // Two checks in one: an entry answered, and its data could be unpacked. Only then may the body
  // be read.
  ASSERT_TRUE(root && *root);
  EXPECT_EQ((*root)->body, "<!doctype html>root");
  EXPECT_EQ((*root)->content_type, "text/html; charset=utf-8");
  auto same = table.serve("/index.html");
  EXPECT_EQ((*same)->body, (*root)->body);
  auto stamp = table.serve("/_app/version.json");
  EXPECT_EQ((*stamp)->body, "{\"version\":\"1\"}");
  EXPECT_EQ((*stamp)->content_type, "application/json");
}

TEST(AssetTable, WithoutARootDocumentAMissingPathHasNoAnswer) {
  AssetTable empty{std::span<const AssetEntry>{}};
  EXPECT_EQ(empty.lookup("/"), nullptr);
  // A missing answer is told apart from a failed one: here the outer optional is empty, while
  // broken data gives a value that holds an error.
  EXPECT_FALSE(empty.serve("/settings").has_value());
}

TEST(AssetTable, BrokenBrotliIsAnErrorNotABody) {
  const std::uint8_t junk[] = {0xff, 0x00, 0x13, 0x37};
  AssetEntry entries[] = {{"/index.html", junk, sizeof junk}};
  AssetTable table{entries};
  auto answer = table.serve("/");
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(*answer);
  // The message starts with the entry's path without its slash, so a log shows which file is
  // damaged.
  EXPECT_NE(answer->error().find("index.html"), std::string::npos);
}

TEST(Brotli, RoundTripOfLargeAndEmptyInput) {
  std::string big;
  // The literal has 12 characters before its terminator, so i % 12 runs through all of them, zero
  // byte and 0xff included. The 200000 bytes need at least 13 output rounds of 16384, which
  // exercises the decompression loop.
  for (int i = 0; i < 200000; ++i) big += static_cast<char>("quillmere\n\0\xff"[i % 12]);
  for (const std::string& text : {std::string(), std::string("x"), big}) {
    auto packed = pack(text);
    auto back = brotli_decompress(packed);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, text);
  }
  auto cut = pack(big);
  // Half a stream must fail as a whole rather than return the part that could be unpacked.
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(brotli_decompress(cut));
  auto trailing = pack("abc");
  // One byte after a complete stream is enough to have it refused.
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decompress(trailing));
}

// "/_app/version.json" must not be taken for a ".js" file, and "/LICENSE", having no extension,
// gets the fallback type.
TEST(ContentType, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/_app/immutable/index-x.js", "text/javascript; charset=utf-8"},
      {"/_app/immutable/index-x.css", "text/css; charset=utf-8"},
      {"/_app/version.json", "application/json"},
      {"/favicon.png", "image/png"},
      {"/icon.svg", "image/svg+xml"},
      {"/font.woff2", "font/woff2"},
      {"/xterm.wasm", "application/wasm"},
      {"/LICENSE", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

// Compared character by character, so any change to the policy has to be repeated here.
TEST(ContentSecurityPolicy, OnlyTheAppsOwnScripts) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-src 'none'");
}

}  // namespace
}  // namespace qmr::app
