/*
 * Reads and owns the Wayland clipboard, follows which window is active and types the paste
 * keystroke through a virtual keyboard. Setup runs on the caller's thread; after that one service
 * thread reads the display and runs the event callbacks with the mutex already held, so a callback
 * must not lock it again. Other methods send their requests from the caller's thread under the
 * same mutex and wait on a condition variable for the callbacks' results. Each time we take the
 * clipboard it gets a new generation number, by which a caller can ask later whether that content
 * is still held or was read as text.
 */
#include "wayland.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "vocira/core/log.hpp"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace vocira_inject {
namespace {

using vocira_core::Err;
using vocira_core::Result;
using vocira_core::Status;
using Clock = std::chrono::steady_clock;

// Text beyond this from another client is refused rather than held in memory.
constexpr std::size_t kMaxReadBytes = 64 * 1024 * 1024;
// read_contents compares errors with this text to tell a form that is too large from one that
// failed.
constexpr std::string_view kTooLarge = "the clipboard content is too large";
// How long a reader may take to empty the pipe we write our data into.
constexpr auto kSendTimeout = std::chrono::seconds(5);
constexpr auto kRoundTripTimeout = std::chrono::seconds(5);
// A form of the clipboard whose owner sends nothing for this long is left
// out: GTK offers forms it does not make on Wayland (COMPOUND_TEXT at
// times) and leaves their pipe open until the next request.
constexpr auto kFormSilence = std::chrono::milliseconds(400);

// The text forms we offer, and read in this order of preference.
const std::vector<std::string> kTextMimeTypes = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT",
                                                 "STRING"};

// X11 selection requests that GTK lists among its forms on Wayland too:
// they ask the owner to act, hold no content, and go unanswered.
const std::vector<std::string> kRequestNames = {"SAVE_TARGETS", "TARGETS", "MULTIPLE", "TIMESTAMP", "DELETE"};

// Exact names only: "text/html" is not text here, so a request for it does not count as a paste of
// text.
bool is_text(std::string_view mime_type) {
  return std::find(kTextMimeTypes.begin(), kTextMimeTypes.end(), mime_type) != kTextMimeTypes.end();
}

// Never below 0, because poll takes a negative timeout as "wait forever".
int left_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

// Writes all of `data` to a pipe a reader empties, within the deadline.
bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  // A write may take only part: with room for 65,536 bytes, a text of 100,000 goes out in pieces,
  // and the loop carries on with what is left. The deadline holds only if the descriptor is
  // non-blocking, since a blocking write would wait inside the call.
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    // Reached when the pipe is full: wait for the reader to make room, but no longer than the
    // deadline.
    pollfd out{fd, POLLOUT, 0};
    if (left_ms(deadline) == 0 || poll(&out, 1, left_ms(deadline)) <= 0) return false;
  }
  return true;
}

