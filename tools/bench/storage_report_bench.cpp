// Time of one storage report over a models folder holding five model files
// and the installed speaker-model set (median and slowest of repeated runs).
//   vocira_storage_report_bench [runs]
// The meetings feature is switched on so that every row is built.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "vocira/core/switches.hpp"
#include "vocira/desktop/model_commands.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/diarize/speaker_models.hpp"
#include "vocira/stt/models.hpp"
#include "vocira/summarize/model_download.hpp"

namespace {

namespace fs = std::filesystem;

// A sparse file of `size` bytes: only its metadata is read.
void write_file(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).put('x');
  fs::resize_file(path, size);
}

}  // namespace

int main(int argc, char** argv) {
  namespace commands = vocira_desktop_lib::commands;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  setenv("VOCIRA_MEETINGS", "1", 1);
  const vocira_test::TempDir scratch("vocira-storage-bench");
  const fs::path& folder = scratch.path();
  auto state = vocira_desktop_lib::AppState::create(
      vocira_desktop_lib::Folders{folder / "config", folder / "data"}, {});
  if (!state) {
    std::fprintf(stderr, "cannot set up: %s\n", state.error().c_str());
    return 1;
  }
  const fs::path models = (*state)->models_dir;
  // Five files: the three speech models, the summary model and a staging file.
  for (const auto& spec : vocira_stt::models::catalogue()) {
    write_file(vocira_stt::models::model_path(models, spec), spec.size_bytes);
  }
  write_file(vocira_summarize::models::model_path(models), vocira_summarize::models::kModelSize);
  write_file(vocira_summarize::models::staging_path(models), 1'000);
  const fs::path speakers = vocira_diarize::models::installed_dir(models);
  for (const auto& file : vocira_diarize::models::files()) write_file(speakers / file.path, file.size);
  std::ofstream(speakers / "REVISION", std::ios::binary) << vocira_diarize::models::kRevision;

  const commands::Services services{nullptr, *state, nullptr};
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(runs));
  std::size_t rows = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto report = commands::storage_report(services);
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    rows = report ? (*report)["rows"].size() : 0;
  }
  std::sort(samples.begin(), samples.end());
  std::printf("storage report: %zu rows (meetings %s, summary row %s), %d runs\n", rows,
              vocira_core::settings::meetings_enabled() ? "on" : "off",
              vocira_core::settings::above_memory_floor() ? "shown" : "hidden", runs);
  std::printf("median %.3f ms, 99th percentile %.3f ms, slowest %.3f ms\n", samples[samples.size() / 2],
              samples[samples.size() * 99 / 100], samples.back());
  return 0;
}
