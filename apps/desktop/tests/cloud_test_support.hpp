// Shared pieces of the cloud tests: a shell that records events and lets a
// test wait for them, an in-memory secret store, a state whose service
// address is the loopback fake service, and a microphone the test feeds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../../libs/vocira-cloud/tests/fake_service.hpp"
#include "fake_app.hpp"
#include "temp_dir.hpp"
#include "vocira/desktop/account_session.hpp"
#include "vocira/desktop/app_handle.hpp"
#include "vocira/desktop/dispatcher.hpp"
#include "vocira/desktop/folders.hpp"
#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib::testing {

// A shell for one test that outlives it: detached session threads may still
// hold it as the test ends. Kept reachable, so leak checks stay quiet.
inline FakeApp& lasting_app() {
  static std::mutex mutex;
  static auto* kept = new std::vector<std::unique_ptr<FakeApp>>();
  std::lock_guard lock(mutex);
  kept->push_back(std::make_unique<FakeApp>());
  return *kept->back();
}

// The secret store as a value in memory, with failures on request.
struct MemoryTokenStore {
  std::mutex mutex;
  std::optional<std::string> token;
  std::string api_base;  // the address that issued `token`
  bool store_fails = false;
  bool clear_fails = false;
  int clears = 0;
};

inline account::Seams memory_account_seams(const std::shared_ptr<MemoryTokenStore>& store,
                                           std::shared_ptr<std::vector<std::string>> opened, bool cloud = true) {
  account::Seams seams;
  seams.cloud_available = [cloud] { return cloud; };
  seams.load_token = [store]() -> std::optional<vocira_cloud::keychain::StoredToken> {
    std::lock_guard lock(store->mutex);
    if (!store->token) return std::nullopt;
    return vocira_cloud::keychain::StoredToken{*store->token, store->api_base};
  };
  seams.store_token = [store](std::string_view token, std::string_view api_base) -> vocira_core::Status {
    std::lock_guard lock(store->mutex);
    if (store->store_fails) return vocira_core::Err(std::string("could not save the sign-in to the keychain: locked"));
    store->token = std::string(token);
    store->api_base = std::string(api_base);
    return {};
  };
  seams.clear_token = [store]() -> vocira_core::Status {
    std::lock_guard lock(store->mutex);
    ++store->clears;
    if (store->clear_fails) return vocira_core::Err(std::string("could not clear the keychain entry: locked"));
    store->token.reset();
    return {};
  };
  seams.open_in_browser = [opened](std::string_view url) -> vocira_core::Status {
    opened->emplace_back(url);
    return {};
  };
  seams.connection.request_timeout = std::chrono::seconds(5);
  seams.connection.finish_timeout = std::chrono::seconds(5);
  return seams;
}

// A state in a fresh folder whose service address is `base`.
inline std::shared_ptr<AppState> cloud_state(const vocira_test::TempDir& dir, const std::string& base,
                                             FeatureSeams seams = {}) {
  auto created = AppState::create(Folders{dir.path() / "config", dir.path() / "data"}, {});
  EXPECT_TRUE(created);
  auto state = *created;
  state->seams = std::move(seams);
  auto guard = state->settings_store.lock.lock();
  state->settings_store.value.cloud_api_base = base;
  return state;
}

// A microphone the test speaks into: each fed block goes to the live sink.
class StreamingCapture : public pipeline::Capture {
 public:
  explicit StreamingCapture(vocira_audio::ChunkSink sink) : sink_(std::move(sink)) {}
  float level() const override { return 0.5f; }
  std::chrono::steady_clock::time_point started() const override { return started_; }
  vocira_core::Result<vocira_audio::Recording, vocira_audio::AudioError> stop() override {
    std::lock_guard lock(mutex_);
    sink_.reset();
    return vocira_audio::Recording{std::vector<float>(16000, 0.2f), std::chrono::seconds(1)};
  }
  void feed(std::vector<float> block) {
    std::lock_guard lock(mutex_);
    if (sink_) sink_->send(std::move(block));
  }

 private:
  std::mutex mutex_;
  std::optional<vocira_audio::ChunkSink> sink_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// Calls an async command body and returns (ok, JSON) once it has answered.
inline std::pair<bool, std::string> call_async(
    const std::function<void(const commands::Services&, commands::Responder)>& body,
    const commands::Services& services) {
  std::pair<bool, std::string> answer{false, "unanswered"};
  body(services, commands::Responder([&](bool ok, std::string json) { answer = {ok, std::move(json)}; }));
  return answer;
}

}  // namespace vocira_desktop_lib::testing
