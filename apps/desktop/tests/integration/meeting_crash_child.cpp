// A stand-in for the program that dies mid-meeting: it records a meeting
// ("record") or processes one with an engine that never finishes ("process"),
// says "ready" on its standard output, and waits to be killed.
//   meeting_crash_child record|process <folder> <meeting id>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "meeting_support.hpp"
#include "vocira/desktop/state.hpp"

int main(int argc, char** argv) {
  using namespace vocira_desktop_lib;
  if (argc != 4) return 2;
  const std::string mode = argv[1];
  const std::filesystem::path dir = argv[2];
  setenv("VOCIRA_MEETINGS", "1", 1);
  auto state = AppState::create(Folders{dir / "config", dir / "data"}, {});
  if (!state) return 3;
  {
    auto guard = (*state)->settings_store.lock.lock();
    (*state)->settings_store.value.input_device = "VirtualMic";
  }
  auto engine = std::make_shared<meeting::testing::SoundTranscriber>();
  engine->hang = true;
  meeting::testing::install(engine, dir, [](std::function<void()> job) { std::thread(std::move(job)).detach(); });

  if (mode == "record") {
    auto started = meeting::start(nullptr, *state);
    if (!started) {
      std::printf("failed: %s\n", started.error().c_str());
      return 4;
    }
  } else {
    auto retried = meeting::retry(nullptr, *state, std::stoull(argv[3]));
    if (!retried) {
      std::printf("failed: %s\n", retried.error().c_str());
      return 4;
    }
    // The job has saved nothing yet; wait until it transcribes.
    while (meeting::current_state(**state).stage != records::MeetingStage::Transcribing) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
