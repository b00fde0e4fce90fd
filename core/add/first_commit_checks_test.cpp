/*
 * Pins the ignore texts, the secret-name rules, the size and count limits, the refusal wording and
 * the personal-folder rule. The limits and personal-folder tests work on real files and links
 * below an Isolated folder; the others need only strings. In the limits test one tally is carried
 * from call to call, so its lines depend on their order.
 */
#include "core/add/first_commit_checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "tests/support/isolated.h"

namespace qmr::add {
namespace {

namespace fs = std::filesystem;
using testing::Isolated;
using testing::make_dirs;
using testing::write_file;

TEST(IgnoreTexts, HaveTheirFixedShape) {
  // write_ignore_rules searches an exclude file for the exact block, so a reworded block would be
  // added again beside an older one.
  EXPECT_EQ(gitignore_text.size(), 509u);
  EXPECT_EQ(std::count(gitignore_text.begin(), gitignore_text.end(), '\n'), 52);
  EXPECT_EQ(never_in_commit_block.size(), 354u);
  EXPECT_EQ(std::count(never_in_commit_block.begin(), never_in_commit_block.end(), '\n'), 38);
  EXPECT_TRUE(gitignore_text.starts_with(".DS_Store\n.env\n"));
  EXPECT_TRUE(never_in_commit_block.ends_with("*.tfstate*\n.DS_Store\nnode_modules/\n.venv/\n"
                                              "__pycache__/\n"));
  EXPECT_EQ(never_in_commit_block.find('!'), std::string_view::npos);
}

TEST(SecretNames, FoldersKeysAndTemplates) {
  // Case does not matter (ID_RSA, prod.PEM), and a folder's name can decide for the file inside
  // it, as .env.local/readme shows.
  for (const char* secret : {"keys/id_ed25519", "ID_RSA", "id_", ".ssh/known_hosts",
                             "deploy/.kube/config", "home/.docker/config.json", ".env",
                             ".env.local/readme", "a/b/prod.PEM", "credentials-x.json",
                             "x.tfstate.backup", "secrets.yaml"}) {
    EXPECT_TRUE(listed_name_looks_secret(secret)) << secret;
  }
  // Near misses: a public key, templates, a config.json outside .docker, and .pem with nothing
  // before the dot.
  for (const char* plain : {"id_rsa.pub", ".env.example", "config/.env.dist", "config.json",
                            "docker/config.json", ".pem", "src/main.cpp", "identity"}) {
    EXPECT_FALSE(listed_name_looks_secret(plain)) << plain;
  }
}

TEST(ListedFile, CountsAgainstTheLimits) {
  Isolated iso;
  const fs::path root = iso.path("f");
  make_dirs(root / "inner");
  write_file((root / "a").native(), "12345");
  write_file((root / "b").native(), "123");
  // At most 5 bytes a file, 8 bytes in all and 2 files.
  const FirstCommitLimits limits{5, 8, 2};
  using Kind = ContentProblem::Kind;

  Tally tally;
  EXPECT_EQ(*check_listed_file(root, "a", limits, tally), Listed::Considered);  // exactly 5
  EXPECT_EQ(*check_listed_file(root, "gone", limits, tally), Listed::Gone);
  EXPECT_EQ(tally.files, 1u);
  // The trailing slash is enough to mark an inner repository, as this folder holds no .git; the
  // path comes back without the slash.
  EXPECT_EQ(check_listed_file(root, "inner/", limits, tally).error().path, root / "inner");
  auto over = check_listed_file(root, "b", limits, tally);  // 8 bytes: fine; then 1 more
  EXPECT_TRUE(over);
  // An empty file leaves the bytes at 8, so it is the third file against a limit of 2 that is
  // refused.
  write_file((root / "c").native(), "");
  EXPECT_EQ(check_listed_file(root, "c", limits, tally).error().kind, Kind::FolderTooLarge);

  Tally fresh;
  write_file((root / "big").native(), "123456");
  auto big = check_listed_file(root, "big", limits, fresh);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, Kind::FileTooLarge);
  EXPECT_EQ(fresh.files, 0u);
}

TEST(ContentRefusals, NameWhatWasFound) {
  const fs::path root = "/p";
  using Kind = ContentProblem::Kind;
  const Refusal inner = check_first_commit_contents(root, {Kind::InnerRepository, "/p/lib", {}});
  EXPECT_EQ(inner.text,
            "qmr: /p holds another repository, /p/lib \u2014 add that one on its own; nothing "
            "was made or linked");
  EXPECT_EQ(inner.params, (Params{{"path", "/p/lib"}}));
  const Refusal unreadable =
      check_first_commit_contents(root, {Kind::Unreadable, "/p/x", "Permission denied (os error 13)"});
  EXPECT_EQ(unreadable.code, "first-commit-failed");
  EXPECT_EQ(unreadable.text,
            "qmr: could not see what the first commit of /p would hold (/p/x: Permission "
            "denied (os error 13))");
  EXPECT_EQ(unreadable.params,
            (Params{{"dir", "/p"}, {"reason", "/p/x: Permission denied (os error 13)"}}));
}

TEST(PersonalFolders, OnlyTheFoldersThemselves) {
  Isolated iso;
  const fs::path home = iso.home();
  make_dirs((home / "Downloads/proj").native());
  fs::create_symlink(home / "Downloads", iso.path("dl"));
  // The link resolves to Downloads and is refused under its other name; a project inside passes,
  // and without a home there is no Downloads to compare with.
  auto refused = check_personal_folders(iso.path("dl"), home);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "personal-folder");
  EXPECT_TRUE(check_personal_folders(home / "Downloads/proj", home));
  EXPECT_TRUE(check_personal_folders(home / "Downloads", std::nullopt));
}

}  // namespace
}  // namespace qmr::add
