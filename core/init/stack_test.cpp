/*
 * Builds small folder trees and checks the detected names and the suggested commands together. The
 * table covers markers of the wrong type, two markers for one kind, a marker below the root and
 * stacks without a command row; a second test covers symbolic links.
 */
#include "core/init/stack.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/isolated.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST(Stack, DetectedFromRootMarkers) {
  struct Case {
    Strings files;    // regular files made at the root
    Strings folders;  // folders made at the root
    std::string names;
    Strings tests;
  } cases[] = {
      {{}, {}, "unknown", {"# no test command detected \u2014 fill this in"}},
      {{"Cargo.toml", "src-tauri"}, {}, "Rust", {"cargo test --workspace"}},
      {{"Cargo.toml", "package.json"}, {"src-tauri"}, "Rust Node Tauri", {"cargo test --workspace", "pnpm exec svelte-check"}},
      {{"next.config.ts", "next.config.js", "package.json"}, {}, "Node Next.js", {"pnpm lint", "pnpm test", "pnpm build"}},
      {{"svelte.config.js", "astro.config.mjs"}, {}, "Svelte Astro", {"# no test command detected \u2014 fill this in"}},
      {{"pyproject.toml", "go.mod"}, {}, "Python Go", {"pytest -q", "ruff check ."}},
      {{"go.mod"}, {"Cargo.toml"}, "Go", {"go test ./..."}},
      {{"sub/Cargo.toml"}, {"sub"}, "unknown", {"# no test command detected \u2014 fill this in"}},
  };
  for (const auto& c : cases) {
    // A new isolated place for each case, so that markers from an earlier row cannot leak into a
    // later one.
    testing::Isolated iso;
    const std::string dir = iso.path("repo");
    fs::create_directories(dir);
    // Folders come before files, because "sub/Cargo.toml" needs its folder to exist.
    for (const auto& f : c.folders) fs::create_directories(dir + "/" + f);
    for (const auto& f : c.files) testing::write_file(dir + "/" + f, "");
    const auto stack = detect_stack(dir);
    EXPECT_EQ(stack_names(stack), c.names);
    EXPECT_EQ(suggest_tests(stack), c.tests) << c.names;
  }
}

TEST(Stack, MarkersAreFollowedThroughLinks) {
  testing::Isolated iso;
  const std::string dir = iso.path("repo");
  fs::create_directories(dir);
  testing::write_file(iso.path("real.json"), "{}");
  fs::create_symlink(iso.path("real.json"), dir + "/package.json");
  // A link to nothing: following it fails, so Rust is not reported and only Node remains.
  fs::create_symlink(iso.path("missing"), dir + "/Cargo.toml");
  EXPECT_EQ(stack_names(detect_stack(dir)), "Node");
}

}  // namespace
}  // namespace qmr
