// A scripted audio backend: devices and configurations set by the test, and a
// stream whose buffers the test delivers by hand.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vocira/audio/backend.hpp"

namespace vocira_audio::testing {

// Plays the part of the sound server on the test's own thread. Opening a stream stores the
// recorder's two callbacks here; deliver and report_error call them, and destroying the stream
// clears them, after which both return false. The mutex covers the callbacks and the opened id,
// and it is held while a callback runs, so a callback must not call back into these methods or
// destroy the stream. The public fields are read without the lock, so set them before the code
// under test starts.
class FakeBackend : public AudioBackend {
 public:
  struct Device {
    std::string id;
    std::optional<std::string> name;
    bool can_capture = true;
    StreamConfig config{1, 16000, SampleFormat::F32};
  };

  std::vector<Device> devices_list;
  std::optional<std::string> default_id;  // absent: the default cannot be asked for
  bool listing_fails = false;
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;

  vocira_core::Result<std::vector<InputDevice>> devices() override {
    if (listing_fails) return vocira_core::Err(std::string("listing failed"));
    std::vector<InputDevice> out;
    for (const auto& d : devices_list) out.push_back({d.id, d.name, d.can_capture});
    return out;
  }

  // Does not look at listing_fails, so a test can have a working default beside a failing list.
  // The device found may be one that cannot capture.
  vocira_core::Result<InputDevice> default_input_device() override {
    for (const auto& d : devices_list) {
      if (default_id && d.id == *default_id) return InputDevice{d.id, d.name, d.can_capture};
    }
    return vocira_core::Err(std::string("no default"));
  }

  vocira_core::Result<StreamConfig> default_input_config(const InputDevice& device) override {
    for (const auto& d : devices_list) {
      // Matched by id, because several devices may share a name.
      if (d.id == device.id) return d.config;
    }
    return vocira_core::Err(std::string("no such device"));
  }

  vocira_core::Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                                       const StreamConfig&, DataCallback on_data,
                                                                       ErrorCallback on_error) override {
    // Checked before anything is stored, so a failed build leaves no callbacks and no opened id.
    if (build_error) return vocira_core::Err(*build_error);
    std::lock_guard lock(mutex_);
    opened_id_ = device.id;
    on_data_ = std::move(on_data);
    on_error_ = std::move(on_error);
    return std::unique_ptr<InputStream>(new Stream(*this));
  }

  // Delivers one buffer as the sound server's thread would; false when no
  // stream is open.
  template <typename Sample>
  bool deliver(const std::vector<Sample>& samples) {
    std::lock_guard lock(mutex_);
    if (!on_data_) return false;
    on_data_(std::as_bytes(std::span(samples)));
    return true;
  }

  bool report_error(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!on_error_) return false;
    on_error_(text);
    return true;
  }

  std::string opened_id() {
    std::lock_guard lock(mutex_);
    return opened_id_;
  }

 private:
  class Stream : public InputStream {
   public:
    explicit Stream(FakeBackend& backend) : backend_(backend) {}
    // Takes the same lock as deliver, so it waits for a buffer in progress, and no callback can
    // run once it returns.
    ~Stream() override {
      std::lock_guard lock(backend_.mutex_);
      backend_.on_data_ = nullptr;
      backend_.on_error_ = nullptr;
    }
    vocira_core::Status play() override {
      // The callbacks are already stored at this point; they go away when the caller drops the
      // stream.
      if (backend_.play_error) return vocira_core::Err(*backend_.play_error);
      return {};
    }

   private:
    // A plain reference: the backend must outlive its stream.
    FakeBackend& backend_;
  };

  std::mutex mutex_;
  std::string opened_id_;
  DataCallback on_data_;
  ErrorCallback on_error_;
};

}  // namespace vocira_audio::testing
