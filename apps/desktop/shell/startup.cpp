#include "startup.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include <boost/asio/post.hpp>

#include "dictation_actions.hpp"
#include "file_chooser.hpp"
#include "gtk_shell.hpp"
#include "hotkeys.hpp"
#include "icons.hpp"
#include "main_thread.hpp"
#include "runtime.hpp"
#include "tray.hpp"
#include "vocira/audio/devices.hpp"
#include "vocira/core/atomic_file.hpp"
#include "vocira/core/log.hpp"
#include "vocira/core/settings.hpp"
#include "vocira/desktop/account_session.hpp"
#include "vocira/desktop/app_config.hpp"
#include "vocira/desktop/autostart.hpp"
#include "vocira/desktop/device_watch_thread.hpp"
#include "vocira/desktop/folders.hpp"
#include "vocira/desktop/info_commands.hpp"
#include "vocira/desktop/meeting.hpp"
#include "vocira/desktop/model_commands.hpp"
#include "vocira/desktop/pipeline.hpp"
#include "vocira/desktop/private_files.hpp"
#include "vocira/desktop/settings_commands.hpp"
#include "vocira/desktop/shortcuts.hpp"
#include "vocira/desktop/state.hpp"
#include "vocira/desktop/windows.hpp"
#include "vocira/inject/inject.hpp"

extern "C" void vocira_ui_register_resource(void);

namespace vocira_desktop_lib {

namespace {

auto app_log() { return vocira_core::log::logger("vocira_desktop_lib"); }

// Everything the running program holds; lives until the process ends.
struct Program {
  GtkApplication* app = nullptr;
  std::unique_ptr<shell::Runtime> runtime;
  std::shared_ptr<shell::GtkShell> shell;
  std::shared_ptr<AppState> state;
  std::shared_ptr<shortcuts::KeyWatch> keys;
};

gboolean close_dialog_on_signal(gpointer dialog) {
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  return G_SOURCE_CONTINUE;
}

// Start-up cannot go on: the reason goes to standard error and, since
// nothing else would show it, into a dialog; the program ends with status
// 101 once the dialog is closed, or on a quit signal (the application's own
// signal handler only stops the outer loop, not the dialog's).
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "fatal: %s\n", message.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             "Vocira cannot start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Vocira cannot start");
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal_number, close_dialog_on_signal, dialog);
  gtk_dialog_run(GTK_DIALOG(dialog));
  _exit(101);
}

// Makes the folder (owner-only) or ends start-up naming it and the reason.
void make_folder(std::string_view what, const std::filesystem::path& dir) {
  if (auto made = vocira_core::create_private_dir(dir); !made) {
    fatal(fmt::format("The {} folder {} cannot be used: {}", what, dir.string(), made.error()));
  }
}

void log_features(const vocira_core::Settings& settings) {
  namespace switches = vocira_core::settings;
  if (switches::cloud_available()) {
    std::string address = settings.cloud_api_base_url();
    if (address != switches::default_cloud_api_base()) {
      app_log()->info("Vocira Cloud API: {} (from {})", address,
                      switches::cloud_api_base_override() ? "VOCIRA_CLOUD_API_BASE" : "settings");
    } else {
      app_log()->debug("Vocira Cloud API: {}", address);
    }
  } else {
    app_log()->info("Vocira Cloud is off ({}=1 turns it on); dictation stays on this computer", "VOCIRA_CLOUD");
  }
  if (switches::meetings_enabled()) {
    app_log()->info("Meetings are on; recording and speaker labels stay on this computer");
  } else {
    app_log()->info("{}", switches::meetings_off_message());
  }
}

vocira_core::Status setup(Program& program, const Folders& folders) {
  app_log()->debug("windows created; setting up");
  auto state = AppState::create(folders, vocira_audio::list_input_devices());
  if (!state) return vocira_core::Err(state.error());
  program.state = *state;
  log_features(program.state->settings());
  pipeline::Seams seams;
  seams.run_blocking = [raw = &program](std::function<void()> job) {
    boost::asio::post(raw->runtime->blocking(), std::move(job));
  };
  pipeline::set_seams(std::move(seams));
  // The paste keystroke goes out from the main thread; a loop that has
  // stopped (the program is quitting) drops it rather than hang the job.
  vocira_inject::set_main_thread_runner(vocira_inject::MainThreadRunner{
      [] { return shell::on_main_thread(); },
      [](std::function<void()> job) { (void)shell::run_on_main_within(std::move(job), std::chrono::seconds(5)); }});
  // The desktop's consent to type through its portal, asked once.
  vocira_inject::set_remote_desktop_token_file(folders.config_dir / "remote-desktop-token");
  program.keys = shell::start_key_watch(*program.shell, program.state);
  shortcuts::install(program.keys);
  program.state->seams.account = std::make_shared<account::Seams>(account::default_seams());
  program.state->seams.permissions_poll = [keys = program.keys] { keys->retry_tap(); };
  program.state->seams.portal_url_for = [](std::string_view base) {
    return vocira_cloud::account::portal_url_for(base);
  };
  program.state->seams.settings_effects = std::make_shared<commands::SettingsEffects>(commands::SettingsEffects{
      [keys = program.keys](const std::string& shortcut) { return shortcuts::register_shortcut(*keys, shortcut); },
      [](bool enabled) {
        std::error_code error;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return vocira_core::Status(vocira_core::Err("cannot find this program: " + error.message()));
        return autostart::set_enabled(enabled, self);
      },
      pipeline::warm_up});

  program.state->seams.choose_model_file = [](std::function<void(std::optional<std::filesystem::path>)> done) {
    shell::post_to_main([done = std::move(done)]() mutable { shell::choose_model_file(std::move(done)); });
  };
  tray::install(*program.shell, program.state);
  if (auto registered = shortcuts::register_shortcut(*program.keys, program.state->settings().shortcut); !registered) {
    app_log()->warn("{}", registered.error());
  }
  main_window::show(*program.shell);
  if (program.state->settings().onboarded) pipeline::warm_up(*program.shell, program.state);
  devices::start_watch(program.runtime->blocking().get_executor(), program.shell, program.state);
  account::start(*program.shell, program.state, program.runtime->blocking().get_executor());

  meeting::sweep(*program.state);
  meeting::process_left_recording(program.shell.get(), program.state);
  return {};
}

