/*
 * Runs the files port against a real file system and checks the disk as well as the returned
 * Result, since a call can report the right error and still have damaged something. Every test
 * works under a testing::Isolated of its own. Refusals are compared by exact errno, so one made
 * for the wrong reason fails too. Tables of cases share one set of files, and in the
 * replace-through test each case starts from what the case before left. The umask and the current
 * folder belong to the whole process, so the tests that change them put them back before they
 * assert on the results.
 */
#include "core/sys/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/support/isolated.h"

namespace qmr::sys {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link left at the path would show its own bits and not those of its target. The
// mask drops the file type and keeps the permission, set-id and sticky bits: a regular file's
// 0100600 comes back as 0600.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Names left in the folder besides `keep`: a temporary sibling must never stay behind.
std::vector<std::string> others(const std::string& folder, const std::string& keep) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    // Names come in whatever order the folder yields them, so the expectations below list one name
    // at most and need no sorting.
    if (e.path().filename() != keep) names.push_back(e.path().filename().string());
  }
  return names;
}

TEST(NewFile, NeverOverAnythingThatIsThere) {
  testing::Isolated iso;
  const std::string file = iso.path("AGENTS.md");
  ASSERT_TRUE(write_new_file(file, "# Agents\n", 0644).ok());
  EXPECT_EQ(testing::read_file(file), "# Agents\n");

  auto again = write_new_file(file, "other");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), EEXIST);
  // The content is read again because an error alone would not show that the refused call left the
  // old bytes untouched.
  EXPECT_EQ(testing::read_file(file), "# Agents\n");

  // A dangling link is not followed to create its target.
  const std::string link = iso.path("linked.md");
  // Nothing stands at target.md, so a create that followed the link would succeed and make it.
  // With an existing target the test could not tell a refused link from a refused target.
  fs::create_symlink(iso.path("target.md"), link);
  auto through = write_new_file(link, "x");
  ASSERT_FALSE(through.ok());
  EXPECT_EQ(through.error(), EEXIST);
  EXPECT_FALSE(fs::exists(iso.path("target.md")));

  // 0600 has no group or other bits for a usual umask to take away, so the exact comparison holds
  // although the mode is given before the umask.
  ASSERT_TRUE(write_new_file(iso.path("private"), "key", 0600).ok());
  EXPECT_EQ(mode_of(iso.path("private")), 0600u);
}

TEST(ReplaceFile, KeepsTheModeAndReplacesALinkWithoutFollowingIt) {
  testing::Isolated iso;
  const std::string folder = iso.path("f");
  testing::make_dirs(folder);

  const std::string secret = folder + "/secret";
  testing::write_file(secret, "old", 0600);
  // No mode is passed, so 0600 can only come from the file being replaced: a new sibling made with
  // 0666 under a umask of 022 would end up as 0644.
  ASSERT_TRUE(replace_file(secret, "new").ok());
  EXPECT_EQ(testing::read_file(secret), "new");
  EXPECT_EQ(mode_of(secret), 0600u);
  EXPECT_TRUE(others(folder, "secret").empty());

  const std::string script = folder + "/script";
  // The execute bits are the point here: 0666 less any umask never has them, so 0755 survives only
  // if the old bits are copied.
  testing::write_file(script, "#!/bin/sh\n", 0755);
  ASSERT_TRUE(replace_file(script, "#!/bin/sh\nexit 0\n").ok());
  EXPECT_EQ(mode_of(script), 0755u);
  fs::remove(script);

  // The link itself is replaced; the file it pointed at keeps its content.
  const std::string target = iso.path("target");
  testing::write_file(target, "theirs");
  fs::create_symlink(target, folder + "/linked");
  ASSERT_TRUE(replace_file(folder + "/linked", "mine").ok());
  EXPECT_EQ(testing::read_file(target), "theirs");
  EXPECT_FALSE(fs::is_symlink(folder + "/linked"));
  EXPECT_EQ(testing::read_file(folder + "/linked"), "mine");

  // A file that did not exist is made; a relative path stays in the current folder.
  const std::string before = fs::current_path().string();
  // A bare name has no folder part from which to build the sibling's path. The result is kept in
  // `made` and asserted only after the way back, because a failed ASSERT returns at once and would
  // leave later tests in this folder.
  ASSERT_EQ(::chdir(folder.c_str()), 0);
  auto made = replace_file("made", "x");
  ASSERT_EQ(::chdir(before.c_str()), 0);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(testing::read_file(folder + "/made"), "x");

  // A failure leaves nothing behind.
  auto missing = replace_file(folder + "/no/such/file", "x");
  // The parent folders do not exist, and ENOENT shows that a replace does not create them on the
  // way.
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), ENOENT);
}