// Waits until the reader has taken everything written to the pipe; a
// reader still busy with it would drop it if the clipboard changed now.
bool drained(int fd, Clock::time_point deadline) {
  for (;;) {
    int unread = 0;
    if (ioctl(fd, FIONREAD, &unread) != 0) return true;  // not a pipe: nothing to wait for
    if (unread == 0) return true;
    if (left_ms(deadline) == 0) return false;
    // Nothing signals that a pipe has become empty, so its count of unread bytes is asked for
    // again every 2 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Reads a pipe to its end, within the deadline and with no pause longer
// than `silence` between pieces.
Result<std::string> read_all(int fd, Clock::time_point deadline, std::size_t max_bytes,
                             std::chrono::milliseconds silence) {
  std::string data;
  char chunk[65536];
  for (;;) {
    pollfd in{fd, POLLIN, 0};
    // The shorter limit applies: with 3 s left and a silence of 400 ms, an owner that sends
    // nothing fails after 400 ms, while one that keeps sending may use all 3 s.
    const int ready = poll(&in, 1, std::min(left_ms(deadline), static_cast<int>(silence.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Err(std::string("the clipboard owner did not finish sending its text"));
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return Err(std::string("the clipboard text could not be read: ") + std::strerror(errno));
    // The end comes only when every write end is closed. A pipe closed with nothing written gives
    // an empty string, not an error.
    if (n == 0) return data;
    // Checked before the piece is added, so the result never grows past max_bytes.
    if (data.size() + static_cast<std::size_t>(n) > max_bytes) return Err(std::string(kTooLarge));
    data.append(chunk, static_cast<std::size_t>(n));
  }
}

// Milliseconds cut to 32 bits, which wrap around after about 49.7 days; the epoch is the steady
// clock's own, so only differences between values mean anything.
std::uint32_t now_ms() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

}  // namespace

// Connects fully before the thread exists, so connect needs no lock. On an early return the
// destructor releases whatever was made so far.
Result<std::unique_ptr<WaylandDesktop>> WaylandDesktop::start(Typing typing) {
  std::unique_ptr<WaylandDesktop> desktop(new WaylandDesktop());
  if (auto connected = desktop->connect(typing); !connected) return Err(std::move(connected).error());
  try {
    // The thread holds a plain pointer to the object; the destructor joins it before anything it
    // uses is released.
    desktop->thread_ = std::thread([d = desktop.get()] { d->serve(); });
  } catch (const std::system_error& e) {
    return Err(e.code().message());
  }
  return desktop;
}

// Binds the globals, makes the clipboard device and, if wanted, the keyboard. The library's own
// round trip may be used here because no other thread reads the display yet; later calls must go
// through round_trip.
Status WaylandDesktop::connect(Typing typing) {
  display_ = wl_display_connect(nullptr);
  if (display_ == nullptr) return Err(std::string("no Wayland compositor to reach"));
  static const wl_registry_listener registry_listener = {&WaylandDesktop::on_global,
                                                         [](void*, wl_registry*, std::uint32_t) {}};
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &registry_listener, this);
  // on_global has run for the globals announced so far once this returns, which the checks below
  // depend on. Only the clipboard manager and the seat are required; without the window list or
  // the virtual keyboard the rest still works.
  if (wl_display_roundtrip(display_) < 0) return Err(std::string("the Wayland compositor stopped answering"));
  if (manager_ == nullptr) return Err(std::string("the compositor offers no data-control clipboard"));
  if (seat_ == nullptr) return Err(std::string("the compositor has no seat"));
  // The last entry is the primary selection event, which belongs to version 2 of the protocol. We
  // bind version 1, so it is never called.
  static const zwlr_data_control_device_v1_listener device_listener = {
      &WaylandDesktop::on_data_offer, &WaylandDesktop::on_selection, &WaylandDesktop::on_finished, nullptr};
  device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
  zwlr_data_control_device_v1_add_listener(device_, &device_listener, this);
  // The first selection event comes with the device.
  if (wl_display_roundtrip(display_) < 0) return Err(std::string("the Wayland compositor stopped answering"));
  // The keyboard is made now, not at the first paste: on a seat without a
  // keyboard of its own, windows get keyboard focus only once it exists.
  if (keyboard_manager_ != nullptr && typing == Typing::Yes) {
    // A failure here is only logged: the clipboard works without a keyboard, can_type answers
    // false and send_paste returns an error.
    if (auto made = make_keyboard(); !made) {
      vocira_core::log::logger("vocira_inject")->warn("pasting needs a virtual keyboard: {}", made.error());
    }
    if (wl_display_roundtrip(display_) < 0) return Err(std::string("the Wayland compositor stopped answering"));
  }
  // Lets other threads end the service thread's poll. Non-blocking, so neither wake nor the read
  // that clears it can stall.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return Err(std::string("eventfd: ") + std::strerror(errno));
  return {};
}

// The service thread goes first, as it uses everything released below. The display is disconnected
// after its proxies are destroyed, since each of them belongs to it.
WaylandDesktop::~WaylandDesktop() {
  if (thread_.joinable()) {
    {
      // The flag is set before the wake, so the service thread finds it when poll returns.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    thread_.join();
  }
  for (auto& each : toplevels_) zwlr_foreign_toplevel_handle_v1_destroy(each.handle);
  if (toplevel_manager_ != nullptr) zwlr_foreign_toplevel_manager_v1_destroy(toplevel_manager_);
  if (keyboard_ != nullptr) zwp_virtual_keyboard_v1_destroy(keyboard_);
  if (keyboard_manager_ != nullptr) zwp_virtual_keyboard_manager_v1_destroy(keyboard_manager_);
  if (source_ != nullptr) zwlr_data_control_source_v1_destroy(source_);
  for (auto& offer : offers_) zwlr_data_control_offer_v1_destroy(offer.offer);
  if (selection_) zwlr_data_control_offer_v1_destroy(selection_->offer);
  if (device_ != nullptr) zwlr_data_control_device_v1_destroy(device_);
  if (manager_ != nullptr) zwlr_data_control_manager_v1_destroy(manager_);
  if (seat_ != nullptr) wl_seat_destroy(seat_);
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  if (display_ != nullptr) wl_display_disconnect(display_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

// Runs once for each global the compositor announces. The null checks keep the first of a kind and
// pass over later ones, which would otherwise replace a proxy without destroying it.
void WaylandDesktop::on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                               std::uint32_t) {
  auto& self = *static_cast<WaylandDesktop*>(data);
  const std::string_view kind = interface;
  // Version 1 of each is all we use; the first seat is the user's.
  if (kind == wl_seat_interface.name && self.seat_ == nullptr) {
    self.seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (kind == zwlr_data_control_manager_v1_interface.name && self.manager_ == nullptr) {
    self.manager_ = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
  } else if (kind == zwlr_foreign_toplevel_manager_v1_interface.name && self.toplevel_manager_ == nullptr) {
    self.toplevel_manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, 1));
    static const zwlr_foreign_toplevel_manager_v1_listener manager_listener = {
        &WaylandDesktop::on_toplevel, [](void*, zwlr_foreign_toplevel_manager_v1*) {}};
    // Attached at once, before any further dispatch: events for a proxy without a listener are
    // dropped, and windows already open would be missed.
    zwlr_foreign_toplevel_manager_v1_add_listener(self.toplevel_manager_, &manager_listener, data);
  } else if (kind == zwp_virtual_keyboard_manager_v1_interface.name && self.keyboard_manager_ == nullptr) {
    self.keyboard_manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}

void WaylandDesktop::on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                                 zwlr_foreign_toplevel_handle_v1* handle) {
  auto& self = *static_cast<WaylandDesktop*>(data);
  // The entries follow the protocol's event order: title, app id, output enter, output leave,
  // state, done, closed, parent. The table is static because the library keeps the pointer and not
  // a copy.
  static const zwlr_foreign_toplevel_handle_v1_listener handle_listener = {
      [](void*, zwlr_foreign_toplevel_handle_v1*, const char*) {},
      &WaylandDesktop::on_toplevel_app_id,
      [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
      [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
      &WaylandDesktop::on_toplevel_state,
      &WaylandDesktop::on_toplevel_done,
      &WaylandDesktop::on_toplevel_closed,
      [](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {},
  };
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &handle_listener, data);
  self.toplevels_.push_back(Toplevel{handle, {}, {}, false, false});
}

// Only the pending value changes here. The compositor sends a window's changes one by one and then
// "done", which makes them current together, so focused_app_id does not see half a change.
void WaylandDesktop::on_toplevel_app_id(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* app_id) {
  auto& self = *static_cast<WaylandDesktop*>(data);
  for (auto& each : self.toplevels_) {
    if (each.handle == handle) each.pending_app_id = app_id;
  }
}

void WaylandDesktop::on_toplevel_state(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* state) {
  auto& self = *static_cast<WaylandDesktop*>(data);
  // The event carries the full set of states, so a list without "activated" means the window has
  // lost it.
  bool activated = false;
  const auto* entries = static_cast<const std::uint32_t*>(state->data);
  // The array's size is in bytes: 8 bytes are two states.
  for (std::size_t i = 0; i < state->size / sizeof(std::uint32_t); ++i) {
    if (entries[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) activated = true;
  }
  for (auto& each : self.toplevels_) {
    if (each.handle == handle) each.pending_activated = activated;
  }
}

void WaylandDesktop::on_toplevel_done(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
  auto& self = *static_cast<WaylandDesktop*>(data);
  for (auto& each : self.toplevels_) {
    if (each.handle != handle) continue;
    // Copied, not moved: a later "done" may follow a change of state alone, and the pending app id
    // must still be there for it.
    each.app_id = each.pending_app_id;
    each.activated = each.pending_activated;
  }
}

void WaylandDesktop::on_toplevel_closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
  auto& self = *static_cast<WaylandDesktop*>(data);
  // The entry goes together with the handle, or the destructor would destroy the handle a second
  // time.
  std::erase_if(self.toplevels_, [&](const Toplevel& t) { return t.handle == handle; });
  zwlr_foreign_toplevel_handle_v1_destroy(handle);
}

// An offer arrives in three steps: this event introduces it, on_offer_mime adds its forms one at a
// time, and on_selection then makes it the clipboard. Until then it waits in offers_.
void WaylandDesktop::on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto& self = *static_cast<WaylandDesktop*>(data);
  static const zwlr_data_control_offer_v1_listener offer_listener = {&WaylandDesktop::on_offer_mime};
  zwlr_data_control_offer_v1_add_listener(offer, &offer_listener, data);
  self.offers_.push_back(Offer{offer, {}});
}

void WaylandDesktop::on_offer_mime(void* data, zwlr_data_control_offer_v1* offer, const char* mime_type) {
  auto& self = *static_cast<WaylandDesktop*>(data);
  for (auto& each : self.offers_) {
    if (each.offer == offer) each.mime_types.emplace_back(mime_type);
  }
}

// A null offer means the clipboard is empty: it matches no entry, so selection_ stays unset. The
// previous offer is destroyed here, which is why a reader that gave up the lock must check that
// its offer is still the current one.
void WaylandDesktop::on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto& self = *static_cast<WaylandDesktop*>(data);
  if (self.selection_) zwlr_data_control_offer_v1_destroy(self.selection_->offer);
  self.selection_.reset();
  // Offers introduced but not shown are replaced by this one.
  for (auto& each : self.offers_) {
    if (each.offer == offer) {
      self.selection_ = std::move(each);
    } else {
      zwlr_data_control_offer_v1_destroy(each.offer);
    }
  }
  // Only the records go: each proxy has been handed to selection_ or destroyed in the loop.
  self.offers_.clear();
  self.changed_.notify_all();
}

// The compositor has ended the clipboard device. Marking the connection broken lets waiting
// callers return, and the service thread stops on its next turn; the null pointer keeps the
// destructor from destroying the device again.
void WaylandDesktop::on_finished(void* data, zwlr_data_control_device_v1* device) {
  auto& self = *static_cast<WaylandDesktop*>(data);
  zwlr_data_control_device_v1_destroy(device);
  self.device_ = nullptr;
  self.broken_ = true;
  self.changed_.notify_all();
}

// Another client wants our data in one form. This runs on the service thread with the mutex held,
// so the deadline also limits how long one request can keep other callers waiting.
void WaylandDesktop::on_send(void* data, zwlr_data_control_source_v1* source, const char* mime_type, std::int32_t fd) {
  auto& self = *static_cast<WaylandDesktop*>(data);
  const auto format = std::find_if(self.contents_.begin(), self.contents_.end(),
                                   [&](const Format& f) { return f.mime_type == mime_type; });
  if (source == self.source_ && format != self.contents_.end()) {
    // Non-blocking, so a reader that never reads cannot hold up the service.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const auto deadline = Clock::now() + kSendTimeout;
    const bool sent = write_all(fd, format->data, deadline) && drained(fd, deadline);
    // Only text read to the end counts as a request for wait_for_text_request; a client that
    // fetches an image or stops halfway does not.
    if (sent && is_text(mime_type)) {
      self.requested_generation_ = self.generation_;
      self.changed_.notify_all();
    }
  }
  // The descriptor is ours to close, and closing it tells the reader that the data has ended. For
  // a form we do not hold, the reader gets an empty answer instead of waiting.
  close(fd);
}

// Another client has taken the clipboard. Clearing source_ is what wait_until_lost waits for and
// what sends later reads to the new owner; the source is destroyed even if it is not the current
// one.
void WaylandDesktop::on_cancelled(void* data, zwlr_data_control_source_v1* source) {
  auto& self = *static_cast<WaylandDesktop*>(data);
  if (source == self.source_) {
    self.source_ = nullptr;
    self.contents_.clear();
    self.changed_.notify_all();
  }
  zwlr_data_control_source_v1_destroy(source);
}

void WaylandDesktop::on_sync_done(void* data, wl_callback* callback, std::uint32_t) {
  auto& self = *static_cast<WaylandDesktop*>(data);
  wl_callback_destroy(callback);
  ++self.syncs_done_;
  self.changed_.notify_all();
}

// Adds one to the eventfd's counter. The result can be ignored: the write would only be turned
// away with the counter full, and then a wake is pending anyway.
void WaylandDesktop::wake() {
  const std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

// Each turn prepares a read and dispatches with the mutex held, but sleeps in poll without it, so
// callers can send requests meanwhile. Returns for good once stopping_ or broken_ is set.
void WaylandDesktop::serve() {
  const int display_fd = wl_display_get_fd(display_);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || broken_) return;
      // Preparing fails while events are still queued. They must be dispatched first, or poll
      // would sleep although there is work that has already been read from the socket.
      while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) {
          broken_ = true;
          changed_.notify_all();
          return;
        }
      }
    }
    // Requests wait in a buffer until flushed; going to sleep without this could leave the
    // compositor waiting for them and us for its answer.
    wl_display_flush(display_);
    std::array<pollfd, 2> fds = {pollfd{display_fd, POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}};
    const int ready = poll(fds.data(), fds.size(), -1);
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      // This only moves events from the socket to the queue, so it needs no lock. The callbacks
      // run in the dispatch below, under the mutex.
      if (wl_display_read_events(display_) < 0) {
        std::lock_guard lock(mutex_);
        broken_ = true;
        changed_.notify_all();
        return;
      }
    } else {
      // Every prepared read must end in a read or a cancel; otherwise another thread that reads
      // this display would wait for us.
      wl_display_cancel_read(display_);
    }
    // One read resets the counter, however many wakes it holds: three wakes read as 3 and leave 0.
    // Left unread, it would make every later poll return at once.
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      (void)!read(wake_fd_, &count, sizeof count);
    }
    std::lock_guard lock(mutex_);
    if (wl_display_dispatch_pending(display_) < 0) broken_ = true;
    // One signal for the whole batch; each waiter checks its own condition again.
    changed_.notify_all();
  }
}

