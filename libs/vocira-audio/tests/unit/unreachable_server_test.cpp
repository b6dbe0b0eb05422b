// The real backend against a sound server that is not there: errors, never a
// hang or a crash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "vocira/audio/devices.hpp"
#include "vocira/audio/file_recorder.hpp"
#include "vocira/audio/recorder.hpp"

namespace vocira_audio {
namespace {

// Points the PulseAudio client at a socket path that does not exist for the length of each test,
// so every connection attempt fails. The device list and both recorders are then started without a
// fake backend, and the errors they return are compared.
class NoSoundServer : public ::testing::Test {
 protected:
  void SetUp() override { setenv("PULSE_SERVER", "unix:/nonexistent/vocira-test/native", 1); }
  void TearDown() override { unsetenv("PULSE_SERVER"); }
};

TEST_F(NoSoundServer, DeviceListIsEmptyAndStartsFailByKind) {
  EXPECT_TRUE(list_input_devices().empty());

  auto by_default = Recorder::start_inner(std::nullopt, std::nullopt, true);
  ASSERT_FALSE(by_default);
  // With no name given, a failed connection looks like having no default device; a start by name
  // reports the connection error itself.
  EXPECT_EQ(by_default.error().kind(), AudioError::Kind::NoInputDevice);

  auto by_name = Recorder::start_inner("VirtualMic", std::nullopt, true);
  ASSERT_FALSE(by_name);
  EXPECT_EQ(by_name.error().kind(), AudioError::Kind::Other);
  // Only the start of the text is compared, since the reason after it comes from elsewhere.
  EXPECT_EQ(by_name.error().message().rfind("could not connect to the sound server: ", 0), 0u)
      << by_name.error().message();

  const auto path = std::filesystem::temp_directory_path() / ("vocira-no-server-" + std::to_string(getpid()) + ".wav");
  auto meeting = wav::FileRecorder::start(std::nullopt, path);
  ASSERT_FALSE(meeting);
  EXPECT_EQ(meeting.error().kind(), AudioError::Kind::NoInputDevice);
  // A start that fails must not leave an empty recording behind.
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace vocira_audio
