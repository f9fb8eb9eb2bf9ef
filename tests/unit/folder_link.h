#pragma once
// Links to folders for the tests of hostile folder trees, made the way the
// system under test can make them.

#include <string>

#include "common/result.h"

namespace orl::test {

// A link at linkPath to the folder target: a symbolic link on POSIX; on
// Windows a junction, or under Wine, which makes neither junctions nor
// folder links, a symbolic link of the host, which Wine shows as a reparse
// point. Fails when none can be made.
Result<void> makeFolderLink(const std::string& target, const std::string& linkPath);

// Whether the test runs under Wine, whose host links Windows code can see
// but not remove.
bool underWine();

}  // namespace orl::test
