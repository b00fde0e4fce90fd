/*
 * Tests the remembered tips against real files in an isolated folder. The Tips fixture gives a
 * cache folder and a plain folder as repository, for the file name, the exact content, the strict
 * reading and the failing save. TipsShared uses real git worktrees to show that they share one
 * file, and TipsFolder feeds made-up environments to the choice of folder and store.
 */
#include "core/provider/git/tips.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/support/git_repo.h"
#include "tests/support/isolated.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;
using testing::Isolated;
using testing::make_dirs;
using testing::read_file;
using testing::write_file;

class Tips : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = iso_.path("cache/tips");
    repo_ = iso_.path("work/my.app 2");
    // The repository folder has to exist for its links to be resolved. The cache folder is
    // deliberately not made here, so a first save must create it.
    make_dirs(repo_);
  }
  std::string file() const { return tips_file_name(folder_, repo_); }
  Isolated iso_;
  std::string folder_, repo_;
};

const std::string kRef = "refs/qmr/log/mac-developer-abcdefgh";
// Meets the rules for a usable entry: a tip, chunk names only, and a last version because there
// are chunks.
const Verified kEntry{std::string(40, 'a'), {"events-0001.jsonl", "events-0002.jsonl"}, std::string(40, 'b'), std::nullopt};

TEST_F(Tips, FileNameKeepsASafeNameAndHashesThePath) {
  std::string name = fs::path(file()).filename().string();
  // "my.app 2" loses its dot and its space. That leaves 7 characters with the dash, then 16 hash
  // digits and 5 for ".json", 28 in all.
  ASSERT_EQ(name.size(), std::string("myapp2-").size() + 16 + 5) << name;
  EXPECT_EQ(name.rfind("myapp2-", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 5), ".json");
  EXPECT_EQ(fs::path(file()).parent_path().string(), folder_);

  // The same folder name under another parent: the readable part is equal, so only the hash tells
  // the two files apart.
  std::string other = iso_.path("elsewhere/my.app 2");
  make_dirs(other);
  std::string other_name = fs::path(tips_file_name(folder_, other)).filename().string();
  EXPECT_EQ(other_name.substr(0, 7), "myapp2-");
  EXPECT_NE(other_name, name);

  // Of the 50 letters 40 are kept, at index 0 to 39, which puts the dash at index 40.
  std::string plain = iso_.path(std::string(50, 'x'));
  make_dirs(plain);
  EXPECT_EQ(fs::path(tips_file_name(folder_, plain)).filename().string().find('-'), 40u);
  // Neither the bytes of the accented letters nor the dot may be kept, so nothing is left of the
  // name and "repo" takes its place.
  std::string odd = iso_.path("\xC3\xA9.\xC3\xA9");
  make_dirs(odd);
  EXPECT_EQ(fs::path(tips_file_name(folder_, odd)).filename().string().substr(0, 5), "repo-");
  // A link to the repository names the same file; a path that does not exist is taken as is.
  fs::create_directory_symlink(repo_, iso_.path("link"));
  EXPECT_EQ(tips_file_name(folder_, iso_.path("link")), file());
  EXPECT_EQ(repository_text(iso_.path("none/here")), iso_.path("none/here"));
}

TEST_F(Tips, SaveWritesTheFileAndLoadReadsItBack) {
  TipsFile tips(folder_);
  // Neither the folder nor the file exists yet; that is no error, just nothing remembered.
  EXPECT_EQ(tips.load(repo_, kRef), std::nullopt);
  tips.save(repo_, kRef, kEntry);
  // A log without chunks is usable too, with an empty order and no last version. This second save
  // must also keep the entry of the first.
  tips.save(repo_, "refs/qmr/log/a-b-c", Verified{"c0ffee", {}, std::nullopt, std::nullopt});
  std::string repo_text = repository_text(repo_);
  // The refs come out sorted by name, so "a-b-c" stands first although it was saved last. A
  // missing last version is written as null, while a missing notice is left out altogether.
  EXPECT_EQ(read_file(file()),
            "{\"format\":1,\"repository\":\"" + repo_text +
                "\",\"refs\":{\"refs/qmr/log/a-b-c\":{\"tip\":\"c0ffee\",\"order\":[],\"last_version\":null},"
                "\"" + kRef + "\":{\"tip\":\"" + kEntry.tip +
                "\",\"order\":[\"events-0001.jsonl\",\"events-0002.jsonl\"],\"last_version\":\"" +
                *kEntry.last_version + "\"}}}");
  EXPECT_EQ(tips.load(repo_, kRef), kEntry);
  EXPECT_EQ(tips.load(repo_, "refs/qmr/log/a-b-c"), (Verified{"c0ffee", {}, std::nullopt, std::nullopt}));
  EXPECT_EQ(tips.load(repo_, "refs/qmr/log/x-y-z"), std::nullopt);
  EXPECT_EQ(tips.load_all(repo_),
            (std::map<std::string, Verified>{{kRef, kEntry},
                                             {"refs/qmr/log/a-b-c", Verified{"c0ffee", {}, std::nullopt, std::nullopt}}}));
  // A file with another extension would be a temporary that a save left behind.
  for (const auto& e : fs::directory_iterator(folder_))
    EXPECT_EQ(e.path().extension(), ".json") << e.path();
}