// Asks the compositor for a sign that it has handled everything sent before. The caller holds the
// lock, which the wait gives up so that the service thread can run on_sync_done.
Status WaylandDesktop::round_trip(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout) {
  static const wl_callback_listener sync_listener = {&WaylandDesktop::on_sync_done};
  wl_callback* callback = wl_display_sync(display_);
  wl_callback_add_listener(callback, &sync_listener, this);
  // Answers come in the order of the requests, so counting them is enough. If two callers send
  // syncs 4 and 5, the first goes on when the count reaches 4 and the second at 5; a late answer
  // to a sync that timed out still counts in its place.
  const auto target = ++syncs_sent_;
  wl_display_flush(display_);
  // Sends the service loop round again, where its own flush takes up anything this one left in the
  // buffer.
  wake();
  if (!changed_.wait_for(lock, timeout, [&] { return syncs_done_ >= target || broken_; }) || broken_) {
    return Err(std::string("the Wayland compositor stopped answering"));
  }
  return {};
}

// Nothing is returned when no window is active, when the active one has given no app id, or when
// the compositor offers no window list.
std::optional<std::string> WaylandDesktop::focused_app_id() const {
  std::lock_guard lock(mutex_);
  for (const auto& each : toplevels_) {
    if (each.activated && !each.app_id.empty()) return each.app_id;
  }
  return std::nullopt;
}

