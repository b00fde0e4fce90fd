#pragma once
// The objects a read of the logs takes from git: chunk contents kept where git's answer
// put them, raw trees, and the proof that every version of a chunk begins with the one
// before it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/provider/git/logs.h"

namespace qmr::log_read {

// A blob's bytes inside the git answer that holds them.
struct Blob {
  std::string_view bytes;
  std::shared_ptr<const std::string> owner;
};
using BlobMap = std::unordered_map<std::string, Blob>;

// A raw tree object as `ls-tree` shows it: modes in git's canonical six-digit form, the
// type each mode stands for. `not_text` is set when a name is not UTF-8. None when the
// object is not a well-formed tree.
std::optional<std::vector<TreeEntry>> parse_tree(std::string_view raw, std::size_t hash_bytes,
                                                 bool& not_text);

// Every blob of a batch into `blobs`.
void take_blobs(const sys::ObjectBatch& batch, BlobMap& blobs);

// Reads `ids` with one `cat-file --batch`; every blob found goes into `blobs`.
Result<Unit, LogError> fetch_blobs(const sys::Git& git, const std::vector<std::string>& ids,
                                   BlobMap& blobs);
// fetch_blobs as one read of `reader`.
Result<Unit, LogError> fetch_blobs(sys::ObjectReader& reader, const std::vector<std::string>& ids,
                                   BlobMap& blobs);

// Type and size of objects, as `cat-file --batch-check` gives them.
using ObjectSizes = std::unordered_map<std::string, std::pair<std::string, uint64_t>>;
std::optional<ObjectSizes> object_sizes(const sys::Git& git, const std::vector<std::string>& ids);

// The growth check of one chunk without reading its old versions: every version is a blob
// no larger than the next, and each is, by its id, the beginning of the newest one. False
// when that cannot be shown; then the versions themselves must be compared.
bool chunk_grows_by_ids(const std::vector<std::string>& list, const ObjectSizes& sizes,
                        const BlobMap& blobs, std::size_t id_digits);

}  // namespace qmr::log_read
