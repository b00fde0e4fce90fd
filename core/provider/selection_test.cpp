#include "core/provider/selection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::RunCall;
using testing::ScriptedRunner;

class Selection : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/qmr-select-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void agents_md(std::string_view content) {
    std::ofstream(dir_ + "/AGENTS.md", std::ios::binary) << content;
  }
  std::string dir_;
};

TEST_F(Selection, ProviderLine) {
  EXPECT_EQ(select_provider(dir_).value(), ProviderKind::Github);  // no AGENTS.md
  agents_md("  provider: git\n");
  EXPECT_EQ(select_provider(dir_).value(), ProviderKind::Github);  // indented: no key line
  agents_md("provider: git # kept in this repository\nprovider: github\n");
  EXPECT_EQ(select_provider(dir_).value(), ProviderKind::Git);
  agents_md("provider:github\n");
  EXPECT_EQ(select_provider(dir_).value(), ProviderKind::Github);
  agents_md("provider: Git\n");
  EXPECT_EQ(select_provider(dir_).error(), "unknown provider 'Git' in AGENTS.md \u2014 known: github, git");
  agents_md("provider:   # nothing\n");
  EXPECT_EQ(select_provider(dir_).error(), "unknown provider '' in AGENTS.md \u2014 known: github, git");
}

TEST_F(Selection, ClaimTimeoutDays) {
  EXPECT_EQ(claim_timeout_days(dir_), (ClaimTimeout{"2", 2}));
  agents_md("claim-timeout-days: 7 days\n");
  EXPECT_EQ(claim_timeout_days(dir_), (ClaimTimeout{"7", 7}));
  agents_md("claim-timeout-days: -1\n");
  EXPECT_EQ(claim_timeout_days(dir_), (ClaimTimeout{"1", 1}));
  agents_md("claim-timeout-days: never\n");
  EXPECT_EQ(claim_timeout_days(dir_), (ClaimTimeout{"2", 2}));
  agents_md("claim-timeout-days: 99999999999999999999\n");
  EXPECT_EQ(claim_timeout_days(dir_), (ClaimTimeout{"99999999999999999999", std::nullopt}));
}

TEST(OriginGithubSlug, UrlForms) {
  struct Case {
    const char* url;
    std::optional<std::string> slug;
  } cases[] = {
      {"https://github.com/acme/widget.git/\n", "acme/widget"},
      {"http://github.com/acme/widget\n", "acme/widget"},
      {"https://x-access-token:abc@github.com/acme/widget.git\n", "acme/widget"},
      {"ssh://git@github.com/acme/widget.git\n", "acme/widget"},
      {"git@github.com:acme/widget.git\n\n", "acme/widget"},
      {"https://github.com/acme/widget/extra\n", std::nullopt},
      {"https://github.com//widget\n", std::nullopt},
      {"https://gitlab.com/acme/widget\n", std::nullopt},
      {"https://@github.com/acme/widget\n", std::nullopt},
      {"git@github.com:acme\n", std::nullopt},
      {"abc\n", std::nullopt},
  };
  for (const Case& c : cases) {
    ScriptedRunner runner([&](const RunCall& call) -> Result<RawOutput, RunError> {
      EXPECT_EQ(call.program, "git");
      EXPECT_EQ(call.args, (Args{"-C", "/work/p", "remote", "get-url", "origin"}));
      return RawOutput{c.url, "", 0};
    });
    EXPECT_EQ(origin_github_slug(runner, "/work/p"), c.slug) << c.url;
  }
  ScriptedRunner no_origin([](const RunCall&) -> Result<RawOutput, RunError> {
    return RawOutput{"", "error: No such remote 'origin'\n", 2};
  });
  EXPECT_EQ(origin_github_slug(no_origin, "/work/p"), std::nullopt);
}

}  // namespace
}  // namespace qmr
