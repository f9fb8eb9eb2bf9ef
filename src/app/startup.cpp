#include "app/startup.h"

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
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

// The context of one run, with jobs run against its paths, tool lock and
// output folder.
std::unique_ptr<server::AppContext> makeAppContext(const StartupOptions& options) {
  auto owned = std::make_unique<server::AppContext>();
  server::AppContext& app = *owned;
  app.jobs.setRunner([&app](jobs::JobQueue& queue, const jobs::JobPtr& j) {
    jobs::runJob(queue, j, {app.state.paths, app.toolLock, app.output.folder()});
  });
  if (options.downloadSources) app.setupRun.sources = options.downloadSources;
  return owned;
}

// Cancels the jobs and lets the cancelled runs remove their files.
std::function<void()> cancelAllOf(server::AppContext& app, std::chrono::milliseconds limit) {
  return [&app, limit] {
    app.jobs.cancelAll();
    (void)app.jobs.waitForWorkers(limit);
  };
}

// How the page's Quit ends the program, which end requests share.
void quitOnEndRequests(server::AppContext& app, const std::function<void()>& cancelAll) {
  app.quit = [&app, cancelAll] { quitApp(app.state, cancelAll); };
  // A signal or the end of the session quits as the page's Quit does.
  (void)platform::watchEndRequests(app.quit);
}

// Whether the finished downloads of earlier runs come back. They are read
// once the server answers; until then the job list waits for them.
bool awaitKeptHistory(server::AppContext& app) {
  const bool keepHistory = app.preferences.keepHistory();
  if (keepHistory) {
    app.jobs.awaitRestore();
  } else {
    // Turned off: a file a failed delete left goes now.
    (void)app.jobs.keepHistory(false);
  }
  return keepHistory;
}

void removeLeftovers(server::AppContext& app) {
  // Work folders and job files of downloads that a killed run ended in the middle of.
  (void)startDetached([folder = app.output.folder()] {
    jobs::removeLeftoverWorkFolders(folder);
    jobs::removeLeftoverJobFiles(platform::tempDir());
  });
  // What a setup cut short left behind, before a new one can start.
  setup::removeSetupLeftovers(app.state.paths);
}

// The server on a task of its own; it lives until the process ends. False
// when the system would not start the task.
bool startServer(server::AppContext& app, std::unique_ptr<http::Listener> listener) {
  auto* server = new http::Server(std::move(listener), server::routes(app));
  return startDetached([server] { (void)server->serve(); });
}

// The finished downloads of earlier runs, read on a task of their own when
// one can start.
void restoreHistory(server::AppContext& app) {
  auto restore = [&app] {
    auto kept = app.history.load();
    app.jobs.restore(std::move(kept.jobs), kept.nextId);
    // A file that grew past what comes back is written anew with only that.
    if (kept.needsTrimming) (void)app.jobs.rewriteHistory();
  };
  if (!startDetached(restore)) restore();
}

// Opens the program's own window and hands over to the lifetime rules: the
// window rule while the window is open, then the idle rule.
void openWindowUnderRules(server::AppContext& app, const StartupOptions& options,
                          const std::function<void()>& cancelAll, const std::string& suffix) {
  LifetimeHooks hooks{
      .waitForWindowExit = {},
      .busy = [&app] { return app.state.uninstalling.load() || app.setupRunning(); },
      .sinceActivity = [&app] { return app.state.activity.sinceLast(); },
      .activeJobs = [&app] { return app.jobs.activeJobs(); },
      .cancelAll = cancelAll,
      .exit = options.seams.exit,
  };
  const auto windowStarted = std::chrono::steady_clock::now();
  WindowResult window =
      options.seams.openWindow(windowAddress(app.state.port, suffix), /*ownWindow=*/true);
  if (window.started) {
    app.state.windowPid.store(window.process.pid());
    hooks.waitForWindowExit = [&window] { (void)window.process.wait(); };
    windowRule(hooks, options.timings, windowStarted);
  }
  idleRule(hooks, options.timings);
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
  auto owned = makeAppContext(options);
  server::AppContext& app = *owned;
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
  app.cancelLimit = options.timings.cancelLimit;
  const auto cancelAll = cancelAllOf(app, app.cancelLimit);
  quitOnEndRequests(app, cancelAll);
  app.output.loadConfig();
  app.preferences.load();
  const bool keepHistory = awaitKeptHistory(app);
  removeLeftovers(app);
  if (app.state.agreementAccepted) setup::decideTools(app.setupRun, app.ytdlp, app.preferences);

  if (!startServer(app, std::move(*listener))) {
    return startFailed("Orlinde could not start: the system would not let it start its server.");
  }
  owned.release();
  if (keepHistory) restoreHistory(app);

  if (!platform::getEnv("ORL_NOWINDOW").empty()) blockForever();
  openWindowUnderRules(app, options, cancelAll, suffix);
  return 0;
}

}  // namespace orl::app
