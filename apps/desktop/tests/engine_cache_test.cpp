#include "vocira/desktop/engine_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fake_engine.hpp"

namespace vocira_desktop_lib {
namespace {

using Loaded = vocira_core::Result<EngineCache::EnginePtr>;

// A second caller for the model that is loading waits for that load: the
// loader runs once and both get the same engine.
TEST(EngineCache, CallersOfTheSameModelShareOneLoad) {
  EngineCache cache;
  std::mutex mutex;
  std::condition_variable changed;
  bool second_asking = false;
  std::atomic<int> loads{0};
  const auto engine = testing::silent_engine();
  auto load = [&]() -> Loaded {
    ++loads;
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return second_asking; });
    return engine;
  };
  Loaded first = EngineCache::EnginePtr(), second = EngineCache::EnginePtr();
  std::thread loader([&] { first = cache.get("local:small", load); });
  std::thread waiter([&] {
    {
      std::lock_guard lock(mutex);
      second_asking = true;
    }
    changed.notify_all();
    second = cache.get("local:small", load);
  });
  loader.join();
  waiter.join();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, engine);
  EXPECT_EQ(*second, engine);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(cache.key(), "local:small");
}

TEST(EngineCache, KeepsTheLoadedEngineThroughFailuresAndUnkeptLoads) {
  EngineCache cache;
  int loads = 0;
  const auto small = testing::silent_engine();
  ASSERT_TRUE(cache.get("local:small", [&]() -> Loaded {
    ++loads;
    return small;
  }));
  EXPECT_EQ(*cache.get("local:small", [&]() -> Loaded { return vocira_core::Err(std::string("not again")); }), small);
  EXPECT_EQ(loads, 1);

  // A failed load of another model keeps the loaded one; a later call tries again.
  auto failed = cache.get("local:best", [&]() -> Loaded { return vocira_core::Err(std::string("not downloaded")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "not downloaded");
  EXPECT_EQ(cache.key(), "local:small");
  const auto best = testing::silent_engine();
  auto unkept = cache.get(
      "local:best", [&]() -> Loaded { return best; }, /*keep=*/false);
  ASSERT_TRUE(unkept);
  EXPECT_EQ(*unkept, best);
  EXPECT_EQ(cache.key(), "local:small") << "an engine loaded without keeping it is not cached";
  ASSERT_TRUE(cache.get("local:best", [&]() -> Loaded { return best; }));
  EXPECT_EQ(cache.key(), "local:best");

  cache.clear();
  EXPECT_EQ(cache.key(), "");
}

// An engine still loading when the cache is cleared (its model was deleted
// or replaced) is handed to its caller but not kept.
TEST(EngineCache, LoadUnderWayWhenClearedIsNotKept) {
  EngineCache cache;
  const auto engine = testing::silent_engine();
  auto loaded = cache.get("local:small", [&]() -> Loaded {
    cache.clear();
    return engine;
  });
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, engine);
  EXPECT_EQ(cache.key(), "");
}

}  // namespace
}  // namespace vocira_desktop_lib
