/*
 * Serves one diarization request: reads JSON from one descriptor, writes progress, result or error
 * frames to another, and returns an exit status. Control goes through serve, which reads and
 * checks the request, then label, which loads and clips the audio, runs the engine and turns its
 * output into segments. A step that fails hands back a Stop, and run_helper turns that into an
 * error line and a status. A Stop from a failed write carries no error, so no further line is
 * tried on that output.
 */
#include "vocira/diarizer/helper.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <exception>
#include <string>

#include "vocira/diarizer/audio.hpp"
#include "vocira/diarizer/frame_writer.hpp"
#include "vocira/diarizer/request.hpp"
#include "vocira/diarizer/segments.hpp"

namespace vocira_diarizer {
namespace {

using vocira_core::Err;
using WriteStatus = FrameWriter::WriteStatus;

// Reads the whole input; past the cap the rest is drained and the request
// refused, so the writer never blocks on a full pipe.
bool read_all(int fd, std::string& text) {
  char buffer[8192];
  bool too_long = false;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    // The sum is tested before the append, so text stays within the cap; once too_long is set,
    // later chunks are read and dropped.
    if (text.size() + static_cast<std::size_t>(n) > kMaxRequestBytes) too_long = true;
    if (!too_long) text.append(buffer, static_cast<std::size_t>(n));
  }
  // One byte over the cap makes parse_request refuse on size alone, before it parses anything.
  if (too_long) text.assign(kMaxRequestBytes + 1, ' ');
  return true;
}

// The outcome of the steps that can fail: a status from the writer, or an
// error for the error line.
struct Stop {
  WriteStatus write = WriteStatus::Ok;
  std::optional<HelperError> error;
};

// Ok would map to kExitError as well, so this is for writes that failed.
int exit_status(WriteStatus status) {
  return status == WriteStatus::BrokenPipe ? kExitBrokenPipe : kExitError;
}

EngineOptions engine_options(const Request& r) {
  EngineOptions options;
  // validate_request has already forced equal bounds within 1...32, so min_speakers stands for
  // both and the casts lose nothing.
  if (r.fixed_speakers) {
    options.speakers = static_cast<int>(*r.fixed_speakers);
  } else if (r.min_speakers) {
    options.speakers = static_cast<int>(*r.min_speakers);
  }
  options.cluster_threshold = r.cluster_threshold;
  if (r.min_cluster_size) options.min_cluster_size = static_cast<int>(*r.min_cluster_size);
  options.min_active_ratio = r.min_active_ratio;
  options.exclusive_reconciliation = r.exclusive_reconciliation.value_or(true);
  return options;
}

// Everything after the request checks. Returns nothing on success (the
// result line is written).
std::optional<Stop> label(const Request& request, FrameWriter& out, const EngineFactory& make_engine) {
  auto failed_write = [](WriteStatus s) { return Stop{s, std::nullopt}; };
  auto error = [](HelperError e) { return Stop{WriteStatus::Ok, std::move(e)}; };

  // Sent before the audio is opened, so decoding and clip errors follow one progress line, while a
  // refused request gets its error line alone.
  if (auto s = out.progress(0); s != WriteStatus::Ok) return failed_write(s);
  auto loaded = load_audio(request.audio_path);
  if (!loaded) return error(loaded.error());
  std::vector<float> samples = std::move(*loaded);

  std::size_t begin = 0;
  std::size_t end = samples.size();
  if (request.clip_start_seconds || request.clip_end_seconds) {
    double duration = static_cast<double>(samples.size()) / kSampleRate;
    double start = request.clip_start_seconds.value_or(0.0);
    double stop = request.clip_end_seconds.value_or(duration);
    // For a 10 s recording a start of 10 is refused, because nothing would be left, but an end of
    // 10 is accepted.
    if (start >= duration || stop > duration) {
      return error(HelperError::bad_request("clip bounds exceed audio duration"));
    }
    // The casts cut toward zero: at 16000 Hz, 6.0 and 8.5 become samples 96000 and 136000.
    begin = static_cast<std::size_t>(start * kSampleRate);
    end = std::min(static_cast<std::size_t>(stop * kSampleRate), samples.size());
    if (begin > end) begin = end;
  }
  std::span<const float> clip(samples.data() + begin, end - begin);
  // An empty recording, or a clip shorter than one sample, ends here with an empty result and
  // without an engine being made.
  if (clip.empty()) {
    if (auto s = out.result({}); s != WriteStatus::Ok) return failed_write(s);
    return std::nullopt;
  }

  if (auto s = out.progress(2); s != WriteStatus::Ok) return failed_write(s);
  auto engine = make_engine(request.model_dir);
  // The factory can fail in two ways: with an error, or with a null pointer inside a success.
  if (!engine || !*engine) return error(HelperError::failed());
  if (!(*engine)->load_models()) return error(HelperError::failed());
  if (auto s = out.progress(5); s != WriteStatus::Ok) return failed_write(s);

  auto report = [&out](double fraction) {
    // std::clamp lets NaN through, and converting NaN to int is undefined.
    if (!std::isfinite(fraction)) return;
    // Maps 0 to 1 onto 5 to 95, so 0.5 gives 50, and 100 is left for finished segments. The
    // callback cannot return a write status, so out.first_failure() is asked after diarize.
    out.progress(5 + static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 90));
  };
  auto labelled = (*engine)->diarize(clip, engine_options(request), report);
  // A report that hit a closed reader ends the run the same way.
  if (auto s = out.first_failure(); s != WriteStatus::Ok) return failed_write(s);
  if (!labelled) return error(HelperError::failed());

  // Engine times count from the start of the clip. For a clip from 6.0 to 8.5 the offset is 6.0
  // and the limit 6.0 + 40000 / 16000 = 8.5.
  double offset = request.clip_start_seconds.value_or(0.0);
  double limit = offset + static_cast<double>(clip.size()) / kSampleRate;
  std::vector<Segment> segments = build_segments(*labelled, offset, limit);
  if (auto s = out.progress(100); s != WriteStatus::Ok) return failed_write(s);
  if (auto s = out.result(segments); s != WriteStatus::Ok) return failed_write(s);
  return std::nullopt;
}

std::optional<Stop> serve(int input_fd, FrameWriter& out, const EngineFactory& make_engine) {
  std::string text;
  if (!read_all(input_fd, text)) return Stop{WriteStatus::Ok, HelperError::failed()};
  auto request = parse_request(text);
  if (!request) return Stop{WriteStatus::Ok, request.error()};
  // Values are checked before the paths, so a request with both faults reports the value and the
  // disk is not touched.
  if (auto valid = validate_request(*request); !valid) return Stop{WriteStatus::Ok, valid.error()};
  if (auto paths = check_request_paths(*request); !paths) return Stop{WriteStatus::Ok, paths.error()};
  return label(*request, out, make_engine);
}

}  // namespace

int run_helper(int input_fd, int output_fd, const EngineFactory& make_engine) {
  FrameWriter out(output_fd);
  std::optional<Stop> stop;
  try {
    stop = serve(input_fd, out, make_engine);
  } catch (const std::exception&) {
    // An engine or library failure that escaped as an exception.
    stop = Stop{WriteStatus::Ok, HelperError::failed()};
  }
  if (!stop) return kExitResult;
  // A Stop without an error means a write failed.
  if (!stop->error) return exit_status(stop->write);
  auto written = out.error(stop->error->message());
  return written == WriteStatus::BrokenPipe ? kExitBrokenPipe : kExitError;
}

}  // namespace vocira_diarizer
