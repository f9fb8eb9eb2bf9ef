#pragma once
// One entry the folder picker offers: a folder, a standard place or a drive.

#include <string>
#include <tuple>

#include "common/json_record.h"

namespace orl::folders {

struct PickerEntry {
  std::string name;  // what the picker shows
  std::string path;  // what a click on it lists next

  static constexpr auto jsonFields() {
    return std::tuple(json::field("name", &PickerEntry::name),
                      json::field("path", &PickerEntry::path));
  }
  bool operator==(const PickerEntry&) const = default;
};

}  // namespace orl::folders
