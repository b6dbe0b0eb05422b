#include "clipboard.hpp"

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <span>

namespace vocira_inject {
namespace {

using vocira_core::Err;
using vocira_core::Result;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kIncrChunk = 64 * 1024;
constexpr std::size_t kIncrThresholdCap = 256 * 1024;
constexpr auto kStaleTransfer = std::chrono::seconds(10);
// Text beyond this from another client is refused rather than held in memory.
constexpr std::size_t kMaxReadBytes = 64 * 1024 * 1024;

// Waits for the first event that `match` accepts; other events are dropped.
template <typename Match>
x11::Reply<xcb_generic_event_t> wait_for_event(const x11::Connection& conn, Clock::time_point deadline, Match match) {
  for (;;) {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(conn.get())) {
      x11::Reply<xcb_generic_event_t> event(raw);
      if (match(*event)) return event;
    }
    if (conn.broken()) return nullptr;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return nullptr;
    pollfd fd{xcb_get_file_descriptor(conn.get()), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left) + 1);
  }
}

// Reads and deletes a property of our window, following INCR transfers.
Result<std::string> read_property(const x11::Connection& conn, xcb_window_t window, xcb_atom_t property,
                                  xcb_atom_t incr, std::chrono::milliseconds timeout) {
  auto get = [&] {
    return x11::Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
        conn.get(),
        xcb_get_property(conn.get(), 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxReadBytes / 4),
        nullptr));
  };
  auto reply = get();
  if (!reply) return Err(std::string("the clipboard owner's answer could not be read"));
  if (reply->type != incr) {
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  }
  std::string data;
  for (;;) {
    auto event = wait_for_event(conn, Clock::now() + timeout, [&](const xcb_generic_event_t& e) {
      if ((e.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
      const auto& n = reinterpret_cast<const xcb_property_notify_event_t&>(e);
      return n.window == window && n.atom == property && n.state == XCB_PROPERTY_NEW_VALUE;
    });
    if (!event) return Err(std::string("the clipboard owner stopped answering"));
    reply = get();
    if (!reply) return Err(std::string("the clipboard owner's answer could not be read"));
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
    if (length == 0) return data;
    if (data.size() + length > kMaxReadBytes) return Err(std::string("the clipboard text is too large"));
    data.append(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
  }
}

}  // namespace

Result<std::unique_ptr<Clipboard>> Clipboard::start() {
  auto conn = x11::Connection::open();
  if (!conn) return Err(std::move(conn).error());
  std::unique_ptr<Clipboard> clipboard(new Clipboard(std::move(*conn)));
  try {
    clipboard->thread_ = std::thread([c = clipboard.get()] { c->serve(); });
  } catch (const std::system_error& e) {
    return Err(e.code().message());
  }
  return clipboard;
}

Clipboard::Clipboard(std::unique_ptr<x11::Connection> conn) : conn_(std::move(conn)) {
  window_ = conn_->create_window();
  clipboard_ = conn_->atom("CLIPBOARD");
  targets_ = conn_->atom("TARGETS");
  utf8_ = conn_->atom("UTF8_STRING");
  text_plain_utf8_ = conn_->atom("text/plain;charset=utf-8");
  png_ = conn_->atom("image/png");
  incr_ = conn_->atom("INCR");
  stop_ = conn_->atom("VOCIRA_CLIPBOARD_STOP");
  manager_ = conn_->atom("CLIPBOARD_MANAGER");
  save_targets_ = conn_->atom("SAVE_TARGETS");
  client_mask_ = xcb_get_setup(conn_->get())->resource_id_mask;
  const std::size_t max_request = static_cast<std::size_t>(xcb_get_maximum_request_length(conn_->get())) * 4;
  incr_threshold_ = std::min(kIncrThresholdCap, max_request > 1024 ? max_request - 1024 : max_request);
  xcb_flush(conn_->get());
}

Clipboard::~Clipboard() {
  xcb_client_message_event_t stop{};
  stop.response_type = XCB_CLIENT_MESSAGE;
  stop.format = 32;
  stop.window = window_;
  stop.type = stop_;
  xcb_send_event(conn_->get(), 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&stop));
  xcb_flush(conn_->get());
  if (thread_.joinable()) thread_.join();
}

bool Clipboard::we_own_selection() const {
  x11::Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(conn_->get(), xcb_get_selection_owner(conn_->get(), clipboard_), nullptr));
  return owner && owner->owner == window_;
}

