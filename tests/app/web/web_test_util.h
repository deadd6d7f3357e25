#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include "web/server.h"

// What the web tests share: a server on a thread of its own, waiting with a deadline, JSON.
namespace app {

inline constexpr auto kDeadline = std::chrono::seconds(20);

template <typename Fn>
bool wait_for(Fn done) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

inline rapidjson::Document parse_json(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  EXPECT_FALSE(doc.HasParseError()) << text;
  return doc;
}

// A WebServer on a free loopback port, run on a thread of its own until stop().
class RunningServer {
 public:
  RunningServer(State state, std::vector<ListenAddress> candidates,
                RequestGuard guard = RequestGuard())
      : settings_(state.settings), server_(std::move(state), std::move(guard)) {
    thread_ = std::thread([this, candidates] {
      result_ = server_.run(candidates);
      finished_ = true;
    });
  }
  ~RunningServer() { (void)stop(); }

  // Waits until the server listens; its URL, or "" when it ended without listening.
  std::string wait_until_listening() {
    EXPECT_TRUE(wait_for([&] { return server_.is_running() || finished_; }));
    if (!server_.is_running()) return "";
    std::scoped_lock lock(settings_->mu);
    return settings_->settings.server_url.value_or("");
  }
  Result<void> stop() {
    if (thread_.joinable()) {
      if (server_.is_running()) server_.stop();
      thread_.join();
    }
    return result_;
  }

 private:
  std::shared_ptr<SharedSettings> settings_;
  WebServer server_;
  std::thread thread_;
  Result<void> result_;
  std::atomic<bool> finished_{false};
};

inline uint16_t port_of(const std::string& url) {
  return uint16_t(std::stoi(url.substr(url.rfind(':') + 1)));
}

}  // namespace app
