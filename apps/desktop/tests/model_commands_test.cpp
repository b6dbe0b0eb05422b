// Model listings, deletions, the storage report and the download tasks over
// a temporary models folder.
#include "vocira/desktop/model_commands.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "fake_app.hpp"
#include "fake_engine.hpp"
#include "model_host.hpp"
#include "small_disk.hpp"
#include "temp_dir.hpp"
#include "vocira/core/json.hpp"
#include "vocira/core/switches.hpp"
#include "vocira/desktop/commands.hpp"
#include "vocira/desktop/meeting_slot.hpp"
#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/pipeline_seams.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/diarize/speaker_models.hpp"
#include "vocira/stt/models.hpp"
#include "vocira/summarize/model_download.hpp"

namespace vocira_desktop_lib::commands {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using vocira_test::TempDir;

// The id must be in the catalogue, as "fast", "small" and "best" are, because the lookup result is
// dereferenced unchecked.
const vocira_stt::models::SpeechModelSpec& speech(const std::string& id) { return *vocira_stt::models::find(id); }

// A sparse file of `size` bytes.
void write_file(const fs::path& path, std::uint64_t size) {
  // Opening the stream doesn't create missing folders, so they are made first.
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the resize works on a finished
  // file. The content is one 'x' followed by zeros, and a length of gigabytes takes hardly any
  // disk space.
  std::ofstream(path, std::ios::binary).put('x');
  fs::resize_file(path, size);
}

// A notes model as the listing sees it: its length and its GGUF header.
void write_summary_model(const fs::path& models) {
  const auto path = vocira_summarize::models::model_path(models);
  write_file(path, vocira_summarize::models::kModelSize);
  // Opening for both reading and writing keeps the file's length and overwrites the first four
  // bytes. A plain output stream would cut the file to nothing first.
  std::fstream(path, std::ios::binary | std::ios::in | std::ios::out) << "GGUF";
}

// Gives each test a fresh state, an app that records its events, and a runtime that runs only when
// a test runs it. The helpers put the state where a download, a loaded engine or an installed set
// would leave it, without doing the real work.
class ModelCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = AppState::create(Folders{dir.path() / "config", dir.path() / "data"}, {});
    ASSERT_TRUE(created);
    services = Services{&app, *created, &runtime};
    models = services.state->models_dir;
  }

  // Registers a download that has no transfer behind it, so the commands see the key as running.
  // emplace leaves an entry that is already there untouched.
  void set_downloading(const std::string& key) {
    auto guard = services.state->downloads.lock.lock();
    services.state->downloads.value.emplace(key, DownloadSlot{std::make_shared<std::atomic<bool>>(false), nullptr, {}});
  }
  bool registered(const std::string& key) {
    auto guard = services.state->downloads.lock.lock();
    return services.state->downloads.value.count(key) != 0;
  }
  // Loads a silent engine under a key such as "local:small". After the engine has been dropped,
  // engine_key() reads as the empty string.
  void set_engine_key(const std::string& key) { services.state->engine.put(key, testing::silent_engine()); }
  std::string engine_key() { return services.state->engine.key(); }
  // The files have the right sizes but no real content, which together with the marker is enough
  // for the set to count as installed. The marker ends in a newline, and that byte shows up in the
  // storage report.
  void install_speaker_set() {
    const auto folder = vocira_diarize::models::installed_dir(models);
    for (const auto& file : vocira_diarize::models::files()) write_file(folder / file.path, file.size);
    std::ofstream(folder / "REVISION", std::ios::binary) << vocira_diarize::models::kRevision << "\n";
  }
  // The "vocira://model-progress" payloads sent so far.
  std::vector<Json> progress_events() {
    std::vector<Json> out;
    (void)app.recorded_calls();  // waits for a sender in flight
    // Reads the app's list directly, which is why the call above has to come first: without it an
    // event could still be on its way from another thread.
    for (const auto& [name, payload] : app.events) {
      if (name == "vocira://model-progress") out.push_back(*vocira_core::json::parse_strict(payload));
    }
    return out;
  }
  // Runs a command and waits for its answer, which a download gives from
  // the blocking pool when it has ended.
  static std::pair<bool, std::string> answer_of(const std::function<void(Responder)>& command) {
    // The promise is shared because the responder may be called from another thread, and possibly
    // after this function has given up waiting.
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    command(Responder([answer](bool ok, std::string json) { answer->set_value({ok, std::move(json)}); }));
    // It doesn't matter if the command has already answered by now: the shared state keeps the
    // value until it is fetched.
    auto future = answer->get_future();
    // A download that hangs gives a failed check instead of a test that never ends.
    if (future.wait_for(std::chrono::minutes(5)) != std::future_status::ready) return {false, "<no answer>"};
    return future.get();
  }
  // An id without a row gives null, so a later comparison of one of its fields with a real value
  // fails instead of crashing.
  static Json row(const Json& report, const std::string& id) {
    for (const auto& r : report["rows"]) {
      if (r["id"] == id) return r;
    }
    return nullptr;
  }

  // Declared first and so destroyed last: the services go before the runtime, the app and the
  // folder they point at.
  TempDir dir;
  FakeApp app;
  boost::asio::io_context runtime;
  Services services;
  fs::path models;
};

TEST_F(ModelCommands, ListShowsCatalogueWithPresenceAndRegistryOnly) {
  write_file(vocira_stt::models::model_path(models, speech("fast")), 1'000'000);  // too small to count
  // One byte over the limit. A file counts as a model from 1,000,001 bytes on, while the 1,000,000
  // above are not enough.
  write_file(vocira_stt::models::model_path(models, speech("small")), 1'000'001);
  write_file(vocira_stt::models::staging_path(models, speech("fast")), 5);  // a leftover, not a download
  set_downloading("best");

  auto list = list_models(services);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  // The rows come in catalogue order. "fast" shows neither flag despite its two files, and "best"
  // is downloading without any file, because that flag comes from the registry.
  const std::vector<std::tuple<std::string, bool, bool>> expected = {
      {"fast", false, false}, {"small", true, false}, {"best", false, true}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [id, downloaded, downloading] = expected[i];
    const Json& info = (*list)[i];
    EXPECT_EQ(info["id"], id);
    EXPECT_EQ(info["label"], speech(id).label);
    EXPECT_EQ(info["sizeBytes"], speech(id).size_bytes);
    EXPECT_EQ(info["downloaded"], downloaded) << id;
    EXPECT_EQ(info["downloading"], downloading) << id;
  }
}

TEST_F(ModelCommands, DeleteModelChecksInOrder) {
  // Settings start with "small" as the model dictated with.
  ASSERT_EQ(services.state->settings().local_model, "small");
  // Ids must match exactly, so other capitals or a path in front make them unknown. No model file
  // exists here, so the refusal for "small" rests on the setting and not on what is on disk.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"Fast", "unknown model Fast"},
      {"../fast", "unknown model ../fast"},
      {"small", "This is the speech model Vocira dictates with. Pick another one first."},
  };
  for (const auto& [id, text] : refusals) {
    auto answer = delete_model(services, id);
    ASSERT_FALSE(answer) << id;
    EXPECT_EQ(answer.error(), text);
  }
}

