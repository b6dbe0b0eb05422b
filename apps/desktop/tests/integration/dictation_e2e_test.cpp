// Dictation on a real desktop: an X server, the PulseAudio virtual
// microphone and a GTK window with a text field. The shortcut is pressed
// with XTest, speech from espeak-ng plays into the microphone, and the text
// has to land in the window's field, the history and the activity.
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "../fake_app.hpp"
#include "dictation_actions.hpp"
#include "hotkeys.hpp"
#include "line_child.hpp"
#include "test_portal.hpp"
#include "text_field.hpp"
#include "vocira/core/cleanup.hpp"
#include "vocira/desktop/app_config.hpp"
#include "vocira/desktop/desktop_permissions.hpp"
#include "vocira/desktop/desktop_shortcuts.hpp"
#include "vocira/desktop/device_watch_thread.hpp"
#include "vocira/desktop/events.hpp"
#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/shortcuts.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/desktop/toggle_command.hpp"
#include "vocira/inject/inject.hpp"
#include "vocira/stt/whisper_engine.hpp"

// Last: Xlib's macros clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace vocira_desktop_lib {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::TextField;
using vocira_inject::testing::hex;

constexpr std::string_view kSpoken = "Hello from the dictation test.";
constexpr std::string_view kScripted = "hello from the dictation test";

// Spawns argv with a fixed environment and waits for it, running the main
// loop meanwhile. Returns its exit status (-1 when it could not start).
int run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the main loop until `done` holds or the time is up.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

void pump_for(std::chrono::milliseconds time) {
  pump_until([] { return false; }, time);
}

std::string state_json(std::string_view phase, std::string_view message = {}) {
  return nlohmann::ordered_json({{"phase", phase},
                                 {"message", message.empty() ? nlohmann::ordered_json(nullptr)
                                                             : nlohmann::ordered_json(message)},
                                 {"text", nullptr},
                                 {"stats", nullptr}})
      .dump();
}

nlohmann::json read_json(const fs::path& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in, nullptr, false);
}

// The items of the history file, newest first.
nlohmann::json history_items(const AppState& state) {
  const auto history = read_json(state.history_path);
  if (!history.is_object() || !history.contains("items")) return nlohmann::json::array();
  return history["items"];
}

std::size_t history_size(const AppState& state) { return history_items(state).size(); }

// A speech engine with a known answer, counting what it heard.
struct ScriptedEngine : vocira_core::engine::Transcriber {
  explicit ScriptedEngine(std::string id, std::string answer = std::string(kScripted))
      : id_(std::move(id)), answer_(std::move(answer)) {}
  std::string id() const override { return id_; }
  vocira_core::Result<std::vector<vocira_core::meeting::TimedSegment>, vocira_core::Error> transcribe_timed(
      std::span<const float>, const vocira_core::engine::TranscribeOptions&) override {
    return vocira_core::Err(std::string("not used"));
  }
  vocira_core::Result<std::string, vocira_core::Error> transcribe(
      std::span<const float> samples, const vocira_core::engine::TranscribeOptions&) override {
    heard_samples = samples.size();
    return answer_;
  }
  std::string id_;
  std::string answer_;
  std::atomic<std::size_t> heard_samples{0};
};

// The real engine, counting its runs.
struct CountingEngine : vocira_core::engine::Transcriber {
  explicit CountingEngine(std::shared_ptr<vocira_core::engine::Transcriber> inner) : inner_(std::move(inner)) {}
  std::string id() const override { return inner_->id(); }
  vocira_core::Result<std::vector<vocira_core::meeting::TimedSegment>, vocira_core::Error> transcribe_timed(
      std::span<const float> samples, const vocira_core::engine::TranscribeOptions& options) override {
    return inner_->transcribe_timed(samples, options);
  }
  vocira_core::Result<std::string, vocira_core::Error> transcribe(
      std::span<const float> samples, const vocira_core::engine::TranscribeOptions& options) override {
    auto text = inner_->transcribe(samples, options);
    ++runs;
    return text;
  }
  std::shared_ptr<vocira_core::engine::Transcriber> inner_;
  std::atomic<int> runs{0};
};

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "vocira-dictation-XXXXXX").string();
  return mkdtemp(pattern.data());
}

