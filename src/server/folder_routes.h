#pragma once
// The folder picker's routes: list folders with the places and drives,
// choose, create, reset and open the output folder.

#include <string>
#include <tuple>

#include "common/json_record.h"
#include "http/http_types.h"
#include "server/app_context.h"

namespace orl::server {

// The body of POST "/api/folder/set".
struct SetRequest {
  std::string path;
  static constexpr auto jsonFields() { return std::tuple(json::field("path", &SetRequest::path)); }
};

// The body of POST "/api/folder/mkdir".
struct MkdirRequest {
  std::string parent;
  std::string name;
  static constexpr auto jsonFields() {
    return std::tuple(json::field("parent", &MkdirRequest::parent),
                      json::field("name", &MkdirRequest::name));
  }
};

http::Handler listFolderHandler();
http::Handler setFolderHandler(AppContext& app);
http::Handler makeFolderHandler();
http::Handler resetFolderHandler(AppContext& app);
http::Handler openFolderHandler(AppContext& app);

}  // namespace orl::server
