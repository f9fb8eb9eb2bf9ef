#pragma once
// Links to folders for the tests of hostile folder trees, made the way the
// system under test can make them.

#include <string>
#include <vector>

#include "common/result.h"

namespace orl::test {

// Whether the test runs under Wine, whose host links Windows code can see
// but not remove.
bool underWine();

// Links to folders a test makes, removed again when the object goes, so
// declared after the temporary folders they sit in: the test support's
// removal of those would follow a link that Wine cannot remove.
class FolderLinks {
 public:
  FolderLinks() = default;
  FolderLinks(const FolderLinks&) = delete;
  FolderLinks& operator=(const FolderLinks&) = delete;
  ~FolderLinks();

  // A link at linkPath to the folder target: a symbolic link on POSIX; on
  // Windows a junction, or under Wine, which makes neither junctions nor
  // folder links, a symbolic link of the host, which Wine shows as a
  // reparse point. Fails when none can be made.
  Result<void> make(const std::string& target, const std::string& linkPath);

 private:
  std::vector<std::string> made_;
};

}  // namespace orl::test
