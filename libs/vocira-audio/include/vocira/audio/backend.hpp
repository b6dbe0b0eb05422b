// The audio input device access the recorder and the device list stand on.
// The real one speaks to the sound server (PulseAudio, or PipeWire through
// the same API); tests give a scripted one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vocira/audio/sample_format.hpp"
#include "vocira/core/result.hpp"

namespace vocira_audio {

struct InputDevice {
  std::string id;                   // the backend's own handle of the device
  std::optional<std::string> name;  // the name users see; absent when unreadable
  bool can_capture = false;
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// Receives one device buffer: interleaved samples in the configuration's format.
using DataCallback = std::function<void(std::span<const std::byte>)>;
// Receives the description of a stream error while capturing.
using ErrorCallback = std::function<void(const std::string&)>;

// A built input stream; it stops delivering buffers when destroyed.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual vocira_core::Status play() = 0;
};

// Errors are the platform's own texts.
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // Every audio device, in the platform's order.
  virtual vocira_core::Result<std::vector<InputDevice>> devices() = 0;
  virtual vocira_core::Result<InputDevice> default_input_device() = 0;
  virtual vocira_core::Result<StreamConfig> default_input_config(const InputDevice& device) = 0;
  virtual vocira_core::Result<std::unique_ptr<InputStream>> build_input_stream(
      const InputDevice& device, const StreamConfig& config, DataCallback on_data,
      ErrorCallback on_error) = 0;
};

// The sound server's input devices: its sources that are not monitors, named
// by their descriptions; the default is the server's default source.
std::shared_ptr<AudioBackend> pulse_backend();

}  // namespace vocira_audio