TEST(ReplaceFile, AModeGivenIsTheFilesWhateverWasThere) {
  testing::Isolated iso;
  const std::string folder = iso.path("f");
  testing::make_dirs(folder);
  // A umask of 077 would cut 0755 down to 0700, so a mode that is merely handed to the creating
  // call fails the checks below. The old mask is restored before the first ASSERT that could
  // return early.
  const mode_t old_mask = ::umask(077);
  const std::string program = folder + "/program";
  testing::write_file(program, "old", 0600);
  auto over_old = replace_file(program, "new", 0755);
  auto fresh = replace_file(folder + "/fresh", "new", 0755);
  ::umask(old_mask);
  ASSERT_TRUE(over_old.ok());
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(testing::read_file(program), "new");
  EXPECT_EQ(mode_of(program), 0755u);
  EXPECT_EQ(mode_of(folder + "/fresh"), 0755u);
  // `fresh` is the second file made by the test itself; a temporary sibling left by either replace
  // would add another name.
  EXPECT_EQ(others(folder, "program"), std::vector<std::string>{"fresh"});
}

TEST(ReplaceFileThrough, GoesOverWhateverACrashLeftAtTheNamedSibling) {
  testing::Isolated iso;
  const std::string folder = iso.path("f");
  testing::make_dirs(folder);
  const std::string file = folder + "/settings.json";
  const std::string temp = file + ".tmp";
  const std::string target = iso.path("target");
  testing::write_file(target, "theirs");
  testing::write_file(file, "old", 0600);

  // The label doubles as the content written, so every round expects different bytes and a replace
  // that did nothing would show the label of the round before.
  const struct {
    const char* left;
    std::function<void()> make;
  } cases[] = {
      {"nothing", [] {}},
      {"a half-written file", [&] { testing::write_file(temp, "{\"half", 0644); }},
      {"a link", [&] { fs::create_symlink(target, temp); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    // Each round relies on the last one having cleared `temp`: create_symlink and mkfifo both fail
    // when the name is still taken.
    c.make();
    ASSERT_TRUE(replace_file_through(file, temp, c.left).ok()) << c.left;
    EXPECT_EQ(testing::read_file(file), c.left);
    // The half-written sibling had 0644, so 0600 here shows that the bits come from the file
    // replaced and not from the leftover.
    EXPECT_EQ(mode_of(file), 0600u) << c.left;
    EXPECT_TRUE(others(folder, "settings.json").empty()) << c.left;
  }
  // Had the link at `temp` been written through, the target would now hold "a link".
  EXPECT_EQ(testing::read_file(target), "theirs");

  // A folder at the name stops the replace and leaves the file as it was.
  testing::make_dirs(temp);
  auto blocked = replace_file_through(file, temp, "new");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), EISDIR);
  // "a FIFO" is the label of the last round, hence the content that the last successful replace
  // left.
  EXPECT_EQ(testing::read_file(file), "a FIFO");
}

