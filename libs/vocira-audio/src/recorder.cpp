/*
 * Runs a capture on a detached thread and talks to it over three queues: one reports how the start
 * went, one asks for the stop and one brings the recording back. start_inner waits for the first
 * answer, so a Recorder exists only once its stream is playing. stop() then sends the request and
 * waits for the reply. The stream is created and destroyed on the capture thread, and the level is
 * the one value shared while it runs.
 */
#include "vocira/audio/recorder.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "capture_processor.hpp"
#include "vocira/core/log.hpp"

namespace vocira_audio {
namespace {

using vocira_core::Err;
using vocira_core::Result;

constexpr const char* kMonoRefusal =
    "Meeting capture requires mono input; select a mono device until separate channel capture is "
    "available.";
// Sound servers accept up to 32 channels and rates far below this bound.
constexpr std::uint16_t kMaxChannels = 32;
constexpr std::uint32_t kMaxSampleRate = 1'536'000;

using StartResult = Result<std::monostate, AudioError>;

// Without a name, takes the default device if it can capture, otherwise the first listed one that
// can. With a name there is no fallback: a missing device is an error, and of several with the
// same name the first wins.
Result<InputDevice, AudioError> find_device(AudioBackend& backend, const std::optional<std::string>& name) {
  if (!name) {
    auto device = backend.default_input_device();
    if (!device) return Err(AudioError::no_input_device());
    if (device->can_capture) return std::move(*device);
    // The sound server may make a sink's monitor the default: recording it
    // would capture what the computer plays. A real input, when there is
    // one, is what the user means.
    auto devices = backend.devices();
    if (!devices) return Err(AudioError::no_input_device());
    for (auto& each : *devices) {
      if (each.can_capture) return std::move(each);
    }
    return Err(AudioError::no_input_device());
  }
  auto devices = backend.devices();
  if (!devices) return Err(AudioError::other(devices.error()));
  for (auto& device : *devices) {
    if (device.can_capture && device.name && *device.name == *name) return std::move(device);
  }
  return Err(AudioError::device_not_found(*name));
}

struct CaptureJob {
  std::shared_ptr<AudioBackend> backend;
  std::optional<std::string> device_name;
  std::optional<ChunkSink> sink;
  bool keep_take;
  std::shared_ptr<std::atomic<float>> level;
};

// Opens the stream; on success leaves it playing in `stream`.
StartResult open_stream(CaptureJob& job, std::unique_ptr<InputStream>& stream,
                        std::shared_ptr<CaptureProcessor>& processor, StreamConfig& config) {
  auto device = find_device(*job.backend, job.device_name);
  if (!device) return Err(std::move(device).error());
  auto cfg = job.backend->default_input_config(*device);
  if (!cfg) return Err(AudioError::other(cfg.error()));
  config = *cfg;
  // These limits guard what follows: a zero channel count would leave the down-mix loop stuck on
  // its first frame, and the rate sizes the memory reserved for the take.
  if (config.channels == 0 || config.sample_rate == 0 || config.channels > kMaxChannels ||
      config.sample_rate > kMaxSampleRate) {
    return Err(AudioError::other("input device reports an unusable configuration (" +
                                 std::to_string(config.channels) + " channels, " +
                                 std::to_string(config.sample_rate) + " Hz)"));
  }
  // With a kept take any accepted channel count is mixed down. Without one, three or more are
  // refused, while one or two pass.
  if (!job.keep_take && config.channels > 2) return Err(AudioError::other(kMonoRefusal));

  vocira_core::log::logger("vocira_audio")
      ->info("opening input stream device=\"{}\" sample_rate={} channels={} format={}",
             device->name.value_or(""), config.sample_rate, config.channels,
             sample_format_name(config.format));

  if (!is_accepted_format(config.format)) return Err(AudioError::unsupported_sample_format(config.format));
  processor = std::make_shared<CaptureProcessor>(config, job.keep_take, std::move(job.sink), job.level);

  // The data callback holds its own share of the processor, so the processor lives as long as the
  // stream can call it.
  auto built = job.backend->build_input_stream(
      *device, config, [processor](std::span<const std::byte> data) { processor->on_buffer(data); },
      [](const std::string& error) {
        vocira_core::log::logger("vocira_audio")->error("input stream error: {}", error);
      });
  if (!built) return Err(AudioError::other(built.error()));
  // Handed to the caller before play(), so after a failed play the caller can still tear the
  // stream down in its own order.
  stream = std::move(*built);
  if (auto played = stream->play(); !played) return Err(AudioError::other(played.error()));
  return std::monostate{};
}

}  // namespace

Result<Recorder, AudioError> Recorder::start_inner(std::optional<std::string> device,
                                                   std::optional<ChunkSink> chunk_sink, bool keep_take,
                                                   std::shared_ptr<AudioBackend> backend) {
  auto level = std::make_shared<std::atomic<float>>(0.0f);
  auto [start_tx, start_rx] = make_channel<StartResult>();
  auto [stop_tx, stop_rx] = make_channel<Empty>();
  auto [reply_tx, reply_rx] = make_channel<Recording>();

  CaptureJob job{std::move(backend), std::move(device), std::move(chunk_sink), keep_take, level};
  try {
    // The thread owns everything it touches, so it is safe to leave it
    // detached: a stuck sound server can never block or crash the caller.
    std::thread([job = std::move(job), start_tx = std::move(start_tx), stop_rx = std::move(stop_rx),
                 reply_tx = std::move(reply_tx)]() mutable {
      pthread_setname_np(pthread_self(), "vocira-audio");
      std::unique_ptr<InputStream> stream;
      std::shared_ptr<CaptureProcessor> processor;
      StreamConfig config;
      auto opened = open_stream(job, stream, processor, config);
      if (!opened) {
        // The stream goes first so that no callback runs, then the processor and the sink. This
        // closes the sink's queue before the failure is reported, and a caller that joins its
        // consumer does not hang.
        stream.reset();
        processor.reset();
        job.sink.reset();
        start_tx.send(std::move(opened));
        return;
      }
      const auto began = std::chrono::steady_clock::now();
      start_tx.send(std::monostate{});
      // Wakes for a stop request and also when the Recorder is dropped, as its sender goes with
      // it. The capture therefore ends in both cases.
      stop_rx.recv();
      // Destroying the stream ends the callbacks, so the take is complete when it is moved out and
      // the duration covers the whole capture.
      stream.reset();
      const auto duration = std::chrono::steady_clock::now() - began;
      auto take = processor->take_contents();
      // Without a kept take the samples are empty and only the duration carries meaning.
      Recording recording{resample_linear(take, config.sample_rate, 16000),
                          std::chrono::duration_cast<std::chrono::nanoseconds>(duration)};
      reply_tx.send(std::move(recording));
    }).detach();
  } catch (const std::system_error& e) {
    return Err(AudioError::other(e.code().message()));
  }

  auto started = start_rx.recv();
  // No answer at all means the thread ended and dropped its sender without reporting.
  if (!started) return Err(AudioError::other("audio thread died during start"));
  if (!*started) return Err(std::move(*started).error());
  return Recorder(std::move(stop_tx), std::move(reply_rx), std::chrono::steady_clock::now(), level);
}

// Works once: both queue ends are given up here, so a second call returns the error. After five
// seconds without a reply the thread is left to itself, and whatever it still sends is lost.
Result<Recording, AudioError> Recorder::stop() {
  if (!stop_tx_ || !reply_rx_) return Err(AudioError::other("audio thread did not return a recording"));
  stop_tx_->send(Empty{});
  stop_tx_.reset();
  auto reply = reply_rx_->recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  reply_rx_.reset();
  if (!reply) return Err(AudioError::other("audio thread did not return a recording"));
  return std::move(*reply);
}

}  // namespace vocira_audio
