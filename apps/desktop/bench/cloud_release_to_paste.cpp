// Release to paste of a cloud dictation against the loopback stand-in for
// the service; the CPU of the audio pump thread per second of streamed
// audio while the key is held, and of the whole process (session, feeder and
// the stand-in included) as an upper bound. Audio is fed in 20 ms blocks at
// real-time pace.
//
//   vocira_cloud_bench_release_to_paste [runs per length, default 5]
#include <sys/resource.h>
#include <time.h>

#include <dirent.h>
#include <fstream>
#include <string>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "../tests/cloud_test_support.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/pipeline_cloud.hpp"

namespace {

using namespace std::chrono_literals;
using namespace vocira_desktop_lib;
using vocira_cloud::testing::ClientFrame;
using vocira_cloud::testing::HttpAnswer;
using vocira_cloud::testing::HttpExchange;
using vocira_cloud::testing::RealtimePeer;
using vocira_desktop_lib::testing::StreamingCapture;

// Plays a key-held dictation against a fake service in the same process and times the step from
// stopping the pipeline to the paste. Each run builds its own service, state and seams, then feeds
// a generated tone to the capture that pipeline::start opened. CPU use is read just before the
// release, so it covers only the held period. The paste seam hands its time back through a
// promise, which the main thread waits on. The main function repeats this for two lengths and
// prints medians.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds of the thread named `name` (as the kernel keeps it, 15 bytes).
double thread_cpu_seconds(const std::string& name) {
  // The kernel lists each live thread of the process here by its thread id. An ended thread has no
  // entry, so the caller must ask while the thread still runs. The result is -1 when the folder
  // cannot be opened or no listed name matches.
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  double seconds = -1;
  while (dirent* entry = readdir(tasks)) {
    std::string comm;
    std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), comm);
    // The kernel cuts names to 15 bytes, so the wanted name is cut the same way:
    // "vocira-stream-pump" is compared as "vocira-stream-p". If several threads share the cut
    // name, the last one whose clock can be read wins.
    if (comm != name.substr(0, 15)) continue;
    const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
    // The kernel's per-thread CPU clock of another thread of this process.
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 4 | 2);
    // The thread may end between the listing and this call; the clock read then fails and the
    // earlier value of seconds stays.
    timespec ts{};
    if (clock_gettime(clock, &ts) == 0) seconds = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
  closedir(tasks);
  return seconds;
}

// Both CPU figures are percentages of one core, so the process figure can pass 100 when several
// threads are busy.
struct Run {
  double release_to_paste_ms;
  double pump_cpu_percent;
  double process_cpu_percent;
};

