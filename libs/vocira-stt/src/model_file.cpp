/*
 * Checks a model file picked by the user and installs a copy of it. Both entry points open the
 * file and pass the descriptor to one shared check of file type, header and size; the import then
 * rewinds that descriptor and copies block by block into a staging file beside the target. Only a
 * complete, flushed and closed staging file is renamed onto the model, so the order of these last
 * steps matters.
 */
#include "vocira/stt/model_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace vocira_stt::models {

namespace fs = std::filesystem;
using vocira_core::Err;

namespace {

// The first four bytes of a ggml speech model: the magic 0x67676d6c, little-endian.
constexpr unsigned char kModelMagic[4] = {0x6c, 0x6d, 0x67, 0x67};
constexpr std::size_t kImportBlock = 1 << 20;
constexpr std::uint64_t kImportProgressStep = 8ull << 20;

// Takes the error number as an argument so that callers read errno before another system call can
// overwrite it. Error 2 reads "No such file or directory (os error 2)" in the default locale.
std::string copy_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Owns one descriptor and closes it on every way out of a function. Copying is disabled because
// two owners would close the same number twice, the second time perhaps hitting a file opened
// since. A negative value, from a failed open, is left alone.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Gives up ownership: the caller must close the returned descriptor, and the destructor then
  // finds -1 and does nothing.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Reads exactly `size` bytes unless the file ends first; false on a read error.
bool read_full(int fd, unsigned char* into, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, into + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The type is tested before anything is read, so a directory or pipe never reaches the header
// test. A catalogue size of 0 switches the size test off. Reading the header moves the file offset
// by up to four bytes, which a caller that goes on reading has to undo.
vocira_core::Status check_open_file(int fd, const SpeechModelSpec& spec) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Err(copy_error_text(errno));
  if (!S_ISREG(info.st_mode)) return Err(std::string("That is not a file."));
  unsigned char head[4] = {};
  std::size_t got = 0;
  if (!read_full(fd, head, sizeof head, got)) return Err(copy_error_text(errno));
  if (got < sizeof head || std::memcmp(head, kModelMagic, sizeof head) != 0) {
    return Err("That file is not a speech model. Choose the file " + spec.file_name + ".");
  }
  if (spec.size_bytes != 0 && static_cast<std::uint64_t>(info.st_size) != spec.size_bytes) {
    return Err("That file is not the " + spec.label + " model: it has " + std::to_string(info.st_size) +
               " bytes, the " + spec.label + " model has " + std::to_string(spec.size_bytes) + ".");
  }
  return {};
}

}  // namespace

vocira_core::Status check_model_file(const fs::path& file, const SpeechModelSpec& spec) {
  // Without O_NONBLOCK, opening a named pipe that has no writer would hang here; with it the open
  // returns and the check rejects the pipe as not a regular file.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return Err("That file can't be read: " + copy_error_text(errno));
  return check_open_file(fd.get(), spec);
}

vocira_core::Result<ImportEnding> import_model_file(const fs::path& models_dir, const SpeechModelSpec& spec,
                                                    const fs::path& file, const std::atomic<bool>& cancel,
                                                    const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  // The file checked is the file copied: both go through one descriptor.
  Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return Err("That file can't be read: " + copy_error_text(errno));
  if (auto checked = check_open_file(in.get(), spec); !checked) return Err(checked.error());
  // The check has consumed the four header bytes; without this rewind the copy would start at the
  // fifth byte.
  if (::lseek(in.get(), 0, SEEK_SET) != 0) return Err(copy_error_text(errno));

  std::error_code ec;
  fs::create_directories(models_dir, ec);
  if (ec) return Err(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  const fs::path target = model_path(models_dir, spec);
  const fs::path staging = target.string() + ".import";
  ::unlink(staging.c_str());  // whatever an earlier copy left, a link included
  // O_EXCL insists on creating the file itself, so the open fails if something reappeared at that
  // path after the unlink. Mode 0600 leaves the copy accessible to its owner only.
  Fd out(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) return Err(copy_error_text(errno));
  // The message is built before this runs, so the unlink can't change the errno it describes.
  auto fail = [&](std::string text) -> vocira_core::Result<ImportEnding> {
    ::unlink(staging.c_str());
    return Err(std::move(text));
  };

  std::vector<unsigned char> block(kImportBlock);
  std::uint64_t copied = 0;
  std::uint64_t reported = 0;
  for (;;) {
    // Asked once per block, so a cancel takes effect after at most 1 MiB more has been copied.
    if (cancel) {
      ::unlink(staging.c_str());
      return ImportEnding::cancelled;
    }
    std::size_t got = 0;
    if (!read_full(in.get(), block.data(), block.size(), got))
      return fail("That file can't be read: " + copy_error_text(errno));
    if (got == 0) break;
    // A write may accept only part of the block, so the loop continues from the first byte not yet
    // written.
    for (std::size_t done = 0; done < got;) {
      const ssize_t n = ::write(out.get(), block.data() + done, got - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(copy_error_text(errno));
      done += static_cast<std::size_t>(n);
    }
    copied += got;
    if (copied - reported >= kImportProgressStep) {
      progress(copied, spec.size_bytes);
      reported = copied;
    }
  }
  // The file changed while it was copied.
  if (spec.size_bytes != 0 && copied != spec.size_bytes) {
    return fail("That file changed while it was copied. Try again.");
  }
  // Data reaches the disk before the rename gives it the model's name. The descriptor is released
  // even if close reports an error, so it isn't closed a second time.
  if (::fsync(out.get()) != 0 || ::close(out.release()) != 0) return fail(copy_error_text(errno));
  if (::rename(staging.c_str(), target.c_str()) != 0) return fail(copy_error_text(errno));
  // Passes the copied count as the total too, so the last report is complete even when the
  // catalogue size is 0.
  progress(copied, copied);
  return ImportEnding::completed;
}

}  // namespace vocira_stt::models
