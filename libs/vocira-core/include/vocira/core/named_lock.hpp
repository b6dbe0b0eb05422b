// Mutexes that carry a name and remember a failed holder.
//
// When the scope holding a lock unwinds by an exception, the lock is
// poisoned: the data it guards may be half-changed. The next lock() is then a
// fatal error that prints the lock's name to standard error and aborts.
// lock_or_poisoned() reports the poison as a value instead, for owners that
// can go on without the guarded data.
//
//   NamedMutex downloads_lock("downloads lock");
//   { auto guard = downloads_lock.lock(); ... }
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "vocira/core/result.hpp"

namespace vocira_core {

// Prints "fatal: <name> poisoned" to standard error and aborts.
[[noreturn]] void die_of_poisoned_lock(const std::string& name);

namespace detail {

// Holds a lock and poisons `flag` if released while an exception unwinds
// through the holder's scope.
template <typename Lock>
class PoisoningGuard {
 public:
  PoisoningGuard(Lock lock, std::atomic<bool>* flag)
      : lock_(std::move(lock)), flag_(flag), exceptions_(std::uncaught_exceptions()) {}
  PoisoningGuard(PoisoningGuard&&) noexcept = default;
  PoisoningGuard& operator=(PoisoningGuard&&) = delete;
  ~PoisoningGuard() {
    if (flag_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) flag_->store(true);
  }

 private:
  Lock lock_;
  std::atomic<bool>* flag_;
  int exceptions_;
};

}  // namespace detail

class NamedMutex {
 public:
  using Guard = detail::PoisoningGuard<std::unique_lock<std::mutex>>;

  explicit NamedMutex(std::string name) : name_(std::move(name)) {}
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Blocks until held; fatal when poisoned.
  Guard lock();
  // Blocks until held; fails with the poison instead of aborting. The error
  // text is "<name> poisoned".
  Result<Guard> lock_or_poisoned();

  const std::string& name() const { return name_; }
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::string name_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// A reader-writer lock. A writer that fails poisons it; readers do not.
class NamedSharedMutex {
 public:
  using WriteGuard = detail::PoisoningGuard<std::unique_lock<std::shared_mutex>>;
  using ReadGuard = detail::PoisoningGuard<std::shared_lock<std::shared_mutex>>;

  explicit NamedSharedMutex(std::string name) : name_(std::move(name)) {}
  NamedSharedMutex(const NamedSharedMutex&) = delete;
  NamedSharedMutex& operator=(const NamedSharedMutex&) = delete;

  WriteGuard lock();
  ReadGuard lock_shared();

  const std::string& name() const { return name_; }
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::string name_;
  std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace vocira_core
