#include "setup/tool_refresh.h"

namespace orl::setup {

void finishUpd(app::RunState& state) { state.toolsReady.open(); }

void autoUpdate(app::RunState& state) { finishUpd(state); }

}  // namespace orl::setup
