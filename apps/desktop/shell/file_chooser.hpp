// The desktop's own dialog for picking a file the user already has.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace vocira_desktop_lib::shell {

// Shows a native "open file" dialog for a speech model; main thread only.
// `done` gets the chosen file, or none when the dialog is closed.
void choose_model_file(std::function<void(std::optional<std::filesystem::path>)> done);

}  // namespace vocira_desktop_lib::shell
