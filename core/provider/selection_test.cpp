#include "core/provider/selection.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qmr
