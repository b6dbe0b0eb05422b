// One recognition as the speech engine runs it, with its figures.
//
//   vocira_stt_bench MODEL WAV THREADS LANGUAGE|auto timed|untimed [PROMPT]
//
// Prints the segments (start, end in seconds, text), then load time, total
// recognition time, mel, encoder and decoder times, and peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vocira/audio/wav_windows.hpp"
#include "vocira/stt/whisper_engine.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Takes the difference on a steady clock, so a change of the system's wall time during a run can't
// distort a figure. The result keeps fractions of a millisecond.
double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Returns the high-water mark of the process, which never falls. A later reading therefore
// includes everything an earlier one covered, and memory freed in between doesn't show.
double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

int usage() {
  std::fprintf(stderr,
               "usage: vocira_stt_bench MODEL WAV THREADS LANGUAGE|auto timed|untimed [PROMPT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The program name counts as an argument: the five required ones make 6, a prompt makes 7.
  if (argc < 6 || argc > 7) return usage();
  const std::string model_path = argv[1];
  const std::string wav_path = argv[2];
  // Text that isn't a number gives 0, which the range test below turns away, so the engine's "0
  // means ask the system" setting can't be reached from here.
  const int threads = std::atoi(argv[3]);
  const std::string language = argv[4];
  const std::string mode = argv[5];
  if (threads < 1 || threads > 64 || (mode != "timed" && mode != "untimed")) return usage();

  // The whole file as one window.
  auto windows = vocira_audio::wav::WavWindows::open(wav_path, std::chrono::hours(24));
  if (!windows) {
    std::fprintf(stderr, "%s: %s\n", wav_path.c_str(), windows.error().c_str());
    return 1;
  }
  auto window = windows->next();
  if (!window) {
    std::fprintf(stderr, "%s: %s\n", wav_path.c_str(), window.error().c_str());
    return 1;
  }
  // A successful read can still carry no window, when the recording holds no samples; recognition
  // then runs on an empty vector. Otherwise the samples are moved out of the window, not copied.
  const std::vector<float> samples = *window ? std::move((*window)->samples) : std::vector<float>();

  auto started = Clock::now();
  auto engine = vocira_stt::whisper::WhisperEngine::load("bench", model_path, threads);
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error().c_str());
    return 1;
  }
  const double load_ms = ms_since(started);
  // Read before recognition starts, so the last line of the report can set the peak reached by
  // loading beside the peak of the whole run.
  const double rss_after_load = peak_rss_mib();

  vocira_core::engine::TranscribeOptions options;
  // With "auto" the option keeps its default value instead of being given the word itself.
  if (language != "auto") options.language = language;
  if (argc == 7) options.prompt = argv[6];
  started = Clock::now();
  auto segments = (*engine)->recognize(samples, options, mode == "timed");
  const double total_ms = ms_since(started);
  if (!segments) {
    std::fprintf(stderr, "%s\n", segments.error().text.c_str());
    return 1;
  }

  for (const auto& s : *segments) {
    std::printf("[%8.2f --> %8.2f] %s\n", double(s.start_ms) / 1000.0, double(s.end_ms) / 1000.0,
                s.text.c_str());
  }
  // The engine returns this transcript by value. Binding it to a const reference keeps the
  // temporary alive until main ends, which the reference to its timings on the next line depends
  // on.
  const auto& tr = (*engine)->last_transcript();
  const auto& t = tr.timings;
  // Averages over a count that may be zero, as when no prompt batch ran; it then prints 0.00
  // instead of dividing by zero.
  const auto per = [](double ms, int n) { return n > 0 ? ms / n : 0.0; };
  std::printf("\n");
  std::printf("audio            %10.2f s (%zu samples), %d threads\n",
              double(samples.size()) / 16000.0, samples.size(), threads);
  std::printf("model load       %10.2f ms (file %.2f MiB)\n", load_ms,
              double((*engine)->model().file_bytes()) / (1024.0 * 1024.0));
  std::printf("recognition      %10.2f ms\n", total_ms);
  std::printf("mel              %10.2f ms\n", t.mel_ms);
  std::printf("encoder          %10.2f ms (%d runs, %.2f ms per run)\n", t.encode_ms, t.n_encode,
              per(t.encode_ms, t.n_encode));
  std::printf("prompt batches   %10.2f ms (%d runs, %.2f ms per run)\n", t.prompt_ms, t.n_prompt,
              per(t.prompt_ms, t.n_prompt));
  std::printf("decoder          %10.2f ms (%d tokens, %.2f ms per token)\n", t.decode_ms,
              t.n_decode, per(t.decode_ms, t.n_decode));
  std::printf("token choice     %10.2f ms\n", t.sample_ms);
  std::printf("windows          %10zu (fall-backs %d p / %d h)\n", tr.windows.size(), tr.n_fail_p,
              tr.n_fail_h);
  std::printf("peak RSS         %10.1f MiB (after load %.1f MiB)\n", peak_rss_mib(), rss_after_load);
  return 0;
}