// The spoken sentence as a WAV file, made once per run.
const fs::path& speech_wav() {
  static const fs::path wav = [] {
    const fs::path path = make_temp_dir() / "speech.wav";
    run_program({"espeak-ng", "-w", path.string(), std::string(kSpoken)});
    return path;
  }();
  return wav;
}

class Dictation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held for the whole run: Xvfb resets when its last client leaves.
    typist = XOpenDisplay(nullptr);
  }

  void SetUp() override {
    if (typist == nullptr) GTEST_SKIP() << "no X display";
    make_state();
    keys = shell::start_key_watch(*app, state);
    shortcuts::install(keys);
  }

  // A fresh state in a folder of its own, onboarded, with the scripted
  // engine unless the test loads another.
  void make_state() {
    dir = make_temp_dir();
    auto created = AppState::create(Folders{dir / "config", dir / "data"}, {});
    ASSERT_TRUE(created);
    state = *created;
    {
      auto guard = state->settings_store.lock.lock();
      state->settings_store.value.onboarded = true;
      state->settings_store.value.local_model = "fast";
    }
    pipeline::Seams seams;
    seams.load_engine = [this](const fs::path&, const std::string& model_id)
        -> vocira_core::Result<pipeline::EnginePtr> {
      ++loads;
      loaded_model = model_id;
      if (!load) return pipeline::EnginePtr(std::make_shared<ScriptedEngine>("local:" + model_id, answer));
      return load(model_id);
    };
    pipeline::set_seams(std::move(seams));
    app = std::make_shared<testing::FakeApp>();
    apps().push_back(app);  // helper threads may still hold it after the test
  }

  void TearDown() override {
    if (typist == nullptr) return;
    // Let a finished dictation go back to idle before the next test.
    pump_until([this] { return state->phase() == Phase::Idle; }, 5s);
    shortcuts::install(nullptr);
    keys.reset();
    pipeline::set_seams({});
    pump_for(50ms);
    fs::remove_all(dir);
  }

  static std::vector<std::shared_ptr<testing::FakeApp>>& apps() {
    static std::vector<std::shared_ptr<testing::FakeApp>> all;
    return all;
  }

  void key(KeySym keysym, bool down) {
    XTestFakeKeyEvent(typist, XKeysymToKeycode(typist, keysym), down ? True : False, CurrentTime);
    XSync(typist, False);
  }
  void keys_down(std::initializer_list<KeySym> keysyms) {
    for (KeySym each : keysyms) key(each, true);
  }
  void keys_up(std::initializer_list<KeySym> keysyms) {
    for (KeySym each : keysyms) key(each, false);
  }

  bool phase_becomes(Phase phase, std::chrono::milliseconds limit = 10s) {
    return pump_until([&] { return state->phase() == phase; }, limit);
  }

  void speak() { ASSERT_EQ(run_program({"paplay", "--device=virt_sink", speech_wav().string()}), 0); }

  void set_settings(const std::function<void(vocira_core::Settings&)>& change) {
    auto guard = state->settings_store.lock.lock();
    change(state->settings_store.value);
  }

  std::vector<std::string> events_named(std::string_view name) { return app->payloads(name); }

  // Holds Ctrl+Alt+Space while the sentence plays, then lets go.
  void dictate_with_accelerator() {
    keys_down({XK_Control_L, XK_Alt_L, XK_space});
    ASSERT_TRUE(phase_becomes(Phase::Listening));
    speak();
    keys_up({XK_space, XK_Alt_L, XK_Control_L});
  }

  static inline Display* typist = nullptr;
  fs::path dir;
  std::shared_ptr<AppState> state;
  std::shared_ptr<testing::FakeApp> app;
  std::shared_ptr<shortcuts::KeyWatch> keys;
  std::function<vocira_core::Result<pipeline::EnginePtr>(const std::string&)> load;
  std::atomic<int> loads{0};
  std::string loaded_model;
  std::string answer = std::string(kScripted);
};