bool WaylandDesktop::can_type() const {
  std::lock_guard lock(mutex_);
  return keyboard_ != nullptr;
}

// Reads one form of the current selection through a pipe. The caller holds the lock and has
// checked selection_; the lock is given up during the read so that a slow owner does not stop the
// service thread. selection_ may therefore have changed or gone when this returns.
Result<std::string> WaylandDesktop::receive(std::unique_lock<std::mutex>& lock, const std::string& mime_type,
                                            Clock::time_point deadline, std::size_t max_bytes,
                                            std::chrono::milliseconds silence) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return Err(std::string("pipe: ") + std::strerror(errno));
  zwlr_data_control_offer_v1_receive(selection_->offer, mime_type.c_str(), pipe_fds[1]);
  wl_display_flush(display_);
  lock.unlock();
  // Our copy of the write end must be closed before reading: while it is open the pipe has no end,
  // and read_all would wait until it timed out.
  close(pipe_fds[1]);
  auto data = read_all(pipe_fds[0], deadline, max_bytes, silence);
  close(pipe_fds[0]);
  lock.lock();
  return data;
}

// An empty optional means there is no text to read, either because the clipboard is empty or
// because it holds other forms only; an error means the read failed.
Result<std::optional<std::string>> WaylandDesktop::read_text(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lock(mutex_);
  if (broken_) return Err(std::string("the Wayland compositor stopped answering"));
  // Our own content is answered from memory, with no pipe and no request.
  if (source_ != nullptr) {
    const auto text =
        std::find_if(contents_.begin(), contents_.end(), [](const Format& f) { return is_text(f.mime_type); });
    return text == contents_.end() ? std::optional<std::string>() : std::optional<std::string>(text->data);
  }
  if (!selection_) return std::optional<std::string>();
  const auto& offered = selection_->mime_types;
  // Our list is searched first, so our order decides: an owner that offers "STRING" and then
  // "text/plain" is read as "text/plain". The result points into our constant list and so outlives
  // a change of selection_ during receive.
  const auto mime = std::find_first_of(kTextMimeTypes.begin(), kTextMimeTypes.end(), offered.begin(), offered.end());
  if (mime == kTextMimeTypes.end()) return std::optional<std::string>();
  auto text = receive(lock, *mime, deadline, kMaxReadBytes, timeout);
  if (!text) return Err(std::move(text).error());
  return std::optional<std::string>(std::move(*text));
}

