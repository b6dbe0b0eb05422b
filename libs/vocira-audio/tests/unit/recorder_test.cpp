/*
 * Drives the recorder through a scripted backend, from choosing a device to stopping, and checks
 * the device list built from the same data. Each test describes devices, starts a recorder with an
 * optional device name, an optional sink and a flag for keeping the take, then delivers buffers by
 * hand. The results are read from the returned recording, from the sink's receiver and from the id
 * the backend was asked to open. Refused starts are compared by error kind and, in most tables, by
 * exact text.
 */
#include "vocira/audio/recorder.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fake_backend.hpp"
#include "vocira/audio/devices.hpp"
#include "vocira/core/log.hpp"

namespace vocira_audio {
namespace {

using testing::FakeBackend;
using Kind = AudioError::Kind;

// The default id is "mic", so a test whose device has that id need not name a default.
std::shared_ptr<FakeBackend> backend_with(std::vector<FakeBackend::Device> devices,
                                          std::optional<std::string> default_id = "mic") {
  auto backend = std::make_shared<FakeBackend>();
  backend->devices_list = std::move(devices);
  backend->default_id = std::move(default_id);
  return backend;
}

const std::string kMonoRefusal =
    "Meeting capture requires mono input; select a mono device until separate channel capture is available.";

// Covers refusals from the search for a device and from the check of its configuration. A
// requested name must match exactly, and it is compared with the device's name, not its id: asking
// for "mic" fails although that is the id of the device named "Mic".
TEST(Recorder, StartErrorsByKindAndText) {
  struct Case {
    const char* label;
    std::vector<FakeBackend::Device> devices;
    std::optional<std::string> default_id;
    // Absent means the default device; an empty string is a real request and does not match a
    // device without a name.
    std::optional<std::string> requested;
    // Matters for the channel count: without a take, three channels are refused with the mono
    // message, while two are accepted in a later test.
    bool keep_take;
    Kind kind;
    std::string text;
  };
  const std::vector<Case> cases{
      {"no default", {{"mic", "Mic"}}, std::nullopt, std::nullopt, true, Kind::NoInputDevice,
       "no input device found"},
      {"name differs in case", {{"mic", "Mic"}}, "mic", "mic", true, Kind::DeviceNotFound,
       "input device 'mic' not found"},
      {"playback-only device", {{"out", "Speakers", false}}, "mic", "Speakers", true, Kind::DeviceNotFound,
       "input device 'Speakers' not found"},
      {"the default is a monitor", {{"mon", "Monitor of Speakers", false}}, "mon", std::nullopt, true,
       Kind::NoInputDevice, "no input device found"},
      {"a monitor is the default, no input beside it", {{"mon", "Monitor", false}, {"out", "Speakers", false}},
       "mon", std::nullopt, false, Kind::NoInputDevice, "no input device found"},
      {"unnamed device", {{"mic", std::nullopt}}, "mic", "", true, Kind::DeviceNotFound,
       "input device '' not found"},
      {"unsupported format", {{"mic", "Mic", true, {1, 16000, SampleFormat::U8}}}, "mic", std::nullopt, true,
       Kind::UnsupportedSampleFormat, "unsupported sample format U8"},
      {"three channels without a take", {{"mic", "Mic", true, {3, 48000, SampleFormat::F32}}}, "mic",
       std::nullopt, false, Kind::Other, kMonoRefusal},
      {"zero channels", {{"mic", "Mic", true, {0, 48000, SampleFormat::F32}}}, "mic", std::nullopt, true,
       Kind::Other, "input device reports an unusable configuration (0 channels, 48000 Hz)"},
      {"zero rate", {{"mic", "Mic", true, {1, 0, SampleFormat::F32}}}, "mic", std::nullopt, false, Kind::Other,
       "input device reports an unusable configuration (1 channels, 0 Hz)"},
  };
  for (const auto& c : cases) {
    auto backend = backend_with(c.devices, c.default_id);
    auto rec = Recorder::start_inner(c.requested, std::nullopt, c.keep_take, backend);
    // Stops the whole test on an unexpected success, since there is no error to read then.
    ASSERT_FALSE(rec) << c.label;
    EXPECT_EQ(rec.error().kind(), c.kind) << c.label;
    EXPECT_EQ(rec.error().message(), c.text) << c.label;
  }
}

TEST(Recorder, PlatformFailuresPassTheirTextOn) {
  auto listing = backend_with({{"mic", "Mic"}});
  listing->listing_fails = true;
  // Asks by name because that search needs the list; the working default is no substitute for a
  // requested device.
  auto rec = Recorder::start_inner("Mic", std::nullopt, true, listing);
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().kind(), Kind::Other);
  EXPECT_EQ(rec.error().message(), "listing failed");

