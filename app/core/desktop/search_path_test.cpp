/*
 * Checks the order, the dropping of duplicates and the colon fallback of rebuild_search_path by
 * its return value, leaving the process's PATH alone. The table holds the cases that need no
 * folder on disk. The second test makes real folders, because the helpers entry appears only when
 * its folder exists.
 */
#include "app/core/desktop/search_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/isolated.h"

namespace qmr::app {
namespace {

TEST(SearchPath, Rebuild) {
  const std::string sys = "/usr/bin:/bin:/usr/sbin:/sbin";
  struct Case {
    const char* name;
    SearchPathInput in;
    std::string want;
  } cases[] = {
      {"the usual start", {std::nullopt, "/h", sys},
       "/h/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
      {"no HOME, no .local/bin", {std::nullopt, std::nullopt, "/usr/bin"}, "/opt/homebrew/bin:/usr/local/bin:/usr/bin"},
      {"an inherited /usr/local/bin/ stands once, at its new place",
       {std::nullopt, "/h", "/usr/local/bin/:/usr/bin://usr//local/bin"},
       "/h/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin"},
      {"duplicates of the inherited path dropped", {std::nullopt, "/h", "/a:/b:/a/:/h/.local/bin"},
       "/h/.local/bin:/opt/homebrew/bin:/usr/local/bin:/a:/b"},
      {"no PATH", {std::nullopt, "/h", std::nullopt}, "/h/.local/bin:/opt/homebrew/bin:/usr/local/bin"},
      {"a home with a colon keeps the inherited path", {std::nullopt, "/ho:me", sys}, sys},
      {"a home with a colon and no PATH", {std::nullopt, "/ho:me", std::nullopt}, ""},
      {"no helpers folder beside the executable", {"/nowhere/bin/quillmere-app", "/h", "/usr/bin"},
       "/h/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin"},
  };
  // The rows share this one expectation, so the name tells which of them failed.
  for (const auto& c : cases) EXPECT_EQ(rebuild_search_path(c.in), c.want) << c.name;
}

TEST(SearchPath, HelpersFolderComesFirstInCanonicalForm) {
  qmr::testing::Isolated iso;
  namespace fs = std::filesystem;
  // Canonical from the start: a root reached through a link would differ from the resolved path in
  // the answer.
  fs::path root = fs::canonical(iso.root());
  fs::create_directories(root / "App/MacOS");
  fs::create_directories(root / "App/Helpers");
  // The executable is not created, as only its path is used, but App/MacOS must exist for the ".."
  // to resolve.
  std::string got = rebuild_search_path({(root / "App/MacOS/quillmere-app").string(), "/h", "/usr/bin"});
  EXPECT_EQ(got, (root / "App/Helpers").string() + ":/h/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin");
}

}  // namespace
}  // namespace qmr::app
