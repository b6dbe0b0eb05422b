// CPU the audio pump spends per second of audio: push() on the caller's
// thread, and the whole process (session thread and the loopback fake
// service included) as an upper bound.
#include <sys/resource.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <future>
#include <vector>

#include "../tests/fake_service.hpp"
#include "vocira/cloud/protocol.hpp"
#include "vocira/cloud/stream.hpp"

namespace {

// Counts only CPU time used by the calling thread, so time spent blocked does not add to it.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Adds user and system time over all threads of the process.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main() {
  using namespace vocira_cloud;
  constexpr int kAudioSeconds = 300;
  constexpr int kChunk = 320;  // 20 ms at 16 kHz, as the pump delivers it
  testing::FakeService service;
  // Reads until the "end" message and then sends "done". If the connection closes first, it
  // returns without a reply.
  service.on_realtime([](const testing::HttpExchange&, testing::RealtimePeer& peer) {
    for (;;) {
      auto frame = peer.read();
      if (frame.kind == testing::ClientFrame::Kind::Closed) return;
      if (frame.kind == testing::ClientFrame::Kind::Text && frame.data == R"({"type":"end"})") break;
    }
    peer.send_text(R"({"type":"done","text":"ok","words":1})");
  });
  stream::VociraCloudStreamer streamer(service.base(), "bench");
  auto handle = streamer.connect(new_session_id(), std::nullopt, std::make_shared<stream::EventChannel>());
  if (!handle) {
    std::fprintf(stderr, "connect failed: %s\n", handle.error().display().c_str());
    return 1;
  }
  // One chunk is filled up front and reused, which keeps the sine computation out of the
  // measurement.
  std::vector<float> chunk(kChunk);
  for (int i = 0; i < kChunk; ++i) chunk[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);

  // Both clocks start after connecting, so the connection setup is not counted.
  const double process_start = process_cpu_seconds();
  const double thread_start = thread_cpu_seconds();
  // 300 * 16000 / 320 gives 15000 pushes, made back to back rather than at real-time pace.
  for (int i = 0; i < kAudioSeconds * 16'000 / kChunk; ++i) (*handle)->push(chunk);
  const double push_cpu = thread_cpu_seconds() - thread_start;
  std::promise<bool> finished;
  std::move(**handle).finish().start([&](vocira_core::stream::FinishResult result) { finished.set_value(result.has_value()); });
  handle->reset();
  // Blocks until the finish callback has set the result. Reading the process clock only afterwards
  // includes the work done up to that point.
  const bool ok = finished.get_future().get();
  const double process_cpu = process_cpu_seconds() - process_start;
  std::printf("audio: %d s in 20 ms chunks, finished: %s\n", kAudioSeconds, ok ? "yes" : "no");
  // Dividing by the audio length gives the load at real-time pace: 0.03 s of CPU for 300 s of
  // audio prints as 0.01 %.
  std::printf("push (pump thread): %.4f %% of one core per second of audio\n", 100.0 * push_cpu / kAudioSeconds);
  std::printf("whole process incl. session thread and fake service: %.4f %% of one core per second of audio\n",
              100.0 * process_cpu / kAudioSeconds);
  return ok ? 0 : 1;
}
