#include "core/provider/selection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace qmr {
namespace {

TEST(Selection, GithubSlugFromEveryOriginForm) {
  for (const char* url :
       {"https://github.com/owner/app.git/\n", "https://github.com/owner/app",
        "http://github.com/owner/app.git", "https://x-access-token:abc@github.com/owner/app.git",
        "ssh://git@github.com/owner/app.git", "git@github.com:owner/app.git\n\n",
        "git@github.com:owner/app/"})
    EXPECT_EQ(github_slug_of_url(url), "owner/app") << url;
  for (const char* url :
       {"https://github.com/owner/app/extra", "https://github.com//app", "https://github.com/owner/",
        "https://gitlab.com/owner/app", "git@gitlab.com:owner/app", "ssh://me@github.com/o/a",
        "https://a/b@github.com/owner/app", "/srv/git/app.git", "", "x.git"})
    EXPECT_EQ(github_slug_of_url(url), std::nullopt) << url;
}

class Settings : public ::testing::Test {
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

TEST_F(Settings, ProviderLine) {
  EXPECT_EQ(select_provider(dir_).value(), ProviderKind::Github);  // no AGENTS.md
  agents_md("  provider: git\n");
  EXPECT_EQ(select_provider(dir_).value(), ProviderKind::Github);  // indented: no key line
  agents_md("provider: git # kept in this repository\nprovider: github\n");
  EXPECT_EQ(select_provider(dir_).value(), ProviderKind::Git);
  agents_md("provider:github\n");
  EXPECT_EQ(select_provider(dir_).value(), ProviderKind::Github);
  agents_md("provider: Git\n");
  EXPECT_EQ(select_provider(dir_).error(),
            "unknown provider 'Git' in AGENTS.md \u2014 known: github, git");
  agents_md("provider:   # nothing\n");
  EXPECT_EQ(select_provider(dir_).error(),
            "unknown provider '' in AGENTS.md \u2014 known: github, git");
}

TEST_F(Settings, ClaimTimeoutDays) {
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

}  // namespace
}  // namespace qmr
