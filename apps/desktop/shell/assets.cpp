/*
 * Turns a request address into bytes from the program's GResource data plus a MIME type. The
 * address is checked for our origin, cut down to its path, percent-decoded and then looked up, and
 * a failure at any of these steps gives no asset. The type comes from the decoded name, not from
 * the content.
 */
#include "assets.hpp"

#include <gio/gio.h>

#include <array>
#include <utility>

#include "vocira/desktop/app_config.hpp"

namespace vocira_desktop_lib::shell {
namespace {

// Compares endings, so the table order does not matter: "app.json" does not end in ".js". Case
// counts, so "A.PNG" gets the fallback type.
std::string mime_type_of(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".otf", "font/otf"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wav", "audio/wav"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [suffix, type] : kTypes) {
    if (path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace

std::optional<Asset> find_asset(std::string_view uri) {
  if (!config::is_own_page(uri)) return std::nullopt;
  std::string_view path = uri.substr(config::kPageOrigin.size() + 1);
  // "a.svg?v=2#x" becomes "a.svg"; without either mark find_first_of gives npos and the path stays
  // whole.
  path = path.substr(0, path.find_first_of("?#"));
  std::string decoded;
  // "/" is passed as an illegal character, so an escaped slash (%2F) gives null and no asset
  // instead of adding a path level.
  if (char* unescaped = g_uri_unescape_segment(path.data(), path.data() + path.size(), "/");
      unescaped != nullptr) {
    decoded = unescaped;
    g_free(unescaped);
  } else {
    return std::nullopt;
  }
  if (decoded.empty()) decoded = "index.html";
  // Resource paths are not file paths, but refuse climbing all the same.
  if (decoded.find("..") != std::string::npos) return std::nullopt;
  std::string resource = "/app/vocira/ui/" + decoded;
  // The lookup returns a new reference, which the Asset hands on to the caller.
  GBytes* bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return std::nullopt;
  return Asset{bytes, mime_type_of(decoded)};
}

}  // namespace vocira_desktop_lib::shell
