#pragma once
// The verified-tips memory: per repository and log ref, the tip up to which the log was
// proven append-only, so that the next verification walks only the commits after it.
// A cache only: when it is missing, unreadable or stale, verifying just takes longer.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/record.h"
#include "core/sys/runner.h"

namespace qmr {

// One remembered log.
struct Verified {
  std::string tip;                          // full id of the commit verified up to
  std::vector<std::string> order;           // chunk file names in the order commits added them
  std::optional<std::string> last_version;  // blob id of the last chunk at `tip`
  // The log was found replaced and no listing has shown that yet: told on every read
  // until one has.
  std::optional<std::string> notice;
  friend bool operator==(const Verified&, const Verified&) = default;
  static constexpr std::string_view kName = "Verified";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("tip", record::Need::Required, s.tip);
    f("order", record::Need::Required, s.order);
    f("last_version", record::Need::Required, s.last_version);  // there, if only as null
    f("notice", record::Need::Omitted, s.notice);
  }
};

// The content of one repository's file.
struct Remembered {
  uint32_t format = 1;
  std::string repository;
  std::map<std::string, Verified> refs;
  friend bool operator==(const Remembered&, const Remembered&) = default;
  static constexpr std::string_view kName = "Remembered";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("format", record::Need::Required, s.format);
    f("repository", record::Need::Required, s.repository);
    f("refs", record::Need::Required, s.refs);
  }
};

class TipsStore {
 public:
  virtual ~TipsStore() = default;
  // The usable entry for the ref, or none; never fails.
  virtual std::optional<Verified> load(const std::string& dir, const std::string& ref) const = 0;
  // What `load` gives for every ref at once, from one reading: the usable entries by ref.
  virtual std::map<std::string, Verified> load_all(const std::string& dir) const = 0;
  // Remembers the entry; a failure only leaves the memory older than it could be.
  virtual void save(const std::string& dir, const std::string& ref, const Verified& entry) = 0;
  // Forgets the notices among `shown`: a listing has shown them.
  virtual void notices_shown(const std::string& dir, const std::vector<std::string>& shown) = 0;
};

// Remembers nothing: every read walks every log's whole history.
class NoTips final : public TipsStore {
 public:
  std::optional<Verified> load(const std::string&, const std::string&) const override {
    return std::nullopt;
  }
  std::map<std::string, Verified> load_all(const std::string&) const override { return {}; }
  void save(const std::string&, const std::string&, const Verified&) override {}
  void notices_shown(const std::string&, const std::vector<std::string>&) override {}
};

// One JSON file per repository in `folder`.
class TipsFile final : public TipsStore {
 public:
  explicit TipsFile(std::string folder) : folder_(std::move(folder)) {}
  const std::string& folder() const { return folder_; }
  std::optional<Verified> load(const std::string& dir, const std::string& ref) const override;
  std::map<std::string, Verified> load_all(const std::string& dir) const override;
  void save(const std::string& dir, const std::string& ref, const Verified& entry) override;
  void notices_shown(const std::string& dir, const std::vector<std::string>& shown) override;

 private:
  void write(const std::string& dir, const Remembered& record);
  std::string folder_;
};

// The repository folder made absolute with links resolved (unchanged when that fails),
// as text.
std::string repository_text(const std::string& dir);
// The repository whose refs a checkout shows: for a worktree, the main checkout (or the
// bare repository) it belongs to, as repository_text gives it; the folder itself otherwise.
// Every worktree of a repository shares its refs, so they share what is remembered of them.
std::string shared_repository(const std::string& dir);
// <folder>/<name>-<16 hex digits>.json for the shared repository of `dir`: the folder's name cut to its first 40 ASCII
// letters, digits, "-" and "_", and a hash of the whole path.
std::string tips_file_name(const std::string& folder, const std::string& dir);
// The repository's file when it is well-formed, of format 1 and names this repository.
std::optional<Remembered> read_tips_file(const std::string& folder, const std::string& dir);
// The compact JSON a file holds.
std::string tips_json(const Remembered& record);

// The folder "quillmere/tips" in the user's cache folder ($XDG_CACHE_HOME when absolute,
// else $HOME/.cache), or none when neither is known.
std::optional<std::string> tips_folder(const EnvReader& env);
// A TipsFile over that folder, or NoTips without one.
std::unique_ptr<TipsStore> tips_store(const EnvReader& env);

}  // namespace qmr
