/*
 * Checks the two parts of the upload that need no repository: picking a commit out of a ref
 * listing and writing the JSON answer.
 */
#include "core/upload.h"

#include <gtest/gtest.h>

namespace qmr {
namespace {

// The listing holds a longer ref with the same ending, a trailing space that must be trimmed and a
// line without a tab that must be skipped.
TEST(OnlineCommitOf, ExactRefOnly) {
  const std::string id(40, 'a');
  const std::string listing = id + "\trefs/heads/feature/main\n" + std::string(40, 'b') +
                              "\trefs/heads/main \n" + "no tab here\n";
  EXPECT_EQ(online_commit_of(listing, "refs/heads/main"), std::string(40, 'b'));
  EXPECT_EQ(online_commit_of(id + "\trefs/heads/feature/main\n", "refs/heads/main"), std::nullopt);
  EXPECT_EQ(online_commit_of("", "refs/heads/main"), std::nullopt);
}

TEST(UploadJson, ResultAndBranch) {
  EXPECT_EQ(upload_json({UploadResult::Uploaded, "main"}), "{\"result\":\"uploaded\",\"branch\":\"main\"}\n");
  EXPECT_EQ(upload_json({UploadResult::NoBranch, std::nullopt}), "{\"result\":\"no-branch\",\"branch\":null}\n");
  EXPECT_EQ(upload_json({UploadResult::BranchNotOnline, "a\"b"}),
            "{\"result\":\"branch-not-online\",\"branch\":\"a\\\"b\"}\n");
}

}  // namespace
}  // namespace qmr
