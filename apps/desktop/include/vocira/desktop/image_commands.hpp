// Copying texts, saving the share card the interface draws, and the strict
// base64 reader its images cross the bridge in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "vocira/core/result.hpp"
#include "vocira/desktop/dispatcher.hpp"

namespace vocira_desktop_lib::commands {

inline constexpr std::string_view kDefaultImageName = "vocira-highlights.png";

// Standard-alphabet base64 with its "=" padding exactly where it belongs;
// stray bits in the last character are refused.
vocira_core::Result<std::string> decode_base64(std::string_view text);

// Keeps A-Z a-z 0-9 - . _ and drops leading and trailing dots; the default
// name when nothing is left.
std::string clean_file_name(std::string_view name);

// The user's Downloads folder from the XDG user directories, else the home
// folder.
vocira_core::Result<std::filesystem::path> downloads_folder();

// Writes `bytes` to a new file in `folder` named `name`, or `stem-N.ext` for
// the first free N from 2 to 999. Never overwrites anything nor follows a
// symbolic link: a name that exists in any form is skipped.
vocira_core::Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder, std::string_view name,
                                                          std::string_view bytes);

// copy_text: puts the text on the clipboard; fails with the clipboard's text.
Reply copy_text(const Services& services, std::string text);

// copy_image: decodes the base64 PNG and puts it on the clipboard as
// "image/png"; a decoding error comes before the clipboard is touched.
inline constexpr std::string_view kClipboardRefusedImage = "The clipboard would not take the image.";
Reply copy_image(const Services& services, std::string png);

// save_image: decodes, writes into the Downloads folder, shows the file in
// the file manager when one answers, and replies the path.
Reply save_image(const Services& services, std::string png, std::string name);

}  // namespace vocira_desktop_lib::commands
