/*
 * Queues error texts until the page first collects them, and from then on sends each new one
 * straight to the page as an event.
 */
#include "vocira/desktop/user_errors.hpp"

#include <utility>

#include "vocira/core/log.hpp"
#include "vocira/desktop/commands.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/state.hpp"

namespace vocira_desktop_lib {

void UserErrors::report(AppHandle* app, std::string text) {
  vocira_core::log::logger("vocira_desktop_lib")->warn("told the user: {}", text);
  {
    auto guard = lock_.lock();
    // A null app queues the text even after the first take.
    if (!taken_ || app == nullptr) {
      waiting_.push_back(std::move(text));
      return;
    }
  }
  (void)events::emit(*app, events::kError, text);
}

std::vector<std::string> UserErrors::take() {
  auto guard = lock_.lock();
  // Set under the same lock that empties the queue, so a concurrent report either lands in this
  // batch or is emitted; it cannot be left waiting unseen.
  taken_ = true;
  return std::exchange(waiting_, {});
}

}  // namespace vocira_desktop_lib

namespace vocira_desktop_lib::commands {

Reply take_user_errors(const Services& services) {
  auto texts = services.state->user_errors.take();
  vocira_core::log::logger("vocira_desktop_lib")->info("handed {} errors to the page", texts.size());
  return Json(std::move(texts));
}

}  // namespace vocira_desktop_lib::commands
