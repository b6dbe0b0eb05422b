// Starts the clipboard keeper, the small program that serves the clipboard
// once the application has exited (as a clipboard manager would), until
// another client takes the clipboard.
#pragma once

#include <string_view>
#include <vector>

#include "kept_contents.hpp"
#include "vocira/core/result.hpp"

namespace vocira_inject {

enum class KeeperDisplay { X11, Wayland };

// Hands the formats to a new keeper, in a session of its own so it outlives
// us, and returns once it serves them. The program is $VOCIRA_CLIPBOARD_KEEPER,
// or "vocira-clipboard-keeper" beside this program or in its libexec folder.
vocira_core::Status start_keeper(KeeperDisplay display, const std::vector<KeptFormat>& formats);

}  // namespace vocira_inject
