// New files and folders with unguessable names, listing and removing folders.

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <system_error>

#include "platform/environment.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/held_file.h"
#include "platform/open_file.h"
#include "platform/pathnames.h"
#include "platform/random.h"

namespace orl::platform {
namespace {

using Op = faults::Operation;

// Tries fresh random names in folder until create succeeds; a clash with an
// existing name is all but impossible, so a few tries cover it.
template <class T>
Result<T> createWithRandomName(const std::string& folder, std::string_view prefix,
                               std::string_view suffix,
                               const std::function<Result<T>(const std::string&)>& create) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  Error last{"could not create a unique name in " + folder};
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::array<std::byte, 12> noise{};
    if (auto r = secureRandom(noise); !r) return std::unexpected(r.error());
    std::string name(prefix);
    for (std::byte b : noise) name += kAlphabet[static_cast<unsigned>(b) % 36];
    name += suffix;
    auto created = create(pathnames::join(folder, name));
    if (created) return created;
    last = created.error();
  }
  return std::unexpected(last);
}

// A path once create made it.
std::function<Result<std::string>(const std::string&)> pathOnceMade(
    Result<void> (*create)(const std::string&)) {
  return [create](const std::string& path) -> Result<std::string> {
    if (auto made = create(path); !made) return std::unexpected(made.error());
    return path;
  };
}

std::filesystem::path nativePath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

Result<HeldFile> createHeldTempFile(std::string_view prefix, std::string_view suffix) {
  const std::string folder = tempDir();
  if (auto injected = faults::check(Op::createTempFile, folder)) return *injected;
  if (folder.empty()) return fail("no temporary folder");
  return createWithRandomName<HeldFile>(folder, prefix, suffix, HeldFile::createNew);
}

Result<OpenFile> createUniqueFile(const std::string& folder, std::string_view prefix,
                                  std::string_view suffix, unsigned mode) {
  if (auto injected = faults::check(Op::createTempFile, folder)) return *injected;
  return createWithRandomName<OpenFile>(folder, prefix, suffix, [mode](const std::string& path) {
    return OpenFile::createNew(path, mode);
  });
}

Result<std::string> createUniqueFolder(const std::string& parent, std::string_view prefix) {
  if (auto injected = faults::check(Op::createUniqueFolder, parent)) return *injected;
  return createWithRandomName(parent, prefix, "", pathOnceMade(createNewDirectory));
}

Result<void> writeFileReplacing(const std::string& path, std::string_view data, unsigned mode) {
  const std::string prefix = ".orl-" + pathnames::baseName(path) + "-";
  auto temp = createWithRandomName<std::string>(
      pathnames::parent(path), prefix, "", [mode](const std::string& p) -> Result<std::string> {
        if (auto made = createNewFile(p, mode); !made) return std::unexpected(made.error());
        return p;
      });
  if (!temp) return std::unexpected(temp.error());
  auto done = writeFile(*temp, data, mode);
  if (done) done = replaceFile(*temp, path);
  if (!done) (void)removeFile(*temp);
  return done;
}

std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(nativePath(folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::u8string name = it->path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  return names;
}

}  // namespace orl::platform