TEST_F(ModelCommands, DeleteModelRemovesFileAndDropsEngine) {
  const auto path = vocira_stt::models::model_path(models, speech("fast"));
  write_file(path, 2'000'000);
  // The loaded engine belongs to another model than the one deleted, and it is dropped all the
  // same.
  set_engine_key("local:small");
  auto answer = delete_model(services, "fast");
  ASSERT_TRUE(answer) << answer.error();
  // Success is answered with a JSON null.
  EXPECT_TRUE(answer->is_null());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(engine_key(), "");
  // A model that is not there deletes fine.
  EXPECT_TRUE(delete_model(services, "best"));
}

TEST_F(ModelCommands, SummaryStatusReadsRegistryThenStagingFile) {
  // A failed download of this run is remembered by the download itself.
  auto failed = [&](const std::string& text) {
    // Writes the reason under the model's key, where a failed download leaves it. The guard ends
    // with the lambda, so the status command can take the lock afterwards.
    auto guard = services.state->download_failures.lock.lock();
    services.state->download_failures.value["summary"] = text;
  };
  auto status = get_summary_model(services);
  ASSERT_TRUE(status);
  // Comparing the dumps checks the order of the keys as well as their values.
  EXPECT_EQ(status->dump(), Json({{"supported", vocira_core::settings::above_memory_floor()},
                                  {"unsupportedMessage", records::kSummaryUnsupportedMessage},
                                  {"installed", false},
                                  {"downloading", false},
                                  {"error", nullptr},
                                  {"sizeBytes", 3'106'738'272u},
                                  {"label", "Gemma 4 E2B"}})
                                .dump());

  // A running download writes its staging file; once none runs, that file
  // is a failed download, with its reason when this run saw it fail.
  set_downloading("summary");
  write_file(vocira_summarize::models::staging_path(models), 10);
  failed("No space left on device (os error 28)");
  EXPECT_EQ((*get_summary_model(services))["downloading"], true);
  // While a download runs, neither the staging file nor the stored reason is shown as an error.
  EXPECT_EQ((*get_summary_model(services))["error"], nullptr);
  {
    // Takes the entry away, as the end of a download does. The staging file stays, and from now on
    // it counts as a failure.
    auto guard = services.state->downloads.lock.lock();
    services.state->downloads.value.clear();
  }
  EXPECT_EQ((*get_summary_model(services))["downloading"], false);
  EXPECT_EQ((*get_summary_model(services))["error"], "No space left on device (os error 28)");
  {
    // With the stored reason gone, only the leftover file speaks for a failure, as after a
    // restart, so the general sentence appears.
    auto guard = services.state->download_failures.lock.lock();
    services.state->download_failures.value.clear();
  }
  EXPECT_EQ((*get_summary_model(services))["error"], "The download stopped before it finished.");
  // The storage report has a row for the notes model only under these two conditions; without them
  // there is nothing to compare.
  if (vocira_core::settings::meetings_enabled() && vocira_core::settings::above_memory_floor()) {
    EXPECT_EQ(row(*storage_report(services), "summary")["downloading"], false);
  }

  write_summary_model(models);
  EXPECT_EQ((*get_summary_model(services))["installed"], true);
  // The staging file is still there, but an installed model outweighs it and no error is shown.
  EXPECT_EQ((*get_summary_model(services))["error"], nullptr);
}

// A file of the model's length that is no model (zeros) is not installed:
// the card offers the download again and says why.
TEST_F(ModelCommands, DamagedSummaryModelIsOfferedAgain) {
  write_file(vocira_summarize::models::model_path(models), vocira_summarize::models::kModelSize);
  // write_file leaves an 'x' at the front. Cutting the file to nothing and growing it again makes
  // that byte zero too, so the length is right and the header is missing.
  fs::resize_file(vocira_summarize::models::model_path(models), 0);
  fs::resize_file(vocira_summarize::models::model_path(models), vocira_summarize::models::kModelSize);
  const auto status = *get_summary_model(services);
  EXPECT_EQ(status["installed"], false);
  EXPECT_EQ(status["error"], "The notes model on this computer is damaged. Download it again.");
  if (vocira_core::settings::meetings_enabled() && vocira_core::settings::above_memory_floor()) {
    EXPECT_EQ(row(*storage_report(services), "summary")["installed"], false);
  }
  // A running download is already the answer to the damage, so the error disappears although the
  // damaged file is still there.
  set_downloading("summary");
  EXPECT_EQ((*get_summary_model(services))["error"], nullptr);
}

TEST_F(ModelCommands, DeleteSummaryModelRemovesBothFilesAndAnnouncesMeetingState) {
  write_summary_model(models);
  write_file(vocira_summarize::models::staging_path(models), 10);
  auto answer = delete_summary_model(services);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(fs::exists(vocira_summarize::models::model_path(models)));
  EXPECT_FALSE(fs::exists(vocira_summarize::models::staging_path(models)));
  // Exactly one event: whether summaries are available is part of the meeting state, so the
  // interface has to hear of the deletion.
  ASSERT_EQ(app.recorded_calls(), std::vector<std::string>{"event vocira://meeting"});
  auto state = *vocira_core::json::parse_strict(app.events[0].second);
  EXPECT_EQ(state["summarizerAvailable"], false);
}

TEST_F(ModelCommands, SpeakerStatusAndDelete) {
  auto status = get_speaker_model(services);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["installed"], false);
  EXPECT_EQ((*status)["downloading"], false);
  EXPECT_EQ((*status)["sizeBytes"], 11'242'906u);

  install_speaker_set();
  // The two flags are independent: a set can be installed while a download of it is registered.
  // The deletion below goes through in that state.
  set_downloading("speakers");
  status = get_speaker_model(services);
  EXPECT_EQ((*status)["installed"], true);
  EXPECT_EQ((*status)["downloading"], true);

  auto answer = delete_speaker_model(services);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(fs::exists(vocira_diarize::models::installed_dir(models)));
  EXPECT_EQ(app.recorded_calls(), std::vector<std::string>{"event vocira://meeting"});
}

