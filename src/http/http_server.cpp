#include "http/http_server.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/http_connection.h"
#include "http/loopback_listener.h"

namespace orl::http {
namespace {

namespace asio = boost::asio;
namespace socket_ops = boost::asio::detail::socket_ops;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// A connection and the thread serving it.
struct Worker {
  Worker(NativeSocket socket, const Handler& handler, const ServerSettings& settings)
      : connection(socket, handler, settings) {}

  Connection connection;
  std::thread thread;
  // The rest under Registry::mu.
  bool holdsSlot = false;     // counted in Registry::ownerSlots until reaped
  bool ownerUnknown = false;  // waits for its first bytes to learn its owner
  bool evicted = false;       // closed to make room for a newer unknown one
  bool finished = false;      // the thread's last act
};

// What the server shares with its connection threads. They hold it too: the
// thread of a handler that stopped the server is left running and outlives
// the server.
struct Registry {
  std::mutex mu;
  std::condition_variable changed;
  bool stopping = false;
  bool serving = false;
  bool acceptEnded = false;
  error_code acceptError;
  std::list<std::shared_ptr<Worker>> workers;  // in the order they came
  // Connections of this user being served, counting those whose thread has
  // ended until it is joined; never more than the settings' maxConnections.
  std::size_t ownerSlots = 0;
  // Where ended threads are joined; null once the server stops, which joins
  // the rest itself.
  asio::io_context* reaper = nullptr;
  // Run there after a thread has ended: joins it, and accepts again if the
  // connection cap had stopped accepting.
  std::function<void()> afterExit;
  int stopsRunning = 0;
};

// The registry whose connection this thread serves, if any: stop() called
// by a handler must not wait for its own thread.
thread_local const Registry* servedRegistry = nullptr;

// Joins the threads of connections that have ended (setting finished is
// their last act, so joining them waits for nothing) and frees their slots.
void reapFinished(Registry& registry) {
  std::list<std::shared_ptr<Worker>> done;
  {
    std::lock_guard lock(registry.mu);
    for (auto it = registry.workers.begin(); it != registry.workers.end();) {
      auto next = std::next(it);
      if ((*it)->finished) done.splice(done.end(), registry.workers, it);
      it = next;
    }
  }
  for (auto& worker : done) worker->thread.join();
  std::lock_guard lock(registry.mu);
  for (auto& worker : done) {
    if (worker->holdsSlot) --registry.ownerSlots;
  }
  // A connection whose owner has just turned out to be ours may wait for one.
  if (!done.empty()) registry.changed.notify_all();
}

std::size_t slotLimit(const ServerSettings& settings) {
  return std::max<std::size_t>(settings.maxConnections, 1);
}

// The thread of one connection. One whose owner was not known at accept waits
// for its first bytes beside the owner's connections and asks again: only
// ours then takes a slot, waiting for one if all are taken.
void runWorker(Registry& registry, Worker& worker, std::size_t slots) {
  bool serve = true;
  if (worker.ownerUnknown) {
    serve = worker.connection.awaitFirstBytes() &&
            worker.connection.peerOwner() == platform::PeerOwner::currentUser;
    std::unique_lock lock(registry.mu);
    worker.ownerUnknown = false;
    serve = serve && !worker.evicted;
    if (serve) {
      registry.changed.wait(lock, [&] { return registry.stopping || registry.ownerSlots < slots; });
      serve = !registry.stopping;
    }
    if (serve) {
      ++registry.ownerSlots;
      worker.holdsSlot = true;
    }
  }
  if (serve) worker.connection.serve();
}

bool isTransientAcceptError(const error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_reset || ec == asio::error::interrupted;
}

void closeSocket(NativeSocket socket) {
  socket_ops::state_type state = 0;
  error_code ignored;
  socket_ops::close(socket, state, false, ignored);
}

}  // namespace

struct Server::Impl {
  std::unique_ptr<Listener> owned;
  LoopbackListener* listener = nullptr;
  Handler handler;
  ServerSettings settings;
  std::shared_ptr<Registry> registry = std::make_shared<Registry>();

  // The I/O thread only accepts connections, sorts them by owner and joins
  // ended ones; each connection does its own reading and writing on its own
  // thread.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread ioThread;
  std::optional<asio::steady_timer> retryTimer;
  // Touched on the I/O thread only: accepting waits for a slot to free, and
  // the connection of ours accepted when none was free waits here for it.
  bool acceptPaused = false;
  NativeSocket waitingForSlot = asio::detail::invalid_socket;

