#include "setup/tool_refresh.h"

namespace orl::setup {

void finishUpd(core::Latch& toolsReady) { toolsReady.open(); }

void autoUpdate(core::Latch& toolsReady) { finishUpd(toolsReady); }

}  // namespace orl::setup