TEST_F(ModelCommands, StorageReportRowsAndTotal) {
  // "fast" through a symbolic link (its target's size counts), "small" too
  // small to be a model, "best" real.
  write_file(dir.path() / "elsewhere.bin", 1'500'000);
  // Creating a link doesn't create the folders above it, unlike write_file.
  fs::create_directories(models);
  fs::create_symlink(dir.path() / "elsewhere.bin", vocira_stt::models::model_path(models, speech("fast")));
  write_file(vocira_stt::models::model_path(models, speech("small")), 1'000'000);
  write_file(vocira_stt::models::model_path(models, speech("best")), 2'000'000);
  install_speaker_set();
  write_summary_model(models);
  // The engine loaded and the model chosen in the settings differ on purpose, so "loaded" and
  // "inUse" have to come from different sources: "best" is loaded, "small" is in use.
  set_engine_key("local:best");
  set_downloading("fast");

  auto answer = storage_report(services);
  ASSERT_TRUE(answer);
  const Json& report = *answer;
  const bool meetings = vocira_core::settings::meetings_enabled();
  const bool summaries = meetings && vocira_core::settings::above_memory_floor();
  // The speech models have their three rows in any case. The speaker set needs the meetings
  // feature, and the notes model also needs enough memory.
  ASSERT_EQ(report["rows"].size(), 3u + (meetings ? 1u : 0u) + (summaries ? 1u : 0u));

  const std::vector<std::string> keys = {"id",          "group", "label",  "sizeBytes",     "installed",
                                         "downloading", "inUse", "loaded", "removeBlocked", "partialBytes"};
  std::vector<std::string> got;
  // Walks the keys in the order they were written, so the check covers the order of the fields
  // too.
  for (const auto& [key, value] : report["rows"][0].items()) got.push_back(key);
  EXPECT_EQ(got, keys);

  struct Expected {
    std::string id;
    std::string label;
    std::uint64_t size;
    bool installed, downloading, in_use, loaded;
    Json blocked;
  };
  // The file for "small" has 1,000,000 bytes, too few for a model, so its row shows size 0 and not
  // installed. Its removal is blocked all the same, because the settings name it.
  const std::vector<Expected> speech_rows = {
      {"fast", "Fast", 1'500'000, true, true, false, false, nullptr},
      {"small", "Balanced", 0, false, false, true, false,
       "This is the model Vocira dictates with. Pick another one first."},
      {"best", "Best", 2'000'000, true, false, false, true, nullptr},
  };
  // 1,500,000 behind the link plus 2,000,000 for "best"; "small" adds nothing.
  std::uint64_t total = 3'500'000;
  for (std::size_t i = 0; i < speech_rows.size(); ++i) {
    const auto& want = speech_rows[i];
    const Json& r = report["rows"][i];
    EXPECT_EQ(r["id"], want.id);
    EXPECT_EQ(r["group"], "Speech");
    EXPECT_EQ(r["label"], want.label);
    EXPECT_EQ(r["sizeBytes"], want.size) << want.id;
    EXPECT_EQ(r["installed"], want.installed) << want.id;
    EXPECT_EQ(r["downloading"], want.downloading) << want.id;
    EXPECT_EQ(r["inUse"], want.in_use) << want.id;
    EXPECT_EQ(r["loaded"], want.loaded) << want.id;
    EXPECT_EQ(r["removeBlocked"], want.blocked) << want.id;
  }
  if (meetings) {
    // Every file of the set counts, the marker included.
    const Json speakers = row(report, "speakers");
    // The extra byte is the newline that install_speaker_set() writes after the revision.
    const std::uint64_t marker = vocira_diarize::models::kRevision.size() + 1;
    EXPECT_EQ(speakers["group"], "Meetings");
    EXPECT_EQ(speakers["label"], "Speaker labels");
    EXPECT_EQ(speakers["installed"], true);
    EXPECT_EQ(speakers["sizeBytes"], vocira_diarize::models::kTotalBytes + marker);
    total += vocira_diarize::models::kTotalBytes + marker;
  }
  if (summaries) {
    const Json summary = row(report, "summary");
    EXPECT_EQ(summary["label"], "Meeting summaries: Gemma 4 E2B");
    EXPECT_EQ(summary["sizeBytes"], vocira_summarize::models::kModelSize);
    EXPECT_EQ(summary["loaded"], false);
    total += vocira_summarize::models::kModelSize;
  }
  // The total has to match the rows that are present, so it grows with the meetings feature and
  // with the memory of the machine.
  EXPECT_EQ(report["totalBytes"], total);
}

// What stopped downloads left is listed with its size and counted in the
// total; it can be deleted unless that download runs.
TEST_F(ModelCommands, StorageListsPartialDownloadsAndDeletesThem) {
  const auto best_part = vocira_stt::models::staging_path(models, speech("best"));
  write_file(best_part, 481'000'000);
  write_file(vocira_stt::models::staging_path(models, speech("fast")), 7);
  // The speaker set is staged as a folder, so its partial size is the sum of the files below it,
  // here a single one of 300 bytes.
  write_file(vocira_diarize::models::staging_dir(models) / "segmentation" / "part", 300);
  write_file(vocira_summarize::models::staging_path(models), 20'000);
  set_downloading("fast");  // its staging file is the running download's

  const bool meetings = vocira_core::settings::meetings_enabled();
  const bool summaries = meetings && vocira_core::settings::above_memory_floor();
  auto report = *storage_report(services);
  EXPECT_EQ(row(report, "best")["partialBytes"], 481'000'000u);
  EXPECT_EQ(row(report, "best")["installed"], false);
  // The 7 bytes belong to a running download, so they are neither listed as a leftover nor counted
  // in the total.
  EXPECT_EQ(row(report, "fast")["partialBytes"], 0u);
  EXPECT_EQ(row(report, "small")["partialBytes"], 0u);
  // With both optional rows the total is 481,000,000 + 300 + 20,000 = 481,020,300 bytes.
  std::uint64_t total = 481'000'000;
  if (meetings) {
    EXPECT_EQ(row(report, "speakers")["partialBytes"], 300u);
    total += 300;
  }
  if (summaries) {
    EXPECT_EQ(row(report, "summary")["partialBytes"], 20'000u);
    total += 20'000;
  }
  EXPECT_EQ(report["totalBytes"], total);

  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"fast", "This model is still downloading. Cancel the download first."},
      {"tiny", "unknown model tiny"},
      {"../best", "unknown model ../best"},
  };
  // Unknown ids are refused before they are used, also one that looks like a path to a real
  // model's name.
  for (const auto& [id, text] : refusals) {
    auto answer = delete_partial_download(services, id);
    ASSERT_FALSE(answer) << id;
    EXPECT_EQ(answer.error(), text);
  }
  // The refusal left the running download's staging file in place.
  EXPECT_TRUE(fs::exists(vocira_stt::models::staging_path(models, speech("fast"))));

  // A link at the staging name goes itself; what it points at stays.
  fs::remove(best_part);
  write_file(dir.path() / "elsewhere", 10);
  fs::create_symlink(dir.path() / "elsewhere", best_part);
  // A link at the staging name counts as 0 bytes, whereas a link at the model's own name counts
  // with the size of its target.
  EXPECT_EQ(row(*storage_report(services), "best")["partialBytes"], 0u);
  // "small" has no leftover at all, and deleting nothing is a success too.
  for (const std::string id : {"best", "speakers", "summary", "small"}) {
    auto answer = delete_partial_download(services, id);
    ASSERT_TRUE(answer) << id << ": " << answer.error();
  }
  // symlink_status looks at the link itself. Asking for the path alone would follow the link and
  // report on its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(best_part)));
  EXPECT_TRUE(fs::exists(dir.path() / "elsewhere"));
  EXPECT_FALSE(fs::exists(vocira_diarize::models::staging_dir(models)));
  EXPECT_FALSE(fs::exists(vocira_summarize::models::staging_path(models)));
  // Four successful deletions lead to a single event for the meeting state.
  EXPECT_EQ(app.recorded_calls(), std::vector<std::string>{"event vocira://meeting"});
}

