// Prints the time of a dictionary import of 10,000 phrases, of one
// get_permissions answer, and of a tray menu rebuild over a full history and
// activity (median of repeated runs).
//   commands_bench [runs]
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "vocira/desktop/info_commands.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/desktop/tray.hpp"
#include "vocira/desktop/wispr_import.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Builds its own data in a temporary folder and prints median times for three jobs: importing
// words from an SQLite file, asking for permissions, and building the tray menu from a filled
// state. Every timed call goes through time_ms into a vector, which median_ms copies and sorts.
// The sections run in order, so a failure to create the state ends the program after the first two
// figures are printed.
double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// The return value of fn is dropped, so callers pass results out through captured references.
template <typename Fn>
double time_ms(Fn fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const vocira_test::TempDir scratch("commands-bench");
  const std::filesystem::path& dir = scratch.path();
  const auto path = dir / "flow.sqlite";

  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // BEGIN puts all the inserts in one transaction; otherwise SQLite would commit each row
  // separately, which is far slower.
  sqlite3_exec(db, "CREATE TABLE Dictionary (phrase TEXT, isDeleted INTEGER, source TEXT, replacement TEXT); BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO Dictionary VALUES (?, 0, NULL, NULL)", -1, &insert, nullptr);
  for (int i = 0; i < 10000; ++i) {
    // 10007 is prime, so the 10,000 numbers are all different but out of order: 0, 7919, 5831 and
    // so on.
    const std::string phrase = " Phrase " + std::to_string(i * 7919 % 10007) + " Ünïcode ";
    // SQLITE_TRANSIENT makes SQLite copy the text, because phrase is destroyed at the end of each
    // round.
    sqlite3_bind_text(insert, 1, phrase.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    // A stepped statement must be reset before it can take a new binding.
    sqlite3_reset(insert);
  }
  // The statement has to go before sqlite3_close, which refuses to close a connection that still
  // has one.
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);

  std::vector<std::string> vocabulary;
  // Apart from case and outer spaces, 499 of these equal a stored phrase; 433 is the one number
  // the loop above never produces.
  for (int i = 0; i < 500; ++i) vocabulary.push_back("phrase " + std::to_string(i) + " ünïcode");
  std::vector<double> import_ms;
  std::size_t fresh = 0;
  for (int r = 0; r < runs; ++r) {
    import_ms.push_back(time_ms([&] {
      auto words = vocira_desktop_lib::wispr_import::read_words(path);
      // Reading and comparing are timed together. A failed read still adds a sample and leaves the
      // count at 0.
      fresh = words ? vocira_desktop_lib::wispr_import::new_words(*words, vocabulary).size() : 0;
    }));
  }
  std::printf("dictionary import, 10000 phrases (%zu new): median %.2f ms over %d runs (goal < 50 ms)\n", fresh,
              median_ms(import_ms), runs);

  vocira_desktop_lib::commands::Services services;
  (void)vocira_desktop_lib::commands::get_permissions(services);  // the first call connects to the display
  std::vector<double> permission_ms;
  for (int r = 0; r < runs * 50; ++r) {
    permission_ms.push_back(time_ms([&] { (void)vocira_desktop_lib::commands::get_permissions(services); }));
  }
  std::printf("get_permissions: median %.4f ms over %d calls (goal < 1 ms)\n", median_ms(permission_ms), runs * 50);

  auto created = vocira_desktop_lib::AppState::create(
      vocira_desktop_lib::Folders{dir / "config", dir / "data"}, {"Built-in Microphone", "USB Headset"});
  if (!created) {
    std::fprintf(stderr, "no state: %s\n", created.error().c_str());
    return 1;
  }
  auto& state = **created;
  const auto now_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  {
    auto guard = state.history.lock.lock();
    for (std::uint64_t i = 0; i < 500; ++i) {
      vocira_core::history::HistoryItem item;
      // Ids double as timestamps and climb by one from now - 500 to now - 1, so no two items share
      // an id.
      item.id = item.timestamp_ms = now_ms - 500 + i;
      item.text = "a dictation of some length, with  several words\nand a line break " + std::to_string(i);
      state.history.value.push(std::move(item));
    }
  }
  {
    auto guard = state.activity.lock.lock();
    // Entries run from oldest to newest: the first lies 100,000 minutes (about 69 days) back, the
    // last one minute.
    for (std::uint64_t i = 0; i < 100'000; ++i) {
      state.activity.value.entries.push_back({now_ms - (100'000 - i) * 60'000, 12, 4'000});  // one a minute
    }
  }
  namespace tray = vocira_desktop_lib::tray;
  std::vector<double> rebuild_ms, check_ms;
  std::size_t rows = 0;
  for (int r = 0; r < runs * 5; ++r) {
    // Gathering the inputs is part of the measured time, not only building the menu from them.
    rebuild_ms.push_back(time_ms([&] { rows = tray::menu(tray::read_inputs(state)).size(); }));
    check_ms.push_back(time_ms([&] { (void)tray::fingerprint(state); }));
  }
  std::printf("tray menu rebuild, 500 history items and 100000 activity entries (%zu rows): median %.3f ms over %d runs "
              "(goal < 5 ms)\n",
              rows, median_ms(rebuild_ms), runs * 5);
  std::printf("tray change check (every 250 ms): median %.4f ms\n", median_ms(check_ms));
  return 0;
}
