#pragma once
// The folder picker's routes: list folders with the places and drives,
// choose, create, reset and open the output folder.

#include "app/app_context.h"
#include "server/http_types.h"

namespace orl::server {

http::Handler listFolderHandler();
http::Handler setFolderHandler(app::AppContext& app);
http::Handler makeFolderHandler();
http::Handler resetFolderHandler(app::AppContext& app);
http::Handler openFolderHandler(app::AppContext& app);

}  // namespace orl::server