TEST_F(Dictation, SpokenTextLandsInTheFocusedField) {
  TextField field;
  ASSERT_TRUE(field.ready());
  ASSERT_TRUE(vocira_inject::copy_to_clipboard("what was copied before"));
  ASSERT_TRUE(shortcuts::register_shortcut(*keys, "Ctrl+Alt+Space"));

  dictate_with_accelerator();
  ASSERT_TRUE(phase_becomes(Phase::Done, 30s)) << "phase " << static_cast<int>(state->phase());
  const std::string expected = vocira_core::text::cleanup(kScripted, true, false);
  ASSERT_TRUE(state->settings().paste_trailing_space);
  EXPECT_EQ(field.text_once(hex(expected + " "), 10s), hex(expected + " "));

  const auto history = history_items(*state);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["text"], expected);
  EXPECT_EQ(history[0]["rawText"], kScripted);
  EXPECT_EQ(history[0]["engine"], "local:fast");
  EXPECT_GT(history[0]["audioMs"].get<std::uint64_t>(), 1000u);
  const auto activity = read_json(state->activity_path);
  ASSERT_TRUE(activity.is_object() && activity.contains("entries")) << activity.dump();
  EXPECT_EQ(activity["entries"].size(), 1u);
  // The previous clipboard text comes back shortly after the paste.
  EXPECT_TRUE(pump_until([&] { return field.clipboard() == hex("what was copied before"); }, 3s));
}

// Where no shortcut can be grabbed the desktop's own keyboard settings run
// the program with a dictation option. This process holds the
// single-instance name with the program's actions, as the running program
// does, and the real program's command line reaches it.
TEST_F(Dictation, CommandLineRequestsReachTheRunningInstance) {
  const std::string program = VOCIRA_DESKTOP;
  EXPECT_EQ(run_program({program, "--toggle-dictation"}), 1) << "nothing runs yet";
  EXPECT_EQ(run_program({program, "--toggle"}), 2);
  EXPECT_EQ(run_program({program, "--toggle-dictation", "--stop-dictation"}), 2);

  GApplication* instance = g_application_new(std::string(config::kAppId).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  shell::add_dictation_actions(instance, *app, [this] { return state; });
  ASSERT_TRUE(g_application_register(instance, nullptr, nullptr));
  TextField field;
  ASSERT_TRUE(field.ready());
  ASSERT_TRUE(vocira_inject::copy_to_clipboard("what was copied before"));

  // The reply comes once the action ran, so the phase is already there.
  ASSERT_EQ(run_program({program, "--toggle-dictation"}), 0);
  ASSERT_EQ(state->phase(), Phase::Listening);
  speak();
  ASSERT_EQ(run_program({program, "--toggle-dictation"}), 0);
  ASSERT_TRUE(phase_becomes(Phase::Done, 30s)) << "phase " << static_cast<int>(state->phase());
  const std::string expected = hex(vocira_core::text::cleanup(kScripted, true, false) + " ");
  EXPECT_EQ(field.text_once(expected, 10s), expected);
  EXPECT_TRUE(pump_until([&] { return field.clipboard() == hex("what was copied before"); }, 3s));
  ASSERT_TRUE(phase_becomes(Phase::Idle));

  EXPECT_EQ(run_program({program, "--stop-dictation"}), 0);
  EXPECT_EQ(run_program({program, "--cancel-dictation"}), 0);
  EXPECT_EQ(state->phase(), Phase::Idle);
  EXPECT_EQ(run_program({program, "--start-dictation"}), 0);
  EXPECT_EQ(run_program({program, "--start-dictation"}), 0);
  EXPECT_EQ(state->phase(), Phase::Listening);
  EXPECT_EQ(run_program({program, "--cancel-dictation"}), 0);
  EXPECT_EQ(state->phase(), Phase::Idle);
  EXPECT_EQ(history_size(*state), 1u);
  g_object_unref(instance);
}

TEST_F(Dictation, RealEngineOnARandomModel) {
  const char* shared = std::getenv("VOCIRA_SHARED");
  if (shared == nullptr) GTEST_SKIP() << "VOCIRA_SHARED is not set";
  const fs::path model = dir / "random.bin";
  ASSERT_EQ(run_program({"/usr/bin/python3", std::string(shared) + "/tools/make_random_whisper.py", "-o",
                         model.string(), "--seed", "202", "--ftype", "q8_0", "--n-vocab", "51865", "--n-mels", "80",
                         "--n-audio-ctx", "1500", "--n-audio-state", "64", "--n-audio-head", "1", "--n-audio-layer",
                         "2", "--n-text-ctx", "448", "--n-text-state", "64", "--n-text-head", "1", "--n-text-layer",
                         "3", "--emb-scale", "0.55", "--pe-scale", "1.0", "--ts-scale", "1.3", "--eot-scale", "2",
                         "--out-gain", "2"}),
            0);
  std::shared_ptr<CountingEngine> engine;
  load = [&](const std::string& model_id) -> vocira_core::Result<pipeline::EnginePtr> {
    auto real = vocira_stt::whisper::WhisperEngine::load(model_id, model.string(), 2);
    if (!real) return vocira_core::Err(real.error());
    engine = std::make_shared<CountingEngine>(*real);
    return pipeline::EnginePtr(engine);
  };
  TextField field;
  ASSERT_TRUE(field.ready());
  ASSERT_TRUE(shortcuts::register_shortcut(*keys, "Ctrl+Alt+Space"));

  dictate_with_accelerator();
  // Whatever the random model says: delivered, or empty and back to idle.
  ASSERT_TRUE(pump_until([&] { return engine && engine->runs > 0; }, 60s));
  ASSERT_TRUE(pump_until([&] {
    const auto phase = state->phase();
    return phase == Phase::Done || phase == Phase::Idle;
  }));
  const auto history = history_items(*state);
  if (state->phase() == Phase::Done || !history.empty()) {
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["engine"], "local:fast");
    const auto delivered = hex(history[0]["text"].get<std::string>() + " ");
    EXPECT_EQ(field.text_once(delivered, 10s), delivered);
  }
}

