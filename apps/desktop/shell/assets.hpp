// The web interface's files, embedded in the program and served on the
// custom scheme as vocira://app/<path>.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <glib.h>

namespace vocira_desktop_lib::shell {

struct Asset {
  GBytes* bytes;  // owned by the caller (g_bytes_unref)
  std::string mime_type;
};

// The file for a request address on our page origin: "" and "/" give
// "index.html"; query and fragment are ignored. None for anything else.
std::optional<Asset> find_asset(std::string_view uri);

}  // namespace vocira_desktop_lib::shell
