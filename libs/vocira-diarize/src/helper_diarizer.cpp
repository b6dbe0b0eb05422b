/*
 * Runs one diarization by starting the helper, sending it a single request line and reading its
 * answers until its output closes. Two detached threads serve the output pipes: one passes lines
 * through a LineChannel, the other discards standard error. The calling thread handles the lines,
 * reports progress and asks about cancelling, while Held keeps the last result and error. The
 * outcome is decided only after the child has been reaped, and the turns are then filtered and
 * sorted.
 */
#include "vocira/diarize/helper_diarizer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "child_process.hpp"
#include "output_reader.hpp"
#include "vocira/core/log.hpp"
#include "vocira/core/unicode.hpp"
#include "vocira/diarize/frames.hpp"

namespace vocira_diarize {
namespace {

using vocira_core::Err;
using vocira_core::meeting::SpeakerTurn;
using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr auto kReapInterval = std::chrono::milliseconds(10);
// After the helper has ended, its standard error is drained to the end
// unless something else still holds the pipe open.
constexpr auto kDrainGrace = std::chrono::seconds(2);

bool names_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

vocira_core::Result<std::vector<SpeakerTurn>, vocira_core::Error> cancelled() {
  return Err(vocira_core::Error::cancelled());
}

// Waits for the child to end, asking `cancel` every 100 ms so that a helper
// that has closed its output but keeps running can still be stopped. On
// cancel the child is killed and reaped and nothing is returned.
vocira_core::Result<std::optional<int>> wait_or_cancel(ChildProcess& child, const vocira_core::CancelFn& cancel) {
  for (;;) {
    if (cancel && cancel()) {
      child.kill();
      (void)child.wait();
      return std::optional<int>{};
    }
    // The child is polled about every 10 ms inside each 100 ms round, so its end is noticed
    // quickly while the cancel callback is called far less often.
    auto next_check = Clock::now() + kPollInterval;
    while (Clock::now() < next_check) {
      auto status = child.try_wait();
      if (!status) return Err(status.error());
      if (*status) return *status;
      std::this_thread::sleep_for(kReapInterval);
    }
  }
}

struct Held {
  std::optional<std::string> error;
  std::optional<std::vector<SpeakerTurn>> result;
};

// Results and errors are only stored here, so reading goes on after them and a later frame of the
// same kind replaces the earlier one. Blank lines are passed over without a log entry.
void handle_line(const std::string& line, Held& held, const vocira_core::ProgressFn& progress) {
  auto frame = read_frame(line);
  if (!frame) {
    if (!vocira_core::unicode::trim(line).empty()) vocira_core::log::logger("vocira_diarize")->debug("ignoring unparseable diarizer line");
    return;
  }
  if (auto* p = std::get_if<ProgressFrame>(&*frame)) {
    // Frames may carry up to 255, so a percent of 180 is reported as 100.
    if (progress) progress(std::min<std::uint8_t>(p->percent, 100));
  } else if (auto* r = std::get_if<ResultFrame>(&*frame)) {
    held.result = std::move(r->turns);
  } else if (auto* e = std::get_if<ErrorFrame>(&*frame)) {
    held.error = std::move(e->message);
  }
}

}  // namespace

std::string HelperDiarizer::id() const { return "helper:community-1"; }

vocira_core::Result<std::vector<SpeakerTurn>, vocira_core::Error> HelperDiarizer::diarize(
    const std::filesystem::path& wav, const vocira_core::meeting::DiarizeOptions& options,
    const vocira_core::ProgressFn& progress, const vocira_core::CancelFn& cancel) {
  // The empty test must come first, since front() on an empty string is undefined.
  if (wav.empty() || wav.native().front() != '/') return Err("audio path must be absolute");
  if (!names_regular_file(wav)) return Err("audio file does not exist");
  // Built before the helper starts, so a refused request leaves no process.
  auto request = build_request(wav, model_dir, options);
  if (!request) return Err(request.error());

  auto spawned = ChildProcess::spawn(helper);
  if (!spawned) return Err("could not start the diarizer: " + spawned.error());
  ChildProcess child = std::move(*spawned);

  int input = child.take_stdin();
  auto written = write_all(input, *request);
  // The line feed ends the request; closing the descriptor next gives the helper end of input.
  if (written) written = write_all(input, "\n");
  ::close(input);
  if (!written) {
    // Its output pipes close with `child`; it ends by itself and is reaped.
    int out = child.take_stdout(), err = child.take_stderr();
    ::close(out);
    ::close(err);
    // With the output pipes closed first, a helper blocked on writing to them fails instead of
    // hanging, so this wait can finish.
    auto ended = wait_or_cancel(child, cancel);
    if (ended && !*ended) return cancelled();
    return Err(written.error());
  }

  // Both objects are shared with the detached threads, which may outlive this call, for example
  // when another process still holds a pipe open.
  auto channel = std::make_shared<LineChannel>();
  auto drained = std::make_shared<DrainDone>();
  // A thread that cannot start leaves its descriptor to be closed here.
  int err = child.take_stderr();
  int out = child.take_stdout();
  try {
    std::thread(drain, err, drained).detach();
    // The drain thread now owns this descriptor. If the second thread cannot start, the -1 keeps
    // the handler from closing it a second time.
    err = -1;
    std::thread(read_lines, out, channel).detach();
  } catch (const std::system_error& e) {
    if (err >= 0) ::close(err);
    ::close(out);
    child.kill();
    (void)child.wait();
    return Err(std::string("could not start the diarizer: ") + e.what());
  }

  Held held;
  for (bool reading = true; reading;) {
    if (cancel && cancel()) {
      // Wakes a reader that is waiting on a full channel, so that it can close its descriptor and
      // end.
      channel->close_receiving();
      child.kill();
      (void)child.wait();
      return cancelled();
    }
    OutputItem item;
    // The short deadline brings the loop back to the cancel check even when the helper prints
    // nothing.
    switch (channel->receive_until(Clock::now() + kPollInterval, item)) {
      case LineChannel::Wait::Timeout:
        break;
      case LineChannel::Wait::Closed:
        reading = false;
        break;
      case LineChannel::Wait::Item:
        if (auto* line = std::get_if<Line>(&item)) {
          handle_line(line->text, held, progress);
        } else if (auto* error = std::get_if<ReadError>(&item)) {
          // An error the helper reported itself is kept in preference to the read failure.
          if (!held.error) held.error = "could not read from the diarizer: " + error->text;
          reading = false;
        } else {
          vocira_core::log::logger("vocira_diarize")->debug("ignoring unparseable diarizer line");
        }
        break;
    }
  }
  // After a read error the reader may still be sending; closing this side makes its next send
  // return false.
  channel->close_receiving();

  // Closed output does not mean the process has ended, so cancelling must still work here.
  auto ended = wait_or_cancel(child, cancel);
  if (!ended) return Err(ended.error());
  if (!*ended) return cancelled();
  int status = **ended;
  drained->wait_for(kDrainGrace);

  std::string exit_text = describe_wait_status(status);
  // The order sets which message wins: the helper's own error, then a missing result, then a bad
  // exit. A result followed by exit status 1 is therefore refused.
  if (held.error) return Err(*held.error);
  if (!held.result) return Err("the diarizer exited with " + exit_text + " without a result");
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return Err("the diarizer exited with " + exit_text);

  std::vector<SpeakerTurn> turns = std::move(*held.result);
  // Drops empty and reversed turns, such as 500 to 500 or 700 to 600.
  std::erase_if(turns, [](const SpeakerTurn& t) { return t.start_ms >= t.end_ms; });
  // Sorts by start and then by end, so 0 to 400 comes before 0 to 900. Turns with equal times keep
  // the helper's order.
  std::stable_sort(turns.begin(), turns.end(), [](const SpeakerTurn& a, const SpeakerTurn& b) {
    return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
  });
  if (progress) progress(100);
  return turns;
}

}  // namespace vocira_diarize
