#include "server/folder_routes.h"

#include <tuple>
#include <vector>

#include "common/text.h"
#include "folders/folder_path.h"
#include "folders/folder_writes.h"
#include "folders/listing.h"
#include "folders/picker_entry.h"
#include "folders/places.h"
#include "http/query_string.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/process.h"
#include "server/json_io.h"

namespace orl::server {
namespace {

using folders::PickerEntry;

struct FolderListing {
  std::vector<PickerEntry> places;
  std::vector<PickerEntry> drives;
  std::string path;
  std::string parent;
  std::vector<PickerEntry> dirs;

  static constexpr auto jsonFields() {
    using json::field;
    return std::tuple(field("places", &FolderListing::places),
                      field("drives", &FolderListing::drives), field("path", &FolderListing::path),
                      field("parent", &FolderListing::parent), field("dirs", &FolderListing::dirs));
  }
};

struct OutdirAnswer {
  std::string outdir;
  static constexpr auto jsonFields() {
    return std::tuple(json::field("outdir", &OutdirAnswer::outdir));
  }
};

struct PathAnswer {
  std::string path;
  static constexpr auto jsonFields() { return std::tuple(json::field("path", &PathAnswer::path)); }
};

}  // namespace

http::Handler listFolderHandler() {
  return [](http::Request& req, http::Response& res) {
    const std::string sent = trimSpace(http::queryParameter(req.target, "path").value_or(""));
    FolderListing listing{.places = folders::quickPlaces(), .drives = folders::drives()};
    if (!sent.empty()) {
      listing.path = folders::resolveFolderPath(sent);
      auto dirs = folders::listFolders(listing.path);
      if (!dirs) {
        json::writeError(res, 400,
                         "Windows would not let the app open that folder. Pick another one.");
        return;
      }
      listing.dirs = std::move(*dirs);
      listing.parent = folders::parentFolder(pathnames::native(), listing.path);
    }
    json::writeJSON(res, 200, listing);
  };
}

http::Handler setFolderHandler(AppContext& app) {
  return [&app](http::Request& req, http::Response& res) {
    SetRequest r;
    if (!json::requireJSON(res, req, r)) return;
    const std::string folder = folders::resolveFolderPath(r.path);
    if (folder.empty() || !platform::isDirectory(folder)) {
      json::writeError(res, 400, "That folder does not exist.");
      return;
    }
    if (!folders::writeTest(folder)) {
      json::writeError(res, 400, "The app cannot save files in that folder. Pick another one.");
      return;
    }
    if (auto stored = app.output.setFolder(folder); !stored) {
      json::writeError(res, 400, "Could not use that folder: " + stored.error().message);
      return;
    }
    json::writeJSON(res, 200, OutdirAnswer{app.output.folder()});
  };
}

http::Handler makeFolderHandler() {
  return [](http::Request& req, http::Response& res) {
    MkdirRequest r;
    if (!json::requireJSON(res, req, r)) return;
    const std::string name = trimSpace(r.name);
    if (!folders::validFolderName(name)) {
      json::writeError(res, 400, folders::kFolderNameMessage);
      return;
    }
    const std::string parent = folders::resolveFolderPath(r.parent);
    if (parent.empty() || !platform::isDirectory(parent)) {
      json::writeError(res, 400, "Open a folder first, then create the new folder inside it.");
      return;
    }
    const std::string path = pathnames::join(parent, name);
    if (!folders::createFolder(path)) {
      json::writeError(res, 400, "Could not create that folder here.");
      return;
    }
    json::writeJSON(res, 200, PathAnswer{path});
  };
}

http::Handler resetFolderHandler(AppContext& app) {
  return [&app](http::Request&, http::Response& res) {
    (void)app.output.setFolder(platform::downloadsDir());
    json::writeJSON(res, 200, OutdirAnswer{app.output.folder()});
  };
}

http::Handler openFolderHandler(AppContext& app) {
  return [&app](http::Request&, http::Response& res) {
    platform::openForUser({app.output.folder()});
    json::writeOk(res);
  };
}

}  // namespace orl::server
