#pragma once
// What the tests of replacing tool files share: the files' contents and a
// fixture whose injected failures go through the one replacement
// reference, so everything else runs for real.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "setup/replace_one.h"
#include "support/test_support.h"

namespace orl::setup {

inline std::string contentOf(const std::string& path) {
  return platform::readFile(path, 1 << 20).value_or("(missing)");
}

inline std::vector<std::string> entriesStartingWith(const std::string& folder,
                                                    const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& name : platform::folderEntries(folder)) {
    if (name.starts_with(prefix)) found.push_back(name);
  }
  std::ranges::sort(found);
  return found;
}

// What a replacement that fails leaves on disk (ReplaceFileW's documented
// failures, and POSIX's link of target to backup then rename).
enum class Leaves {
  bothNames,       // 1175, and 1176 with a backup name: nothing moved
  targetAtBackup,  // 1177: target under the backup name, target missing
  copyAtBackup,    // the link made, the rename failed and the link not undone
};

// Puts a recording function in the reference's place, which fails the
// calls numbered in failing (from 1), leaving what halfDone says for those
// it names, and passes the others to the real replacement; the original
// goes back after each test.
struct ReplacementTest : ::testing::Test {
  struct Call {
    std::string source, target, backup;
  };
  test::TempDir tmp;
  std::vector<Call> calls;
  std::set<std::size_t> failing;
  std::map<std::size_t, Leaves> halfDone;
  ReplaceKeepingBackupFunction original = replaceKeepingBackupReference();

  void SetUp() override {
    replaceKeepingBackupReference() = [this](const std::string& source, const std::string& target,
                                             const std::string& backup) -> Result<void> {
      calls.push_back({source, target, backup});
      const std::size_t n = calls.size();
      if (auto it = halfDone.find(n); it != halfDone.end()) {
        if (it->second == Leaves::targetAtBackup) {
          EXPECT_TRUE(platform::renameNoReplace(target, backup).value_or(false));
        } else if (it->second == Leaves::copyAtBackup) {
          EXPECT_TRUE(platform::writeFile(backup, contentOf(target)));
        }
        return fail("half-done failure " + std::to_string(n));
      }
      if (failing.contains(n)) return fail("injected failure " + std::to_string(n));
      return replaceKeepingBackup(source, target, backup);
    };
  }
  void TearDown() override { replaceKeepingBackupReference() = original; }
};

inline const std::vector<std::pair<const char*, Leaves>> kHalfDone = {
    {"both keep their names", Leaves::bothNames},
    {"target under the backup name", Leaves::targetAtBackup},
    {"a copy under the backup name", Leaves::copyAtBackup},
};

}  // namespace orl::setup