// Reads every form the owner offers, for write_contents to put back later. An empty optional means
// an empty clipboard. Text is required if offered, while other forms may be left out when they are
// slow or fail.
Result<std::optional<WaylandDesktop::Contents>> WaylandDesktop::read_contents(std::chrono::milliseconds timeout,
                                                                              std::size_t max_bytes) {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lock(mutex_);
  if (broken_) return Err(std::string("the Wayland compositor stopped answering"));
  if (source_ != nullptr) return std::optional<Contents>(contents_);
  if (!selection_) return std::optional<Contents>();
  // Both are copies, because receive gives up the lock and on_selection may then replace
  // selection_. The pointer serves only to recognise the same offer again.
  const auto offer = selection_->offer;
  const std::vector<std::string> offered = selection_->mime_types;
  const auto text_only = [&](std::string text) {
    Contents contents;
    for (const auto& each : kTextMimeTypes) contents.push_back(Format{each, text});
    return std::optional<Contents>(std::move(contents));
  };
  const auto too_large = [&] {
    vocira_core::log::logger("vocira_inject")
        ->warn("the clipboard offers more than {} MiB: only its text is kept", max_bytes >> 20);
  };
  // The text first, with all the time there is: whatever the other forms
  // do, it comes back.
  const auto text_mime =
      std::find_first_of(kTextMimeTypes.begin(), kTextMimeTypes.end(), offered.begin(), offered.end());
  std::optional<std::string> text;
  if (text_mime != kTextMimeTypes.end()) {
    auto read = receive(lock, *text_mime, deadline, kMaxReadBytes, timeout);
    if (!read) return Err(std::move(read).error());
    // Text over the limit is still returned whole, without the other forms; only kMaxReadBytes
    // bounds it.
    if (read->size() > max_bytes) {
      too_large();
      return text_only(std::move(*read));
    }
    text = std::move(*read);
  }
  Contents contents;
  // Text counts once, however many names it is listed under. With a limit of 10 MiB, 1 MiB of text
  // leaves 9 for the rest, and a 4 MiB image after it leaves 5.
  std::size_t total = text ? text->size() : 0;
  std::vector<std::string> missing;
  for (const auto& mime : offered) {
    // Passes over names that hold no content, names that failed already, so their silence is not
    // waited out twice, and names the owner lists more than once.
    if (std::find(kRequestNames.begin(), kRequestNames.end(), mime) != kRequestNames.end() ||
        std::find(missing.begin(), missing.end(), mime) != missing.end() ||
        std::any_of(contents.begin(), contents.end(), [&](const Format& f) { return f.mime_type == mime; })) {
      continue;
    }
    if (text && mime == *text_mime) {
      contents.push_back(Format{mime, *text});
      continue;
    }
    // Another copy meanwhile: what was read so far belongs to no clipboard.
    if (!selection_ || selection_->offer != offer) return Err(std::string("the clipboard changed while it was read"));
    // This error stands when the deadline has passed: the remaining forms are not asked for, but
    // names for text can still be filled in below.
    Result<std::string> data = Err(std::string("no time was left for it"));
    if (left_ms(deadline) > 0) data = receive(lock, mime, deadline, max_bytes - total, kFormSilence);
    if (!data && data.error() == kTooLarge) {
      too_large();
      // Without text the result is a list with no forms, which differs from the empty optional of
      // an empty clipboard.
      return text ? text_only(std::move(*text)) : std::optional<Contents>(Contents{});
    }
    if (!data && text && is_text(mime)) {
      // Another name for the text read already.
      contents.push_back(Format{mime, *text});
      continue;
    }
    if (!data) {
      missing.push_back(mime);
      continue;
    }
    total += data->size();
    contents.push_back(Format{mime, std::move(*data)});
  }
  if (!missing.empty()) {
    vocira_core::log::logger("vocira_inject")
        ->info("the clipboard owner did not give {} of its forms in time, first {}: kept without them", missing.size(),
               missing.front());
  }
  return std::optional<Contents>(std::move(contents));
}

