// The CLIPBOARD selection: this process owns it while it holds text or a PNG
// image and serves other clients (TARGETS, UTF8_STRING, STRING or image/png,
// large data by INCR) from a service thread; the text of another owner is
// read with a deadline.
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

#include "vocira/core/result.hpp"
#include "x11.hpp"

namespace vocira_inject {

class Clipboard {
 public:
  // Connects to $DISPLAY and starts serving.
  static vocira_core::Result<std::unique_ptr<Clipboard>> start();
  ~Clipboard();

  // The clipboard's plain text now: none when nobody owns it or the owner
  // offers no text form. An owner that does not answer by the deadline, or
  // a broken display, is an error.
  vocira_core::Result<std::optional<std::string>> read_text(std::chrono::milliseconds timeout);

  // Takes the clipboard with this text; answers its generation. The data is
  // in place before ownership is asked for, and a refusal leaves the
  // previous owner's clipboard as it was.
  vocira_core::Result<std::uint64_t> write_text(std::string text);
  // The same with PNG bytes, offered as "image/png" only.
  vocira_core::Result<std::uint64_t> write_png(std::string png);

  // Whether the clipboard still holds the text of that generation (nothing
  // was copied since, by anyone).
  bool holds(std::uint64_t generation);

  // Waits until a client asked for the text of that generation in a text
  // form (a TARGETS request does not count); true when one did in time.
  // With `client_of`, only requests from windows of the X client that made
  // that window count, so a clipboard manager copying every new text is not
  // taken for the paste target.
  bool wait_for_text_request(std::uint64_t generation, std::optional<xcb_window_t> client_of,
                             std::chrono::milliseconds timeout);

  // Asks the clipboard manager (the owner of CLIPBOARD_MANAGER), if there is
  // one, to keep what this process owns on the clipboard, and waits until it
  // says it did; true when it did in time. Nothing is asked when the
  // clipboard is someone else's.
  bool hand_to_manager(std::chrono::milliseconds timeout);

 private:
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::string data;
    std::size_t offset;
    std::chrono::steady_clock::time_point touched;
  };

  explicit Clipboard(std::unique_ptr<x11::Connection> conn);
  vocira_core::Result<std::uint64_t> take(std::string data, bool png);
  void serve();
  void on_request(const xcb_selection_request_event_t& request);
  void on_clear();
  void on_property_deleted(xcb_window_t window, xcb_atom_t property);
  void send_data(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, std::string data);
  bool we_own_selection() const;

  std::unique_ptr<x11::Connection> conn_;
  xcb_window_t window_;
  xcb_atom_t clipboard_, targets_, utf8_, text_plain_utf8_, png_, incr_, stop_, manager_, save_targets_;
  std::size_t incr_threshold_;
  std::uint32_t client_mask_;  // the bits of a resource id that one client chooses

  // Taking the selection and reacting to losing it are one step each, so a
  // late clear of an earlier ownership cannot drop text just written.
  std::mutex ownership_mutex_;
  std::mutex mutex_;
  bool owned_ = false;
  std::string data_;   // text as UTF-8, or PNG bytes when png_owned_
  bool png_owned_ = false;
  std::uint64_t generation_ = 0;
  // The windows that asked for the current generation's text, and whether
  // the clipboard manager answered a hand-over; both guarded by mutex_.
  std::vector<xcb_window_t> text_requestors_;
  bool manager_answered_ = false;
  std::condition_variable answered_;

  std::vector<Transfer> transfers_;  // the service thread's own
  std::thread thread_;
};

}  // namespace vocira_inject
