#include "main_thread.hpp"

#include <glib.h>

namespace vocira_desktop_lib::shell {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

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

}  // namespace vocira_desktop_lib::shell
