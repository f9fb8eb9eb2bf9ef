#include "server/uninstall_route.h"

#include "common/task.h"
#include "server/json_io.h"
#include "setup/uninstall.h"

namespace orl::server {

http::Handler uninstallHandler(AppContext& app) {
  return [&app](http::Request&, http::Response& res) {
    // The cancelled runs end their tools and remove their files before the
    // answer, so nothing of theirs outlives the program. A setup run stops
    // at its next step once it sees the uninstall; it is waited for, so it
    // cannot put a shortcut or the uninstall entry back afterwards.
    auto stopWork = [&app] {
      app.jobs.cancelAll();
      (void)app.jobs.waitForWorkers(app.cancelLimit);
      (void)app.setup.waitUntilEnded(app.setupStopLimit);
    };
    switch (setup::uninstall(app.state.uninstalling, app.state.paths.appDir, stopWork)) {
      case setup::UninstallOutcome::alreadyRunning:
        json::writeError(res, 409, setup::kUninstallAlreadyRunning);
        return;
      case setup::UninstallOutcome::unexpectedFolder:
        json::writeError(res, 500, setup::kUnexpectedAppFolder);
        return;
      case setup::UninstallOutcome::carriedOut: break;
    }
    json::writeOk(res);
    const bool started =
        startDetached([&app] { setup::finishUninstall(app.state.paths.appDir, app.quit); });
    // Without its task the program would stay with every API refused.
    if (!started) app.quit();
  };
}

}  // namespace orl::server
