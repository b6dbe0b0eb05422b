/*
 * Pins the exact JSON that the desktop records turn into. Records are built by hand, passed
 * through to_json and compared as compact text, so a renamed key, a changed order or a different
 * number format fails a test. Smaller tests cover what a table of records shows poorly: phase
 * names, float rounding, values that are not finite, and paths that are not valid UTF-8.
 */
#include "vocira/desktop/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vocira/core/json.hpp"

namespace vocira_desktop_lib::records {
namespace {

// Comparing text instead of parsed values makes key order and number spelling part of the check:
// 0.0 and 0 would be equal as numbers but differ here.
std::string compact(const Json& value) { return vocira_core::json::dump_compact(value); }

// An absent optional must still appear as a key with null. A reader can therefore rely on the same
// set of keys in every state of a record, as the listening, done and error rows show for
// StateEvent.
TEST(DesktopRecords, JsonFormsKeepEveryKeyInOrderWithNullForAbsent) {
  struct Case {
    const char* what;
    Json value;
    const char* json;
  };
  // Records are filled by position, so reordering fields of the same type in a struct would
  // silently change what a row means. In the speech model row, true, false, true are recommended,
  // downloaded and downloading. Some output has no matching input: the speaker model row passes
  // three flags, and to_json itself adds sizeBytes 11242906. The summary row likewise gets its
  // message, size and label from to_json. Adjacent raw strings join into one, so long expectations
  // contain no line break.
  const Case cases[] = {
      {"listening state", to_json(StateEvent{Phase::Listening, {}, {}, {}}),
       R"({"phase":"listening","message":null,"text":null,"stats":null})"},
      {"done state", to_json(StateEvent{Phase::Done, {}, "Hello there.", DictationStats{2, 1500}}),
       R"({"phase":"done","message":null,"text":"Hello there.","stats":{"words":2,"audioMs":1500}})"},
      {"error state", to_json(StateEvent{Phase::Error, "No microphone found.", {}, {}}),
       R"({"phase":"error","message":"No microphone found.","text":null,"stats":null})"},
      {"cancelled download", to_json(ModelProgress{"small", 10, 100, true, {}, true}),
       R"({"model":"small","downloaded":10,"total":100,"done":true,"error":null,"cancelled":true})"},
      {"failed download", to_json(ModelProgress{"speakers", 0, 11242906, true, "network down", false}),
       R"({"model":"speakers","downloaded":0,"total":11242906,"done":true,"error":"network down","cancelled":false})"},
      {"no meeting", to_json(MeetingState{{}, {}, 0, 0.0f, 0, true, false}),
       R"({"id":null,"stage":null,"elapsedMs":0,"level":0.0,"percent":0,"diarizerAvailable":true,"summarizerAvailable":false})"},
      {"recording meeting", to_json(MeetingState{1700000000000, MeetingStage::Recording, 2500, 0.1f, 0, false, false}),
       R"({"id":1700000000000,"stage":"recording","elapsedMs":2500,"level":0.1,"percent":0,"diarizerAvailable":false,"summarizerAvailable":false})"},
      {"meeting level not finite",
       to_json(MeetingState{7, MeetingStage::Diarizing, 1, std::numeric_limits<float>::quiet_NaN(), 40, true, true}),
       R"({"id":7,"stage":"diarizing","elapsedMs":1,"level":null,"percent":40,"diarizerAvailable":true,"summarizerAvailable":true})"},
      {"signed out", to_json(std::optional<Account>{}), "null"},
      {"signed in", to_json(std::optional<Account>{Account{"a@b.example"}}), R"({"email":"a@b.example"})"},
      {"sign-in start", to_json(SignInStart{"ABCD-EFGH", "https://x.example/device", 900, 5}),
       R"({"userCode":"ABCD-EFGH","verificationUrl":"https://x.example/device","expiresIn":900,"interval":5})"},
      {"sign-in pending", to_json(SignInPoll{SignInStatus::Pending, {}}), R"({"status":"pending","account":null})"},
      {"sign-in done", to_json(SignInPoll{SignInStatus::Done, Account{"me@x.example"}}),
       R"({"status":"done","account":{"email":"me@x.example"}})"},
      {"updates outside an install", to_json(UpdateStatus{}),
       R"({"supported":false,"automatic":false,"lastCheckedAt":null})"},
      {"update time keeps its fraction", to_json(UpdateStatus{true, true, 1700000000000.5}),
       R"({"supported":true,"automatic":true,"lastCheckedAt":1700000000000.5})"},
      {"permissions",
       to_json(Permissions{MicrophoneAccess::NotDetermined, false, true, "wayland", "sway", "command", "none", "",
                           "virtual-keyboard",
                           std::string("bindsym Mod1+space exec /usr/bin/vocira-desktop --toggle-dictation"),
                           "/usr/bin/vocira-desktop --toggle-dictation"}),
       R"({"microphone":"not-determined","accessibility":false,"accessibilityRequired":true,"session":"wayland",)"
       R"("desktop":"sway","shortcutPath":"command","shortcutBinding":"none","shortcutTrigger":"",)"
       R"("pastePath":"virtual-keyboard","swayBinding":"bindsym Mod1+space exec /usr/bin/vocira-desktop --toggle-dictation",)"
       R"("toggleCommand":"/usr/bin/vocira-desktop --toggle-dictation"})"},
      {"speech model", to_json(SpeechModelInfo{"small", "Balanced", "d", 487601967, true, false, true}),
       R"({"id":"small","label":"Balanced","description":"d","sizeBytes":487601967,"recommended":true,"downloaded":false,"downloading":true})"},
      {"speaker model size is fixed", to_json(SpeakerModelStatus{true, false, false}),
       R"({"helperInstalled":true,"installed":false,"downloading":false,"sizeBytes":11242906})"},
      {"summary model", to_json(SummaryModelStatus{false, false, false, std::string("HTTP status 404")}),
       R"({"supported":false,"unsupportedMessage":"On-device meeting summaries need a computer with at least 8 GB of memory.","installed":false,"downloading":false,"error":"HTTP status 404","sizeBytes":3106738272,"label":"Gemma 4 E2B"})"},
      {"storage report",
       to_json(StorageReport{{StorageRow{"small", "speech", "Balanced", 5, true, false, true, false, "In use"}}, 5}),
       R"({"rows":[{"id":"small","group":"speech","label":"Balanced","sizeBytes":5,"installed":true,"downloading":false,"inUse":true,"loaded":false,"removeBlocked":"In use","partialBytes":0}],"totalBytes":5})"},
      {"import status", to_json(WisprImportStatus{true, false, 12}),
       R"({"available":true,"dismissed":false,"count":12})"},
      {"language", to_json(LanguageOption{"auto", "Detect automatically"}),
       R"({"code":"auto","label":"Detect automatically"})"},
      {"device change", to_json(DeviceChange{"VirtualMic", DeviceChangeReason::Unavailable}),
       R"({"device":"VirtualMic","reason":"unavailable"})"},
      {"history item without an app",
       to_json(vocira_core::history::HistoryItem{5, 6, "Hi.", "hi", std::nullopt, "local:small", 700, 80}),
       R"({"id":5,"timestampMs":6,"text":"Hi.","rawText":"hi","appName":null,"engine":"local:small","audioMs":700,"processingMs":80})"},
      {"activity entry", to_json(vocira_core::history::ActivityEntry{9, 3, 1200}),
       R"({"timestampMs":9,"words":3,"audioMs":1200})"},
  };
  // The label is printed on failure, since the JSON alone may not tell which row broke.
  for (const auto& c : cases) EXPECT_EQ(compact(c.value), c.json) << c.what;
}

TEST(DesktopRecords, PhasesAreLowerCaseNames) {
  // These spellings are what a receiver sees in the phase key of a state event, so changing one
  // changes the format for its readers.
  const std::pair<Phase, const char*> phases[] = {{Phase::Idle, "idle"},         {Phase::Listening, "listening"},
                                                  {Phase::Transcribing, "transcribing"}, {Phase::Pasting, "pasting"},
                                                  {Phase::Done, "done"},         {Phase::Error, "error"}};
  for (auto [phase, name] : phases) EXPECT_EQ(to_json(phase), name);
}

TEST(DesktopRecords, FloatsAreShortestAndReadBackExactly) {
  // The values include zero, a tiny normal number, a literal with more digits than a float can
  // hold, and the smallest positive float, where a writer with a fixed number of decimals would
  // lose the value.
  for (float value : {0.0f, 0.1f, 0.35f, 1.0f, 1e-7f, 0.123456789f, std::numeric_limits<float>::denorm_min()}) {
    Json written = f32(value);
    // JSON numbers are read as double here, so the result is narrowed before comparing. The
    // written decimal need not equal the widened float, but it must round back to the same float.
    EXPECT_EQ(static_cast<float>(written.get<double>()), value) << compact(written);
  }
  // Widening 0.1f to double directly would print about 0.10000000149. The shortest decimal that
  // still identifies the float is 0.1, which is what f32 must produce.
  EXPECT_EQ(compact(f32(0.1f)), "0.1");
  // JSON has no spelling for infinity, so both helpers give null. The meeting row with a NaN level
  // in the table above covers the other value that is not finite.
  EXPECT_TRUE(f32(std::numeric_limits<float>::infinity()).is_null());
  EXPECT_TRUE(f64(-std::numeric_limits<double>::infinity()).is_null());
}

TEST(DesktopRecords, PathsThatAreNotUtf8AreWrittenWithReplacementCharacters) {
  AppInfo info;
  // The byte 0xFF never occurs in valid UTF-8, though a Linux file name may contain it. It must
  // come out as the three bytes EF BF BD, which encode U+FFFD, while the text around it stays
  // unchanged.
  info.data_dir = "/home/\xff/data";
  EXPECT_EQ(to_json(info)["dataDir"], "/home/\xEF\xBF\xBD/data");
}

TEST(DesktopRecords, AppInfoKeysInOrder) {
  // A default AppInfo is enough, because every key must be written even when nothing has been
  // filled in.
  const Json info = to_json(AppInfo{});
  std::vector<std::string> keys;
  for (const auto& [key, value] : info.items()) keys.push_back(key);
  // This order is not alphabetical, with version ahead of platform, so a JSON object type that
  // sorts its keys would fail here. A new field in AppInfo's JSON has to be added to this list at
  // its place.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "platform", "dataDir", "modelsDir", "portalUrl", "apiBase",
                                            "defaultApiBase", "apiBaseFromEnv", "devBuild", "cloudEnabled",
                                            "meetingsEnabled", "summariesSupported"}));
}

}  // namespace
}  // namespace vocira_desktop_lib::records