void on_startup(GApplication*, gpointer data) {
  auto& program = *static_cast<Program*>(data);
  app_log()->debug("starting {} {}", config::kProductName, config::kVersion);
  // Hidden windows must not end the application.
  g_application_hold(G_APPLICATION(program.app));
  gdk_set_program_class(config::kAppId.data());
  // Blocking jobs: four for dictation, meeting processing and warm-ups, and
  // one more for each download that can run at once (three speech models,
  // speaker labels, notes), so a download never holds up a dictation.
  program.runtime = std::make_unique<shell::Runtime>(2, 4 + 5);
  Program* raw = &program;
  program.shell = std::make_shared<shell::GtkShell>(
      program.app,
      [raw] {
        return commands::Services{raw->shell.get(), raw->state, &raw->runtime->async(), &raw->runtime->blocking()};
      },
      std::getenv("VOCIRA_BRIDGE_PROBE") != nullptr);
  shell::add_dictation_actions(G_APPLICATION(program.app), *program.shell, [raw] { return raw->state; });
  auto folders = resolve_folders(process_environment());
  if (!folders) fatal(folders.error());
  // Before the webviews, which keep their storage inside the data folder.
  make_folder("settings", folders->config_dir);
  make_folder("data", folders->data_dir);
  make_private(*folders);
  shell::icons::use_for_windows();
  program.shell->create_windows((folders->data_dir / "webview").string());
  if (auto ready = setup(program, *folders); !ready) fatal(ready.error());
}

// A second launch reaches the first instance here.
void on_activate(GApplication*, gpointer data) {
  auto& program = *static_cast<Program*>(data);
  if (program.shell) main_window::show(*program.shell);
}

// How long a quit waits for work in flight before ending it.
constexpr std::chrono::milliseconds kQuitLimit{3000};

// A dictation being listened to, and the model downloads, stop at once.
void stop_running_work(Program& program) {
  pipeline::cancel(*program.shell, program.state);
  auto& downloads = program.state->downloads;
  auto guard = downloads.lock.lock();
  for (auto& [key, slot] : downloads.value) {
    if (slot.cancel) slot.cancel->store(true);
    if (slot.next_cancel) slot.next_cancel->store(true);
  }
}

gboolean on_quit_signal(gpointer data) {
  g_application_quit(G_APPLICATION(static_cast<Program*>(data)->app));
  return G_SOURCE_CONTINUE;
}

}  // namespace

void run() {
  vocira_core::log::setup();
  // Two small pages draw well without GPU compositing, and start with about
  // 70 MB less memory across the web processes. Set before WebKit starts;
  // a value in the environment wins.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  // On a Wayland desktop the windows run through XWayland, where the overlay
  // can be placed under the pointer; natively only when there is no X.
  gdk_set_allowed_backends("x11,wayland");
  // The windows carry the application id, as the launcher names them: it is
  // the Wayland app id, and on X11 both parts of WM_CLASS (the class is set
  // once GTK has started, which resets it), so docks and portals match the
  // windows to the launcher.
  g_set_prgname(config::kAppId.data());
  vocira_ui_register_resource();
  static Program program;
  program.app = gtk_application_new(config::kAppId.data(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(program.app, "startup", G_CALLBACK(on_startup), &program);
  g_signal_connect(program.app, "activate", G_CALLBACK(on_activate), &program);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal_number, on_quit_signal, &program);

  g_application_run(G_APPLICATION(program.app), 0, nullptr);
  tray::stop_updates();

  // A quit from the menu, a signal or the session's end: a meeting being
  // recorded gets a whole file and is processed at the next start.
  if (program.state) meeting::finish_for_quit(*program.state);

  // What we still serve on the clipboard would go with the process.
  if (vocira_inject::keep_clipboard_after_exit()) app_log()->debug("clipboard handed over for after we exit");

  // Everything else that must survive was saved when it changed. Work in
  // flight is asked to stop and gets a moment to end; a job that does not
  // (a transcription or a transfer deep in a call) is cut off by the exit.
  if (program.state) stop_running_work(program);
  if (program.runtime && !program.runtime->stop_within(kQuitLimit)) {
    app_log()->warn("work still running {} ms after the quit; ending it", kQuitLimit.count());
  }
  // The helper threads outside the runtime (the level meter, the return to
  // idle, the meeting tick, the cloud relay) still point at the shell, so
  // the process ends here rather than through static destructors.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace vocira_desktop_lib