  void startIo() {
    registry->reaper = &listener->ioc;
    // Posted only while reaper is set, and run by the I/O thread, which stop()
    // joins before this goes.
    registry->afterExit = [this] {
      reapFinished(*registry);
      resumeAccept();
    };
    work.emplace(listener->ioc.get_executor());
    ioThread = std::thread([this] {
      // An exception from one operation must not end the others.
      while (true) {
        try {
          listener->ioc.run();
          return;
        } catch (...) {
        }
      }
    });
  }

  // The rest runs on the I/O thread.

  void startAccept() {
    error_code ec;
    // A connection that gives up between the wake-up and accept() must not
    // block the accept loop.
    listener->acceptor.non_blocking(true, ec);
    if (ec) {
      endAccept(ec);
      return;
    }
    waitForConnections();
  }

  void waitForConnections() {
    listener->acceptor.async_wait(tcp::acceptor::wait_read, [this](error_code ec) {
      if (ec == asio::error::operation_aborted || !listener->acceptor.is_open()) {
        endAccept({});
      } else if (ec) {
        endAccept(ec);
      } else {
        acceptPending();
      }
    });
  }

  // Accepts the connections waiting, as raw sockets: they are served by
  // blocking calls on their own threads and never join the I/O thread's
  // polling. Each is sorted by its owner as it comes: another user's is
  // closed at once, so strangers never hold a slot; ours takes a slot, and
  // when all are taken it waits for one while the rest stay in the listen
  // backlog; one whose owner is not known yet waits for its first bytes in a
  // small allowance of its own.
  void acceptPending() {
    while (true) {
      if (waitingForSlot != asio::detail::invalid_socket) {
        if (!launch(waitingForSlot, false)) {
          acceptPaused = true;
          return;
        }
        waitingForSlot = asio::detail::invalid_socket;
      }
      error_code ec;
      NativeSocket socket =
          socket_ops::accept(listener->acceptor.native_handle(), nullptr, nullptr, ec);
      if (socket != asio::detail::invalid_socket) {
        switch (peerOwnerOf(socket, settings)) {
          case platform::PeerOwner::currentUser:
            if (!launch(socket, false)) waitingForSlot = socket;
            break;
          case platform::PeerOwner::notYetKnown: launch(socket, true); break;
          case platform::PeerOwner::otherUser: closeSocket(socket); break;
        }
        continue;
      }
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        waitForConnections();
      } else if (isTransientAcceptError(ec)) {
        // Out of descriptors or a peer that gave up: wait briefly, then go on.
        retryTimer.emplace(listener->ioc, std::chrono::milliseconds(50));
        retryTimer->async_wait([this](error_code timerError) {
          if (!timerError && listener->acceptor.is_open()) {
            waitForConnections();
          } else {
            endAccept({});
          }
        });
      } else {
        endAccept(ec);
      }
      return;
    }
  }

  void resumeAccept() {
    if (!acceptPaused || !listener->acceptor.is_open()) return;
    acceptPaused = false;
    acceptPending();
  }

  void endAccept(error_code ec) {
    error_code ignored;
    listener->acceptor.close(ignored);
    std::lock_guard lock(registry->mu);
    registry->acceptError = ec;
    registry->acceptEnded = true;
    registry->changed.notify_all();
  }

  // Makes room in the allowance of connections whose owner is not known
  // yet: the oldest waiting one is closed. Should closed ones pile up faster
  // than their threads end, the newcomer is refused instead. Under mu.
  bool roomForUnknownOwner() {
    const std::size_t allowance = std::max<std::size_t>(settings.maxUnknownOwners, 1);
    std::size_t waiting = 0, closing = 0;
    Worker* oldest = nullptr;
    for (auto& worker : registry->workers) {
      if (!worker->ownerUnknown || worker->finished) continue;
      if (worker->evicted) {
        ++closing;
      } else {
        ++waiting;
        if (!oldest) oldest = worker.get();
      }
    }
    if (waiting + closing >= 2 * allowance) return false;
    if (waiting >= allowance) {
      oldest->evicted = true;
      oldest->connection.close();
    }
    return true;
  }

