// A start sweeps the leftover work folders of its runs out of the output
// folder, which other users may be able to write to (a shared or group
// folder). Whatever another user plants there, folders of the work folders'
// names, links, or a link swapped in and out of a folder's place while the
// sweep runs, the sweep never reaches the user's own files. The test is the
// user as root and plants as another uid, so it needs root.

#include <algorithm>
#include <cstdio>

#include <fcntl.h>

#include <functional>

#include <grp.h>
#include <signal.h>

#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "jobs/work_folder.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "support/result_checks.h"
#include "support/test_support.h"

namespace orl::test {
namespace {

namespace pn = orl::pathnames;

// A user id no account of the machine has.
constexpr uid_t kOther = 64203;
constexpr const char* kRecovered = "Orlinde recovered files";

// Runs body as kOther in a forked child that makes only system calls (this
// process may have threads). The child writes one byte to ready once body
// has returned true, then runs loop until it is killed; without a loop it
// ends. The child's id.
pid_t startOther(int ready, const std::function<bool()>& body,
                 const std::function<void()>& loop = nullptr) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::setgroups(0, nullptr) != 0 || ::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(2);
  if (!body()) ::_exit(3);
  if (::write(ready, "r", 1) != 1) ::_exit(4);
  if (loop) {
    while (true) loop();
  }
  ::_exit(0);
}

// Whether the child ran its body, waiting for its byte.
bool waitReady(int ready) {
  char byte = 0;
  return ::read(ready, &byte, 1) == 1;
}

bool endedCleanly(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

using orl::test::sortedEntries;

class SharedOutputFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "planting files as another user needs root";
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    ASSERT_TRUE(platform::createDirectories(pn::join(mine, "Letters")));
    for (const auto& name : myFiles) ASSERT_TRUE(platform::writeFile(pn::join(mine, name), name));
    ASSERT_TRUE(platform::createDirectories(shared));
    ASSERT_EQ(::pipe(pipe_), 0);
  }
  void TearDown() override {
    for (int fd : pipe_) {
      if (fd >= 0) ::close(fd);
    }
  }

  // The user's own files are all there, each as it was, and nothing new.
  void expectMyFilesUntouched() {
    EXPECT_EQ(sortedEntries(mine), (std::vector<std::string>{"Letters", "notes.txt", "song.mp3"}));
    EXPECT_EQ(sortedEntries(pn::join(mine, "Letters")), std::vector<std::string>{"a.txt"});
    for (const auto& name : myFiles) {
      EXPECT_EQ(platform::readFile(pn::join(mine, name), 100).value_or(""), name) << name;
    }
  }

  TempDir base;
  const std::string mine = base / "home/Documents";
  const std::vector<std::string> myFiles = {"notes.txt", "song.mp3", "Letters/a.txt"};
  const std::string shared = base / "shared";
  int pipe_[2] = {-1, -1};
};

