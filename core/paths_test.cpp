/*
 * Checks normalisation, containment, splitting and the owner of an examine checkout. Cases that
 * depend on links or on a ROLE file build real folders under an Isolated root; the others work on
 * plain strings or on paths not expected to exist.
 */
#include "core/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/isolated.h"

namespace qmr {
namespace {

using testing::make_dirs;

TEST(Paths, NormalizeAndContainment) {
  qmr::testing::Isolated iso;
  // The expected results are built from this root, so it must hold no link itself: normalize_path
  // would resolve that link and the texts would differ.
  const std::string t = std::filesystem::canonical(iso.root()).string();
  make_dirs(t + "/real/sub");
  ASSERT_EQ(::symlink((t + "/real").c_str(), (t + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (t + "/dangling").c_str()), 0);
  // ".." goes before links are followed: link/sub/../new/file first becomes link/new/file, then
  // real/new/file. A dangling link resolves to nothing, so its own name stays in the result.
  const std::pair<std::string, std::string> cases[] = {
      {t + "/link/sub/../new/file", t + "/real/new/file"},
      {t + "//link/./sub/", t + "/real/sub"},
      {t + "/dangling/x", t + "/dangling/x"},
      {t + "/link/sub/new", t + "/real/sub/new"},
      {t + "/link/none/a/b", t + "/real/none/a/b"},
      {"/qmr-none/x/./y/../z", "/qmr-none/x/z"},
      {"/../..", "/"},
      {"qmr-none/../../a", "a"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_path(in), out) << in;

  // One folder once links are followed, whether the paths exist or not.
  EXPECT_TRUE(same_real_path(t + "/link/sub", t + "/real/sub/"));
  EXPECT_TRUE(same_real_path(t + "/link/none", t + "/real/none"));
  EXPECT_FALSE(same_real_path(t + "/link", t + "/real/sub"));
  // Only one of the two exists, so there are no two inodes to compare and the normalised texts
  // decide.
  EXPECT_FALSE(same_real_path(t + "/real", t + "/real/none"));

  EXPECT_TRUE(path_within("/a/wt", "/a/wt"));
  EXPECT_TRUE(path_within("/a/wt/x", "/a/wt"));
  EXPECT_TRUE(path_within("/a", "/"));
  EXPECT_FALSE(path_within("/a/wt2", "/a/wt"));
  EXPECT_FALSE(path_within("/a", "/a/wt"));
}

TEST(Paths, LastComponentAndParent) {
  struct Case {
    std::string_view path, last, parent;
  };
  for (const Case& c : {Case{"/a/b", "b", "/a"}, Case{"/a", "a", "/"}, Case{"a", "a", ""},
                        Case{"a/b/", "", "a/b"}, Case{"", "", ""}}) {
    EXPECT_EQ(last_component(c.path), c.last) << c.path;
    EXPECT_EQ(parent_of(c.path), c.parent) << c.path;
  }
}

TEST(ExamineCheckout, OwnerOnlyBesideAWorktreeWithARole) {
  qmr::testing::Isolated iso;
  const std::string w = iso.root() + "/p/.worktrees";
  make_dirs(w + "/p-reviewer/.agents");
  testing::write_file(w + "/p-reviewer/.agents/ROLE", "reviewer\n");
  make_dirs(w + "/p-other/.agents");
  make_dirs(iso.root() + "/p/elsewhere/p-reviewer/.agents");
  testing::write_file(iso.root() + "/p/elsewhere/p-reviewer/.agents/ROLE", "reviewer\n");
  EXPECT_EQ(examine_checkout_owner(w + "/p-reviewer.examine"), w + "/p-reviewer");
  EXPECT_EQ(examine_checkout_owner(w + "/p-reviewer.examine/"), w + "/p-reviewer");
  // The .agents folder is there, but it holds no ROLE file.
  EXPECT_EQ(examine_checkout_owner(w + "/p-other.examine"), std::nullopt);
  EXPECT_EQ(examine_checkout_owner(w + "/p-reviewer"), std::nullopt);
  // Here the ROLE file exists, but the parent folder is not named .worktrees.
  EXPECT_EQ(examine_checkout_owner(iso.root() + "/p/elsewhere/p-reviewer.examine"), std::nullopt);
  EXPECT_EQ(examine_dir("/qmr-none/p", "p-reviewer"), "/qmr-none/p/.worktrees/p-reviewer.examine");
}

}  // namespace
}  // namespace qmr
