/*
 * Copies text and pictures to the clipboard and saves pictures to disk on behalf of the desktop
 * app. A picture arrives as base64 text and must pass a strict decoder before anything else is
 * done with it. Saving then cleans the suggested name, chooses a folder, creates a file under a
 * name that is still free and asks the file manager to show it. A failing step ends the command
 * with its error text; a null reply means success with nothing to report. No state is kept between
 * calls.
 */
#include "vocira/desktop/image_commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "vocira/core/atomic_file.hpp"
#include "vocira/core/log.hpp"
#include "vocira/core/spawn.hpp"
#include "vocira/core/switches.hpp"
#include "vocira/core/unicode.hpp"
#include "vocira/inject/inject.hpp"

namespace vocira_desktop_lib::commands {

using vocira_core::Err;

namespace {

auto commands_log() { return vocira_core::log::logger("vocira_desktop_lib::commands"); }

// Gives the 6-bit value of a symbol, so 'b' is 27. The -1 also covers '=', which is why the
// decoder deals with padding before it asks here.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<std::filesystem::path> home_folder() {
  auto home = vocira_core::settings::environment_variable("HOME");
  // A relative HOME is refused like an empty one, because paths built on it would change with the
  // working directory.
  if (!home || home->empty() || home->front() != '/') return std::nullopt;
  return std::filesystem::path(*home);
}

// The value of XDG_DOWNLOAD_DIR in user-dirs.dirs: "$HOME/..." or an
// absolute path, in double quotes.
std::optional<std::filesystem::path> xdg_download_dir(const std::filesystem::path& home) {
  std::filesystem::path config = home / ".config";
  if (auto xdg = vocira_core::settings::environment_variable("XDG_CONFIG_HOME"); xdg && !xdg->empty() &&
                                                                                   xdg->front() == '/') {
    config = *xdg;
  }
  auto content = vocira_core::read_file(config / "user-dirs.dirs", 64 * 1024);
  if (!content) return std::nullopt;
  std::string_view rest = *content;
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The rest moves past this line before any test, so each continue makes progress. A last line
    // without a newline leaves the rest empty and ends the loop.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.starts_with(kKey) || !line.ends_with('"')) continue;
    // Cuts off the key and the closing quote: XDG_DOWNLOAD_DIR="$HOME/Downloads" leaves
    // $HOME/Downloads, which ends up as Downloads under the home folder.
    std::string_view value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
    if (value.starts_with("$HOME")) {
      // The slashes after $HOME must go as well: joining a path that begins with a slash would
      // drop the home folder and give /Downloads.
      value.remove_prefix(5);
      while (value.starts_with('/')) value.remove_prefix(1);
      // "$HOME/" alone means the desktop disabled this folder.
      if (value.empty()) return std::nullopt;
      return home / std::string(value);
    }
    if (value.starts_with('/')) return std::filesystem::path(std::string(value));
  }
  return std::nullopt;
}

// Works on bytes, not characters: a space becomes %20 and a UTF-8 é becomes %C3%A9. Slashes stay
// as they are, since they separate the folders.
std::string file_uri(const std::filesystem::path& path) {
  std::string uri = "file://";
  for (unsigned char c : path.string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += fmt::format("%{:02X}", c);
    }
  }
  return uri;
}

// Asks the session's file manager to show the file selected; nothing when
// none answers. The call runs in a child that is reaped, never waited on.
void reveal(const std::filesystem::path& path) {
  // The URI is percent-encoded, so it holds no quote that could end the
  // GVariant text early.
  std::vector<std::string> args = {"gdbus",
                                   "call",
                                   "--session",
                                   "--dest",
                                   "org.freedesktop.FileManager1",
                                   "--object-path",
                                   "/org/freedesktop/FileManager1",
                                   "--method",
                                   "org.freedesktop.FileManager1.ShowItems",
                                   fmt::format("['{}']", file_uri(path)),
                                   ""};
  // Both output streams are dropped, so neither gdbus's answer nor its complaint about a missing
  // file manager shows up in the app's own output.
  vocira_core::spawn::Options quiet;
  quiet.out = vocira_core::spawn::Stream::null();
  quiet.err = vocira_core::spawn::Stream::null();
  (void)vocira_core::spawn::start_detached(args, quiet);
}

}  // namespace

