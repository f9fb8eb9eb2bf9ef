#include "app/startup.h"

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "app/instance_probe.h"
#include "common/constants.h"
#include "common/hex.h"
#include "common/task.h"
#include "core/managed_path.h"
#include "core/paths.h"
#include "core/settings.h"
#include "jobs/job_file.h"
#include "jobs/job_runner.h"
#include "jobs/work_folder.h"
#include "platform/end_requests.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/pathnames.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/start_failure_notice.h"
#include "server/embedded.h"
#include "server/pages.h"
#include "server/routes.h"
#include "server/setup_routes.h"
#include "setup/setup_leftovers.h"
#include "setup/support_form.h"
#include "setup/tool_refresh.h"

namespace orl::app {
namespace {

std::string windowAddress(std::uint16_t port, const std::string& suffix) {
  return "http://127.0.0.1:" + std::to_string(port) + "/" + suffix;
}

[[noreturn]] void blockForever() {
  std::mutex m;
  std::condition_variable never;
  std::unique_lock lock(m);
  while (true) never.wait(lock);
}

// Why the start stopped, for the person who started it.
std::string unsafeFolderSentence(const std::string& folder) {
  return "Orlinde could not start: its folder " + folder +
         " is a link or lies behind one, so it is not safe to use. Replace it with an ordinary "
         "folder, then start Orlinde again.";
}

// Steps before the port: token, folders, agreement, page. A start-up
// failure gives the sentence that says why.
Result<void> prepare(server::AppContext& app, const StartupSeams& seams) {
  auto& state = app.state;
  std::array<std::byte, 32> random{};
  if (!seams.randomSource(random)) {
    return fail("Orlinde could not start: the system gave it no secure random numbers.");
  }
  state.token =
      toHex(std::span(reinterpret_cast<const std::uint8_t*>(random.data()), random.size()));

  // Links above the data folder are the system's or the user's own layout
  // (a home reached through /home -> /var/home); only the application
  // folder and what lies in it must not be links.
  const std::string localAppData = platform::withLinksResolved(seams.localAppDataDir());
  const std::string appDir = core::applicationDir(localAppData);
  if (!core::validateManagedPath(localAppData, appDir)) return fail(unsafeFolderSentence(appDir));

  state.paths = core::resolvePaths(localAppData, seams.roamingAppDataDir(), embedded::appIcon());
  app.icon.set(state.paths.iconFile);
  if (core::agreementAccepted(state.paths.agreementFile)) state.agreementAccepted = true;

  const std::string appParent = pathnames::parent(state.paths.appDir);
  if (!core::validateManagedPath(appParent, state.paths.appDir)) {
    return fail(unsafeFolderSentence(state.paths.appDir));
  }
  if (auto made = platform::createDirectories(state.paths.binDir, 0755); !made) {
    return fail("Orlinde could not start: it could not make its folder " + state.paths.binDir +
                " (" + made.error().message + ").");
  }
  if (!core::validateManagedPath(appParent, state.paths.binDir)) {
    return fail(unsafeFolderSentence(state.paths.binDir));
  }

  state.supportFormValid = setup::supportFormAvailable(server::supportFormAddress());
  state.renderedPage = server::renderPage(embedded::pageTemplate(), state.token,
                                          embedded::appLogo(), state.supportFormValid);
  return {};
}

}  // namespace

std::string windowSuffix(const std::vector<std::string>& args) {
  return !args.empty() && args.front() == "--uninstall" ? "?uninstall=1" : "";
}

void prepareProcess() {
  platform::holdEndRequests();
  // Without the guard the program still works; only a kill may leave tools.
  (void)platform::guardChildren();
}

StartupSeams defaultSeams() {
  return {
      .localAppDataDir = platform::localAppDataDir,
      .roamingAppDataDir = platform::roamingAppDataDir,
      .randomSource = platform::secureRandom,
      .listen = http::listenLoopback,
      .instanceAnswers = [](std::uint16_t port) { return probeExisting(port, kProductId); },
      .openWindow = openWindow,
      .exit = [](int code) { std::_Exit(code); },
      .reportStartFailure = platform::showStartFailure,
  };
}

int runOrlinde(const StartupOptions& options) {
  const auto& seams = options.seams;
  // Lives until the process ends: the server and the rules keep references.
  auto owned = std::make_unique<server::AppContext>();
  server::AppContext& app = *owned;
  app.jobs.setRunner([&app](jobs::JobQueue& queue, const jobs::JobPtr& j) {
    jobs::runJob(queue, j, {app.state.paths, app.toolLock, app.output.folder()});
  });
  if (options.downloadSources) app.setupRun.sources = options.downloadSources;
  // A start that stops says why: there is no page yet to say it on.
  auto startFailed = [&seams](const std::string& sentence) {
    seams.reportStartFailure(sentence);
    return 1;
  };
  if (auto prepared = prepare(app, seams); !prepared) return startFailed(prepared.error().message);

  (void)platform::changeDir(platform::tempDir());
  const std::string suffix = windowSuffix(options.args);

  auto listener = seams.listen(kFixedPort);
  if (!listener) {
    if (seams.instanceAnswers(kFixedPort)) {
      (void)seams.openWindow(windowAddress(kFixedPort, suffix), /*ownWindow=*/false);
      return 0;
    }
    listener = seams.listen(0);
    if (!listener) {
      return startFailed("Orlinde could not start: it could not open a local network port (" +
                         listener.error().message + ").");
    }
  }
  app.state.setAddress((*listener)->port());
  // Cancels the jobs and lets the cancelled runs remove their files.
  auto cancelAll = [&app, limit = options.timings.cancelLimit] {
    app.jobs.cancelAll();
    (void)app.jobs.waitForWorkers(limit);
  };
  app.cancelLimit = options.timings.cancelLimit;
  app.quit = [&app, cancelAll] { quitApp(app.state, cancelAll); };
  // A signal or the end of the session quits as the page's Quit does.
  (void)platform::watchEndRequests(app.quit);
  app.output.loadConfig();
  app.preferences.load();
  // The finished downloads of earlier runs are read once the server
  // answers; until then the job list waits for them.
  const bool keepHistory = app.preferences.keepHistory();
  if (keepHistory) {
    app.jobs.awaitRestore();
  } else {
    // Turned off: a file a failed delete left goes now.
    (void)app.jobs.keepHistory(false);
  }
  // Work folders and job files of downloads that a killed run ended in the middle of.
  (void)startDetached([folder = app.output.folder()] {
    jobs::removeLeftoverWorkFolders(folder);
    jobs::removeLeftoverJobFiles(platform::tempDir());
  });
  // What a setup cut short left behind, before a new one can start.
  setup::removeSetupLeftovers(app.state.paths);
  if (app.state.agreementAccepted) setup::decideTools(app.setupRun, app.ytdlp, app.preferences);

  auto* server = new http::Server(std::move(*listener), server::routes(app));
  if (!startDetached([server] { (void)server->serve(); })) {
    return startFailed("Orlinde could not start: the system would not let it start its server.");
  }
  owned.release();
  if (keepHistory) {
    auto restoreHistory = [&app] {
      auto kept = app.history.load();
      app.jobs.restore(std::move(kept.jobs), kept.nextId);
      // A file that grew past what comes back is written anew with only that.
      if (kept.needsTrimming) (void)app.jobs.rewriteHistory();
    };
    if (!startDetached(restoreHistory)) restoreHistory();
  }

  if (!platform::getEnv("ORL_NOWINDOW").empty()) blockForever();

  LifetimeHooks hooks{
      .waitForWindowExit = {},
      .busy = [&app] { return app.state.uninstalling.load() || app.setupRunning(); },
      .sinceActivity = [&app] { return app.state.activity.sinceLast(); },
      .activeJobs = [&app] { return app.jobs.activeJobs(); },
      .cancelAll = cancelAll,
      .exit = seams.exit,
  };
  const auto windowStarted = std::chrono::steady_clock::now();
  WindowResult window = seams.openWindow(windowAddress(app.state.port, suffix), /*ownWindow=*/true);
  if (window.started) {
    app.state.windowPid.store(window.process.pid());
    hooks.waitForWindowExit = [&window] { (void)window.process.wait(); };
    windowRule(hooks, options.timings, windowStarted);
  }
  idleRule(hooks, options.timings);
  return 0;
}

}  // namespace orl::app