  // Starts a thread for the connection. Ours takes a slot; false, with the
  // socket left to the caller, when none is free. Any other outcome leaves
  // the socket owned or closed.
  bool launch(NativeSocket socket, bool ownerUnknown) {
    std::unique_lock lock(registry->mu);
    if (registry->stopping) {
      closeSocket(socket);
      return true;
    }
    if (!ownerUnknown && registry->ownerSlots >= slotLimit(settings)) return false;
    if (ownerUnknown && !roomForUnknownOwner()) {
      closeSocket(socket);
      return true;
    }
    std::shared_ptr<Worker> worker;
    try {
      worker = std::make_shared<Worker>(socket, handler, settings);
    } catch (...) {
      closeSocket(socket);
      return true;
    }
    // From here on the worker owns the socket: dropping it closes it.
    try {
      registry->workers.push_back(worker);
    } catch (...) {
      return true;
    }
    try {
      worker->ownerUnknown = ownerUnknown;
      // The thread holds its connection and the registry, never the server.
      worker->thread = std::thread([registry = registry, worker, slots = slotLimit(settings)] {
        servedRegistry = registry.get();
        runWorker(*registry, *worker, slots);
        std::lock_guard ended(registry->mu);
        worker->finished = true;
        if (registry->reaper) {
          try {
            asio::post(*registry->reaper, registry->afterExit);
          } catch (...) {
            // Joined by the next reaping or by stop().
          }
        }
      });
      if (!ownerUnknown) {
        worker->holdsSlot = true;
        ++registry->ownerSlots;
      }
    } catch (...) {
      registry->workers.pop_back();  // no thread to be had: drop this connection
    }
    return true;
  }
};

Server::Server(std::unique_ptr<Listener> listener, Handler handler, ServerSettings settings)
    : impl_(std::make_unique<Impl>()) {
  impl_->listener = dynamic_cast<LoopbackListener*>(listener.get());
  impl_->owned = std::move(listener);
  impl_->handler = std::move(handler);
  impl_->settings = settings;
  if (impl_->listener) impl_->startIo();
}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->owned ? impl_->owned->port() : 0; }

Result<void> Server::serve() {
  auto& impl = *impl_;
  if (!impl.listener) return fail("the server needs a listener made by listenLoopback");
  auto& registry = *impl.registry;
  std::unique_lock lock(registry.mu);
  if (registry.stopping) return {};
  if (registry.serving || registry.acceptEnded) return fail("the server has already served");
  registry.serving = true;
  asio::post(impl.listener->ioc, [&impl] { impl.startAccept(); });
  registry.changed.wait(lock, [&] { return registry.acceptEnded; });
  registry.serving = false;
  registry.changed.notify_all();
  if (registry.acceptError)
    return fail("accepting connections failed: " + registry.acceptError.message());
  return {};
}

void Server::stop() {
  auto& impl = *impl_;
  if (!impl.listener) return;
  auto& registry = *impl.registry;
  const bool fromHandler = servedRegistry == &registry;
  std::list<std::shared_ptr<Worker>> all;
  std::thread io;
  {
    std::unique_lock lock(registry.mu);
    ++registry.stopsRunning;
    registry.stopping = true;
    registry.reaper = nullptr;
    for (auto& worker : registry.workers) worker->connection.close();
    registry.changed.notify_all();  // connections waiting for a slot give up
    asio::post(impl.listener->ioc, [&impl] {
      error_code ec;
      impl.listener->acceptor.close(ec);
      if (impl.retryTimer) impl.retryTimer->cancel();
      if (impl.waitingForSlot != asio::detail::invalid_socket) {
        closeSocket(std::exchange(impl.waitingForSlot, asio::detail::invalid_socket));
      }
      // No wait is pending to see the close.
      if (impl.acceptPaused) {
        impl.acceptPaused = false;
        impl.endAccept({});
      }
    });
    registry.changed.wait(lock, [&] { return !registry.serving; });
    all.swap(registry.workers);
    io = std::move(impl.ioThread);
  }
  for (auto& worker : all) {
    if (!worker->thread.joinable()) continue;
    // A handler that stops the server cannot wait for its own thread.
    if (worker->thread.get_id() == std::this_thread::get_id()) {
      worker->thread.detach();
    } else {
      worker->thread.join();
    }
  }
  all.clear();
  if (io.joinable()) {
    impl.work.reset();
    impl.listener->ioc.stop();
    io.join();
  }
  std::unique_lock lock(registry.mu);
  --registry.stopsRunning;
  registry.changed.notify_all();
  // The owner may destroy the server once stop() returns, so it waits for a
  // stop() that a handler is still running; a handler's stop() waits for
  // nobody, as the owner's may be joining its thread.
  if (!fromHandler) registry.changed.wait(lock, [&] { return registry.stopsRunning == 0; });
}

}  // namespace orl::http