// What another user plants: work folders of its own with or without a lock
// and with links to the user's files in them, a link by a work folder's
// name, and a link by the recovered-files folder's name beside a real
// leftover of the user's. None of it is taken for the user's, and no
// finished file goes through the link.
TEST_F(SharedOutputFolder, PlantedFoldersAndLinksLeaveTheUsersFilesAlone) {
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  // The user's own leftover, with a finished file in it.
  const std::string own = pn::join(shared, ".orlinde_dddddddddddd");
  ASSERT_TRUE(platform::createDirectories(own));
  ASSERT_TRUE(platform::writeFile(pn::join(own, ".orlinde-run.lock"), ""));
  ASSERT_TRUE(platform::writeFile(pn::join(own, "Clip.mp4"), "clip"));

  const std::string withLock = pn::join(shared, ".orlinde_aaaaaaaaaaaa");
  const std::string withoutLock = pn::join(shared, ".orlinde_bbbbbbbbbbbb");
  const std::string linkAsFolder = pn::join(shared, ".orlinde_cccccccccccc");
  const std::string recoveredLink = pn::join(shared, kRecovered);
  const std::string paths[] = {pn::join(withLock, ".orlinde-run.lock"),
                               pn::join(withLock, "Theirs.mp4"), pn::join(withLock, "docs"),
                               pn::join(withoutLock, "Theirs.mp4"), pn::join(withoutLock, "docs")};
  const pid_t child = startOther(pipe_[1], [&] {
    for (const std::string* folder : {&withLock, &withoutLock}) {
      if (::mkdir(folder->c_str(), 0777) != 0 || ::chmod(folder->c_str(), 0777) != 0) return false;
    }
    for (int i : {0, 1, 3}) {
      const int fd = ::open(paths[i].c_str(), O_CREAT | O_WRONLY | O_EXCL, 0666);
      if (fd < 0) return false;
      ::close(fd);
    }
    for (int i : {2, 4}) {
      if (::symlink(mine.c_str(), paths[i].c_str()) != 0) return false;
    }
    return ::symlink(mine.c_str(), linkAsFolder.c_str()) == 0 &&
           ::symlink(mine.c_str(), recoveredLink.c_str()) == 0;
  });
  ASSERT_GT(child, 0);
  ASSERT_TRUE(endedCleanly(child)) << "the other user could not plant its files";

  jobs::removeLeftoverWorkFolders(shared);

  expectMyFilesUntouched();
  EXPECT_EQ(
      sortedEntries(shared),
      (std::vector<std::string>{".orlinde_aaaaaaaaaaaa", ".orlinde_bbbbbbbbbbbb",
                                ".orlinde_cccccccccccc", ".orlinde_dddddddddddd", kRecovered}));
  for (const auto& path : paths) EXPECT_TRUE(platform::pathExists(path)) << path;
  // Its file had nowhere safe to go, so the user's leftover stays for later.
  EXPECT_TRUE(platform::pathExists(pn::join(own, "Clip.mp4")));
}

// Another user keeps swapping a folder of a work folder's name and a link to
// the user's files while the sweep runs again and again: in a folder with the
// sticky bit its own folder, in one without the user's own leftover, which it
// may then rename. Whatever the sweep finds at the name, it never works
// through the link.
TEST_F(SharedOutputFolder, AFolderSwappedWithALinkNeverLeadsTheSweepToTheUsersFiles) {
  const std::string name = pn::join(shared, ".orlinde_xxxxxxxxxxxx");
  const std::string swap = pn::join(shared, "swap");
  const std::string staging = base / "staging";
  for (const bool usersOwn : {false, true}) {
    SCOPED_TRACE(usersOwn ? "the user's own leftover" : "the other user's folder");
    ASSERT_TRUE(platform::removeTree(shared));
    ASSERT_TRUE(platform::createDirectories(shared));
    ASSERT_EQ(::chmod(shared.c_str(), usersOwn ? 0777 : 01777), 0);
    // A leftover of the user's, made elsewhere and put in place whole, so
    // nothing of it is ever written through the other user's link.
    auto placeOwnLeftover = [&] {
      ASSERT_TRUE(platform::createDirectories(staging));
      ASSERT_TRUE(platform::writeFile(pn::join(staging, ".orlinde-run.lock"), ""));
      ASSERT_TRUE(platform::writeFile(pn::join(staging, "Clip.mp4"), "clip"));
      ASSERT_EQ(::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE),
                0);
    };
    if (usersOwn) placeOwnLeftover();
    const pid_t child = startOther(
        pipe_[1],
        [&] {
          if (!usersOwn && (::mkdir(name.c_str(), 0777) != 0 || ::chmod(name.c_str(), 0777) != 0)) {
            return false;
          }
          return ::symlink(mine.c_str(), swap.c_str()) == 0;
        },
        [&] {
          (void)::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
        });
    ASSERT_GT(child, 0);
    const bool ready = waitReady(pipe_[0]);
    if (ready) {
      for (int round = 0; round < 2000; ++round) {
        jobs::removeLeftoverWorkFolders(shared);
        // Once the sweep has removed the user's leftover, another takes its
        // place, so the swapping goes on.
        struct stat st {};
        if (usersOwn && ::lstat(name.c_str(), &st) != 0 && ::lstat(swap.c_str(), &st) == 0 &&
            S_ISLNK(st.st_mode)) {
          placeOwnLeftover();
        }
      }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(ready) << "the other user could not plant its files";

    expectMyFilesUntouched();
    for (const auto& file : platform::folderEntries(pn::join(shared, kRecovered))) {
      EXPECT_EQ(platform::readFile(pn::join({shared, kRecovered, file}), 100).value_or(""), "clip")
          << file << " is not a finished file of the user's";
    }
  }
}

}  // namespace
}  // namespace orl::test