TEST_F(Tips, LoadIsStrict) {
  std::string repo_text = repository_text(repo_);
  // Builds a file that is right for this repository except for the parts passed in, so each row
  // fails for its own reason only.
  auto file_with = [&](const std::string& refs, const std::string& top = "\"format\":1") {
    return "{" + top + ",\"repository\":\"" + repo_text + "\",\"refs\":{" + refs + "}}";
  };
  const std::string good = "\"tip\":\"abc\",\"order\":[\"events-1.jsonl\"],\"last_version\":\"b\"";
  // White space around the object and unknown members are accepted; a repeated member is not, even
  // with the same value. 4294967297 is 2^32 + 1 and would turn into format 1 if it were cut to 32
  // bits, so it must be refused as out of range. The nesting of 128 arrays is refused although it
  // sits in an unknown member, so skipped values are checked too.
  struct Case {
    std::string content;
    bool loads;
  } cases[] = {
      {file_with("\"" + kRef + "\":{" + good + "}"), true},
      {" \n" + file_with("\"" + kRef + "\":{" + good + ",\"extra\":[1]}") + "\n", true},
      {file_with("\"" + kRef + "\":{" + good + "}", "\"format\":2"), false},
      {file_with("\"" + kRef + "\":{" + good + "}", "\"format\":4294967297"), false},
      {file_with("\"" + kRef + "\":{" + good + "}", "\"format\":1,\"format\":1"), false},
      {"{\"format\":1,\"repository\":\"/elsewhere\",\"refs\":{\"" + kRef + "\":{" + good + "}}}", false},
      {file_with("\"" + kRef + "\":{" + good + "}") + "x", false},
      {file_with("\"" + kRef + "\":{\"tip\":\"abc\",\"order\":[\"events-1.jsonl\"]}"), false},
      {file_with("\"" + kRef + "\":{" + good + ",\"tip\":\"abc\"}"), false},
      {file_with("\"" + kRef + "\":{\"tip\":\"abc\",\"order\":[1],\"last_version\":\"b\"}"), false},
      // Entries that are there but unusable.
      {file_with("\"" + kRef + "\":{\"tip\":\" \",\"order\":[\"events-1.jsonl\"],\"last_version\":\"b\"}"), false},
      {file_with("\"" + kRef + "\":{\"tip\":\"abc\",\"order\":[],\"last_version\":\"b\"}"), false},
      {file_with("\"" + kRef + "\":{\"tip\":\"abc\",\"order\":[\"events-1.jsonl\"],\"last_version\":null}"), false},
      {file_with("\"" + kRef + "\":{\"tip\":\"abc\",\"order\":[\"notes.txt\"],\"last_version\":\"b\"}"), false},
      {"{\"format\":1,\"repository\":\"" + repo_text + "\",\"refs\":{\"" + kRef + "\":{" + good +
           "}},\"deep\":" + std::string(128, '[') + std::string(128, ']') + "}",
       false},
      {"\xFF", false},
  };
  make_dirs(folder_);
  TipsFile tips(folder_);
  for (const Case& c : cases) {
    write_file(file(), c.content);
    EXPECT_EQ(tips.load(repo_, kRef).has_value(), c.loads) << c.content;
    // Both ways of reading must agree on each row; a ref accepted by only one of them would be
    // treated differently depending on the caller.
    EXPECT_EQ(tips.load_all(repo_).count(kRef), c.loads ? 1u : 0u) << c.content;
  }
}