  auto building = backend_with({{"mic", "Mic"}});
  building->build_error = "device busy";
  // Starts on the default, which needs no list, so the failure comes from opening the stream.
  rec = Recorder::start_inner(std::nullopt, std::nullopt, true, building);
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().message(), "device busy");

  auto playing = backend_with({{"mic", "Mic"}});
  // Here the stream is built and only starting it fails; that text must reach the caller too.
  playing->play_error = "cannot start";
  rec = Recorder::start_inner(std::nullopt, std::nullopt, true, playing);
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().message(), "cannot start");
}

TEST(Recorder, LogsTheStreamBeforeRefusingItsFormat) {
  // Has to exist before the start, as the line is logged during it.
  vocira_core::log::Capture capture;
  auto backend = backend_with({{"mic", "Desk Mic", true, {2, 44100, SampleFormat::I24}}});
  auto rec = Recorder::start_inner(std::nullopt, std::nullopt, true, backend);
  ASSERT_FALSE(rec);
  const auto lines = capture.messages("vocira_audio", spdlog::level::info);
  // I24 is refused, yet the line is there, so a log shows which device and format caused the
  // refusal.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "opening input stream device=\"Desk Mic\" sample_rate=44100 channels=2 format=I24");
}

TEST(Recorder, PicksTheFirstInputDeviceWithTheExactName) {
  // The first device has the right name but cannot capture, so it is skipped. Of the two that
  // remain, list order decides: "a" is opened although "b" is the default.
  auto backend = backend_with({{"out", "Mic", false}, {"a", "Mic"}, {"b", "Mic"}}, "b");
  auto rec = Recorder::start_inner("Mic", std::nullopt, true, backend);
  ASSERT_TRUE(rec);
  EXPECT_EQ(backend->opened_id(), "a");
}