TEST_F(ModelCommands, RunningMeetingRefusesDeletionsAndBlocksRows) {
  write_file(vocira_stt::models::model_path(models, speech("fast")), 2'000'000);
  write_summary_model(models);
  install_speaker_set();
  {
    // The block releases the lock before the commands below need it to look at the slot.
    auto guard = services.state->meeting.lock.lock();
    meeting::ActiveMeeting running;
    running.stage = records::MeetingStage::Summarizing;
    services.state->meeting.value = running;
  }
  // The meeting text comes first, even for the model dictated with.
  for (const std::string id : {"fast", "small"}) {
    auto answer = delete_model(services, id);
    ASSERT_FALSE(answer) << id;
    EXPECT_EQ(answer.error(), kStopMeetingFirst);
  }
  // Both commands have the same signature, so one loop over function pointers covers them.
  for (auto* remove : {&delete_summary_model, &delete_speaker_model}) {
    auto answer = remove(services);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kStopMeetingFirst);
  }
  // The refusals came before any file was touched, and no event went out.
  EXPECT_TRUE(vocira_stt::models::is_downloaded(models, speech("fast")));
  EXPECT_TRUE(vocira_summarize::models::is_downloaded(models));
  EXPECT_TRUE(vocira_diarize::models::is_installed(models));
  EXPECT_TRUE(app.recorded_calls().empty());

  auto report = *storage_report(services);
  for (const auto& r : report["rows"]) {
    const bool in_use = r["id"] == "small";
    // The rows rank the reasons the other way round from delete_model: here the text about the
    // chosen model comes before the one about the meeting.
    EXPECT_EQ(r["removeBlocked"], in_use ? "This is the model Vocira dictates with. Pick another one first."
                                         : std::string(kStopMeetingFirst))
        << r["id"];
    // No engine was put in, so only the running stage can mark a row as loaded: summarizing does
    // so for the notes model.
    EXPECT_EQ(r["loaded"], r["id"] == "summary") << r["id"];
  }
}

TEST_F(ModelCommands, DownloadRefusesUnknownIdAndJoinsRunningOne) {
  std::vector<std::pair<bool, std::string>> answers;
  // Each call makes a new responder that appends to the same list, so the order of the answers
  // shows which request ended first.
  auto responder = [&] {
    return Responder([&](bool ok, std::string json) { answers.emplace_back(ok, std::move(json)); });
  };
  download_model(services, responder(), "Best");
  set_downloading("best");
  download_model(services, responder(), "best");
  ASSERT_EQ(answers.size(), 2u);
  // An answer is JSON text, so the error arrives with its quotes.
  EXPECT_EQ(answers[0], std::make_pair(false, std::string(R"("unknown model Best")")));
  // A request for a model that is already on its way succeeds at once. No second transfer starts
  // and no event is sent.
  EXPECT_EQ(answers[1], std::make_pair(true, std::string("null")));
  EXPECT_TRUE(registered("best"));  // the running download is left alone
  EXPECT_FALSE(registered("Best"));
  EXPECT_TRUE(app.recorded_calls().empty());
}

TEST_F(ModelCommands, CommandsAnswerThroughTheDispatcher) {
  struct Case {
    std::string name;
    std::string args;
    bool ok;
    std::string reply_start;
  };
  const std::vector<Case> cases = {
      {"list_models", "{}", true, R"([{"id":"fast",)"},
      {"delete_model", R"({"id":"Fast"})", false, R"("unknown model Fast")"},
      {"get_summary_model", "{}", true, R"({"supported":)"},
      {"delete_summary_model", "{}", true, "null"},
      {"get_speaker_model", "{}", true, R"({"helperInstalled":)"},
      {"delete_speaker_model", "{}", true, "null"},
      {"storage_report", "{}", true, R"({"rows":[{"id":"fast",)"},
      {"download_model", R"({"id":"tiny"})", false, R"("unknown model tiny")"},
  };
  for (const auto& c : cases) {
    std::pair<bool, std::string> answer{false, "<no answer>"};
    CommandCall call{c.name, *vocira_core::json::parse_strict(c.args),
                     Responder([&](bool ok, std::string json) { answer = {ok, std::move(json)}; })};
    ASSERT_TRUE(dispatch_command(command_table(), services, call)) << c.name;
    // Runs what the dispatch left on the runtime. Once run() has ended for lack of work the
    // context counts as stopped, so without restart() the next round would do nothing.
    runtime.run();
    runtime.restart();
    EXPECT_EQ(answer.first, c.ok) << c.name << " " << answer.second;
    EXPECT_EQ(answer.second.rfind(c.reply_start, 0), 0u) << c.name << " " << answer.second;
  }
}

class ModelDownloads : public ModelCommands {
 protected:
  void SetUp() override {
    // Comes before the base SetUp, so without a host no state is built. The host already runs at
    // this point because it is a member of the fixture.
    if (!host.running()) GTEST_SKIP() << "loopback model host unavailable";
    ModelCommands::SetUp();
    // Downloads look up this variable, so a test can set it again later to point them at another
    // of the host's behaviours.
    setenv("VOCIRA_MODEL_HOST", host.base().c_str(), 1);
    // Records each warm-up with the engine key it found.
    services.state->seams.warm_up_engine = [this](AppHandle& handle, const std::shared_ptr<AppState>& state) {
      EXPECT_EQ(&handle, &app);
      EXPECT_EQ(state, services.state);
      warm_ups.push_back(engine_key());
    };
  }
  void TearDown() override {
    // These seams belong to the process and not to the state, so a replacement left behind would
    // reach the next test. This also runs after a test that ended early.
    pipeline::set_seams({});
    unsetenv("VOCIRA_MODEL_HOST");
  }

  // Calls the command directly and blocks until the download has ended, so a test that wants to
  // cancel in between has to use another thread or the dispatcher.
  std::pair<bool, std::string> run_download(const std::string& id) {
    return answer_of([&](Responder responder) { download_model(services, std::move(responder), id); });
  }

  TempDir served;  // the host's "/files/" folder
  // Must be declared after the folder it serves, since members are built in the order of
  // declaration.
  vocira_test::ModelHost host{served.path()};
  std::vector<std::string> warm_ups;
};

// The speaker set needs the meetings feature, which a process settles once:
// switched on here before anything asks, so a case run on its own has it.
class SpeakerDownloads : public ModelDownloads {
 protected:
  // The base SetUp comes after the switch, and the host's address is set last because the base
  // sets that variable too.
  void SetUp() override {
    setenv("VOCIRA_MEETINGS", "1", 1);
    if (!vocira_core::settings::meetings_enabled()) GTEST_SKIP() << "meetings were settled off in this process";
    ModelDownloads::SetUp();
    // A skip inside the base SetUp only leaves that function, so it has to be asked for here
    // before the rest goes on.
    if (::testing::Test::IsSkipped()) return;
    setenv("VOCIRA_MODEL_HOST", (host.base() + "/files").c_str(), 1);
    // Serves the complete set with the right sizes. A test then replaces single files to make a
    // download fail.
    for (const auto& file : vocira_diarize::models::files()) serve(file.path, file.size);
  }
  void TearDown() override {
    ModelDownloads::TearDown();
    unsetenv("VOCIRA_MEETINGS");
  }