// A copy of what we offer now, or nothing when another client owns the clipboard or it is empty.
std::optional<WaylandDesktop::Contents> WaylandDesktop::held() {
  std::lock_guard lock(mutex_);
  if (source_ == nullptr) return std::nullopt;
  return contents_;
}

// The same text goes under every name in the list, so clients that ask for any one of them get it.
Result<std::uint64_t> WaylandDesktop::write_text(std::string text) {
  Contents contents;
  for (const auto& mime : kTextMimeTypes) contents.push_back(Format{mime, text});
  return take(std::move(contents));
}

// An image is not text, so reading it never satisfies wait_for_text_request.
Result<std::uint64_t> WaylandDesktop::write_png(std::string png) { return take({Format{"image/png", std::move(png)}}); }

Result<std::uint64_t> WaylandDesktop::write_contents(Contents contents) { return take(std::move(contents)); }

// Makes `contents` the clipboard and returns its generation. The data stays here, and on_send
// hands it out whenever a client asks.
Result<std::uint64_t> WaylandDesktop::take(Contents contents) {
  static const zwlr_data_control_source_v1_listener source_listener = {&WaylandDesktop::on_send,
                                                                       &WaylandDesktop::on_cancelled};
  std::unique_lock lock(mutex_);
  if (broken_ || device_ == nullptr) return Err(std::string("the Wayland compositor stopped answering"));
  zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(manager_);
  zwlr_data_control_source_v1_add_listener(source, &source_listener, this);
  // The protocol wants all forms named before set_selection; naming one afterwards is an error.
  for (const auto& format : contents) zwlr_data_control_source_v1_offer(source, format.mime_type.c_str());
  zwlr_data_control_device_v1_set_selection(device_, source);
  // Destroyed after the new source is set, so the clipboard is not empty in between. The old
  // source can no longer report its cancellation, and on_cancelled does not mistake our own
  // replacement for a loss.
  if (source_ != nullptr) zwlr_data_control_source_v1_destroy(source_);
  source_ = source;
  contents_ = std::move(contents);
  const auto generation = ++generation_;
  // Once the compositor has it, a paste reads this text and no earlier one.
  if (auto done = round_trip(lock, kRoundTripTimeout); !done) return Err(std::move(done).error());
  return generation;
}