TEST_F(Tips, SaveReplacesAFileItCannotUse) {
  make_dirs(folder_);
  // The content is well-formed JSON but has another format and another repository, so the save
  // must start from an empty record.
  write_file(file(), "{\"format\":2,\"repository\":\"x\",\"refs\":{}}");
  TipsFile tips(folder_);
  tips.save(repo_, kRef, kEntry);
  auto record = read_tips_file(folder_, repo_);
  ASSERT_TRUE(record.has_value());
  // Exactly the new entry: nothing of the refused file is carried over.
  EXPECT_EQ(record->refs, (std::map<std::string, Verified>{{kRef, kEntry}}));
}

TEST_F(Tips, FailedSaveLeavesNoTemporaryFile) {
  make_dirs(file());  // a folder where the file should be: the rename fails
  TipsFile tips(folder_);
  tips.save(repo_, kRef, kEntry);
  // The folder in the way must be the only thing left. Anything beside it would be a temporary
  // file that was not removed after the failed rename.
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(folder_)) {
    ++entries;
    EXPECT_TRUE(e.is_directory()) << e.path();
  }
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(tips.load(repo_, kRef), std::nullopt);
}

// Worktrees show the refs of their repository: what one proved, another need not prove
// again. Another repository of the same name keeps its own file.
TEST(TipsShared, EveryWorktreeOfARepositoryNamesOneFile) {
  testing::GitRepo repo("app");
  // A worktree needs a commit to check out, so the repository gets one first.
  std::string tree = repo.files({{"README", "x"}});
  repo.set_ref("refs/heads/main", repo.commit(tree));
  // One worktree lies inside the main checkout and one outside it, so the shared file cannot
  // depend on where the worktree's folder is.
  repo.git({"worktree", "add", "-q", "--detach", repo.dir() + "/.worktrees/app-developer", "main"});
  repo.git({"worktree", "add", "-q", "--detach", repo.isolated().path("elsewhere/wt"), "main"});
  std::string folder = repo.isolated().path("cache/tips");
  EXPECT_EQ(shared_repository(repo.dir() + "/.worktrees/app-developer"), repository_text(repo.dir()));
  EXPECT_EQ(tips_file_name(folder, repo.dir() + "/.worktrees/app-developer"),
            tips_file_name(folder, repo.dir()));
  EXPECT_EQ(tips_file_name(folder, repo.isolated().path("elsewhere/wt")),
            tips_file_name(folder, repo.dir()));

  // Saved through one worktree, then read through the other and through the main checkout.
  TipsFile tips(folder);
  tips.save(repo.dir() + "/.worktrees/app-developer", kRef, kEntry);
  EXPECT_EQ(tips.load(repo.isolated().path("elsewhere/wt"), kRef), kEntry);
  EXPECT_EQ(tips.load(repo.dir(), kRef), kEntry);

  // Another repository of the same folder name gets its own file, and there is nothing in it.
  testing::GitRepo other("app");
  EXPECT_NE(tips_file_name(folder, other.dir()), tips_file_name(folder, repo.dir()));
  EXPECT_EQ(tips.load(other.dir(), kRef), std::nullopt);
}

TEST(TipsFolder, FromTheEnvironment) {
  // The returned reader holds its own copy of the variables, so it stays valid after the map
  // passed in is gone.
  auto env = [](std::map<std::string, std::string> vars) {
    return [vars](const std::string& name) -> std::optional<std::string> {
      auto found = vars.find(name);
      if (found == vars.end()) return std::nullopt;
      return found->second;
    };
  };
  EXPECT_EQ(tips_folder(env({{"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}})), "/c/quillmere/tips");
  // A relative or empty XDG_CACHE_HOME counts as not set and HOME is used instead.
  EXPECT_EQ(tips_folder(env({{"XDG_CACHE_HOME", "rel"}, {"HOME", "/h"}})), "/h/.cache/quillmere/tips");
  EXPECT_EQ(tips_folder(env({{"XDG_CACHE_HOME", ""}, {"HOME", "/h"}})), "/h/.cache/quillmere/tips");
  EXPECT_EQ(tips_folder(env({})), std::nullopt);
  EXPECT_EQ(tips_folder(env({{"HOME", ""}})), std::nullopt);
  // Only the kind of store matters here; neither is read from or written to, so /h need not exist.
  EXPECT_NE(dynamic_cast<NoTips*>(tips_store(env({})).get()), nullptr);
  EXPECT_NE(dynamic_cast<TipsFile*>(tips_store(env({{"HOME", "/h"}})).get()), nullptr);
}

}  // namespace
}  // namespace qmr
