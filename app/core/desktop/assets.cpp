/*
 * Answers requests for the built web pages from a table of Brotli-compressed entries. serve asks
 * lookup for the entry, unpacks it with brotli_decompress and takes the content type from the
 * entry's path. lookup tries several spellings of the request through find, a plain scan over the
 * table.
 */
#include "app/core/desktop/assets.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace qmr::app {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view key) const {
  for (const auto& e : entries_) {
    // Keys lack the leading slash that table paths carry: "help.html" has 9 characters and matches
    // "/help.html" with 10. The length test comes first, so path[0] is never read from an empty
    // path.
    if (e.path.size() == key.size() + 1 && e.path[0] == '/' && e.path.substr(1) == key) return &e;
  }
  return nullptr;
}

const AssetEntry* AssetTable::lookup(std::string_view request_path) const {
  std::string_view path = request_path;
  // At most one slash goes from each end, the trailing one first. "/" thus becomes empty and
  // stands for index.html, and "/docs/" becomes "docs", tried next as docs, docs.html and
  // docs/index.html.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string key = path.empty() ? std::string("index.html") : std::string(path);
  if (const auto* e = find(key)) return e;
  if (const auto* e = find(key + ".html")) return e;
  if (const auto* e = find(key + "/index.html")) return e;
  return find("index.html");
}

std::optional<Result<AssetResponse, std::string>> AssetTable::serve(std::string_view request_path) const {
  const AssetEntry* e = lookup(request_path);
  if (!e) return std::nullopt;
  auto body = brotli_decompress({e->data, e->size});
  // No value at all means no entry was found; an entry that fails to unpack is an error inside the
  // optional. The substr is valid because find only returns paths that start with a slash.
  if (!body) return Result<AssetResponse, std::string>(err(std::string(e->path.substr(1)) + ": " + body.error()));
  return Result<AssetResponse, std::string>(
      AssetResponse{std::string(e->path), std::string(content_type_for(e->path)), std::move(body).value()});
}

std::string_view content_type_for(std::string_view path) {
  // The 14 must equal the number of pairs. A spare slot would hold an empty extension, which every
  // path ends with, so unknown files would get an empty type instead of the fallback.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [ext, type] : types) {
    if (ends_with(path, ext)) return type;
  }
  return "application/octet-stream";
}

std::string_view content_security_policy() {
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
         "frame-src 'none'";
}

Result<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> data) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return err(std::string("out of memory"));
  std::string out;
  std::array<std::uint8_t, 16384> chunk{};
  size_t avail_in = data.size();
  const std::uint8_t* next_in = data.data();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    // All input is offered at once and output comes in pieces of up to 16384 bytes: a body of
    // 40000 bytes takes rounds of 16384, 16384 and 7232.
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
  }
  std::string error;
  if (r == BROTLI_DECODER_RESULT_ERROR) {
    error = std::string("not valid Brotli data (") +
            BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state)) + ")";
  } else if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
    // The decoder already had all the input, so asking for more means the stream is incomplete;
    // empty data ends here too.
    error = "Brotli data cut short";
  } else if (avail_in != 0) {
    error = "bytes after the end of the Brotli data";
  }
  BrotliDecoderDestroyInstance(state);
  if (!error.empty()) return err(std::move(error));
  return out;
}

}  // namespace qmr::app