TEST(AppendFile, AddsToARegularFileOnlyAndNeverBlocks) {
  testing::Isolated iso;
  const std::string log = iso.path("log");
  ASSERT_TRUE(append_file(log, "one\n", 0600).ok());
  // The default mode of 0666 has no effect here, since a mode counts only when the file is made;
  // the file keeps the 0600 of the first call.
  ASSERT_TRUE(append_file(log, "two\n").ok());
  EXPECT_EQ(testing::read_file(log), "one\ntwo\n");
  EXPECT_EQ(mode_of(log), 0600u);

  const std::string target = iso.path("target");
  testing::write_file(target, "theirs");
  fs::create_symlink(target, iso.path("linked"));
  testing::make_dirs(iso.path("folder"));
  ASSERT_EQ(::mkfifo(iso.path("fifo").c_str(), 0600), 0);
  // A reader on the FIFO: the open itself would succeed, the write must still not happen.
  const int reader = ::open(iso.path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  // O_NONBLOCK lets the read end open with no writer present. With a reader waiting, a
  // non-blocking open for writing no longer fails with ENXIO by itself, so the ENXIO expected
  // below has to come from a look at the file's type.
  ASSERT_GE(reader, 0);
  const struct {
    const char* name;
    int error;
  } refused[] = {{"linked", ELOOP}, {"folder", EISDIR}, {"fifo", ENXIO}};
  for (const auto& c : refused) {
    auto appended = append_file(iso.path(c.name), "x\n");
    ASSERT_FALSE(appended.ok()) << c.name;
    EXPECT_EQ(appended.error(), c.error) << c.name;
  }
  char byte;
  // 0 means end of file: nothing is queued and no writer still holds the FIFO. A written "x\n"
  // would give 1, and a descriptor left open by append_file would give -1 with EAGAIN.
  EXPECT_EQ(::read(reader, &byte, 1), 0);
  ::close(reader);
  EXPECT_EQ(testing::read_file(target), "theirs");
}

TEST(PlaceNewFile, AppearsWholeAndNeverOverAnything) {
  testing::Isolated iso;
  const std::string folder = iso.path("f");
  testing::make_dirs(folder);
  const std::string id = folder + "/id";
  ASSERT_TRUE(place_new_file(id, "first\n", 0600).ok());
  EXPECT_EQ(testing::read_file(id), "first\n");
  EXPECT_EQ(mode_of(id), 0600u);

  auto again = place_new_file(id, "second\n");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), EEXIST);
  EXPECT_EQ(testing::read_file(id), "first\n");

  // A dangling link at the name is not followed to create its target.
  fs::create_symlink(iso.path("target"), folder + "/linked");
  auto through = place_new_file(folder + "/linked", "x");
  ASSERT_FALSE(through.ok());
  EXPECT_EQ(through.error(), EEXIST);
  EXPECT_FALSE(fs::exists(iso.path("target")));
  // `linked` is the test's own link. The two refused calls are covered as well, so a temporary
  // sibling must go even when the name turns out to be taken.
  EXPECT_EQ(others(folder, "id"), std::vector<std::string>{"linked"});
}

TEST(BoundedRead, ReadsWhatFitsAndStaysInsideTheProject) {
  testing::Isolated iso;
  const std::string project = iso.path("project");
  testing::make_dirs(project + "/.worktrees/x/.agents");
  testing::make_dirs(project + "/docs");
  testing::write_file(project + "/ROLE", "developer\n");
  testing::write_file(project + "/docs/AGENTS.md", "# Agents\n");
  // 5000 bytes lie above kMarkerFileLimit (4096), which gives EFBIG in the table, while the last
  // check reads the same file with a limit of exactly 5000.
  testing::write_file(project + "/big", std::string(5000, 'x'));
  testing::write_file(iso.path("outside"), "secret\n");
  testing::make_dirs(iso.path("elsewhere"));
  testing::write_file(iso.path("elsewhere/ROLE"), "developer\n");
  ASSERT_EQ(::mkfifo((project + "/fifo").c_str(), 0600), 0);
  // What a cloned repository can track: links to a never-ending file, out of the
  // project, to a folder out of it, and one that stays inside.
  fs::create_symlink("/proc/self/pagemap", project + "/.worktrees/x/.agents/ROLE");
  fs::create_symlink(iso.path("outside"), project + "/out");
  // A relative link counts from the folder it stands in: from project/docs, the first ".." is the
  // project and the second its parent, where `outside` lies.
  fs::create_symlink("../../outside", project + "/docs/up");
  // The link stands in the middle of agents-out/ROLE and the last part is a plain file, so looking
  // only at the last part would miss the way out.
  fs::create_symlink(iso.path("elsewhere"), project + "/agents-out");
  fs::create_symlink("docs/AGENTS.md", project + "/AGENTS.md");

  // An errnum of 0 beside no content is the FIFO's answer, "not a regular file"; in the rows with
  // content it is not looked at.
  const struct {
    const char* name;
    std::optional<std::string> content;
    int errnum;
  } cases[] = {
      {"ROLE", "developer\n", 0},
      {"AGENTS.md", "# Agents\n", 0},
      {"big", std::nullopt, EFBIG},
      {"fifo", std::nullopt, 0},
      {"folder-missing/ROLE", std::nullopt, ENOENT},
      {".worktrees/x/.agents/ROLE", std::nullopt, EXDEV},
      {"out", std::nullopt, EXDEV},
      {"docs/up", std::nullopt, EXDEV},
      {"agents-out/ROLE", std::nullopt, EXDEV},
      {"../outside", std::nullopt, EXDEV},
  };
  for (const auto& c : cases) {
    // The name is joined as plain text, so "../outside" leaves the project without any link and
    // must still give EXDEV.
    auto read = read_bounded_file(project + "/" + c.name, kMarkerFileLimit, project);
    if (c.content) {
      // The message is built only when the assertion fails, so error() is not called on a good
      // result.
      ASSERT_TRUE(read.ok()) << c.name << " " << read.error().errnum;
      EXPECT_EQ(*read, *c.content) << c.name;
    } else {
      ASSERT_FALSE(read.ok()) << c.name;
      EXPECT_EQ(read.error().errnum, c.errnum) << c.name;
    }
  }

  // Without a project the person's own links are followed, and the limit still holds for
  // a file that says it is empty and never ends.
  EXPECT_EQ(read_bounded(project + "/out", kMarkerFileLimit), "secret\n");
  // With the project named, this link failed with EXDEV for where it leads. Now it is opened, and
  // as its reported size is no help, the bytes actually read have to trip the limit.
  auto endless = read_bounded_file(project + "/.worktrees/x/.agents/ROLE", kMarkerFileLimit);
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error().errnum, EFBIG);
  // The limit is inclusive: a file of exactly `limit` bytes is returned whole.
  EXPECT_EQ(read_bounded(project + "/big", 5000), std::string(5000, 'x'));
}