TEST_F(Dictation, ShortTapsAndSilenceLeaveNoTrace) {
  ASSERT_TRUE(shortcuts::register_shortcut(*keys, "Ctrl+Alt+Space"));
  keys_down({XK_Control_L, XK_Alt_L, XK_space});
  ASSERT_TRUE(phase_becomes(Phase::Listening));
  keys_up({XK_space});
  ASSERT_TRUE(phase_becomes(Phase::Idle));

  key(XK_space, true);
  ASSERT_TRUE(phase_becomes(Phase::Listening));
  pump_for(800ms);  // nothing plays: the microphone hears silence
  key(XK_space, false);
  keys_up({XK_Alt_L, XK_Control_L});
  ASSERT_TRUE(phase_becomes(Phase::Idle));
  EXPECT_EQ(history_size(*state), 0u);
  EXPECT_EQ(loads, 0);
}

TEST_F(Dictation, HeldShortcutRepeatsNeitherStopNorToggle) {
  ASSERT_TRUE(shortcuts::register_shortcut(*keys, "Ctrl+Alt+Space"));
  for (auto activation : {vocira_core::settings::Activation::PushToTalk, vocira_core::settings::Activation::Toggle}) {
    set_settings([&](vocira_core::Settings& s) { s.activation = activation; });
    keys_down({XK_Control_L, XK_Alt_L, XK_space});
    ASSERT_TRUE(phase_becomes(Phase::Listening));
    for (int i = 0; i < 3; ++i) key(XK_space, true);  // what a held key sends
    pump_for(300ms);
    EXPECT_EQ(state->phase(), Phase::Listening);
    key(XK_space, false);
    if (activation == vocira_core::settings::Activation::Toggle) {
      pump_for(300ms);
      EXPECT_EQ(state->phase(), Phase::Listening);  // toggle acts on the press only
      key(XK_space, true);
      key(XK_space, false);
    }
    keys_up({XK_Alt_L, XK_Control_L});
    ASSERT_TRUE(phase_becomes(Phase::Idle));
  }
}

