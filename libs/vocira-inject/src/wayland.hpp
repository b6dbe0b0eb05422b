// The Wayland side of pasting, on compositors that let a client manage the
// clipboard and type (wlroots ones such as sway and Hyprland, and KDE for
// the clipboard): the clipboard through the data-control protocol, the paste
// keystroke through a virtual keyboard. One connection to the compositor,
// whose events a service thread of this object handles; it serves our
// clipboard data to whoever asks, for as long as it lives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "paste_keys.hpp"
#include "vocira/core/result.hpp"

struct wl_callback;
struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_offer_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;
struct wl_array;

namespace vocira_inject {

class WaylandDesktop {
 public:
  // One form of the clipboard's content: its MIME type and bytes.
  struct Format {
    std::string mime_type;
    std::string data;
  };
  using Contents = std::vector<Format>;

  // Connects to $WAYLAND_DISPLAY and starts serving. Fails when there is no
  // compositor to reach, or it offers no data-control manager or no seat.
  // A desktop for the clipboard only makes no virtual keyboard.
  enum class Typing { Yes, No };
  static vocira_core::Result<std::unique_ptr<WaylandDesktop>> start(Typing typing = Typing::Yes);
  ~WaylandDesktop();
  WaylandDesktop(const WaylandDesktop&) = delete;
  WaylandDesktop& operator=(const WaylandDesktop&) = delete;

  // Whether the compositor lets this client type (zwp_virtual_keyboard_v1):
  // the keyboard is made at the start.
  bool can_type() const;

  // The clipboard's plain text now: none when it is empty or offers no
  // text form. An owner that does not finish by the deadline is an error.
  vocira_core::Result<std::optional<std::string>> read_text(std::chrono::milliseconds timeout);

  // Every form the clipboard offers, up to `max_bytes` in all (beyond that
  // its text only): none when it is empty. Its text is read first; an owner
  // that does not give it by the deadline is an error. Other forms the owner
  // leaves unanswered, or has no time left for, are left out.
  vocira_core::Result<std::optional<Contents>> read_contents(std::chrono::milliseconds timeout, std::size_t max_bytes);

  // What this process serves now; none when the clipboard is someone else's.
  std::optional<Contents> held();

  // Takes the clipboard with this text, with PNG bytes offered as
  // "image/png" only, or with every form another owner offered; answers its
  // generation.
  vocira_core::Result<std::uint64_t> write_text(std::string text);
  vocira_core::Result<std::uint64_t> write_png(std::string png);
  vocira_core::Result<std::uint64_t> write_contents(Contents contents);

  // Blocks until the clipboard is someone else's, or the compositor is gone.
  void wait_until_lost();

  // Whether the clipboard still holds that generation (nothing was copied
  // since, by anyone).
  bool holds(std::uint64_t generation);

  // Waits until someone read that generation's text; true when one did in
  // time. Wayland does not say who reads, so any reader counts.
  bool wait_for_text_request(std::uint64_t generation, std::chrono::milliseconds timeout);

  // The app id of the window that has the focus, where the compositor names
  // its windows to clients (zwlr_foreign_toplevel_manager_v1: wlroots
  // compositors); none elsewhere, or when no window is active.
  std::optional<std::string> focused_app_id() const;

  // The paste keystroke from a virtual keyboard of our own with a US
  // keymap; returns once the compositor has handled the keys.
  vocira_core::Status send_paste(PasteKeys keys);

 private:
  struct Offer {
    zwlr_data_control_offer_v1* offer;
    std::vector<std::string> mime_types;
  };
  // A window as the compositor describes it; the pending values take effect
  // with its "done" event.
  struct Toplevel {
    zwlr_foreign_toplevel_handle_v1* handle;
    std::string app_id, pending_app_id;
    bool activated = false, pending_activated = false;
  };
  struct Keys {
    std::uint32_t control = 0, shift = 0, v = 0, insert = 0;  // evdev codes
    std::uint32_t control_mask = 0, shift_mask = 0;
  };

  WaylandDesktop() = default;
  vocira_core::Status connect(Typing typing);
  vocira_core::Result<std::uint64_t> take(Contents contents);
  // Reads one form of the current offer; the lock is let go while reading.
  vocira_core::Result<std::string> receive(std::unique_lock<std::mutex>& lock, const std::string& mime_type,
                                           std::chrono::steady_clock::time_point deadline, std::size_t max_bytes,
                                           std::chrono::milliseconds silence);
  vocira_core::Status make_keyboard();
  // Sends a sync request and waits until the compositor answered it.
  vocira_core::Status round_trip(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout);
  void wake();
  void serve();

  // Event handlers, run on the service thread with mutex_ held.
  static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                        std::uint32_t version);
  static void on_data_offer(void* data, zwlr_data_control_device_v1* device, zwlr_data_control_offer_v1* offer);
  static void on_selection(void* data, zwlr_data_control_device_v1* device, zwlr_data_control_offer_v1* offer);
  static void on_finished(void* data, zwlr_data_control_device_v1* device);
  static void on_offer_mime(void* data, zwlr_data_control_offer_v1* offer, const char* mime_type);
  static void on_send(void* data, zwlr_data_control_source_v1* source, const char* mime_type, std::int32_t fd);
  static void on_cancelled(void* data, zwlr_data_control_source_v1* source);
  static void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1* manager,
                          zwlr_foreign_toplevel_handle_v1* handle);
  static void on_toplevel_app_id(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* app_id);
  static void on_toplevel_state(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* state);
  static void on_toplevel_done(void* data, zwlr_foreign_toplevel_handle_v1* handle);
  static void on_toplevel_closed(void* data, zwlr_foreign_toplevel_handle_v1* handle);
  static void on_sync_done(void* data, wl_callback* callback, std::uint32_t serial);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboard_manager_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  zwlr_foreign_toplevel_manager_v1* toplevel_manager_ = nullptr;
  Keys keys_;
  int wake_fd_ = -1;

  // Everything below and every protocol call is guarded by mutex_.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Offer> offers_;       // introduced, not yet shown or replaced
  std::optional<Offer> selection_;  // the clipboard's current offer
  std::vector<Toplevel> toplevels_;
  zwlr_data_control_source_v1* source_ = nullptr;  // ours while we own the clipboard
  Contents contents_;
  std::uint64_t generation_ = 0;
  std::uint64_t requested_generation_ = 0;  // the last generation whose text was read
  std::uint64_t syncs_sent_ = 0;
  std::uint64_t syncs_done_ = 0;
  bool broken_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vocira_inject