  // Puts a file of `size` bytes where the host serves the set's `path`.
  void serve(std::string_view path, std::uint64_t size) {
    // The folders mirror the path a download asks for: repository, "resolve", revision, then the
    // file's path within the set.
    write_file(served.path() / vocira_diarize::models::kRepository / "resolve" / vocira_diarize::models::kRevision /
                   path,
               size);
  }
  std::pair<bool, std::string> run_speaker_download() {
    return answer_of([&](Responder responder) { download_speaker_model(services, std::move(responder)); });
  }
  // Waiting for a sender in flight comes first, so that no late event lands in the lists while
  // they are cleared or after that.
  void forget_events() {
    (void)app.recorded_calls();
    app.events.clear();
    app.calls.clear();
  }
};

TEST_F(ModelDownloads, CompletedDownloadReportsProgressThenDone) {
  // The host's body of that length stands in for the published file.
  services.state->seams.speech_model_sha1 = {
      {"fast", vocira_test::sha1_hex(vocira_test::host_body(speech("fast").size_bytes))}};
  set_engine_key("local:small");
  EXPECT_EQ(run_download("fast"), std::make_pair(true, std::string("null")));
  EXPECT_TRUE(vocira_stt::models::is_downloaded(models, speech("fast")));
  EXPECT_FALSE(registered("fast"));
  // The old engine is dropped before the warm-up loads the chosen one.
  EXPECT_EQ(engine_key(), "");
  // There was one warm-up and it found an empty key, so the drop came first.
  EXPECT_EQ(warm_ups, std::vector<std::string>{""});

  auto events = progress_events();
  ASSERT_GE(events.size(), 2u);
  std::uint64_t previous = 0;
  // Leaves out the last event, which is the only one that may say "done".
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["model"], "fast");
    EXPECT_EQ(events[i]["done"], false);
    // Equal neighbours are allowed, because the full size is reported twice.
    EXPECT_GE(events[i]["downloaded"].get<std::uint64_t>(), previous);
    previous = events[i]["downloaded"].get<std::uint64_t>();
  }
  const auto size = speech("fast").size_bytes;
  EXPECT_EQ(previous, size);
  // One event as the last chunk lands, one once the file is in place.
  EXPECT_EQ(std::count_if(events.begin(), events.end() - 1, [&](const Json& e) { return e["downloaded"] == size; }), 2);
  // The closing event carries every field, also the ones without news, in a fixed order.
  EXPECT_EQ(events.back().dump(), Json({{"model", "fast"},
                                        {"downloaded", size},
                                        {"total", size},
                                        {"done", true},
                                        {"error", nullptr},
                                        {"cancelled", false}})
                                      .dump());
}

TEST_F(ModelDownloads, FailedDownloadAnswersTheSameTextAsItsLastEvent) {
  // The file name is added behind this address, so each request of the download gets the 404.
  setenv("VOCIRA_MODEL_HOST", (host.base() + "/status/404/x").c_str(), 1);
  auto [ok, answer] = run_download("fast");
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer, R"("Download failed: HTTP status 404")");
  EXPECT_FALSE(registered("fast"));
  auto events = progress_events();
  // No byte arrived, so there is no progress to report, only the end.
  ASSERT_EQ(events.size(), 1u);
  // "done" means that the download has ended, not that it worked; the error field tells the two
  // apart.
  EXPECT_EQ(events[0]["done"], true);
  EXPECT_EQ(events[0]["downloaded"], 0u);
  EXPECT_EQ(events[0]["error"], "Download failed: HTTP status 404");
  EXPECT_FALSE(fs::exists(vocira_stt::models::staging_path(models, speech("fast"))));
  EXPECT_TRUE(warm_ups.empty());
}

