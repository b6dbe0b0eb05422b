/*
 * Hands work to GLib's default main context, either without waiting or with a time limit on the
 * wait.
 */
#include "main_thread.hpp"

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace vocira_desktop_lib::shell {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

// GLib runs the task inline when the caller already owns the context, and queues it otherwise. The
// destroy callback frees the heap copy.
void post_to_main(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      g_main_context_default(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool run_on_main_within(std::function<void()> job, std::chrono::milliseconds limit) {
  if (on_main_thread()) {
    job();
    return true;
  }
  struct Handoff {
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
    bool abandoned = false;
  };
  auto handoff = std::make_shared<Handoff>();
  post_to_main([handoff, job = std::move(job)] {
    // Held for the whole job, so a caller whose limit passes mid-run waits for the lock and then
    // finds `done` set: with a 5 s limit, a job started at 4.9 s that takes 1 s still gives true,
    // at about 5.9 s.
    std::lock_guard lock(handoff->mutex);
    if (handoff->abandoned) return;
    job();
    handoff->done = true;
    handoff->ran.notify_all();
  });
  std::unique_lock lock(handoff->mutex);
  if (handoff->ran.wait_for(lock, limit, [&] { return handoff->done; })) return true;
  handoff->abandoned = true;
  return false;
}

}  // namespace vocira_desktop_lib::shell