TEST_F(Dictation, RightAltAloneWithAnotherKeyCancelling) {
  ASSERT_TRUE(shortcuts::register_shortcut(*keys, "RightAlt"));
  key(XK_Alt_R, true);
  ASSERT_TRUE(phase_becomes(Phase::Listening));
  key(XK_a, true);
  key(XK_a, false);
  ASSERT_TRUE(phase_becomes(Phase::Idle));
  key(XK_Alt_R, false);
  // The phase is set before its event is sent: wait for the event itself.
  const auto idle_events = [&] {
    const auto states = events_named(events::kState);
    return std::count(states.begin(), states.end(), state_json("idle"));
  };
  ASSERT_TRUE(pump_until([&] { return idle_events() >= 1; }));
  pump_for(300ms);
  EXPECT_EQ(state->phase(), Phase::Idle);
  EXPECT_EQ(idle_events(), 1);

  // Toggle: the clean release starts, the next one stops.
  set_settings([](vocira_core::Settings& s) { s.activation = vocira_core::settings::Activation::Toggle; });
  key(XK_Alt_R, true);
  key(XK_Alt_R, false);
  ASSERT_TRUE(phase_becomes(Phase::Listening));
  key(XK_Alt_R, true);
  key(XK_Alt_R, false);
  ASSERT_TRUE(phase_becomes(Phase::Idle));
  // The left Alt key is not the shortcut.
  key(XK_Alt_L, true);
  key(XK_Alt_L, false);
  pump_for(300ms);
  EXPECT_EQ(state->phase(), Phase::Idle);
}

TEST_F(Dictation, CaptureModeReportsWhatWasPressed) {
  const commands::Services services{app.get(), state, nullptr};
  struct Case {
    std::vector<std::pair<KeySym, bool>> keys;
    std::string captured;
  };
  const std::vector<Case> cases = {
      {{{XK_Control_L, true}, {XK_Alt_L, true}, {XK_j, true}, {XK_j, false}, {XK_Alt_L, false}, {XK_Control_L, false}},
       R"("Ctrl+Alt+J")"},
      {{{XK_Escape, true}, {XK_Escape, false}}, R"("Escape")"},
      {{{XK_Shift_R, true}, {XK_Shift_R, false}}, R"("RightShift")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.captured);
    const auto before = events_named(events::kHotkeyCaptured).size();
    ASSERT_TRUE(commands::start_hotkey_capture(services));
    for (const auto& [keysym, down] : c.keys) key(keysym, down);
    ASSERT_TRUE(pump_until([&] { return events_named(events::kHotkeyCaptured).size() > before; }, 5s));
    EXPECT_EQ(events_named(events::kHotkeyCaptured).back(), c.captured);
  }
  EXPECT_EQ(state->phase(), Phase::Idle);
}

TEST_F(Dictation, AcceleratorHeldByAnotherClientIsReported) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const auto hotkey = *vocira_core::hotkey::parse("Ctrl+Alt+K");
  const auto grab = *shortcuts::grab_for_accelerator(std::get<vocira_core::hotkey::hotkey_kind::Accelerator>(hotkey));
  XGrabKey(other, XKeysymToKeycode(other, XK_k), grab.modifiers, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);
  auto registered = shortcuts::register_shortcut(*keys, "Ctrl+Alt+K");
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), "“Ctrl+Alt+K” is already used by another app.");
  XCloseDisplay(other);
  EXPECT_TRUE(shortcuts::register_shortcut(*keys, "Ctrl+Alt+K"));
}

