/*
 * Keeps one process-wide sink in an atomic pointer, so it can be replaced while other threads
 * write; null drops the line.
 */
#include "vocira/base/log.hpp"

#include <atomic>

namespace vocira_base::log {
namespace {

std::atomic<Sink>& current_sink() {
  static std::atomic<Sink> sink{nullptr};
  return sink;
}

}  // namespace

void set_sink(Sink sink) { current_sink().store(sink); }

void write(Level level, std::string_view target, std::string_view message) {
  if (const Sink sink = current_sink().load()) sink(level, target, message);
}

}  // namespace vocira_base::log