TEST(PathKind, WhatStandsAtAPath) {
  testing::Isolated iso;
  testing::write_file(iso.path("file"), "x");
  testing::make_dirs(iso.path("folder"));
  fs::create_symlink(iso.path("folder"), iso.path("to-folder"));
  fs::create_symlink(iso.path("gone"), iso.path("broken"));
  ASSERT_EQ(::mkfifo(iso.path("fifo").c_str(), 0600), 0);

  // `lstat` holds the answer without following links, which is the default. The two links look
  // alike there and differ only when followed: Folder for one, Missing for the other, whose target
  // is never made.
  const struct {
    const char* name;
    PathKind lstat;
    PathKind followed;
  } cases[] = {
      {"file", PathKind::File, PathKind::File},
      {"folder", PathKind::Folder, PathKind::Folder},
      {"to-folder", PathKind::Link, PathKind::Folder},
      {"broken", PathKind::Link, PathKind::Missing},
      {"fifo", PathKind::Other, PathKind::Other},
      {"nothing", PathKind::Missing, PathKind::Missing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_kind(iso.path(c.name)), c.lstat) << c.name;
    EXPECT_EQ(path_kind(iso.path(c.name), true), c.followed) << c.name;
  }
}

TEST(ProbeWritable, LeavesNothingAndSaysWhyNot) {
  testing::Isolated iso;
  const std::string folder = iso.path("state");
  testing::make_dirs(folder);
  // A file of the user's that happens to carry a short probe-like name stays as it is.
  testing::write_file(folder + "/.probe", "mine");
  ASSERT_TRUE(probe_writable(folder).ok());
  ASSERT_TRUE(probe_writable(folder).ok());
  // Checked after two probes in a row, so a probe file that outlived either of them would be
  // listed here.
  EXPECT_EQ(others(folder, ".probe"), std::vector<std::string>{});
  EXPECT_EQ(testing::read_file(folder + "/.probe"), "mine");

  // The second case uses a regular file as the folder, which gives ENOTDIR and not ENOENT because
  // the name does exist.
  const struct {
    std::string folder;
    int error;
  } cases[] = {{iso.path("missing"), ENOENT}, {folder + "/.probe", ENOTDIR}};
  for (const auto& c : cases) {
    auto probed = probe_writable(c.folder);
    ASSERT_FALSE(probed.ok()) << c.folder;
    EXPECT_EQ(probed.error(), c.error) << c.folder;
  }
}

}  // namespace
}  // namespace qmr::sys
