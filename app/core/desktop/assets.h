#pragma once
// The web UI the app carries inside its executable: every built file, Brotli-compressed,
// keyed by its path from the site root ("/index.html"). A request is answered from the
// table alone, decompressed anew each time, so nothing decompressed stays in memory.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qmr::app {

struct AssetEntry {
  std::string_view path;  // "/index.html"
  const std::uint8_t* data;
  std::size_t size;
};

struct AssetResponse {
  std::string path;  // the entry that answered
  std::string content_type;
  std::string body;
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  // The entry that answers a request path: the path itself, then with ".html", then
  // with "/index.html", then the root document, so that every route of the single-page
  // site loads it. Absent only when the table has no root document.
  const AssetEntry* lookup(std::string_view request_path) const;

  // The decompressed answer, or an error text when the entry is not valid Brotli.
  std::optional<Result<AssetResponse, std::string>> serve(std::string_view request_path) const;

  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  const AssetEntry* find(std::string_view key) const;
  std::span<const AssetEntry> entries_;
};

// The table of the built web UI; empty in a build without it.
const AssetTable& embedded_assets();

std::string_view content_type_for(std::string_view path);

// Sent with every answer of the app's own site: the pages run only their own scripts
// and reach nothing but the app.
std::string_view content_security_policy();

Result<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> data);

}  // namespace qmr::app