// No server where the host should be: a plain sentence, the transport's
// words only in the log.
TEST_F(ModelDownloads, UnreachableHostIsSaidPlainly) {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  // The port stays zero, so bind picks a free one and getsockname then reports which it is.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);  // the port is free again: connections are refused
  // The port is stored in network byte order and has to be turned round before it is printed.
  setenv("VOCIRA_MODEL_HOST", ("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port))).c_str(), 1);
  auto [ok, answer] = run_download("fast");
  EXPECT_FALSE(ok);
  // This text stands alone, without the "Download failed: " that other failures carry.
  EXPECT_EQ(answer, vocira_core::json::Json(std::string(kCantReachServer)).dump());
  auto events = progress_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["error"], std::string(kCantReachServer));
  EXPECT_FALSE(registered("fast"));
}

// A model file the user has: the chooser's answer is checked, copied with
// progress and warmed up like a download; a closed chooser changes nothing.
TEST_F(ModelDownloads, ModelFileFromThisComputer) {
  const auto& spec = speech("fast");
  const fs::path wrong = dir.path() / "notes.gguf";
  // The right length with the wrong first bytes, so a check of the size alone would accept it.
  write_file(wrong, spec.size_bytes);
  const fs::path right = dir.path() / "ggml-base.bin";
  write_file(right, spec.size_bytes);
  {
    std::fstream head(right, std::ios::binary | std::ios::in | std::ios::out);
    // Overwrites the first four bytes and leaves the length alone. These bytes are the only
    // difference in content from the refused file.
    head.write("lmgg", 4);
  }
  // Empty stands for a closed chooser. The seam below reads the variable at each call, so
  // assigning to it changes what the next import is offered.
  std::optional<fs::path> offered;
  services.state->seams.choose_model_file = [&](std::function<void(std::optional<fs::path>)> done) { done(offered); };
  const auto run_import = [&] {
    return answer_of([&](Responder responder) { import_model_file(services, std::move(responder), "fast"); });
  };

  // Closing the chooser counts as success with nothing done, not as an error.
  EXPECT_EQ(run_import(), std::make_pair(true, std::string("null")));
  EXPECT_TRUE(progress_events().empty()) << "a closed chooser";

  offered = wrong;
  const std::string refusal = "That file is not a speech model. Choose the file " + spec.file_name + ".";
  EXPECT_EQ(run_import(), std::make_pair(false, Json(refusal).dump()));
  // The interface gets the same sentence twice, as the answer and in the last event.
  EXPECT_EQ(progress_events().back()["error"], refusal);
  EXPECT_FALSE(vocira_stt::models::is_downloaded(models, spec));
  EXPECT_FALSE(registered("fast"));

  // Leaves only the third import's events for the checks on its start and end.
  app.events.clear();
  offered = right;
  EXPECT_EQ(run_import(), std::make_pair(true, std::string("null")));
  EXPECT_TRUE(vocira_stt::models::is_downloaded(models, spec));
  EXPECT_EQ(fs::file_size(vocira_stt::models::model_path(models, spec)), spec.size_bytes);
  EXPECT_TRUE(fs::exists(right)) << "the user's file stays where it was";
  const auto events = progress_events();
  ASSERT_GE(events.size(), 3u);  // the start, copies, the end
  EXPECT_EQ(events.back()["done"], true);
  EXPECT_EQ(events.back()["error"], nullptr);
  // One warm-up after three imports: the closed chooser and the refused file caused none.
  EXPECT_EQ(warm_ups.size(), 1u);
  EXPECT_FALSE(registered("fast"));
}

TEST_F(ModelDownloads, LyingHostInstallsNothing) {
  // An earlier model of that name stays as it was.
  const auto model = vocira_stt::models::model_path(models, speech("fast"));
  // An unusual length serves as the mark: if the file still has 1,000,001 bytes after a case,
  // nothing replaced it.
  write_file(model, 1'000'001);
  struct Case {
    std::string behaviour;
    std::string error;  // empty: the transport failed, said in plain words
  };
  // The cases fail at different points: on the redirect, in the headers, by a dropped connection,
  // by the checksum of a complete body, by an announced length over the expected 147,951,465
  // bytes, and by the status.
  const std::vector<Case> cases = {
      {"/loop/x", "redirected to an address that is not https"},
      {"/to-http/x", "redirected to an address that is not https"},
      {"/huge-headers/x", ""},
      {"/short/2000000/x", ""},  // the connection drops half-way
      {"/nolen/1500000/x", std::string(vocira_core::download::kChecksumMismatch)},
      {"/nolen/2000000/x", std::string(vocira_core::download::kChecksumMismatch)},
      {"/ok/200000000/x", "the host announced 200000000 bytes, expected at most 147951465"},
      {"/status/500/x", "HTTP status 500"},
  };
  for (const auto& c : cases) {
    setenv("VOCIRA_MODEL_HOST", (host.base() + c.behaviour).c_str(), 1);
    auto [ok, answer] = run_download("fast");
    EXPECT_FALSE(ok) << c.behaviour;
    auto text = vocira_core::json::parse_strict(answer);
    ASSERT_TRUE(text && text->is_string()) << answer;
    // A transport failure is given as the plain sentence alone, while the other reasons follow the
    // prefix.
    EXPECT_EQ(*text, c.error.empty() ? std::string(kCantReachServer) : "Download failed: " + c.error);
    auto events = progress_events();
    ASSERT_FALSE(events.empty()) << c.behaviour;
    EXPECT_EQ(events.back()["error"], *text) << c.behaviour;
    EXPECT_EQ(events.back()["done"], true) << c.behaviour;
    EXPECT_EQ(fs::file_size(model), 1'000'001u) << c.behaviour;
    EXPECT_FALSE(registered("fast")) << c.behaviour;
    // Otherwise the check that events exist could pass on those of the case before.
    app.events.clear();
  }
  EXPECT_TRUE(warm_ups.empty());
}

TEST_F(ModelDownloads, CancelStopsRunningDownload) {
  std::pair<bool, std::string> answer;
  // run_download blocks until the download ends, so it needs a thread of its own while this one
  // sends the cancel.
  std::thread task([&] { answer = run_download("best"); });  // a slow body
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for the first event, which shows that the transfer is under way; a cancel sent earlier
  // would test another path. The loop gives up after 20 seconds.
  while (app.recorded_calls().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(cancel_model_download(services, "best"));
  // The answer is written by the other thread and may be read only after this.
  task.join();

  // A cancel is what the user asked for, so the command answers with success and the event says
  // "cancelled".
  EXPECT_EQ(answer, std::make_pair(true, std::string("null")));
  EXPECT_FALSE(registered("best"));
  EXPECT_FALSE(fs::exists(vocira_stt::models::staging_path(models, speech("best"))));
  EXPECT_FALSE(fs::exists(vocira_stt::models::model_path(models, speech("best"))));
  auto events = progress_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["cancelled"], true);
  EXPECT_EQ(events.back()["done"], true);
  // The staging file is gone, so the closing event reports nothing as downloaded.
  EXPECT_EQ(events.back()["downloaded"], 0u);
  EXPECT_TRUE(warm_ups.empty());
}

// Downloads wait on the blocking pool, never on the async runtime: the
// runtime's tasks end at once, two models download side by side, and a
// second request for a running download is answered at once.
TEST_F(ModelDownloads, DownloadsRunBesideEachOtherOffTheAsyncRuntime) {
  setenv("VOCIRA_MODEL_HOST", (host.base() + "/stall/147951465/x").c_str(), 1);
  // The answers come from pool threads as well as from this one, so both the responder and
  // answered() take the lock.
  std::mutex mutex;
  std::map<std::string, std::vector<std::pair<bool, std::string>>> answers;
  auto call = [&](const std::string& id) {
    CommandCall command{"download_model", Json{{"id", id}}, Responder([&, id](bool ok, std::string json) {
                          std::lock_guard lock(mutex);
                          answers[id].emplace_back(ok, std::move(json));
                        })};
    ASSERT_TRUE(dispatch_command(command_table(), services, command));
  };
  auto answered = [&](const std::string& id) {
    std::lock_guard lock(mutex);
    return answers[id];
  };
  call("fast");
  call("best");
  runtime.run();  // returns once the tasks have handed the transfers over
  runtime.restart();
  // The first "fast" is still stalled, so this request is answered while the transfer goes on.
  call("fast");
  runtime.run();
  runtime.restart();
  EXPECT_EQ(answered("fast"), (std::vector<std::pair<bool, std::string>>{{true, "null"}}));
  EXPECT_TRUE(answered("best").empty());

  // Both transfers have reached the stall: each sent its first progress.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Collects the models named in the events so far; the order in which the two start doesn't
  // matter.
  auto both_started = [&] {
    std::set<std::string> seen;
    for (const auto& e : progress_events()) seen.insert(e["model"].get<std::string>());
    return seen.count("fast") && seen.count("best");
  };
  while (!both_started() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(both_started());

  // A stalled transfer sees the cancel without waiting for more bytes.
  EXPECT_TRUE(cancel_model_download(services, "fast"));
  EXPECT_TRUE(cancel_model_download(services, "best"));
  // "fast" gets two answers, one for the joined request and one for the cancelled transfer, while
  // "best" gets one. The time limit is shared with the wait above.
  while ((answered("fast").size() < 2 || answered("best").empty()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(answered("fast").size(), 2u);
  EXPECT_EQ(answered("best"), (std::vector<std::pair<bool, std::string>>{{true, "null"}}));
  for (const auto* id : {"fast", "best"}) {
    EXPECT_FALSE(registered(id)) << id;
    EXPECT_FALSE(fs::exists(vocira_stt::models::staging_path(models, speech(id)))) << id;
  }
}

// A cancel that comes while the download still waits for a thread wins:
// no transfer starts and the download ends as cancelled.
TEST_F(ModelDownloads, CancelBeforeTheTransferStartsWins) {
  std::vector<std::function<void()>> queued;
  pipeline::Seams seams;
  // Keeps the job instead of running it, which holds the download at the point where it waits for
  // a thread.
  seams.run_blocking = [&](std::function<void()> job) { queued.push_back(std::move(job)); };
  pipeline::set_seams(std::move(seams));
  std::pair<bool, std::string> answer{false, "<no answer>"};
  download_model(services, Responder([&](bool ok, std::string json) { answer = {ok, std::move(json)}; }), "fast");
  // The job is already caught, so the seam has done its part; it refers to a local variable and
  // shouldn't stay set.
  pipeline::set_seams({});
  ASSERT_EQ(queued.size(), 1u);
  // The download is registered before it has a thread, which is what lets the cancel find it.
  EXPECT_TRUE(registered("fast"));
  EXPECT_TRUE(cancel_model_download(services, "fast"));
  // Runs the waiting job on this thread, so everything it does is finished when the checks begin.
  queued.front()();

  EXPECT_EQ(answer, std::make_pair(true, std::string("null")));
  EXPECT_FALSE(registered("fast"));
  EXPECT_FALSE(fs::exists(vocira_stt::models::staging_path(models, speech("fast"))));
  auto events = progress_events();
  // The single event is the cancelled end, without any progress before it.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["cancelled"], true);
  EXPECT_TRUE(warm_ups.empty());
}

TEST_F(ModelDownloads, SpeakerSetFailureKeepsInstalledSet) {
  std::pair<bool, std::string> answer{false, "<no answer>"};
  auto run = [&] {
    answer = answer_of([&](Responder responder) { download_speaker_model(services, std::move(responder)); });
  };
  // With the feature off the command refuses at once and sends no event, so the rest of the test
  // has nothing to work on.
  if (!vocira_core::settings::meetings_enabled()) {
    run();
    EXPECT_EQ(answer, std::make_pair(false, std::string(R"("Meetings aren't available in this build.")")));
    EXPECT_TRUE(app.recorded_calls().empty());
    return;
  }
  install_speaker_set();
  setenv("VOCIRA_MODEL_HOST", (host.base() + "/status/404/x").c_str(), 1);
  run();
  EXPECT_EQ(answer, std::make_pair(false, std::string(R"("Download failed: HTTP status 404")")));
  EXPECT_FALSE(registered("speakers"));
  // The failed attempt to fetch the set again didn't touch the installed files.
  EXPECT_TRUE(vocira_diarize::models::is_installed(models));
  auto events = progress_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["model"], "speakers");
  EXPECT_EQ(events[0]["error"], "Download failed: HTTP status 404");
  EXPECT_EQ(events[0]["done"], true);
  // The meeting state is announced after a failure as well, following the closing progress event.
  EXPECT_EQ(app.recorded_calls().back(), "event vocira://meeting");
}

TEST_F(SpeakerDownloads, NewSetReplacesOldOneWithProgressThenDone) {
  // An older set and the leftover of an interrupted download.
  install_speaker_set();
  // Opening the stream empties the marker first, so the set now names another revision and counts
  // as outdated although its files are complete.
  std::ofstream(vocira_diarize::models::installed_dir(models) / "REVISION") << "0000";
  write_file(vocira_diarize::models::staging_dir(models) / "junk", 10);

  EXPECT_EQ(run_speaker_download(), std::make_pair(true, std::string("null")));
  EXPECT_TRUE(vocira_diarize::models::is_installed(models));
  EXPECT_FALSE(fs::exists(vocira_diarize::models::staging_dir(models)));
  EXPECT_FALSE(fs::exists(vocira_diarize::models::installed_dir(models).string() + ".old"));
  std::ifstream marker(vocira_diarize::models::installed_dir(models) / "REVISION");
  // The download writes the revision without a newline, unlike install_speaker_set(), and
  // is_installed() accepts both forms.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), vocira_diarize::models::kRevision);
  EXPECT_FALSE(registered("speakers"));

  const auto total = vocira_diarize::models::kTotalBytes;
  auto events = progress_events();
  ASSERT_GE(events.size(), 3u);
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["model"], "speakers");
    EXPECT_EQ(events[i]["total"], total);
    EXPECT_EQ(events[i]["done"], false);
    // Progress rises strictly across all files of the set and is measured against the size of the
    // whole set, so it doesn't start over with each file.
    EXPECT_GT(events[i]["downloaded"].get<std::uint64_t>(), previous);
    previous = events[i]["downloaded"].get<std::uint64_t>();
  }
  EXPECT_EQ(previous, total);
  EXPECT_EQ(events.back().dump(), Json({{"model", "speakers"},
                                        {"downloaded", total},
                                        {"total", total},
                                        {"done", true},
                                        {"error", nullptr},
                                        {"cancelled", false}})
                                      .dump());
  EXPECT_EQ(app.recorded_calls().back(), "event vocira://meeting");
}

TEST_F(SpeakerDownloads, FileOfWrongSizeKeepsInstalledSet) {
  install_speaker_set();
  // Just this one file gets a wrong size; the host serves the others as they should be.
  const auto& row = vocira_diarize::models::files()[17];
  const std::string size = std::to_string(row.size);
  // One byte too few shows only when the body has ended, one byte too many already in the
  // announced length. That is why the two messages differ.
  for (const std::uint64_t served_size : {row.size - 1, row.size + 1}) {
    serve(row.path, served_size);
    auto [ok, answer] = run_speaker_download();
    // Like every download text, and without a path of the set.
    const std::string text =
        "Download failed: " +
        (served_size < row.size
             ? "received " + std::to_string(served_size) + " bytes, expected " + size
             : "the host announced " + std::to_string(served_size) + " bytes, expected at most " + size);
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, Json(text).dump());
    // The incomplete new set is thrown away together with its staging folder, and the old one
    // stays usable.
    EXPECT_TRUE(vocira_diarize::models::is_installed(models)) << served_size;
    EXPECT_FALSE(fs::exists(vocira_diarize::models::staging_dir(models))) << served_size;
    auto events = progress_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["error"], text);
    EXPECT_EQ(events.back()["downloaded"], 0u);
    // The next size is checked against its own events.
    forget_events();
  }
}

// A host sending far more than a file of the set has is cut off at the
// file's size, and nothing it sent is kept.
TEST_F(SpeakerDownloads, OversizedBodyIsCutOffAndNothingIsKept) {
  install_speaker_set();
  const auto& first = vocira_diarize::models::files()[0];
  // The host sends 2,000,000 bytes without announcing a length, so the excess can only be noticed
  // while reading. The first file already ends the download, hence its size in the message.
  setenv("VOCIRA_MODEL_HOST", (host.base() + "/nolen/2000000/x").c_str(), 1);
  auto [ok, answer] = run_speaker_download();
  EXPECT_FALSE(ok);
  EXPECT_EQ(
      answer,
      Json("Download failed: the host sent more than the expected " + std::to_string(first.size) + " bytes").dump());
  EXPECT_FALSE(fs::exists(vocira_diarize::models::staging_dir(models)));
  EXPECT_TRUE(vocira_diarize::models::is_installed(models));
  EXPECT_FALSE(registered("speakers"));
}

// A failed notes model download reads like every other one.
TEST_F(SpeakerDownloads, SummaryFailureHasTheDownloadFailedPrefix) {
  if (!vocira_core::settings::above_memory_floor()) GTEST_SKIP() << "this machine is below the memory floor";
  // Replaces the address with the "/files" folder that SetUp chose, since this test needs a
  // refusal and no files.
  setenv("VOCIRA_MODEL_HOST", (host.base() + "/status/404/x").c_str(), 1);
  auto [ok, answer] = answer_of([&](Responder responder) { download_summary_model(services, std::move(responder)); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer, R"("Download failed: HTTP status 404")");
  auto events = progress_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[events.size() - 1]["error"], "Download failed: HTTP status 404");
  EXPECT_FALSE(registered("summary"));
}

// The set is refused before it starts when its disk has no room for it.
TEST_F(SpeakerDownloads, SetThatDoesNotFitIsRefusedBeforeItStarts) {
  vocira_test::SmallDisk disk;
  // The mount lies over the models folder and holds 4,000,000 bytes, while the set needs
  // 11,242,906, which the message gives as 11 MB. Mounting takes rights that an ordinary process
  // often lacks.
  if (!disk.mount(models, 4'000'000)) GTEST_SKIP() << "this process may not mount a tmpfs";
  auto [ok, answer] = run_speaker_download();
  EXPECT_FALSE(ok);
  auto text = vocira_core::json::parse_strict(answer);
  ASSERT_TRUE(text && text->is_string()) << answer;
  // Only the start is compared, because the amount of free space that follows depends on the disk.
  EXPECT_EQ(text->get<std::string>().rfind(
                "Download failed: Not enough free disk space: the download needs 11 MB and only ", 0),
            0u)
      << answer;
  EXPECT_FALSE(fs::exists(vocira_diarize::models::staging_dir(models)));
  EXPECT_FALSE(vocira_diarize::models::is_installed(models));
  auto events = progress_events();
  // The refusal is the one event, so no transfer had begun.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["error"], *text);
}

// A cancel dispatched right after the download is not lost: the download
// registers its cancel flag before the dispatcher returns.
TEST_F(ModelDownloads, CancelSentRightAfterDownloadStopsIt) {
  // Shared, because the download's answer comes from the pool and may arrive when this function is
  // no longer waiting.
  auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  CommandCall download{"download_model", Json{{"id", "fast"}}, Responder([answer](bool ok, std::string json) {
                         answer->set_value({ok, std::move(json)});
                       })};
  std::pair<bool, std::string> cancelled{false, "<no answer>"};
  CommandCall cancel{"cancel_model_download", Json{{"id", "fast"}}, Responder([&](bool ok, std::string json) {
                       cancelled = {ok, std::move(json)};
                     })};
  ASSERT_TRUE(dispatch_command(command_table(), services, download));
  // Both commands are dispatched before the runtime runs, so the cancel finds the download only if
  // dispatching already registered it.
  ASSERT_TRUE(dispatch_command(command_table(), services, cancel));
  runtime.run();
  runtime.restart();
  EXPECT_EQ(cancelled, std::make_pair(true, std::string("null")));

  auto future = answer->get_future();
  // The runtime has finished by now, but the transfer ends on the pool, so its answer needs a wait
  // of its own.
  ASSERT_EQ(future.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  EXPECT_EQ(future.get(), std::make_pair(true, std::string("null")));
  EXPECT_FALSE(fs::exists(vocira_stt::models::model_path(models, speech("fast"))));
  EXPECT_FALSE(fs::exists(vocira_stt::models::staging_path(models, speech("fast"))));
  EXPECT_FALSE(registered("fast"));
  auto events = progress_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["cancelled"], true);
  EXPECT_TRUE(warm_ups.empty());
}

// A download asked for while a cancelled one of the same model still
// unwinds waits for it, then runs: it is neither dropped nor run beside it.
// The blocking pool is held here, so each step happens when the test says.
TEST_F(ModelDownloads, DownloadRightAfterCancelRunsOnceTheCancelledOneEnds) {
  std::vector<std::function<void()>> pool;
  pipeline::Seams seams;
  seams.run_blocking = [&](std::function<void()> job) { pool.push_back(std::move(job)); };
  // Stays in place until TearDown, since the second download needs the held pool as well.
  pipeline::set_seams(std::move(seams));
  // The checksum of the 1,500,000 bytes the host sends for "small" takes the place of the
  // published one, so the second download can succeed.
  services.state->seams.speech_model_sha1 = {{"small", vocira_test::sha1_hex(vocira_test::host_body(1'500'000))}};
  std::vector<std::pair<bool, std::string>> answers;
  auto dispatch = [&](const std::string& name) {
    CommandCall call{name, Json{{"id", "small"}}, Responder([&, name](bool ok, std::string json) {
                       // Only the downloads' answers are kept; the cancel's own answer would upset
                       // the count.
                       if (name == "download_model") answers.emplace_back(ok, std::move(json));
                     })};
    ASSERT_TRUE(dispatch_command(command_table(), services, call));
  };
  auto run_pool = [&] {
    // More than one waiting job would mean that two downloads of the same model run side by side.
    ASSERT_EQ(pool.size(), 1u);
    auto job = std::move(pool.front());
    // The job is moved out and the list emptied before it runs, because the job itself may queue
    // the next download. Clearing afterwards would lose that one.
    pool.clear();
    job();
  };

  dispatch("download_model");
  dispatch("cancel_model_download");
  dispatch("download_model");
  EXPECT_TRUE(answers.empty());  // the second one waits, it is not answered as running
  EXPECT_EQ(pool.size(), 1u);    // and does not run beside the first

  run_pool();  // the first one sees its cancel and ends; the second one starts
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::make_pair(true, std::string("null")));
  // This entry belongs to the second download; the first one's has gone with its end.
  EXPECT_TRUE(registered("small"));
  EXPECT_FALSE(fs::exists(vocira_stt::models::model_path(models, speech("small"))));

  run_pool();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1], std::make_pair(true, std::string("null")));
  EXPECT_TRUE(vocira_stt::models::is_downloaded(models, speech("small")));
  EXPECT_FALSE(registered("small"));
  // The cancelled download caused no warm-up, the finished one did.
  EXPECT_EQ(warm_ups.size(), 1u);
  const auto events = progress_events();
  ASSERT_GE(events.size(), 2u);
  // The very first event is the cancelled end of the first download, so it reported no progress
  // before it; what follows belongs to the second.
  EXPECT_EQ(events.front()["cancelled"], true);
  EXPECT_EQ(events.back()["done"], true);
  EXPECT_EQ(events.back()["error"], nullptr);
  EXPECT_EQ(events.back()["cancelled"], false);
}

}  // namespace
}  // namespace vocira_desktop_lib::commands
