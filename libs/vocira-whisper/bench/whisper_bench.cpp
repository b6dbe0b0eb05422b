// Speed and memory of the runtime's parts on one model and WAV file:
//   vocira_whisper_bench MODEL WAV THREADS [TOKENS]
// Prints wall and CPU time of load, mel, encoder (per 30 s window, median of 3), decoder prompt
// batch and per-token time (greedy, TOKENS single-token steps, default 64),
// and peak resident memory. For the decoder also: the time per token with
// every matrix product skipped (the cost of everything around them), the
// bytes a token reads (weights and the cross-attention cache) over its time,
// and a copy loop's bandwidth on as many threads.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model_weights.hpp"
#include "test_wav.hpp"
#include "machine_figures.hpp"
#include "vocira/infer/dtype.hpp"
#include "vocira/infer/matmul.hpp"
#include "vocira/infer/thread_pool.hpp"
#include "vocira/whisper/mel.hpp"
#include "vocira/whisper/model.hpp"
#include "vocira/whisper/state.hpp"

namespace {

// Wall time and the process's CPU time: on a shared machine the CPU time of
// a one-thread run is the steadier figure.
struct Stopwatch {
  std::chrono::steady_clock::time_point wall;
  double cpu;
  static double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
  }
  Stopwatch() : wall(std::chrono::steady_clock::now()), cpu(cpu_ms()) {}
  double wall_ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
  }
  double cpu_ms_used() const { return cpu_ms() - cpu; }
};

// Weight bytes of one decoder step: every decoder matrix but the
// cross-attention keys and values (computed once per window), and the token
// embedding, which is also the output matrix.
double decoder_weight_bytes(const vocira_whisper::Model& model) {
  const auto& w = model.weights();
  double bytes = double(w.token_emb.nbytes);
  for (const auto& l : w.dec)
    for (const auto* t : {&l.q_w, &l.k_w, &l.v_w, &l.out_w, &l.cross_q_w, &l.cross_out_w, &l.mlp0_w, &l.mlp1_w})
      bytes += double(t->nbytes);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s MODEL WAV THREADS [TOKENS]\n", argv[0]);
    return 2;
  }
  const int threads = std::max(1, std::atoi(argv[3]));
  const int n_tokens = argc > 4 ? std::max(1, std::atoi(argv[4])) : 64;
  const auto pcm = vocira_test::read_wav(argv[2]);
  if (pcm.empty()) {
    std::fprintf(stderr, "cannot read %s as 16-bit PCM WAV\n", argv[2]);
    return 1;
  }
  std::vector<float> samples(pcm.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) samples[i] = float(pcm[i]) / 32768.0f;
  samples.resize(std::max<size_t>(samples.size(), 24000), 0.0f);  // as the engine pads short input

  // Before the model is loaded, so that the loop's buffers stay out of the
  // peak resident memory.
  const double copy_gbs = vocira_bench::copy_bandwidth_gbs(threads);

  Stopwatch watch;
  auto model = vocira_whisper::Model::load(argv[1]);
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().c_str());
    return 1;
  }
  const double load_ms = watch.wall_ms();
  auto state = vocira_whisper::State::create(*model);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    return 1;
  }

  watch = Stopwatch();
  auto mel = vocira_whisper::log_mel_spectrogram(samples, **model, threads);
  const double mel_ms = watch.wall_ms(), mel_cpu = watch.cpu_ms_used();
  if (!mel) {
    std::fprintf(stderr, "%s\n", mel.error().c_str());
    return 1;
  }

  std::vector<double> encode_ms, encode_cpu;
  for (int i = 0; i < 3; ++i) {
    watch = Stopwatch();
    if (auto r = (*state)->encode(*mel, 0, threads); !r) {
      std::fprintf(stderr, "%s\n", r.error().text.c_str());
      return 1;
    }
    encode_ms.push_back(watch.wall_ms());
    encode_cpu.push_back(watch.cpu_ms_used());
  }
  std::sort(encode_ms.begin(), encode_ms.end());
  std::sort(encode_cpu.begin(), encode_cpu.end());

  // Greedy steps after a four-token prompt (sot, language, task, no timestamps).
  const auto& h = (*model)->hparams();
  const int32_t sot = 50258, lang_en = 50259;
  const int32_t transcribe = h.n_vocab >= 51866 ? 50360 : 50359;
  const std::vector<int32_t> prompt = {sot, lang_en, transcribe, transcribe + 4};
  const int steps = std::min(n_tokens, h.n_text_ctx - int(prompt.size()));
  watch = Stopwatch();
  auto logits = (*state)->decode(prompt, 0, threads);
  const double prompt_ms = watch.wall_ms();
  if (!logits) {
    std::fprintf(stderr, "%s\n", logits.error().c_str());
    return 1;
  }
  int n_past = int(prompt.size());
  watch = Stopwatch();
  for (int i = 0; i < steps; ++i) {
    const int32_t token = int32_t(std::max_element(logits->begin(), logits->begin() + 50257) - logits->begin());
    logits = (*state)->decode({&token, 1}, n_past++, threads);
    if (!logits) {
      std::fprintf(stderr, "%s\n", logits.error().c_str());
      return 1;
    }
  }
  const double token_ms = watch.wall_ms() / std::max(1, steps);
  const double token_cpu = watch.cpu_ms_used() / std::max(1, steps);

  // The same steps with the products skipped.
  vocira_infer::skip_products_for_timing(true);
  n_past = int(prompt.size());
  watch = Stopwatch();
  for (int i = 0; i < steps; ++i) {
    const int32_t token = int32_t(std::max_element(logits->begin(), logits->begin() + 50257) - logits->begin());
    logits = (*state)->decode({&token, 1}, n_past++, threads);
    if (!logits) {
      std::fprintf(stderr, "%s\n", logits.error().c_str());
      return 1;
    }
  }
  const double bare_ms = watch.wall_ms() / std::max(1, steps);
  vocira_infer::skip_products_for_timing(false);
  const double weight_bytes = decoder_weight_bytes(**model);
  const double cache_bytes = 2.0 * h.n_text_layer * h.n_audio_ctx * h.n_text_state * 2;  // f16 keys and values

  std::printf("model      %s (%.1f MiB file)\n", argv[1], double((*model)->file_bytes()) / (1 << 20));
  std::printf("threads    %d\n", threads);
  std::printf("load       %.1f ms\n", load_ms);
  std::printf("mel        %.1f ms, cpu %.1f ms (%zu samples)\n", mel_ms, mel_cpu, samples.size());
  std::printf("encode     %.1f ms per window (median of 3; min %.1f), cpu %.1f ms\n", encode_ms[1], encode_ms[0],
              encode_cpu[1]);
  std::printf("prompt     %.2f ms for %zu tokens\n", prompt_ms, prompt.size());
  std::printf("decode     %.2f ms per token, cpu %.2f ms (%d tokens)\n", token_ms, token_cpu, steps);
  std::printf("           without the products %.2f ms per token (%.1f %%)\n", bare_ms, 100.0 * bare_ms / token_ms);
  std::printf("           weights %.1f MB + cross cache %.1f MB per token: %.1f GB/s; copy loop %.1f GB/s (%s)\n",
              weight_bytes / 1e6, cache_bytes / 1e6, (weight_bytes + cache_bytes) / (token_ms * 1e6), copy_gbs,
              vocira_infer::isa_name());
  std::printf("peak RSS   %.1f MiB\n", vocira_bench::peak_rss_mib());
  return 0;
}
