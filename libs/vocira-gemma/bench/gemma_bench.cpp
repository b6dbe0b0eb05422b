// Prompt and generation speed and peak memory of the Gemma runtime.
//   vocira_gemma_bench MODEL.gguf [prompt_tokens=512] [gen_tokens=32] [threads=1,8]
// Prints tokens per second for the prompt (one batch) and for generation
// (one token per decode), and the peak resident memory of the process.
// For each thread count also: the generation time with every matrix product
// skipped (the cost of everything around them), the weight bytes a token
// reads over its time, the one-row product speed of each weight format over
// all of the model's matrices of that format, and a copy loop's bandwidth.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "machine_figures.hpp"
#include "vocira/gemma/context.hpp"
#include "vocira/gemma/model.hpp"
#include "vocira/gemma/sampler.hpp"
#include "vocira/infer/compute.hpp"
#include "vocira/infer/dtype.hpp"
#include "vocira/infer/matmul.hpp"
#include "vocira/infer/thread_pool.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Bytes of weights one generated token reads: every tensor but the rows of
// the embedding tables it looks up (the token table is read whole when it
// is also the output matrix).
double weight_bytes_per_token(const vocira_gemma::Model& model) {
  double bytes = 0;
  for (const auto& t : model.file().tensors()) bytes += double(t.nbytes);
  bytes -= double(model.per_layer_token_embd().nbytes);
  if (&model.output() != &model.token_embd()) bytes -= double(model.token_embd().nbytes);
  return bytes;
}

// One-row products over all the model's matrices of each format, best of
// three passes: bytes read per second.
void print_format_speeds(const vocira_gemma::Model& model, int threads) {
  std::map<std::string, std::vector<const vocira_infer::Tensor*>> by_format;
  int64_t widest = 0, tallest = 0;
  for (const auto& t : model.file().tensors()) {
    if (t.n_dims != 2 || &t == &model.per_layer_token_embd() ||
        (&t == &model.token_embd() && &model.output() != &model.token_embd()))
      continue;
    by_format[vocira_infer::type_traits(t.type)->name].push_back(&t);
    widest = std::max(widest, t.ne[0]);
    tallest = std::max(tallest, t.ne[1]);
  }
  vocira_infer::Compute compute(threads);
  std::vector<float> x(static_cast<size_t>(widest), 0.5f), y(static_cast<size_t>(tallest));
  for (const auto& [format, tensors] : by_format) {
    double bytes = 0, best = 1e30;
    for (const auto* t : tensors) bytes += double(t->nbytes);
    for (int pass = 0; pass < 3; ++pass) {
      const auto t0 = std::chrono::steady_clock::now();
      for (const auto* t : tensors) vocira_infer::matmul(compute, *t, x.data(), 1, y.data());
      best = std::min(best, seconds_since(t0));
    }
    std::printf("  one-row products, %-5s %3zu matrices %7.1f MB: %6.2f ms, %5.1f GB/s\n", format.c_str(),
                tensors.size(), bytes / 1e6, best * 1e3, bytes / best / 1e9);
  }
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

  // Before the model is loaded, so that the loop's buffers stay out of the
  // peak resident memory.
  std::vector<double> copy_gbs;
  for (int threads : thread_counts) copy_gbs.push_back(vocira_bench::copy_bandwidth_gbs(threads));

  const auto load_start = std::chrono::steady_clock::now();
  auto model = vocira_gemma::Model::load(argv[1]);
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().c_str());
    return 1;
  }
  const auto& c = (*model)->config();
  std::printf("model: %s, %d layers, width %d, vocabulary %d, loaded in %.2f s\n", argv[1], c.n_layer, c.n_embd,
              (*model)->vocab().size(), seconds_since(load_start));

  // A prompt of ordinary text, repeated to the length asked for.
  std::vector<vocira_gemma::Token> prompt = {(*model)->vocab().bos()};
  const auto words = (*model)->vocab().tokenize(
      "[00:00] Speaker 1: Good morning, everyone. Shall we start with the numbers from last month?\n", false, false);
  while (int(prompt.size()) < n_prompt) prompt.push_back(words[prompt.size() % words.size()]);

  for (size_t run = 0; run < thread_counts.size(); ++run) {
    const int threads = thread_counts[run];
    std::printf("threads %d, kernels for %s\n", threads, vocira_infer::isa_name());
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
                threads, n_prompt, n_prompt / prompt_s, n_gen, n_gen / gen_s, vocira_bench::peak_rss_mib());

    // The same steps again with the products skipped, on the same context
    // length (the cache rows written are garbage, which costs nothing).
    vocira_infer::skip_products_for_timing(true);
    ctx = vocira_gemma::Context::create(**model,
                                        {uint32_t(n_prompt + n_gen + 8), uint32_t(std::max(n_prompt, 512)), threads});
    if (!ctx) {
      std::fprintf(stderr, "%s\n", ctx.error().c_str());
      return 1;
    }
    if (auto ok = (*ctx)->decode(prompt, 0); !ok) {
      std::fprintf(stderr, "%s\n", ok.error().c_str());
      return 1;
    }
    const auto t2 = std::chrono::steady_clock::now();
    for (int i = 0; i < n_gen; ++i) {
      const vocira_gemma::Token next[] = {sampler.sample((*ctx)->logits())};
      if (auto ok = (*ctx)->decode(next, uint32_t(n_prompt + i)); !ok) {
        std::fprintf(stderr, "%s\n", ok.error().c_str());
        return 1;
      }
    }
    const double bare_s = seconds_since(t2);
    vocira_infer::skip_products_for_timing(false);
    const double token_ms = gen_s * 1e3 / n_gen, bare_ms = bare_s * 1e3 / n_gen;
    const double bytes = weight_bytes_per_token(**model);
    std::printf("  generation %.2f ms per token; without the products %.2f ms (%.1f %%)\n", token_ms, bare_ms,
                100.0 * bare_ms / token_ms);
    std::printf("  weights %.1f MB per token: %.1f GB/s; copy loop %.1f GB/s\n", bytes / 1e6, bytes / (token_ms * 1e6),
                copy_gbs[run]);
    print_format_speeds(**model, threads);
  }
  return 0;
}
