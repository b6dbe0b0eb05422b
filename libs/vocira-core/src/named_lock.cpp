/*
 * Takes the mutex first and reads the poisoned flag only while holding it, then moves the held
 * lock into the guard the caller receives. A set flag ends the process, except in the variant that
 * returns an error instead.
 */
#include "vocira/core/named_lock.hpp"

#include <cstdio>
#include <cstdlib>

namespace vocira_core {

void die_of_poisoned_lock(const std::string& name) {
  std::fprintf(stderr, "fatal: %s poisoned\n", name.c_str());
  std::fflush(stderr);
  std::abort();
}

NamedMutex::Guard NamedMutex::lock() {
  std::unique_lock lock(mutex_);
  if (poisoned_.load()) die_of_poisoned_lock(name_);
  return Guard(std::move(lock), &poisoned_);
}

Result<NamedMutex::Guard> NamedMutex::lock_or_poisoned() {
  std::unique_lock lock(mutex_);
  if (poisoned_.load()) return Err(name_ + " poisoned");
  return Guard(std::move(lock), &poisoned_);
}

NamedSharedMutex::WriteGuard NamedSharedMutex::lock() {
  std::unique_lock lock(mutex_);
  if (poisoned_.load()) die_of_poisoned_lock(name_);
  return WriteGuard(std::move(lock), &poisoned_);
}

NamedSharedMutex::ReadGuard NamedSharedMutex::lock_shared() {
  std::shared_lock lock(mutex_);
  if (poisoned_.load()) die_of_poisoned_lock(name_);
  // Readers get a null pointer where the exclusive guards get the flag's address.
  return ReadGuard(std::move(lock), nullptr);
}

}  // namespace vocira_core
