// vocira-diarizer: labels who spoke when in one recording. Reads one JSON
// request on standard input, writes JSON lines on standard output.
#include <signal.h>
#include <unistd.h>

#include "speaker_engine.hpp"
#include "vocira/diarizer/helper.hpp"

namespace {

void on_broken_pipe(int) { _exit(vocira_diarizer::kExitBrokenPipe); }

}  // namespace

int main() {
  struct sigaction action {};
  action.sa_handler = on_broken_pipe;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);

  auto factory = [](const std::filesystem::path& model_dir)
      -> vocira_core::Result<std::unique_ptr<vocira_diarizer::Engine>> {
    return vocira_diarizer::engine::make_speaker_engine(model_dir);
  };
  int status = vocira_diarizer::run_helper(STDIN_FILENO, STDOUT_FILENO, factory);
  _exit(status);
}
