/*
 * Streams float samples into a WAV file as 16-bit PCM and fills in the header's sizes last. The
 * header goes through the same buffer as the samples, and each time the buffer is full it is
 * written out. Finalising flushes the rest, patches both sizes and closes the descriptor; a writer
 * destroyed before that tries the same and ignores failures. All writes name their offset, so
 * patching the header does not disturb the place where samples are appended.
 */
#include "wav_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vocira/core/atomic_file.hpp"
#include "vocira/core/log.hpp"
#include "vocira/core/pcm.hpp"
#include "wav_format.hpp"

namespace vocira_audio::wav {
namespace {

using vocira_core::Err;
using vocira_core::Result;
using vocira_core::Status;

constexpr std::size_t kBufferBytes = 8192;

std::string os_error(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// pwrite may take fewer bytes than asked, so the loop moves on by what was written and starts
// again at once when a signal interrupts it.
Status write_all_at(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(os_error(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return {};
}

}  // namespace

Result<WavWriter, AudioError> WavWriter::create(const std::filesystem::path& path, std::uint64_t max_data_bytes) {
  auto created = vocira_core::create_new_file(path);
  if (!created) return Err(AudioError::other(created.error()));
  // The recording's name survives a crash, so what reached the disk is found again.
  if (auto synced = vocira_core::sync_folder(path.has_parent_path() ? path.parent_path() : "."); !synced) {
    ::close(*created);
    ::unlink(path.c_str());
    return Err(AudioError::other(synced.error()));
  }
  // From here the writer owns the descriptor; the failure path above has to close it and remove
  // the new file itself.
  WavWriter writer(*created, max_data_bytes);
  const auto header = meeting_header();
  writer.buffer_.assign(header.begin(), header.end());
  return writer;
}

WavWriter::WavWriter(int fd, std::uint64_t max_data_bytes) : fd_(fd), max_data_bytes_(max_data_bytes) {
  buffer_.reserve(kBufferBytes);
}

// The source is left with -1, which makes its destructor return at once, so the descriptor is
// closed by one owner.
WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      max_data_bytes_(other.max_data_bytes_),
      data_bytes_(other.data_bytes_),
      flushed_bytes_(other.flushed_bytes_),
      cap_logged_(other.cap_logged_),
      buffer_(std::move(other.buffer_)) {}

WavWriter::~WavWriter() {
  if (fd_ < 0) return;
  (void)flush();
  const std::uint64_t on_disk = flushed_bytes_ > kHeaderBytes ? flushed_bytes_ - kHeaderBytes : 0;
  // If the last flush failed, the buffered samples are left out: 8192 flushed bytes give a data
  // size of 8148. Without a whole header on disk there is nothing to patch.
  if (flushed_bytes_ >= kHeaderBytes) (void)write_sizes(on_disk & ~1ull);
  ::close(fd_);
}

Status WavWriter::flush() {
  if (buffer_.empty()) return {};
  auto written = write_all_at(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(flushed_bytes_));
  if (!written) return written;
  // The count moves and the buffer empties only after the whole write succeeded, so a later flush
  // repeats the same bytes at the same offset.
  flushed_bytes_ += buffer_.size();
  buffer_.clear();
  return {};
}

Status WavWriter::write_sizes(std::uint64_t data_bytes) {
  const auto data = static_cast<std::uint32_t>(data_bytes);
  // The RIFF size leaves out its own first 8 bytes of the 44: 32000 data bytes give 32036.
  const auto riff = le_u32(36 + data);
  const auto size = le_u32(data);
  if (auto w = write_all_at(fd_, riff.data(), riff.size(), kRiffSizeOffset); !w) return w;
  return write_all_at(fd_, size.data(), size.size(), kDataSizeOffset);
}

Status WavWriter::write(std::span<const float> samples) {
  // Counted in samples: a cap of 10 bytes with 6 used leaves room for 2.
  const std::uint64_t room = (max_data_bytes_ - data_bytes_) / 2;
  if (samples.size() > room) {
    if (!cap_logged_) {
      cap_logged_ = true;
      vocira_core::log::logger("vocira_audio")
          ->warn("recording reached the largest size a WAV file can hold; later audio is dropped");
    }
    samples = samples.first(static_cast<std::size_t>(room));
  }
  const auto pcm = vocira_core::audio::f32_to_pcm16le(samples);
  std::size_t done = 0;
  while (done < pcm.size()) {
    // The buffer is filled to exactly 8192 bytes and no further. The header takes 44 of the first
    // fill, which leaves 8148 for samples.
    const std::size_t take = std::min(pcm.size() - done, kBufferBytes - buffer_.size());
    buffer_.insert(buffer_.end(), pcm.begin() + static_cast<std::ptrdiff_t>(done),
                   pcm.begin() + static_cast<std::ptrdiff_t>(done + take));
    done += take;
    if (buffer_.size() == kBufferBytes) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
  }
  data_bytes_ += pcm.size();
  return {};
}

Result<std::uint64_t, AudioError> WavWriter::finalize() {
  if (auto flushed = flush(); !flushed) return Err(AudioError::other(flushed.error()));
  if (auto sized = write_sizes(data_bytes_); !sized) return Err(AudioError::other(sized.error()));
  // The descriptor is given up before closing, so the destructor does not close it again even when
  // close reports an error. If a step above fails, the destructor still owns it and makes its own
  // attempt.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return Err(AudioError::other(os_error(errno)));
  return samples_written();
}

}  // namespace vocira_audio::wav