// Waits without a time limit. Taking the clipboard again ourselves does not end the wait, since
// source_ then moves from one source to the next under the lock.
void WaylandDesktop::wait_until_lost() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return source_ == nullptr || broken_; });
}

// False once another client has copied something, and also once a later take of our own has raised
// the generation.
bool WaylandDesktop::holds(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  return source_ != nullptr && generation_ == generation;
}

// A request made before this call counts as well, because its generation is remembered. The second
// comparison turns a wake caused by a broken connection into false.
bool WaylandDesktop::wait_for_text_request(std::uint64_t generation, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requested_generation_ >= generation || broken_; }) &&
         requested_generation_ >= generation;
}

// Builds a US key map, finds in it the keys a paste needs and hands the map to the compositor.
// keyboard_ is set only after every step that can fail, so a non-null pointer means that the key
// codes are valid too.
Status WaylandDesktop::make_keyboard() {
  struct Free {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
    void operator()(char* s) const { std::free(s); }
  };
  std::unique_ptr<xkb_context, Free> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (!context) return Err(std::string("no keyboard description library"));
  const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
  std::unique_ptr<xkb_keymap, Free> keymap(
      xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return Err(std::string("the US keyboard map could not be made"));
  // The key whose first symbol is `sym`, as the evdev code the protocol takes.
  const auto key_of = [&](xkb_keysym_t sym) -> std::uint32_t {
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap.get()); code <= xkb_keymap_max_keycode(keymap.get());
         ++code) {
      const xkb_keysym_t* syms = nullptr;
      // Only the unshifted level of the first layout is searched, so the V key is found by "v" and
      // not "V". XKB codes are the evdev codes plus 8: V is 55 in the map and 47 in the protocol.
      // The 0 returned below stands for "not found".
      if (xkb_keymap_key_get_syms_by_level(keymap.get(), code, 0, 0, &syms) > 0 && syms[0] == sym) return code - 8;
    }
    return 0;
  };
  keys_.control = key_of(XKB_KEY_Control_L);
  keys_.shift = key_of(XKB_KEY_Shift_L);
  keys_.v = key_of(XKB_KEY_v);
  keys_.insert = key_of(XKB_KEY_Insert);
  // The protocol takes modifiers as bits, so the index becomes a shift: index 2 gives the mask 4,
  // and index 0 gives 1.
  keys_.control_mask = 1u << xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_CTRL);
  keys_.shift_mask = 1u << xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT);
  if (keys_.control == 0 || keys_.shift == 0 || keys_.v == 0 || keys_.insert == 0) {
    return Err(std::string("the keyboard map has no Control, Shift, V or Insert key"));
  }
  std::unique_ptr<char, Free> text(xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1));
  if (!text) return Err(std::string("the keyboard map could not be written"));
  // The closing null is counted and written too, so a client that maps this memory finds a
  // complete string.
  const std::size_t size = std::strlen(text.get()) + 1;
  const int fd = memfd_create("vocira-keymap", MFD_CLOEXEC);
  if (fd < 0) return Err(std::string("memfd_create: ") + std::strerror(errno));
  if (!write_all(fd, std::string_view(text.get(), size), Clock::now() + kSendTimeout)) {
    close(fd);
    return Err(std::string("the keyboard map could not be written"));
  }
  keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboard_manager_, seat_);
  // The request carries a copy of the descriptor.
  zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
  close(fd);
  // A keyboard that has acted is the one whose map the focused client holds.
  zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
  return {};
}

