/*
 * Checks when a named lock becomes poisoned and what later callers then see. fail_while_holding
 * makes the poison by throwing while a guard is alive; after that, lock() ends the process with
 * the lock's name, while lock_or_poisoned() hands the same fact back as an error.
 */
#include "vocira/core/named_lock.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace vocira_core {
namespace {

template <typename Lock>
void fail_while_holding(Lock& lock) {
  // The guard is destroyed during unwinding, before the handler runs, and that is how the lock
  // learns that its holder failed.
  try {
    auto guard = lock.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(NamedLock, NormalUseNeverPoisons) {
  NamedMutex mutex("downloads lock");
  { auto guard = mutex.lock(); }
  // An exception thrown and caught inside the scope does not poison either.
  {
    auto guard = mutex.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(mutex.poisoned());
  EXPECT_TRUE(mutex.lock_or_poisoned());
}

TEST(NamedLock, FailedHolderPoisonsAndTheNextLockDiesWithTheName) {
  NamedMutex mutex("meeting lock");
  fail_while_holding(mutex);
  EXPECT_TRUE(mutex.poisoned());
  // The statement runs in a child process, so the test itself survives.
  EXPECT_DEATH({ auto guard = mutex.lock(); }, "meeting lock");
}

TEST(NamedLock, PoisonCanBeReportedAsAValue) {
  NamedMutex mutex("whisper state");
  fail_while_holding(mutex);
  auto second = mutex.lock_or_poisoned();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "whisper state poisoned");
}

TEST(NamedLock, OnlyAFailedWriterPoisonsASharedLock) {
  NamedSharedMutex lock("settings lock");
  try {
    auto reader = lock.lock_shared();
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
  // A reader cannot leave data half changed, so its failure does not count.
  EXPECT_FALSE(lock.poisoned());
  { auto r1 = lock.lock_shared(); auto r2 = lock.lock_shared(); }
  fail_while_holding(lock);
  EXPECT_TRUE(lock.poisoned());
  EXPECT_DEATH({ auto reader = lock.lock_shared(); }, "settings lock");
}

}  // namespace
}  // namespace vocira_core
