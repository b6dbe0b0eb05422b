// An X selection (CLIPBOARD, or PRIMARY for the applications that paste
// from it): this process owns it while it holds text, a PNG image or what
// another owner offered, and serves other clients (TARGETS and each format,
// large data by INCR) from a service thread; what another owner offers is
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
  enum class Selection { Clipboard, Primary };

  // One form of the selection's content, as its owner answered a request
  // for `target`: the property's type and unit (8, 16 or 32 bits).
  struct Format {
    xcb_atom_t target;
    xcb_atom_t type;
    std::uint8_t unit;
    std::string data;
  };
  using Contents = std::vector<Format>;

  // Connects to $DISPLAY and starts serving.
  static vocira_core::Result<std::unique_ptr<Clipboard>> start(Selection selection = Selection::Clipboard);
  ~Clipboard();

  // The clipboard's plain text now: none when nobody owns it or the owner
  // offers no text form. An owner that does not answer by the deadline, or
  // a broken display, is an error.
  vocira_core::Result<std::optional<std::string>> read_text(std::chrono::milliseconds timeout);

  // Every form the owner offers (its TARGETS), up to `max_bytes` in all:
  // none when nobody owns it. An owner that lists no targets gives its
  // text, and so does one offering more than `max_bytes`. An owner that does
  // not answer by the deadline, or a broken display, is an error.
  vocira_core::Result<std::optional<Contents>> read_contents(std::chrono::milliseconds timeout, std::size_t max_bytes);

  // What this process serves now; none when the selection is someone else's.
  std::optional<Contents> held();

  // Takes the clipboard with this text; answers its generation. The data is
  // in place before ownership is asked for, and a refusal leaves the
  // previous owner's clipboard as it was.
  vocira_core::Result<std::uint64_t> write_text(std::string text);
  // The same with PNG bytes, offered as "image/png" only.
  vocira_core::Result<std::uint64_t> write_png(std::string png);
  // The same with every form another owner offered.
  vocira_core::Result<std::uint64_t> write_contents(Contents contents);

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

  // Blocks until the selection is someone else's, or the display is gone.
  void wait_until_lost();

 private:
  // Data larger than one request goes in pieces; it shares the contents
  // it came from, which a newer copy does not change.
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    std::shared_ptr<const Contents> contents;
    const Format* format;
    std::size_t offset;
    std::chrono::steady_clock::time_point touched;
  };

  Clipboard(std::unique_ptr<x11::Connection> conn, Selection selection);
  vocira_core::Result<std::uint64_t> take(Contents contents);
  void serve();
  void on_request(const xcb_selection_request_event_t& request);
  void on_clear();
  void on_property_deleted(xcb_window_t window, xcb_atom_t property);
  void send_data(xcb_window_t requestor, xcb_atom_t property, std::shared_ptr<const Contents> contents,
                 const Format& format);
  bool we_own_selection() const;
  Contents text_contents(std::string text) const;
  static const Format* find(const Contents& contents, xcb_atom_t target);

  std::unique_ptr<x11::Connection> conn_;
  xcb_window_t window_;
  xcb_atom_t clipboard_;  // the selection served: CLIPBOARD or PRIMARY
  xcb_atom_t targets_, utf8_, text_plain_utf8_, png_, incr_, stop_, manager_, save_targets_;
  std::size_t incr_threshold_;
  std::vector<xcb_atom_t> not_content_;
  std::uint32_t client_mask_;  // the bits of a resource id that one client chooses

  // Taking the selection and reacting to losing it are one step each, so a
  // late clear of an earlier ownership cannot drop text just written.
  std::mutex ownership_mutex_;
  std::mutex mutex_;
  bool owned_ = false;
  bool gone_ = false;                                                              // the display connection ended
  std::shared_ptr<const Contents> contents_ = std::make_shared<const Contents>();  // never null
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