Result<std::optional<std::string>> Clipboard::read_text(std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(mutex_);
    if (owned_ && we_own_selection()) return png_owned_ ? std::optional<std::string>() : std::optional<std::string>(data_);
  }
  auto opened = x11::Connection::open();
  if (!opened) return Err(std::move(opened).error());
  const auto& conn = **opened;
  x11::Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(conn.get(), xcb_get_selection_owner(conn.get(), clipboard_), nullptr));
  if (!owner) return Err(std::string("the X display stopped answering"));
  if (owner->owner == XCB_WINDOW_NONE) return std::optional<std::string>();

  const xcb_window_t window = conn.create_window();
  const xcb_atom_t property = conn.atom("VOCIRA_CLIPBOARD");
  const auto deadline = Clock::now() + timeout;
  for (const xcb_atom_t target : {utf8_, static_cast<xcb_atom_t>(XCB_ATOM_STRING)}) {
    xcb_convert_selection(conn.get(), window, clipboard_, target, property, XCB_CURRENT_TIME);
    xcb_flush(conn.get());
    auto event = wait_for_event(conn, deadline, [&](const xcb_generic_event_t& e) {
      return (e.response_type & 0x7f) == XCB_SELECTION_NOTIFY &&
             reinterpret_cast<const xcb_selection_notify_event_t&>(e).requestor == window;
    });
    if (!event) return Err(std::string("the clipboard owner did not answer in time"));
    if (reinterpret_cast<const xcb_selection_notify_event_t&>(*event).property == XCB_ATOM_NONE) continue;
    auto data = read_property(conn, window, property, incr_, timeout);
    if (!data) return Err(std::move(data).error());
    return std::optional<std::string>(target == utf8_ ? std::move(*data) : x11::latin1_to_utf8(*data));
  }
  return std::optional<std::string>();  // no plain-text form (an image, files, ...)
}

Result<std::uint64_t> Clipboard::write_text(std::string text) { return take(std::move(text), false); }

Result<std::uint64_t> Clipboard::write_png(std::string png) { return take(std::move(png), true); }

Result<std::uint64_t> Clipboard::take(std::string data, bool png) {
  std::lock_guard ownership(ownership_mutex_);
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    data_ = std::move(data);
    png_owned_ = png;
    owned_ = true;
    generation = ++generation_;
    text_requestors_.clear();
  }
  xcb_set_selection_owner(conn_->get(), window_, clipboard_, XCB_CURRENT_TIME);
  if (!we_own_selection()) {
    std::lock_guard lock(mutex_);
    if (generation_ == generation) {
      owned_ = false;
      data_.clear();
    }
    return Err(std::string("the X server did not hand over the clipboard"));
  }
  return generation;
}

bool Clipboard::holds(std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    if (!owned_ || generation_ != generation) return false;
  }
  return we_own_selection();
}

bool Clipboard::wait_for_text_request(std::uint64_t generation, std::optional<xcb_window_t> client_of,
                                      std::chrono::milliseconds timeout) {
  const auto same_client = [&](xcb_window_t requestor) {
    return !client_of || (requestor & ~client_mask_) == (*client_of & ~client_mask_);
  };
  std::unique_lock lock(mutex_);
  const auto asked = [&] {
    return generation_ == generation && std::any_of(text_requestors_.begin(), text_requestors_.end(), same_client);
  };
  // Losing the clipboard ends the wait: the text can no longer be asked for.
  answered_.wait_for(lock, timeout, [&] { return asked() || !owned_ || generation_ != generation; });
  return asked();
}

bool Clipboard::hand_to_manager(std::chrono::milliseconds timeout) {
  xcb_connection_t* c = conn_->get();
  {
    std::lock_guard lock(mutex_);
    if (!owned_) return false;
    manager_answered_ = false;
  }
  if (!we_own_selection()) return false;
  x11::Reply<xcb_get_selection_owner_reply_t> manager(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, manager_), nullptr));
  if (!manager || manager->owner == XCB_WINDOW_NONE) return false;
  // No list of targets: the manager keeps every target we offer.
  xcb_convert_selection(c, window_, manager_, save_targets_, XCB_ATOM_NONE, XCB_CURRENT_TIME);
  xcb_flush(c);
  std::unique_lock lock(mutex_);
  return answered_.wait_for(lock, timeout, [&] { return manager_answered_; });
}

