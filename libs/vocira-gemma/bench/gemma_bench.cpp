// Prompt and generation speed and peak memory of the Gemma runtime.
//   vocira_gemma_bench MODEL.gguf [prompt_tokens=512] [gen_tokens=32] [threads=1,8]
// Prints tokens per second for the prompt (one batch) and for generation
// (one token per decode), and the peak resident memory of the process.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "vocira/gemma/context.hpp"
#include "vocira/gemma/model.hpp"
#include "vocira/gemma/sampler.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODEL.gguf [prompt_tokens] [gen_tokens] [threads,...]\n", argv[0]);
    return 2;
  }
  const int n_prompt = argc > 2 ? std::atoi(argv[2]) : 512;
  const int n_gen = argc > 3 ? std::atoi(argv[3]) : 32;
  std::vector<int> thread_counts;
  std::stringstream list(argc > 4 ? argv[4] : "1,8");
  for (std::string item; std::getline(list, item, ',');) thread_counts.push_back(std::atoi(item.c_str()));
  if (n_prompt < 1 || n_gen < 1 || thread_counts.empty()) {
    std::fprintf(stderr, "counts must be positive\n");
    return 2;
  }

  const auto load_start = std::chrono::steady_clock::now();
  auto model = vocira_gemma::Model::load(argv[1]);
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().c_str());
    return 1;
  }
  const auto& c = (*model)->config();
  std::printf("model: %s, %d layers, width %d, vocabulary %d, loaded in %.2f s\n", argv[1], c.n_layer,
              c.n_embd, (*model)->vocab().size(), seconds_since(load_start));

  // A prompt of ordinary text, repeated to the length asked for.
  std::vector<vocira_gemma::Token> prompt = {(*model)->vocab().bos()};
  const auto words = (*model)->vocab().tokenize(
      "[00:00] Speaker 1: Good morning, everyone. Shall we start with the numbers from last month?\n",
      false, false);
  while (int(prompt.size()) < n_prompt) prompt.push_back(words[prompt.size() % words.size()]);

  for (int threads : thread_counts) {
    auto ctx = vocira_gemma::Context::create(
        **model, {uint32_t(n_prompt + n_gen + 8), uint32_t(std::max(n_prompt, 512)), threads});
    if (!ctx) {
      std::fprintf(stderr, "%s\n", ctx.error().c_str());
      return 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (auto ok = (*ctx)->decode(prompt, 0); !ok) {
      std::fprintf(stderr, "%s\n", ok.error().c_str());
      return 1;
    }
    const double prompt_s = seconds_since(t0);
    vocira_gemma::Sampler sampler((*model)->vocab().size());
    const auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < n_gen; ++i) {
      const vocira_gemma::Token next[] = {sampler.sample((*ctx)->logits())};
      sampler.accept(next[0]);
      if (auto ok = (*ctx)->decode(next, uint32_t(n_prompt + i)); !ok) {
        std::fprintf(stderr, "%s\n", ok.error().c_str());
        return 1;
      }
    }
    const double gen_s = seconds_since(t1);
    std::printf("threads %d: prompt %d tokens %.2f tok/s, generation %d tokens %.2f tok/s, peak RSS %.0f MiB\n",
                threads, n_prompt, n_prompt / prompt_s, n_gen, n_gen / gen_s, peak_rss_mib());
  }
  return 0;
}
