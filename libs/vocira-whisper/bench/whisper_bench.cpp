// Speed and memory of the runtime's parts on one model and WAV file:
//   vocira_whisper_bench MODEL WAV THREADS [TOKENS]
// Prints load, mel, encoder (per 30 s window, median of 3), decoder prompt
// batch and per-token time (greedy, TOKENS single-token steps, default 64),
// and peak resident memory.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "vocira/whisper/mel.hpp"
#include "vocira/whisper/model.hpp"
#include "vocira/whisper/state.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// 16-bit PCM mono WAV to floats; other layouts are refused.
bool read_wav(const char* path, std::vector<float>& samples) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return false;
  size_t pos = 12;
  while (pos + 8 <= b.size()) {
    uint32_t size;
    std::memcpy(&size, &b[pos + 4], 4);
    if (std::memcmp(&b[pos], "data", 4) == 0) {
      const size_t n = std::min<size_t>(size, b.size() - pos - 8) / 2;
      samples.resize(n);
      for (size_t i = 0; i < n; ++i) {
        int16_t v;
        std::memcpy(&v, &b[pos + 8 + 2 * i], 2);
        samples[i] = float(v) / 32768.0f;
      }
      return true;
    }
    pos += 8 + size + (size & 1);
  }
  return false;
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s MODEL WAV THREADS [TOKENS]\n", argv[0]);
    return 2;
  }
  const int threads = std::max(1, std::atoi(argv[3]));
  const int n_tokens = argc > 4 ? std::max(1, std::atoi(argv[4])) : 64;
  std::vector<float> samples;
  if (!read_wav(argv[2], samples)) {
    std::fprintf(stderr, "cannot read %s as 16-bit PCM WAV\n", argv[2]);
    return 1;
  }
  samples.resize(std::max<size_t>(samples.size(), 24000), 0.0f);  // as the engine pads short input

  auto start = Clock::now();
  auto model = vocira_whisper::Model::load(argv[1]);
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().c_str());
    return 1;
  }
  const double load_ms = ms_since(start);
  auto state = vocira_whisper::State::create(*model);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    return 1;
  }

  start = Clock::now();
  auto mel = vocira_whisper::log_mel_spectrogram(samples, **model, threads);
  const double mel_ms = ms_since(start);
  if (!mel) {
    std::fprintf(stderr, "%s\n", mel.error().c_str());
    return 1;
  }

  std::vector<double> encode_ms;
  for (int i = 0; i < 3; ++i) {
    start = Clock::now();
    if (auto r = (*state)->encode(*mel, 0, threads); !r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
    encode_ms.push_back(ms_since(start));
  }
  std::sort(encode_ms.begin(), encode_ms.end());

  // Greedy steps after a four-token prompt (sot, language, task, no timestamps).
  const auto& h = (*model)->hparams();
  const int32_t sot = 50258, lang_en = 50259;
  const int32_t transcribe = h.n_vocab >= 51866 ? 50360 : 50359;
  const std::vector<int32_t> prompt = {sot, lang_en, transcribe, transcribe + 4};
  const int steps = std::min(n_tokens, h.n_text_ctx - int(prompt.size()));
  start = Clock::now();
  auto logits = (*state)->decode(prompt, 0, threads);
  const double prompt_ms = ms_since(start);
  if (!logits) {
    std::fprintf(stderr, "%s\n", logits.error().c_str());
    return 1;
  }
  int n_past = int(prompt.size());
  start = Clock::now();
  for (int i = 0; i < steps; ++i) {
    const int32_t token = int32_t(std::max_element(logits->begin(), logits->begin() + 50257) - logits->begin());
    logits = (*state)->decode({&token, 1}, n_past++, threads);
    if (!logits) {
      std::fprintf(stderr, "%s\n", logits.error().c_str());
      return 1;
    }
  }
  const double token_ms = ms_since(start) / std::max(1, steps);

  std::printf("model      %s (%.1f MiB file)\n", argv[1], double((*model)->file_bytes()) / (1 << 20));
  std::printf("threads    %d\n", threads);
  std::printf("load       %.1f ms\n", load_ms);
  std::printf("mel        %.1f ms (%zu samples)\n", mel_ms, samples.size());
  std::printf("encode     %.1f ms per window (median of 3; min %.1f)\n", encode_ms[1], encode_ms[0]);
  std::printf("prompt     %.2f ms for %zu tokens\n", prompt_ms, prompt.size());
  std::printf("decode     %.2f ms per token (%d tokens)\n", token_ms, steps);
  std::printf("peak RSS   %.1f MiB\n", peak_rss_mib());
  return 0;
}
