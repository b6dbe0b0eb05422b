/*
 * Records to a WAV file by joining two threads with a queue: the capture sends blocks of samples,
 * and a writer thread takes them off and writes them. The queue closing is the writer's signal to
 * finalise the file, so the capture must end before the writer can be joined. The writer's result
 * comes back through a future that stop() reads after the join.
 */
#include "vocira/audio/file_recorder.hpp"

#include <pthread.h>

#include <system_error>

#include "vocira/core/atomic_file.hpp"
#include "wav_writer.hpp"

namespace vocira_audio::wav {
namespace {

using vocira_core::Err;
using vocira_core::Result;
using WriterResult = Result<std::uint64_t, AudioError>;

// Runs until recv() answers none, which means the sender is gone and every queued chunk has been
// written. A failed write returns early without finalising.
WriterResult write_chunks(WavWriter writer, Receiver<std::vector<float>> chunks) {
  while (auto chunk = chunks.recv()) {
    if (auto written = writer.write(*chunk); !written) return Err(AudioError::other(written.error()));
  }
  return writer.finalize();
}

// The writer's result, told at once when it is a failure: the capture would
// otherwise go on, its chunks dropped, until someone stops it.
WriterResult write_and_report(WavWriter writer, Receiver<std::vector<float>> chunks,
                              const FileRecorder::WriteFailed& on_write_failed) {
  WriterResult result = write_chunks(std::move(writer), std::move(chunks));
  // The callback runs on the writer thread before the result is published, so it must not call
  // stop(), which joins this very thread.
  if (!result && on_write_failed) on_write_failed(result.error());
  return result;
}

}  // namespace

FileRecorder::FileRecorder(Recorder recorder, std::filesystem::path path, std::thread writer,
                           std::future<WriterResult> result)
    : recorder_(std::move(recorder)),
      path_(std::move(path)),
      started_(std::chrono::steady_clock::now()),
      writer_(std::move(writer)),
      writer_result_(std::move(result)) {}

FileRecorder::~FileRecorder() { release(); }

// The old recording is released first because assigning over a thread that is still joinable ends
// the program.
FileRecorder& FileRecorder::operator=(FileRecorder&& other) noexcept {
  if (this != &other) {
    release();
    recorder_ = std::move(other.recorder_);
    path_ = std::move(other.path_);
    started_ = other.started_;
    writer_ = std::move(other.writer_);
    writer_result_ = std::move(other.writer_result_);
  }
  return *this;
}

// Dropping the recorder drops its stop sender, which wakes the capture thread and lets it end.
// Nothing here waits, so a destructor does not block on the disk.
void FileRecorder::release() noexcept {
  recorder_.reset();
  // The writer owns all it touches and ends once the capture closes its queue.
  if (writer_.joinable()) writer_.detach();
}

Result<FileRecorder, AudioError> FileRecorder::start(std::optional<std::string> device, std::filesystem::path path,
                                                     std::shared_ptr<AudioBackend> backend,
                                                     WriteFailed on_write_failed) {
  if (path.has_parent_path()) {
    if (auto made = vocira_core::create_private_dir(path.parent_path()); !made) {
      return Err(AudioError::other(made.error()));
    }
  }
  auto writer = WavWriter::create(path);
  if (!writer) return Err(std::move(writer).error());

  auto [chunk_tx, chunk_rx] = make_channel<std::vector<float>>();
  std::promise<WriterResult> promise;
  auto result = promise.get_future();
  std::thread thread;
  try {
    thread = std::thread([writer = std::move(*writer), chunks = std::move(chunk_rx), promise = std::move(promise),
                          on_write_failed = std::move(on_write_failed)]() mutable {
      pthread_setname_np(pthread_self(), "vocira-wav-writ");  // the name is cut to 15 bytes
      try {
        promise.set_value(write_and_report(std::move(writer), std::move(chunks), on_write_failed));
      } catch (...) {
        // An exception that left the thread function would end the program. Here it becomes an
        // ordinary error that stop() can return.
        promise.set_value(Err(AudioError::other("wav writer thread panicked")));
      }
    });
  } catch (const std::system_error& e) {
    return Err(AudioError::other(e.code().message()));
  }

  // No take is kept, so a long recording does not grow in memory; the samples go only to the
  // queue.
  auto recorder = Recorder::start_inner(std::move(device), std::move(chunk_tx), false, std::move(backend));
  if (!recorder) {
    thread.join();  // its queue is closed: it finalises an empty file
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return Err(std::move(recorder).error());
  }
  return FileRecorder(std::move(*recorder), std::move(path), std::move(thread), std::move(result));
}

Result<RecordedFile, AudioError> FileRecorder::stop() {
  if (!recorder_ || !writer_.joinable()) return Err(AudioError::other("the recording was already stopped"));
  auto recording = recorder_->stop();
  recorder_.reset();
  if (!recording) {
    // Without a reply the capture may still hold the queue open, and a join could then wait for
    // ever.
    writer_.detach();
    return Err(std::move(recording).error());
  }
  writer_.join();
  auto written = writer_result_.get();
  if (!written) return Err(std::move(written).error());
  return RecordedFile{path_, recording->duration, *written};
}

// Stopping comes first so that, on a normal stop, the writer has finished with the file before it
// is removed. The result of the stop does not matter, as the file goes either way.
void FileRecorder::discard() {
  const auto path = path_;
  (void)stop();
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace vocira_audio::wav