// A monitor made the default (the sound server does so when a microphone
// goes away) is never recorded; the first real input is, when there is one.
TEST(Recorder, AMonitorDefaultGivesWayToTheFirstRealInput) {
  struct Case {
    const char* label;
    std::vector<FakeBackend::Device> devices;
    bool listing_fails;
    // Id of the device that must be opened; absent when the start must fail.
    std::optional<std::string> opened;
  };
  const std::vector<Case> cases{
      {"input after the monitor",
       {{"mon", "Monitor", false}, {"out", "Speakers", false}, {"usb", "USB"}, {"mic", "Mic"}},
       false,
       "usb"},
      {"only monitors", {{"mon", "Monitor", false}}, false, std::nullopt},
      {"listing fails", {{"mon", "Monitor", false}, {"mic", "Mic"}}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto backend = backend_with(c.devices, "mon");
    backend->listing_fails = c.listing_fails;
    auto rec = Recorder::start_inner(std::nullopt, std::nullopt, false, backend);
    if (!c.opened) {
      ASSERT_FALSE(rec) << c.label;
      // When the list fails here, the caller still gets NoInputDevice and not the listing's own
      // error, unlike a search by name.
      EXPECT_EQ(rec.error().kind(), Kind::NoInputDevice) << c.label;
      continue;
    }
    ASSERT_TRUE(rec) << c.label << ": " << rec.error().message();
    EXPECT_EQ(backend->opened_id(), *c.opened) << c.label;
  }
}

TEST(Recorder, KeepsAStereoTakeDownMixedAndResampledTo16kHz) {
  auto backend = backend_with({{"mic", "Mic", true, {2, 48000, SampleFormat::I16}}});
  auto [tx, rx] = make_channel<std::vector<float>>();
  // The sender moves into the recorder, so the receiver sees the end of the channel once the
  // capture lets go of it.
  auto rec = Recorder::start_inner(std::nullopt, std::move(tx), true, backend);
  ASSERT_TRUE(rec) << rec.error().message();
  EXPECT_EQ(rec->level(), 0.0f);
  // 100 buffers of 480 frames are 48000 frames, one second at 48 kHz. Each buffer shrinks by 3 to
  // 160 samples, 16000 in all.
  for (int i = 0; i < 100; ++i) {
    std::vector<std::int16_t> buffer(960);  // 480 stereo frames
    for (std::size_t k = 0; k < buffer.size(); k += 2) {
      // Left 16000 and right 0 average to 8000, which is the value expected in the take, divided
      // by 32767.
      buffer[k] = 16000;
      buffer[k + 1] = 0;
    }
    ASSERT_TRUE(backend->deliver(buffer));
  }
  EXPECT_GT(rec->level(), 0.0f);
  auto recording = rec->stop();
  ASSERT_TRUE(recording) << recording.error().message();
  ASSERT_EQ(recording->samples.size(), 16000u);  // one second
  // The input is constant, so any index would do: interpolating between equal samples changes
  // nothing.
  EXPECT_FLOAT_EQ(recording->samples[123], 8000.0f / 32767.0f);
  EXPECT_GT(recording->duration.count(), 0);

  std::size_t live = 0;
  while (auto block = rx.recv()) {  // ends: the capture dropped its end of the sink
    EXPECT_EQ(block->size(), 160u);
    live += block->size();
  }
  // The sink and the take carry the same number of samples.
  EXPECT_EQ(live, 16000u);
  EXPECT_FALSE(backend->deliver(std::vector<float>{0.0f}));  // the stream is gone
}

TEST(Recorder, WithoutATakeAcceptsTwoChannelsAndReturnsOnlyTheDuration) {
  auto backend = backend_with({{"mic", "Mic", true, {2, 16000, SampleFormat::F32}}});
  auto [tx, rx] = make_channel<std::vector<float>>();
  auto rec = Recorder::start_inner(std::nullopt, std::move(tx), false, backend);
  ASSERT_TRUE(rec) << rec.error().message();
  // Two frames: (0.5 + 0.25) / 2 = 0.375 and (-0.5 - 0.25) / 2 = -0.375. At 16 kHz they reach the
  // sink unresampled, as one block per buffer.
  backend->deliver(std::vector<float>{0.5f, 0.25f, -0.5f, -0.25f});
  EXPECT_TRUE(backend->report_error("overrun"));  // logged, capture goes on
  backend->deliver(std::vector<float>{0.5f, 0.5f});
  // The three frames delivered last under a millisecond, so a duration of 20 ms or more shows it
  // is elapsed time and not a count of samples.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto recording = rec->stop();
  ASSERT_TRUE(recording);
  EXPECT_TRUE(recording->samples.empty());
  EXPECT_GE(recording->duration, std::chrono::milliseconds(20));
  EXPECT_EQ(*rx.recv(), (std::vector<float>{0.375f, -0.375f}));
  EXPECT_EQ(*rx.recv(), (std::vector<float>{0.5f}));
  // Both blocks sent before the stop are still received; only then does the channel report its
  // end.
  EXPECT_FALSE(rx.recv());
}

TEST(Recorder, BlocksForAGoneReceiverAreDroppedSilently) {
  auto backend = backend_with({{"mic", "Mic", true, {1, 48000, SampleFormat::F32}}});
  auto [tx, rx] = make_channel<std::vector<float>>();
  auto rec = Recorder::start_inner(std::nullopt, std::move(tx), true, backend);
  ASSERT_TRUE(rec);
  { auto gone = std::move(rx); }
  // The receiver is already destroyed, so sending the block fails inside the callback. That must
  // not disturb the capture: the take still gets 480 / 3 = 160 samples.
  EXPECT_TRUE(backend->deliver(std::vector<float>(480, 0.25f)));
  auto recording = rec->stop();
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->samples.size(), 160u);
}