TEST_F(Dictation, EngineLoadsOncePerModel) {
  TextField field;
  ASSERT_TRUE(field.ready());
  ASSERT_TRUE(shortcuts::register_shortcut(*keys, "Ctrl+Alt+Space"));
  const auto dictate = [&] {
    dictate_with_accelerator();
    ASSERT_TRUE(phase_becomes(Phase::Done, 30s));
    ASSERT_TRUE(phase_becomes(Phase::Idle));
  };
  dictate();
  dictate();
  EXPECT_EQ(loads, 1);
  set_settings([](vocira_core::Settings& s) { s.local_model = "small"; });
  dictate();
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(loaded_model, "small");
  EXPECT_EQ(history_size(*state), 3u);
}

TEST_F(Dictation, DeviceListChangesReachThePagesWithinAPoll) {
  const std::shared_ptr<AppHandle> handle = app;
  boost::asio::io_context runtime;
  auto keep_running = boost::asio::make_work_guard(runtime);
  std::jthread runner([&] { runtime.run(); });
  const struct Stop {
    boost::asio::io_context& runtime;
    ~Stop() { runtime.stop(); }
  } stop{runtime};
  devices::start_watch(runtime.get_executor(), handle, state);
  const auto devices_events = [&] { return events_named(events::kDevices); };
  // The state started without a list: the first poll sends the one there is.
  ASSERT_TRUE(pump_until([&] { return devices_events().size() == 1; }, 3s));
  const auto before = devices_events().back();
  const auto notices = events_named(events::kDeviceChanged).size();  // the first microphone: "connected"
  // A dictation runs meanwhile: the list goes out, no notice.
  state->set_phase(Phase::Listening);
  ASSERT_EQ(run_program({"sh", "-c",
                         "pactl load-module module-null-source source_name=extra_mic description=ExtraMic > \"$0\"",
                         (dir / "module").string()}),
            0);
  ASSERT_TRUE(pump_until([&] { return devices_events().size() == 2; }, 3s));
  EXPECT_NE(devices_events().back(), before);
  std::ifstream module_file(dir / "module");
  std::string module;
  module_file >> module;
  ASSERT_EQ(run_program({"pactl", "unload-module", module}), 0);
  ASSERT_TRUE(pump_until([&] { return devices_events().size() == 3; }, 3s));
  EXPECT_EQ(devices_events().back(), before);
  EXPECT_EQ(events_named(events::kDeviceChanged).size(), notices);
  state->set_phase(Phase::Idle);
}

// A Wayland session (headless sway, no X server), as on a wlroots desktop:
// the command the user binds toggles the dictation, the text lands in a
// native Wayland window through the data-control clipboard and a virtual
// keyboard, and what the window had copied comes back.
class WaylandDictation : public Dictation {
 protected:
  void SetUp() override {
    if (std::getenv("WAYLAND_DISPLAY") == nullptr) GTEST_SKIP() << "no Wayland compositor";
    setenv("GDK_BACKEND", "wayland", 1);  // for the text field window
    make_state();
  }
  void TearDown() override {
    if (!state) return;
    pump_until([this] { return state->phase() == Phase::Idle; }, 5s);
    pipeline::set_seams({});
    pump_for(50ms);
    fs::remove_all(dir);
  }
};

