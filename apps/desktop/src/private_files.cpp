#include "vocira/desktop/private_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "vocira/core/atomic_file.hpp"
#include "vocira/core/log.hpp"

namespace vocira_desktop_lib {

namespace fs = std::filesystem;

namespace {

auto files_log() { return vocira_core::log::logger("vocira_desktop_lib::files"); }

// The download staging files' ending (the speech and notes models).
constexpr std::string_view kStagingEnding = ".part";

// Sets `mode` on `path` when it is a real entry of the kind `wanted`; a link,
// even one to such an entry, is left alone.
void restrict(const fs::path& path, fs::file_type wanted, unsigned mode) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  const bool is_wanted = wanted == fs::file_type::directory ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
  if (!is_wanted || (info.st_mode & 07777) == mode) return;
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    files_log()->warn("could not make {} private: {}", path.string(), vocira_core::os_error_text(errno));
  }
}

// Every regular file directly in `dir` whose name `wanted` accepts.
template <typename Wanted>
void restrict_files(const fs::path& dir, Wanted wanted) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (wanted(it->path().filename().native())) {
      restrict(it->path(), fs::file_type::regular, vocira_core::kOwnerOnlyFileMode);
    }
  }
}

}  // namespace

void make_private(const Folders& folders) {
  const fs::path meetings = folders.data_dir / "meetings";
  for (const auto& dir : {folders.config_dir, folders.data_dir, meetings}) {
    restrict(dir, fs::file_type::directory, vocira_core::kOwnerOnlyDirMode);
    restrict_files(dir, [](std::string_view) { return true; });
  }
  restrict_files(folders.data_dir / "models", [](std::string_view name) { return name.ends_with(kStagingEnding); });
}

}  // namespace vocira_desktop_lib