// Presses the keys in order and lets them go in reverse. The mutex is held until all events are
// sent, so two pastes cannot mix their keys.
Status WaylandDesktop::send_paste(PasteKeys paste_keys) {
  std::unique_lock lock(mutex_);
  if (broken_) return Err(std::string("the Wayland compositor stopped answering"));
  if (keyboard_ == nullptr) return Err(std::string("the compositor offers no virtual keyboard"));
  struct Key {
    std::uint32_t code, mask;  // a modifier's mask, 0 for the key itself
  };
  const std::vector<Key> sequence =
      paste_keys == PasteKeys::ShiftInsert ? std::vector<Key>{{keys_.shift, keys_.shift_mask}, {keys_.insert, 0}}
      : paste_keys == PasteKeys::ControlShiftV
          ? std::vector<Key>{{keys_.control, keys_.control_mask}, {keys_.shift, keys_.shift_mask}, {keys_.v, 0}}
          : std::vector<Key>{{keys_.control, keys_.control_mask}, {keys_.v, 0}};
  // Each modifier's state follows its key, as a real keyboard's does.
  std::uint32_t held = 0;
  // With masks 4 for Control and 1 for Shift, Control+Shift+V takes `held` to 4, then 5, leaves it
  // there while V goes down and up, and returns it through 4 to 0.
  const auto key = [&](const Key& k, bool down) {
    zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), k.code,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    if (k.mask != 0) {
      held = down ? held | k.mask : held & ~k.mask;
      zwp_virtual_keyboard_v1_modifiers(keyboard_, held, 0, 0, 0);
    }
  };
  for (const auto& k : sequence) key(k, true);
  // The last key comes up first, while its modifiers are still down, and nothing stays pressed
  // afterwards.
  for (auto it = sequence.rbegin(); it != sequence.rend(); ++it) key(*it, false);
  // Success means that the compositor has handled the keys, not that a window has pasted;
  // wait_for_text_request can tell whether the text was read.
  return round_trip(lock, kRoundTripTimeout);
}

}  // namespace vocira_inject