TEST_F(WaylandDictation, CommandLineDictationLandsInANativeWindow) {
  const std::string program = VOCIRA_DESKTOP;
  GApplication* instance = g_application_new(std::string(config::kAppId).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  shell::add_dictation_actions(instance, *app, [this] { return state; });
  ASSERT_TRUE(g_application_register(instance, nullptr, nullptr));
  // Our clipboard, and with it our virtual keyboard, come first: the
  // headless seat has no keyboard of its own, and without one no window
  // gets the keyboard focus.
  ASSERT_TRUE(vocira_inject::copy_to_clipboard("not this"));
  TextField field;
  ASSERT_TRUE(field.ready());
  ASSERT_TRUE(field.copy("what was copied before"));

  // The first paste comes from a virtual keyboard made just then; the
  // second text goes beyond ASCII. A new model each time, so the engine
  // answers the new text.
  std::string in_field;
  const std::vector<std::pair<std::string, std::string>> dictations = {{"fast", std::string(kScripted)},
                                                                       {"small", "Grüße aus Köln, 東京 ✓ — fine"}};
  for (const auto& [model, said] : dictations) {
    SCOPED_TRACE(said);
    answer = said;
    set_settings([&](vocira_core::Settings& s) { s.local_model = model; });
    ASSERT_EQ(run_program({program, "--toggle-dictation"}), 0);
    ASSERT_EQ(state->phase(), Phase::Listening);
    speak();
    ASSERT_EQ(run_program({program, "--toggle-dictation"}), 0);
    ASSERT_TRUE(phase_becomes(Phase::Done, 30s)) << "phase " << static_cast<int>(state->phase());
    const std::string expected = vocira_core::text::cleanup(said, true, false);
    in_field += expected + " ";
    EXPECT_EQ(field.text_once(hex(in_field), 10s), hex(in_field));
    EXPECT_EQ(history_items(*state)[0]["text"], expected);
    EXPECT_TRUE(pump_until([&] { return field.clipboard() == hex("what was copied before"); }, 5s));
    ASSERT_TRUE(phase_becomes(Phase::Idle));
  }
  g_object_unref(instance);

  // What Settings shows here: sway's virtual keyboard types with nothing to
  // allow, and the user binds the command with a bindsym line.
  const auto permissions = desktop_permissions::permissions_for(desktop_permissions::current("Ctrl+Alt+D"));
  EXPECT_EQ(permissions.session, "wayland");
  EXPECT_EQ(permissions.desktop, "sway");
  EXPECT_EQ(permissions.paste_path, "virtual-keyboard");
  EXPECT_TRUE(permissions.accessibility);
  EXPECT_EQ(permissions.sway_binding, "bindsym Ctrl+Mod1+d exec " + shortcuts::toggle_command());
  EXPECT_EQ(permissions.toggle_command.front(), '/');
}

// A Wayland desktop like GNOME 48, as this display stands in for it: the
// shortcut comes from the desktop's GlobalShortcuts portal, and the paste
// keys go through its RemoteDesktop portal, which types them on the
// display as the desktop would. Both portals are the test's own.
class PortalDictation : public Dictation {
 protected:
  void SetUp() override {
    if (typist == nullptr) GTEST_SKIP() << "no X display";
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    Dictation::SetUp();
  }
  void TearDown() override {
    Dictation::TearDown();
    unsetenv("XDG_SESSION_TYPE");
    unsetenv("XDG_CURRENT_DESKTOP");
  }
};

TEST_F(PortalDictation, PushToTalkFromThePortalPastesThroughThePortal) {
  // Another connection for the portal's thread: Xlib connections are not
  // shared between threads here.
  Display* desktop_keys = XOpenDisplay(nullptr);
  ASSERT_NE(desktop_keys, nullptr);
  vocira_inject::testing::TestPortal::Behaviour behaviour;
  behaviour.on_key = [desktop_keys](std::int32_t code, bool pressed) {
    // X keycodes are evdev codes plus 8.
    XTestFakeKeyEvent(desktop_keys, static_cast<unsigned>(code + 8), pressed ? True : False, CurrentTime);
    XSync(desktop_keys, False);
  };
  auto portal = std::make_unique<vocira_inject::testing::TestPortal>(behaviour);
  ASSERT_TRUE(portal->owned());
  // The key watch of this desktop, made as the program makes it at start.
  keys = shell::start_key_watch(*app, state);
  shortcuts::install(keys);
  ASSERT_TRUE(shortcuts::register_shortcut(*keys, "Ctrl+Alt+Space"));
  ASSERT_TRUE(pump_until([] { return shortcuts::path_status().binding == shortcuts::Binding::Bound; }));
  EXPECT_EQ(shortcuts::path_status().trigger, "CTRL+ALT+space");

  TextField field;
  ASSERT_TRUE(field.ready());
  ASSERT_TRUE(vocira_inject::copy_to_clipboard("what was copied before"));
  set_settings([](vocira_core::Settings& s) { s.activation = vocira_core::settings::Activation::PushToTalk; });
  portal->shortcut("dictation", true);
  ASSERT_TRUE(phase_becomes(Phase::Listening));
  speak();
  portal->shortcut("dictation", false);
  ASSERT_TRUE(phase_becomes(Phase::Done, 30s)) << "phase " << static_cast<int>(state->phase());
  const std::string expected = hex(vocira_core::text::cleanup(kScripted, true, false) + " ");
  EXPECT_EQ(field.text_once(expected, 10s), expected);
  EXPECT_TRUE(pump_until([&] { return field.clipboard() == hex("what was copied before"); }, 5s));
  const auto calls = portal->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Start"), calls.end());
  ASSERT_TRUE(phase_becomes(Phase::Idle));
  shortcuts::install(nullptr);
  keys.reset();
  portal.reset();
  XCloseDisplay(desktop_keys);
}

// A display without the XTEST extension: nothing can type, so the text
// stays on the clipboard and in the history, and the message asks for
// Accessibility. Runs on an
// X server of its own, started here without XTEST.
TEST(NoXTest, TextStaysOnTheClipboard) {
  if (std::getenv("DISPLAY") != nullptr) GTEST_SKIP() << "runs without a display of its own only";
  int number = 0;
  for (int n = 180; n < 280 && number == 0; ++n) {
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
      number = n;
    }
  }
  ASSERT_NE(number, 0);
  const std::string display = ":" + std::to_string(number);
  std::vector<std::string> args = {"Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-extension",
                                   "XTEST"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t server = 0;
  ASSERT_EQ(posix_spawnp(&server, "Xvfb", nullptr, nullptr, argv.data(), environ), 0);
  setenv("DISPLAY", display.c_str(), 1);
  Display* hold = nullptr;
  const auto until = Clock::now() + 60s;
  while (hold == nullptr && Clock::now() < until) {
    hold = XOpenDisplay(nullptr);
    if (hold == nullptr) std::this_thread::sleep_for(25ms);
  }
  ASSERT_NE(hold, nullptr);
  int opcode = 0;
  int event = 0;
  int error = 0;
  EXPECT_FALSE(XQueryExtension(hold, "XTEST", &opcode, &event, &error));

  const fs::path dir = make_temp_dir();
  {
    auto state = *AppState::create(Folders{dir / "config", dir / "data"}, {});
    pipeline::Seams seams;
    seams.load_engine = [](const fs::path&, const std::string& id) -> vocira_core::Result<pipeline::EnginePtr> {
      return pipeline::EnginePtr(std::make_shared<ScriptedEngine>("local:" + id));
    };
    pipeline::set_seams(std::move(seams));
    auto app = std::make_shared<testing::FakeApp>();
    TextField field;
    ASSERT_TRUE(field.ready());

    pipeline::start(*app, state);
    ASSERT_EQ(state->phase(), Phase::Listening);
    ASSERT_EQ(run_program({"paplay", "--device=virt_sink", speech_wav().string()}), 0);
    pipeline::stop(*app, state);
    ASSERT_TRUE(pump_until([&] { return state->phase() == Phase::Error; }, 20s));
    const auto states = app->payloads(events::kState);
    EXPECT_EQ(states.back(), state_json("error", "Copied to clipboard. Grant Accessibility to paste automatically."));
    // With the trailing space the paste would have added.
    EXPECT_EQ(field.clipboard(), hex(vocira_core::text::cleanup(kScripted, true, false) + " "));
    EXPECT_EQ(field.text(300ms), "");
    // The history keeps it too, marked as not pasted.
    const auto history = history_items(*state);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["text"], vocira_core::text::cleanup(kScripted, true, false));
    EXPECT_EQ(history[0]["pasted"], false);
    // The return to idle holds the state; wait for it before tearing down.
    EXPECT_TRUE(pump_until([&] { return state->phase() == Phase::Idle; }, 5s));
    pipeline::set_seams({});
  }
  XCloseDisplay(hold);
  kill(server, SIGTERM);
  int status = 0;
  waitpid(server, &status, 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vocira_desktop_lib