// Accepts padded base64 only, without spaces or line breaks; empty text gives empty bytes. "TQ=="
// has the values 19 and 16, which make the bits 0x4D0000, and two paddings leave the single byte
// 0x4D, "M".
vocira_core::Result<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return Err(fmt::format("Invalid base64 length {} (not a multiple of 4)", text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::array<int, 4> v{};
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // '=' counts as padding only in the third or fourth place of the last group. Anywhere else
      // it goes on to base64_value and is refused there.
      if (c == '=' && last && k >= 2) {
        ++padding;
        v[k] = 0;
        continue;
      }
      // The padding test refuses a symbol that follows '=', as in "TQ=A".
      if (padding > 0 || (v[k] = base64_value(c)) < 0) {
        return Err(fmt::format("Invalid symbol {} at offset {}", static_cast<int>(static_cast<unsigned char>(c)), i + k));
      }
    }
    const std::uint32_t bits = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                               (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    // Bits that padding leaves unused must be zero. "TR==" gives 0x4D1000, whose low 16 bits are
    // not zero, so it is refused instead of decoding to the same "M" as "TQ==".
    if ((padding == 1 && (bits & 0xFF) != 0) || (padding == 2 && (bits & 0xFFFF) != 0)) {
      return Err(fmt::format("Invalid last symbol at offset {}", i + 3 - padding));
    }
    out += static_cast<char>(bits >> 16);
    if (padding < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

// Drops slashes, spaces and non-ASCII bytes rather than replacing them, so the result is a single
// path component: "../my photo.png" becomes "..myphoto.png" and then "myphoto.png".
std::string clean_file_name(std::string_view name) {
  std::string kept;
  for (char c : name) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == '_';
    if (allowed) kept += c;
  }
  const auto first = kept.find_first_not_of('.');
  if (first == std::string::npos) return std::string(kDefaultImageName);
  // Without dots at either end the name can be neither ".." nor a hidden file.
  return kept.substr(first, kept.find_last_not_of('.') - first + 1);
}

vocira_core::Result<std::filesystem::path> downloads_folder() {
  auto home = home_folder();
  if (!home) return Err(std::string("no home folder: HOME is not set"));
  if (auto downloads = xdg_download_dir(*home)) return *downloads;
  return *home;
}

vocira_core::Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder, std::string_view name,
                                                          std::string_view bytes) {
  const std::string whole(name);
  // Only the last dot splits the name, so a taken "a.tar.gz" is followed by "a.tar-2.gz".
  const auto dot = whole.rfind('.');
  const std::string stem = dot == std::string::npos ? whole : whole.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : whole.substr(dot);
  for (int n = 1; n <= 999; ++n) {
    const auto path = folder / (n == 1 ? whole : fmt::format("{}-{}{}", stem, n, extension));
    // O_EXCL with O_NOFOLLOW: an existing file or link (dangling too) is
    // never written through; the next number is tried instead.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      // Only a taken name is worth another number; a missing folder or a refused permission would
      // fail the same way for the next one.
      if (errno == EEXIST) continue;
      return Err(vocira_core::os_error_text(errno));
    }
    std::string_view rest = bytes;
    while (!rest.empty()) {
      // One write may take fewer bytes than offered, so the loop goes on with what is left, and
      // repeats a call that a signal interrupted.
      const ssize_t written = ::write(fd, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        // The error is kept before close and unlink, which may change errno. A write of zero bytes
        // sets no errno, so EIO is reported for it.
        const int error = written < 0 ? errno : EIO;
        ::close(fd);
        ::unlink(path.c_str());
        return Err(vocira_core::os_error_text(error));
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // Some file systems report a failed write only at close, so the file counts as saved only
    // after this.
    if (::close(fd) != 0) {
      const int error = errno;
      ::unlink(path.c_str());
      return Err(vocira_core::os_error_text(error));
    }
    return path;
  }
  return Err(fmt::format("{} and its numbered names up to 999 are all taken in {}", whole, folder.string()));
}

Reply copy_text(const Services&, std::string text) {
  if (auto copied = vocira_inject::copy_to_clipboard(std::move(text)); !copied) return Err(std::move(copied).error());
  return nullptr;
}

Reply copy_image(const Services&, std::string png) {
  auto bytes = decode_base64(png);
  if (!bytes) return Err(std::move(bytes).error());
  if (auto copied = vocira_inject::copy_image_to_clipboard(std::move(*bytes)); !copied) {
    commands_log()->warn("the clipboard refused the image: {}", copied.error());
    return Err(std::string(kClipboardRefusedImage));
  }
  return nullptr;
}

Reply save_image(const Services&, std::string png, std::string name) {
  // Decoding comes first, so a malformed picture never leaves a file behind.
  auto bytes = decode_base64(png);
  if (!bytes) return Err(std::move(bytes).error());
  auto folder = downloads_folder();
  if (!folder) return Err(std::move(folder).error());
  auto saved = write_new_file(*folder, clean_file_name(name), *bytes);
  if (!saved) return Err(std::move(saved).error());
  reveal(*saved);
  // A Linux path may hold any bytes, while the reply has to be valid text.
  return vocira_core::unicode::to_valid_utf8(saved->string());
}

}  // namespace vocira_desktop_lib::commands
