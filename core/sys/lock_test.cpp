/*
 * Exercises both kinds of lock on real files in an isolated folder. The held-lock tests contend
 * inside one process, which works because flock belongs to the open file description and each open
 * makes its own. The created-lock tests set file times back or swap files by hand to stand for
 * runs that died or were overtaken. Waits that are expected to fail use a limit of milliseconds,
 * so that a busy lock ends the test quickly.
 */
#include "core/sys/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/isolated.h"

namespace qmr::sys {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// At most 30 ms of waiting, with a try about every 5 ms.
constexpr LockWait kShortWait{milliseconds(30), milliseconds(5)};

// Sets the file's modification time `seconds` into the past, as a run that died left it.
void age(const std::string& path, int seconds) {
  timespec times[2]{};
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  // Both times are set, access first and modification second; `create` judges age by the second
  // alone.
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Another process's flock on the file, for as long as this lives.
struct OtherHolder {
  // Opens the file itself instead of going through `hold`, so its flock conflicts with the one
  // `hold` asks for. The lock lasts until the destructor closes the descriptor.
  explicit OtherHolder(const std::string& path)
      : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
  }
  ~OtherHolder() { ::close(fd); }
  int fd;
};

TEST(HeldLock, TakesTurnsAndTheFileStays) {
  testing::Isolated iso;
  const std::string path = iso.path("log.lock");
  {
    auto first = LockFile::hold(path, kShortWait);
    ASSERT_TRUE(first.ok());
    auto second = LockFile::hold(path, kShortWait);
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(second.error().busy());
    // A move hands the lock over; the moved-from one releases nothing.
    LockFile moved(std::move(*first));
    // `first` is still in scope but holds no descriptor now, so this refusal comes from `moved`
    // alone.
    EXPECT_FALSE(LockFile::hold(path, kShortWait).ok());
  }
  EXPECT_TRUE(LockFile::hold(path, kShortWait).ok());
  EXPECT_TRUE(fs::exists(path));
}

TEST(HeldLock, AnotherHolderMakesABoundedWaitFailAsBusy) {
  testing::Isolated iso;
  const std::string path = iso.path("refused.lock");
  OtherHolder other(path);
  auto timed = LockFile::hold(path, kShortWait);
  ASSERT_FALSE(timed.ok());
  EXPECT_TRUE(timed.error().busy());

  // `done` ends a long wait at once.
  int asked = 0;
  // The limit is ten minutes, so only `done` can end this soon: it says no twice, each time
  // followed by a 1 ms pause, and yes on the third question.
  auto ended = LockFile::hold(path, {milliseconds(600000), milliseconds(1)}, 0600,
                              [&] { return ++asked == 3; });
  ASSERT_FALSE(ended.ok());
  EXPECT_TRUE(ended.error().busy());
  EXPECT_EQ(asked, 3);
}

TEST(HeldLock, FailuresToOpenAreNotBusy) {
  testing::Isolated iso;
  const std::string link = iso.path("linked.lock");
  fs::create_symlink(iso.path("target"), link);
  struct Case {
    std::string path;
    int error;
  };
  // The first path lies in a folder that does not exist. The second is a link, which O_NOFOLLOW
  // refuses with ELOOP.
  for (const Case& c : {Case{iso.path("missing/x.lock"), ENOENT}, Case{link, ELOOP}}) {
    // An empty LockWait has no limit, yet this cannot hang: a failed open returns before any
    // waiting.
    auto lock = LockFile::hold(c.path, {});
    ASSERT_FALSE(lock.ok()) << c.path;
    EXPECT_EQ(lock.error().error, c.error) << c.path;
  }
  // Had the open followed the link, O_CREAT would have made the target.
  EXPECT_FALSE(fs::exists(iso.path("target")));
}

TEST(HeldLock, MadeWithTheModeGiven) {
  testing::Isolated iso;
  // The umask takes bits away from the mode given to open: under 022, 0666 would come out as 0644.
  // It is cleared so that the exact modes show, then put back because it belongs to the whole
  // process.
  const mode_t mask = ::umask(0);
  ASSERT_TRUE(LockFile::hold(iso.path("shared.lock"), kShortWait, 0666).ok());
  ASSERT_TRUE(LockFile::hold(iso.path("own.lock"), kShortWait).ok());
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(iso.path("shared.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  ASSERT_EQ(::stat(iso.path("own.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CreatedLock, IsTheFileAndGoesWithItsHolder) {
  testing::Isolated iso;
  const std::string path = iso.path("list.lock");
  {
    auto lock = LockFile::create(path, kShortWait, std::chrono::seconds(61));
    ASSERT_TRUE(lock.ok());
    EXPECT_TRUE(fs::exists(path));
    auto again = LockFile::create(path, kShortWait, std::chrono::seconds(61));
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(again.error().busy());
    EXPECT_TRUE(fs::exists(path));  // the loser removes nothing
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(CreatedLock, AFreshLockIsWaitedForAStaleOneBroken) {
  testing::Isolated iso;
  const std::string path = iso.path("list.lock");
  testing::write_file(path, "");
  // 5 seconds is below the 61 that count as stale, so the file is waited for and left in place.
  age(path, 5);
  auto held = LockFile::create(path, kShortWait, std::chrono::seconds(61));
  ASSERT_FALSE(held.ok());
  EXPECT_TRUE(held.error().busy());
  EXPECT_TRUE(fs::exists(path));

  // 120 seconds is past the 61, so the next `create` moves the file aside and takes the lock
  // without waiting for a holder.
  age(path, 120);
  {
    auto taken = LockFile::create(path, kShortWait, std::chrono::seconds(61));
    ASSERT_TRUE(taken.ok());
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
  // Nothing moved aside stays behind.
  for (const auto& e : fs::directory_iterator(iso.root())) {
    EXPECT_EQ(e.path().filename().string().find(".stale-"), std::string::npos) << e.path();
  }
}

TEST(CreatedLock, ALockPutInItsPlaceIsNotRemoved) {
  testing::Isolated iso;
  const std::string path = iso.path("list.lock");
  {
    auto lock = LockFile::create(path, kShortWait, std::chrono::seconds(61));
    ASSERT_TRUE(lock.ok());
    // Another run broke it as stale (moved aside, as a breaker does, so that its file
    // number cannot come back at once) and made its own.
    ASSERT_EQ(::rename(path.c_str(), (path + ".aside").c_str()), 0);
    // The new file has another inode than the one `lock` recorded, so its destructor must leave
    // this one alone.
    testing::write_file(path, "theirs");
  }
  EXPECT_EQ(testing::read_file(path), "theirs");
}

TEST(CreatedLock, AFolderThatCannotHoldItIsAnError) {
  testing::Isolated iso;
  auto lock = LockFile::create(iso.path("missing/list.lock"), kShortWait, std::chrono::seconds(61));
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().error, ENOENT);
}

}  // namespace
}  // namespace qmr::sys