Run one_dictation(int seconds) {
  vocira_cloud::testing::FakeService service;
  service.on_realtime([](const HttpExchange&, RealtimePeer& peer) {
    for (;;) {
      auto frame = peer.read();
      if (frame.kind == ClientFrame::Kind::Closed) return;
      // The end message is matched byte for byte; other frames, audio included, are read and
      // dropped. After answering, the handler waits for one more frame before it returns.
      if (frame.kind == ClientFrame::Kind::Text && frame.data == R"({"type":"end"})") {
        peer.send_text(R"({"type":"done","text":"this is what was said","words":5})");
        (void)peer.read();
        return;
      }
    }
  });
  service.on_http([](const HttpExchange&) { return HttpAnswer{200, R"({"text":"This is what was said."})"}; });

  auto store = std::make_shared<vocira_desktop_lib::testing::MemoryTokenStore>();
  vocira_test::TempDir dir;
  auto& app = vocira_desktop_lib::testing::lasting_app();
  auto state = vocira_desktop_lib::testing::cloud_state(dir, service.base());
  state->seams.account = std::make_shared<account::Seams>(
      vocira_desktop_lib::testing::memory_account_seams(store, std::make_shared<std::vector<std::string>>()));
  {
    auto guard = state->settings_store.lock.lock();
    state->settings_store.value.engine = vocira_core::settings::EngineKind::Cloud;
    state->settings_store.value.polish = true;
  }
  state->set_token("tok");
  state->set_account(records::Account{"bench@example.test"});

  // Shared ownership keeps the promise alive for the paste seam, which stays installed after this
  // function returns. A promise takes one value only, so a run may paste once; a second set_value
  // would throw.
  auto pasted = std::make_shared<std::promise<std::chrono::steady_clock::time_point>>();
  pipeline::Seams seams;
  seams.paste = [pasted](std::string_view, bool) -> vocira_core::Result<void, vocira_inject::InjectError> {
    pasted->set_value(std::chrono::steady_clock::now());
    return {};
  };
  seams.frontmost_app_name = [] { return std::optional<std::string>("Bench"); };
  // Blocking jobs get a detached thread of their own, so the pipeline call that hands one over
  // does not wait for it.
  seams.run_blocking = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
  seams.spawn = [](std::function<void()>) {};
  pipeline::set_seams(seams);
  // A borrowed pointer: the pipeline owns the capture, and the seam fills this in when it opens
  // one. The feeding loop needs pipeline::start to have done that before it returns.
  StreamingCapture* capture = nullptr;
  state->seams.cloud = std::make_shared<pipeline::CloudSeams>(pipeline::CloudSeams{
      [&capture](std::optional<std::string>, vocira_audio::ChunkSink sink) -> pipeline::CaptureResult {
        auto made = std::make_unique<StreamingCapture>(std::move(sink));
        capture = made.get();
        return std::unique_ptr<pipeline::Capture>(std::move(made));
      },
      3s});

  pipeline::start(app, state);
  const double cpu_before = process_cpu_seconds();
  auto next = std::chrono::steady_clock::now();
  std::vector<float> block(320);
  // Blocks of 320 samples at 16 kHz last 20 ms, so a second takes 50 and a 3 s dictation 150.
  for (int i = 0; i < seconds * 50; ++i) {
    // A square wave that flips sign every 18 samples. Counting from i * 320 carries the phase
    // across blocks, so no jump appears at their edges.
    for (std::size_t j = 0; j < block.size(); ++j) block[j] = ((i * 320 + static_cast<int>(j)) / 18) % 2 ? 0.2f : -0.2f;
    capture->feed(block);
    // Deadlines advance from the previous deadline, not from the current time, so a late block
    // shortens the next sleep instead of delaying the whole take.
    next += 20ms;
    std::this_thread::sleep_until(next);
  }
  const double cpu = process_cpu_seconds() - cpu_before;
  const double pump_cpu = thread_cpu_seconds("vocira-stream-pump");
  // Taken after the CPU readings, so the walk through the thread list does not count as paste
  // latency.
  const auto released = std::chrono::steady_clock::now();
  pipeline::stop(app, state);
  auto future = pasted->get_future();
  if (future.wait_for(30s) != std::future_status::ready) {
    std::fprintf(stderr, "no paste within 30 s\n");
    std::exit(1);
  }
  const auto at = future.get();
  // Let the history write and the session threads finish before the next run.
  (void)app.wait_for(vocira_desktop_lib::events::kState, "\"phase\":\"done\"", 5s);
  // CPU seconds are divided by the length of the audio: 0.06 s over a 3 s dictation gives 2 %.
  return Run{std::chrono::duration<double, std::milli>(at - released).count(), 100.0 * pump_cpu / seconds,
             100.0 * cpu / seconds};
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number parses as 0 and is raised to 1, so the vectors below are never empty
  // when indexed.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::printf("cloud dictation against the loopback service, %d runs per length\n", runs);
  for (int seconds : {3, 12}) {
    std::vector<double> latency;
    std::vector<double> cpu;
    std::vector<double> pump;
    for (int r = 0; r < runs; ++r) {
      const Run run = one_dictation(seconds);
      latency.push_back(run.release_to_paste_ms);
      cpu.push_back(run.process_cpu_percent);
      pump.push_back(run.pump_cpu_percent);
    }
    // Each series is sorted on its own, so the printed medians can come from different runs. With
    // 5 runs index 2 is the middle; with 4 it is the higher of the two middle values.
    std::sort(latency.begin(), latency.end());
    std::sort(cpu.begin(), cpu.end());
    std::sort(pump.begin(), pump.end());
    std::printf("%2d s dictation: release to paste median %.2f ms (min %.2f, max %.2f); per second of audio "
                "while held (medians): audio pump %.4f %% of one core, whole process %.4f %%\n",
                seconds, latency[latency.size() / 2], latency.front(), latency.back(), pump[pump.size() / 2],
                cpu[cpu.size() / 2]);
  }
  return 0;
}
