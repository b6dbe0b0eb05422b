#include "vocira/desktop/engine_cache.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <latch>
#include <thread>

#include "fake_engine.hpp"

namespace vocira_desktop_lib {
namespace {

using Loaded = vocira_core::Result<EngineCache::EnginePtr>;

// Whether thread `tid` of this process is asleep (state S). Reads with plain
// system calls into a stack buffer: nothing here takes a lock the watched
// thread could be waiting for.
bool thread_sleeps(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char stat[512];
  const ssize_t n = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  if (n <= 0) return false;
  stat[n] = '\0';
  const char* name_end = std::strrchr(stat, ')');
  return name_end != nullptr && name_end[1] == ' ' && name_end[2] == 'S';
}

// A second caller for the model that is loading waits for that load: the
// loader runs once and both get the same engine. The first load is held
// until the second caller is inside get() and either sleeps there (waiting
// for the first load) or runs a load of its own, so the two calls always
// overlap.
TEST(EngineCache, CallersOfTheSameModelShareOneLoad) {
  EngineCache cache;
  std::atomic<int> loads{0};
  std::latch first_loading(1);
  std::latch release_first(1);
  std::atomic<bool> second_loaded{false};
  const auto engine = testing::silent_engine();
  const auto other_engine = testing::silent_engine();

  Loaded first = EngineCache::EnginePtr(), second = EngineCache::EnginePtr();
  std::thread loader([&] {
    first = cache.get("local:small", [&]() -> Loaded {
      ++loads;
      first_loading.count_down();
      release_first.wait();
      return engine;
    });
  });
  first_loading.wait();

  std::atomic<pid_t> second_tid{0};
  std::thread waiter([&] {
    second_tid = ::gettid();
    second = cache.get("local:small", [&]() -> Loaded {
      ++loads;
      second_loaded = true;
      return other_engine;
    });
  });
  while (second_tid.load() == 0 || (!second_loaded.load() && !thread_sleeps(second_tid.load()))) {
    std::this_thread::yield();
  }
  release_first.count_down();
  loader.join();
  waiter.join();

  ASSERT_TRUE(first && second);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(*first, engine);
  EXPECT_EQ(*second, engine);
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
