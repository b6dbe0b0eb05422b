// The cloud branch of a dictation: the audio streams live to the cloud
// service while the key is held, partial text reaches the overlay, and the
// final transcript goes through the same output step as a local one.
//
// Each cloud dictation gets a session id and a link that its connection
// attaches to. Whatever ends the dictation (stop, cancel, a failure, the next
// start) ends the link, so a connection that completes late is closed
// instead of stored, and events of an old session are ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vocira/audio/recorder.hpp"
#include "vocira/cloud/account.hpp"
#include "vocira/core/result.hpp"
#include "vocira/core/stream.hpp"
#include "vocira/desktop/app_handle.hpp"
#include "vocira/desktop/pipeline_capture.hpp"

namespace vocira_desktop_lib {
class AppState;
}

namespace vocira_desktop_lib::pipeline {

inline constexpr std::string_view kCloudEngineId = "vocira-cloud";
inline constexpr std::string_view kNotConnectedYet = "Vocira Cloud wasn't connected yet. Try again.";
inline constexpr std::string_view kSignedOut = "Signed out. Sign in again in Settings.";
inline constexpr std::string_view kHttpsRequired =
    "The Vocira Cloud address must use https. Plain http only works for a server on this computer.";

using CaptureResult = vocira_core::Result<std::unique_ptr<Capture>, vocira_audio::AudioError>;
using CaptureOpener = std::function<CaptureResult(std::optional<std::string> device)>;

struct CloudSeams {
  // Starts a capture that also sends its live blocks to `chunks`.
  std::function<CaptureResult(std::optional<std::string> device, vocira_audio::ChunkSink chunks)> start_capture;
  // How long audio recorded before the connection came up waits for it
  // once the recording has ended.
  std::chrono::milliseconds connect_grace{3000};
};
// Carried by AppState's seams; without a start_capture the microphone
// through the sound server is used.

// Plain http to a machine other than this one: the session token may not
// travel there, so nothing is sent and the user reads kHttpsRequired.
bool refuses_cloud_address(std::string_view api_base);

// Start, before the capture opens: begins a new cloud dictation (ending any
// earlier one and dropping a leftover stream) and returns the opener of its
// capture.
CaptureOpener prepare_cloud_dictation(const std::shared_ptr<AppState>& state);
// Start, once the capture runs: the audio pump and the connect task.
void start_cloud_stream(AppHandle& app, const std::shared_ptr<AppState>& state);
// Stop: waits for the pump, finishes the stream and hands the final text to
// the output step, all off the caller's thread.
void finish_cloud_stream(AppHandle& app, const std::shared_ptr<AppState>& state, std::uint64_t audio_ms,
                         std::chrono::steady_clock::time_point processing_start);
// The dictation ended without its stream: a connection still to come is
// closed when it arrives.
void end_cloud_dictation(AppState& state);

// Ends a dictation whose stream failed: capture, pump and stream let go;
// a refused sign-in signs out; phase error with the user's message. A
// connection refused for the sign-in after its dictation ended still signs
// out (see pipeline_cloud.cpp).
void on_stream_error(AppHandle& app, const std::shared_ptr<AppState>& state,
                     const vocira_core::stream::StreamError& error);
std::string stream_error_message(const vocira_core::stream::StreamError& error);
std::string cloud_error_message(const vocira_cloud::CloudError& error);

// The output step for the final transcript of a cloud dictation.
void cloud_output_job(AppHandle& app, const std::shared_ptr<AppState>& state, std::uint64_t audio_ms,
                      std::chrono::steady_clock::time_point processing_start, const std::string& text);

}  // namespace vocira_desktop_lib::pipeline
