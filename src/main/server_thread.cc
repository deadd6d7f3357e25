/*
 * Runs the web server on a thread of its own while the calling thread waits for it. The two share
 * an Outcome, which the server thread fills in as its last step, and the settings, where the
 * server's URL is published. With `open`, the caller checks both after each pause, until it can
 * open the browser or finds the server has ended. The thread is joined before the result is
 * returned.
 */
#include "main/server_thread.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "app/state.h"
#include "main/browser.h"
#include "web/server.h"

namespace app {
namespace {

// How often `fennrake serve --open` looks for the server's address.
constexpr std::chrono::seconds kOpenPollInterval{1};

}  // namespace

Result<void> spawn_server(Database database, const ServeOptions& options) {
  State state = State::from_db(std::move(database), options.upload_dir);
  // Taken before `state` moves into the thread, so that the loop below can still read the URL.
  const std::shared_ptr<SharedSettings> settings = state.settings;
  struct Outcome {
    std::mutex mu;
    bool done = false;    // guarded by mu
    Result<void> result;  // guarded by mu
  };
  const auto outcome = std::make_shared<Outcome>();
  std::thread server;
  try {
    server = std::thread([state = std::move(state), listen = options.listen, outcome]() mutable {
      pthread_setname_np(pthread_self(), "server");
      Result<void> result;
      // An exception leaving the thread function would end the whole process, so it becomes an
      // Error here.
      try {
        result = serve(std::move(state), listen);
      } catch (const std::exception& e) {
        result = Error(std::string("An error occurred in a thread: ") + e.what());
      }
      if (!result.ok()) {
        result = Error(std::move(result).error()).context("failed to start the web server");
      }
      std::scoped_lock lock(outcome->mu);
      outcome->result = std::move(result);
      outcome->done = true;
    });
  } catch (const std::system_error&) {
    return Error("failed to start side web server thread");
  }
  if (options.open) {
    for (;;) {
      std::this_thread::sleep_for(kOpenPollInterval);
      {
        std::scoped_lock lock(outcome->mu);
        if (outcome->done) {
          // Joining under the lock cannot deadlock: `done` is set in the thread's last locked
          // section, so seeing it means the thread has let go of the mutex.
          server.join();
          // Even a clean end is a failure here, as no browser has been opened yet.
          if (outcome->result.ok()) return Error("web server failed to start");
          return Error(outcome->result.error()).context("web server failed to start");
        }
      }
      std::optional<std::string> url;
      {
        std::scoped_lock lock(settings->mu);
        url = settings->settings.server_url;
      }
      // Opened without the settings lock: a browser launcher may take its time, and the
      // status page needs that lock meanwhile.
      if (url) {
        open_browser(*url);
        break;
      }
    }
  }
  server.join();
  std::scoped_lock lock(outcome->mu);
  return outcome->result;
}

}  // namespace app
