#pragma once
// "/api/uninstall": the page's Continue in its uninstall dialog.

#include "http/http_types.h"
#include "server/app_context.h"

namespace orl::server {

// 200 {"ok":true} once downloads are stopped and shortcuts and the entry
// are gone, then the file manager at the application folder and the end of
// the program; 409 when an uninstall already runs; 500 when the folder
// cannot be handed over safely.
http::Handler uninstallHandler(AppContext& app);

}  // namespace orl::server