void Clipboard::serve() {
  xcb_connection_t* c = conn_->get();
  // xcb_wait_for_event also sees events that other threads' replies pulled
  // off the socket; the destructor wakes it with a message to our window.
  while (xcb_generic_event_t* raw = xcb_wait_for_event(c)) {
    x11::Reply<xcb_generic_event_t> event(raw);
    switch (event->response_type & 0x7f) {
      case XCB_SELECTION_REQUEST:
        on_request(reinterpret_cast<const xcb_selection_request_event_t&>(*event));
        break;
      case XCB_SELECTION_CLEAR:
        on_clear();
        break;
      case XCB_PROPERTY_NOTIFY: {
        const auto& n = reinterpret_cast<const xcb_property_notify_event_t&>(*event);
        if (n.state == XCB_PROPERTY_DELETE) on_property_deleted(n.window, n.atom);
        break;
      }
      case XCB_SELECTION_NOTIFY:
        if (reinterpret_cast<const xcb_selection_notify_event_t&>(*event).selection == manager_) {
          std::lock_guard lock(mutex_);
          manager_answered_ = true;
          answered_.notify_all();
        }
        break;
      case XCB_CLIENT_MESSAGE:
        if (reinterpret_cast<const xcb_client_message_event_t&>(*event).type == stop_) return;
        break;
      default:
        break;
    }
    const auto now = Clock::now();
    std::erase_if(transfers_, [&](const Transfer& t) { return now - t.touched > kStaleTransfer; });
  }
}

void Clipboard::on_clear() {
  // A late clear of an earlier ownership must not drop the current one.
  std::lock_guard ownership(ownership_mutex_);
  if (we_own_selection()) return;
  std::lock_guard lock(mutex_);
  owned_ = false;
  data_.clear();
  answered_.notify_all();
}

void Clipboard::on_request(const xcb_selection_request_event_t& request) {
  xcb_connection_t* c = conn_->get();
  const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
  std::optional<std::string> data;
  bool png = false;
  {
    std::lock_guard lock(mutex_);
    if (owned_ && request.selection == clipboard_) {
      data = data_;
      png = png_owned_;
      const bool text_form =
          request.target == utf8_ || request.target == text_plain_utf8_ || request.target == XCB_ATOM_STRING;
      if (!png && text_form) {
        text_requestors_.push_back(request.requestor);
        answered_.notify_all();
      }
    }
  }
  xcb_atom_t answered = XCB_ATOM_NONE;
  if (data) {
    if (request.target == targets_) {
      const xcb_atom_t text_targets[] = {targets_, utf8_, text_plain_utf8_, XCB_ATOM_STRING};
      const xcb_atom_t image_targets[] = {targets_, png_};
      const std::span<const xcb_atom_t> offered = png ? std::span<const xcb_atom_t>(image_targets)
                                                      : std::span<const xcb_atom_t>(text_targets);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                          static_cast<std::uint32_t>(offered.size()), offered.data());
      answered = property;
    } else if (png) {
      if (request.target == png_) {
        send_data(request.requestor, property, png_, std::move(*data));
        answered = property;
      }
    } else if (request.target == utf8_ || request.target == text_plain_utf8_) {
      send_data(request.requestor, property, request.target, std::move(*data));
      answered = property;
    } else if (request.target == XCB_ATOM_STRING) {
      send_data(request.requestor, property, XCB_ATOM_STRING, x11::utf8_to_latin1(*data));
      answered = property;
    }
  }
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = answered;
  xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  xcb_flush(c);
}

void Clipboard::send_data(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, std::string data) {
  xcb_connection_t* c = conn_->get();
  if (data.size() <= incr_threshold_) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                        static_cast<std::uint32_t>(data.size()), data.data());
    return;
  }
  // Large text goes in pieces, each once the requestor deleted the last.
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &events);
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), UINT32_MAX));
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
  std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
  transfers_.push_back({requestor, property, type, std::move(data), 0, Clock::now()});
}

void Clipboard::on_property_deleted(xcb_window_t window, xcb_atom_t property) {
  auto it = std::find_if(transfers_.begin(), transfers_.end(),
                         [&](const Transfer& t) { return t.requestor == window && t.property == property; });
  if (it == transfers_.end()) return;
  const std::size_t piece = std::min(kIncrChunk, it->data.size() - it->offset);
  xcb_change_property(conn_->get(), XCB_PROP_MODE_REPLACE, window, property, it->type, 8,
                      static_cast<std::uint32_t>(piece), it->data.data() + it->offset);
  xcb_flush(conn_->get());
  if (piece == 0) {
    transfers_.erase(it);  // the empty piece ends the transfer
    return;
  }
  it->offset += piece;
  it->touched = Clock::now();
}

}  // namespace vocira_inject
