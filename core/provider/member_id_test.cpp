#include "core/provider/member_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/support/git_repo.h"

namespace qmr {
namespace {

using testing::GitRepo;
using testing::make_dirs;
using testing::read_file;
using testing::write_file;

TEST(Who, Slug) {
  EXPECT_EQ(slug("Ann's MacBook Pro.local"), "ann_s_macbook_pro_local");
  EXPECT_EQ(slug("__"), "unknown");
  EXPECT_EQ(slug(""), "unknown");
  EXPECT_EQ(slug("-dev-ops-"), "dev_ops");
  EXPECT_EQ(slug("Zürich"), "z_rich");
  EXPECT_EQ(slug(std::string(40, 'A')), std::string(32, 'a'));
}

TEST(Who, WorktreeRole) {
  GitRepo repo;
  std::string role_file = repo.dir() + "/.agents/ROLE";
  make_dirs(repo.dir() + "/.agents");
  EXPECT_EQ(read_worktree_role(repo.dir()), std::nullopt);
  struct Case {
    const char* content;
    std::optional<std::string> role;
  } cases[] = {
      {"developer\n", "developer"},   {"  code_review-2 \n", "code_review-2"},
      {"Developer\n", std::nullopt},  {"-x\n", std::nullopt},
      {"\n", std::nullopt},           {"dev ops", std::nullopt},
      {"dev\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    write_file(role_file, c.content);
    EXPECT_EQ(read_worktree_role(repo.dir()), c.role) << c.content;
  }
}

class MemberId : public ::testing::Test {
 protected:
  std::string id_file(const std::string& role_slug) {
    return repo_.dir() + "/.git/qmr-actor-" + role_slug;
  }
  GitRepo repo_;
  std::string machine_ = slug(machine_name());
};

TEST_F(MemberId, MadeOnceThenKept) {
  auto first = actor_id_for(sys::RunnerGit(repo_.runner(), repo_.dir()), "code-review");
  ASSERT_TRUE(first.ok()) << log_error_text(first.error());
  EXPECT_FALSE(first->unsaved);
  EXPECT_TRUE(std::regex_match(first->id, std::regex(machine_ + "-code_review-[a-z2-7]{8}")))
      << first->id;
  EXPECT_EQ(read_file(id_file("code_review")), first->id + "\n");

  auto again = actor_id_for(sys::RunnerGit(repo_.runner(), repo_.dir()), "code-review");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->id, first->id);

  // Nothing but the id file is left in the git directory.
  for (const auto& entry : std::filesystem::directory_iterator(repo_.dir() + "/.git")) {
    EXPECT_FALSE(entry.path().filename().string().find("qmr-actor-code_review.") !=
                 std::string::npos);
  }
}

TEST_F(MemberId, WhatTheFileHolds) {
  // Not an id: replaced without a word.
  write_file(id_file("developer"), "garbage\n");
  auto made = actor_id_for(sys::RunnerGit(repo_.runner(), repo_.dir()), "developer");
  ASSERT_TRUE(made.ok());
  EXPECT_NE(made->id, "garbage");
  EXPECT_EQ(read_file(id_file("developer")), made->id + "\n");

  // Made on an unnamed computer: good anywhere.
  write_file(id_file("developer"), "unknown-developer-abcdefgh\n");
  EXPECT_EQ(actor_id_for(sys::RunnerGit(repo_.runner(), repo_.dir()), "developer")->id,
            "unknown-developer-abcdefgh");

  // Another computer's, or another role's: refused until the file is deleted.
  for (const char* stored : {"othermachine-developer-abcdefgh", "unknown_x-reviewer-abcdefgh"}) {
    std::string kept = std::regex_replace(stored, std::regex("unknown_x"), machine_);
    write_file(id_file("developer"), kept + "\n");
    auto refused = actor_id_for(sys::RunnerGit(repo_.runner(), repo_.dir()), "developer");
    ASSERT_FALSE(refused.ok());
    std::string file = id_file("developer");
    EXPECT_EQ(log_error_text(refused.error()),
              file + " says this checkout is " + kept + ", but this is " + machine_ +
                  " working as developer \u2014 this computer was renamed since that id was "
                  "made, or the file was changed or copied from elsewhere. Delete it to go on "
                  "as a new member of this project: " +
                  file +
                  " (claims the old id holds stay held until they pass the claim timeout and "
                  "are taken over, or a person releases them)");
  }
}

TEST_F(MemberId, AnIdThatCannotBeKeptSaysSo) {
  make_dirs(id_file("developer"));  // a folder where the file belongs
  auto id = actor_id_for(sys::RunnerGit(repo_.runner(), repo_.dir()), "developer");
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(id->unsaved);
  EXPECT_EQ(id->unsaved->kind, LogError::Kind::Git);
  EXPECT_NE(log_error_text(*id->unsaved).find("could not be kept in " + id_file("developer")),
            std::string::npos);
}

TEST_F(MemberId, NotACheckout) {
  auto id = actor_id_for(sys::RunnerGit(repo_.runner(), repo_.isolated().path("nowhere")), "developer");
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().kind, LogError::Kind::Git);
}

}  // namespace
}  // namespace qmr