TEST(Recorder, StopTwiceAndDropWithoutStopAreSafe) {
  auto backend = backend_with({{"mic", "Mic"}});
  {
    auto [tx, rx] = make_channel<std::vector<float>>();
    {
      auto rec = Recorder::start_inner(std::nullopt, std::move(tx), true, backend);
      ASSERT_TRUE(rec);
    }  // dropped while capturing: the capture ends and closes the sink
    // This receive returns only because the dropped recorder closed the sender; with the sender
    // still open it would wait.
    EXPECT_FALSE(rx.recv());
  }
  // Uses the same backend again, which works because the first stream cleared its callbacks when
  // it was dropped.
  auto rec = Recorder::start_inner(std::nullopt, std::nullopt, true, backend);
  ASSERT_TRUE(rec);
  ASSERT_TRUE(rec->stop());
  const auto before = std::chrono::steady_clock::now();
  // The first stop took the recording, so the second has none to return. It must say so at once
  // instead of waiting for a capture that has ended; the bound of one second below checks that.
  auto again = rec->stop();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "audio thread did not return a recording");
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

// The default comes first and other devices with its name are left out, since the list holds names
// only and could not tell them apart. Devices that cannot capture or have no name do not appear.
TEST(DeviceList, DefaultFirstOnceThenPlatformOrder) {
  struct Case {
    const char* label;
    std::vector<FakeBackend::Device> devices;
    std::optional<std::string> default_id;
    bool listing_fails;
    std::vector<std::string> expected;
  };
  // In the first case "c" is the default, so its "Mic" moves to the front, "b" is dropped as its
  // namesake, "USB" follows and "Speakers" is skipped. Only the default's name is made unique: two
  // other devices called "USB" both stay. A default that cannot capture removes nothing, even if a
  // real input shares its name.
  const std::vector<Case> cases{
      {"default moved to the front, namesake removed",
       {{"a", "USB"}, {"b", "Mic"}, {"c", "Mic"}, {"out", "Speakers", false}}, "c", false, {"Mic", "USB"}},
      {"shared names of other devices kept", {{"a", "Mic"}, {"b", "USB"}, {"c", "USB"}}, "a", false,
       {"Mic", "USB", "USB"}},
      {"listing fails: default alone", {{"a", "Mic"}, {"b", "USB"}}, "b", true, {"USB"}},
      {"listing fails, no default", {{"a", "Mic"}}, std::nullopt, true, {}},
      {"no default: platform order", {{"a", "Zed"}, {"b", std::nullopt}, {"c", "Alpha"}}, std::nullopt, false,
       {"Zed", "Alpha"}},
      {"unnamed default: nothing moved", {{"a", "Zed"}, {"b", std::nullopt}, {"c", "Alpha"}}, "b", false,
       {"Zed", "Alpha"}},
      {"monitor default: never offered", {{"a", "USB"}, {"mon", "Monitor of Speakers", false}}, "mon", false,
       {"USB"}},
      {"monitor default, listing fails: nothing", {{"mon", "Monitor of Speakers", false}}, "mon", true, {}},
      {"monitor default named as a real input: the input keeps its place",
       {{"a", "USB"}, {"b", "Mic"}, {"mon", "Mic", false}}, "mon", false, {"USB", "Mic"}},
  };
  for (const auto& c : cases) {
    auto backend = backend_with(c.devices, c.default_id);
    backend->listing_fails = c.listing_fails;
    EXPECT_EQ(list_input_devices(backend), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace vocira_audio
