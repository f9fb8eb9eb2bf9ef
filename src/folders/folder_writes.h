#pragma once
// The two changes the picker makes on disk: proving a folder takes new
// files, and creating a new folder.

#include <string>

#include "common/result.h"

namespace orl::folders {

// Creates an empty ".orl_test_<random number>" file in folder, never taking
// over an existing one, and removes it again; fails when it cannot be made.
Result<void> writeTest(const std::string& folder);

// Creates the folder path (its parent exists). Something of that name that
// is already there counts as success.
Result<void> createFolder(const std::string& path);

}  // namespace orl::folders
