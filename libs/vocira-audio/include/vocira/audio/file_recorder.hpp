// Records a meeting straight into a 16 kHz mono 16-bit WAV file. The
// recorder's capture thread hands 16 kHz chunks to a writer thread
// ("vocira-wav-writer") that converts and writes them as they come; nothing
// of the audio is kept in memory.
//
//   auto rec = wav::FileRecorder::start(std::nullopt, "/path/meeting.wav");
//   ... rec->level() ...
//   auto file = rec->stop();  // or rec->discard()
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "vocira/audio/recorder.hpp"

namespace vocira_audio::wav {

struct RecordedFile {
  std::filesystem::path path;
  std::chrono::nanoseconds duration;  // the capture time
  std::uint64_t samples;              // written to the file
};

class FileRecorder {
 public:
  // Called once, on the writer thread, when a write or the finalisation
  // fails (a full disk); the writer has stopped and the file holds what was
  // written. stop() then reports the same error.
  using WriteFailed = std::function<void(const AudioError&)>;

  // Creates the folders and the file, then starts the capture (a device of one
  // or two channels; two are down-mixed). When the capture cannot start the
  // file is removed again.
  static vocira_core::Result<FileRecorder, AudioError> start(
      std::optional<std::string> device, std::filesystem::path path,
      std::shared_ptr<AudioBackend> backend = pulse_backend(), WriteFailed on_write_failed = {});

  FileRecorder(FileRecorder&&) noexcept = default;
  FileRecorder& operator=(FileRecorder&& other) noexcept;
  // Dropping a running recorder ends the capture; the writer finishes the
  // file on its own.
  ~FileRecorder();

  // Ends the capture, waits until every captured chunk is written and the
  // header finalised. Leaves the FileRecorder empty.
  vocira_core::Result<RecordedFile, AudioError> stop();
  // Stops and deletes the file; reports nothing.
  void discard();

  float level() const { return recorder_ ? recorder_->level() : 0.0f; }
  const std::filesystem::path& path() const { return path_; }
  std::chrono::steady_clock::time_point started() const { return started_; }

 private:
  FileRecorder(Recorder recorder, std::filesystem::path path, std::thread writer,
               std::future<vocira_core::Result<std::uint64_t, AudioError>> result);
  void release() noexcept;

  std::optional<Recorder> recorder_;
  std::filesystem::path path_;
  std::chrono::steady_clock::time_point started_;
  std::thread writer_;
  std::future<vocira_core::Result<std::uint64_t, AudioError>> writer_result_;
};

}  // namespace vocira_audio::wav
