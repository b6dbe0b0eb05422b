/*
 * Replaces files as a whole and reads them back under a size limit. A write goes to a staging file
 * beside the target, is flushed to disk and then renamed over the target, so a reader opening that
 * path finds the old content or the new, not a mixture. Failures come back as the system's error
 * text, which has to be built from errno before another call changes it. Descriptors used within
 * one function are closed by a small owning class.
 */
#include "vocira/core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace vocira_core {

namespace fs = std::filesystem;

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::generic_category().message(error_number), error_number);
}

fs::path staging_path(const fs::path& target) {
  fs::path staging = target;
  // The last extension is replaced, not extended: "settings.json" and plain "settings" both give
  // "settings.json.tmp". Staying in the target's folder keeps the later rename within one
  // directory.
  staging.replace_extension("json.tmp");
  return staging;
}

namespace {

// Call it directly after the failed system call, while errno still belongs to that call.
Status errno_status() { return Err(os_error_text(errno)); }

// Closes the descriptor on every path out of a function.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the error that close() itself can give.
  Status close() {
    const int fd = fd_;
    // Given up before closing, so the destructor cannot close the same number again after it may
    // have been reused for another file.
    fd_ = -1;
    if (::close(fd) != 0) return errno_status();
    return {};
  }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_status();
    }
    // write() may accept only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<int> create_new_file(const fs::path& path, unsigned mode) {
  // Unlinking a link removes the link, not what it points to.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err(os_error_text(errno));
  // O_EXCL makes the open fail if something took the path after the unlink, so the descriptor
  // always belongs to a newly created file. The caller must close it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return Err(os_error_text(errno));
  // The umask may have taken bits away; the mode asked for is the mode given.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    // Saved first because close and unlink can overwrite errno.
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return Err(os_error_text(error));
  }
  return fd;
}

Status sync_folder(const fs::path& dir) {
  FileDescriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return errno_status();
  // EINVAL means that the file system cannot sync a folder, which is accepted as success.
  if (::fsync(folder.get()) != 0 && errno != EINVAL) return errno_status();
  return {};
}

Status write_file_atomically(const fs::path& target, std::string_view bytes, unsigned mode) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (target.has_parent_path()) {
    if (Status made = create_private_dir(folder); !made) return made;
  }
  const fs::path staging = staging_path(target);
  auto created = create_new_file(staging, mode);
  if (!created) return Err(created.error());
  FileDescriptor file(*created);
  auto written = [&]() -> Status {
    if (Status s = write_all(file.get(), bytes); !s) return s;
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on incomplete content.
    if (::fsync(file.get()) != 0) return errno_status();
    if (Status s = file.close(); !s) return s;
    if (::rename(staging.c_str(), target.c_str()) != 0) return errno_status();
    return {};
  }();
  if (!written) {
    ::unlink(staging.c_str());
    return written;
  }
  // Makes the rename itself durable. An error from here comes after the target was replaced, so
  // failure does not imply that the old content is still there.
  return sync_folder(folder);
}

Status create_private_dir(const fs::path& dir) {
  fs::path partial;
  for (const fs::path& part : dir) {
    partial /= part;
    // Creates first and examines the error afterwards, so a folder that another process makes at
    // the same moment is fine. For "/a/b" the steps are "/", "/a" and "/a/b"; folders that already
    // exist keep their mode.
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    const int error = errno;
    if (error == EEXIST) {
      std::error_code ec;
      if (fs::is_directory(partial, ec)) continue;
      return Err(os_error_text(ENOTDIR));
    }
    return Err(os_error_text(error));
  }
  return {};
}

Result<std::string> read_file(const fs::path& path, std::uint64_t max_bytes) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return Err(os_error_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return Err(os_error_text(errno));
  // Turns away a large file before reading any of it; a file of exactly max_bytes is allowed.
  if (info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return Err(fmt::format("file is larger than {} bytes", max_bytes));
  }
  std::string content;
  if (info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(os_error_text(errno));
    }
    if (n == 0) break;
    // Checked again on the bytes really read, because the file can grow after fstat or report a
    // size of 0 despite having content.
    if (content.size() + static_cast<std::size_t>(n) > max_bytes) {
      return Err(fmt::format("file is larger than {} bytes", max_bytes));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

std::string too_large_text(std::uint64_t bytes, std::uint64_t max_bytes) {
  return fmt::format("the file would be {} bytes, more than the {} bytes that can be read back", bytes, max_bytes);
}

}  // namespace vocira_core
