/*
 * Keeps one X11 selection in this process's name and reads it when another client owns it. Writes
 * go through take(), which stores the contents with a new generation number and then claims the
 * selection; a background thread in serve() answers the requests that follow, sending large data
 * piece by piece. mutex_ guards the contents and the flags the waiting methods look at, answered_
 * wakes those methods, and ownership_mutex_ keeps claiming and losing the selection from
 * overlapping. Reads of foreign content open a connection of their own, because serve() takes the
 * events that arrive on conn_.
 */
#include "clipboard.hpp"

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "vocira/core/log.hpp"

namespace vocira_inject {
namespace {

using vocira_core::Err;
using vocira_core::Result;
using Clock = std::chrono::steady_clock;

// A multiple of 4, so a full piece does not split a 16-bit or 32-bit item.
constexpr std::size_t kIncrChunk = 64 * 1024;
// The upper bound for data sent in one property; the constructor lowers it where the server
// accepts only smaller requests.
constexpr std::size_t kIncrThresholdCap = 256 * 1024;
// How long a requestor may leave a piece unfetched before serve() forgets its transfer and lets go
// of the contents it holds.
constexpr auto kStaleTransfer = std::chrono::seconds(10);
// Text beyond this from another client is refused rather than held in memory.
constexpr std::size_t kMaxReadBytes = 64 * 1024 * 1024;
// Also serves as a signal: read_contents compares the error with this text to decide on its
// text-only fallback, so helpers must pass it on unaltered.
constexpr std::string_view kTooLarge = "the clipboard content is too large";

// Waits for the first event that `match` accepts; other events are dropped.
template <typename Match>
x11::Reply<xcb_generic_event_t> wait_for_event(const x11::Connection& conn, Clock::time_point deadline, Match match) {
  for (;;) {
    // Empties xcb's own queue before sleeping. An event may already have been read off the socket
    // along with a reply, and poll() would not report it.
    while (xcb_generic_event_t* raw = xcb_poll_for_event(conn.get())) {
      x11::Reply<xcb_generic_event_t> event(raw);
      if (match(*event)) return event;
    }
    // A null event means either an empty queue or a dead connection. Without this check a dead one
    // would make poll() return at once, again and again, until the deadline.
    if (conn.broken()) return nullptr;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return nullptr;
    pollfd fd{xcb_get_file_descriptor(conn.get()), POLLIN, 0};
    // The cast above drops fractions of a millisecond, so 3.7 ms left counts as 3 and the wait is
    // 4. An early or interrupted return is harmless, as the loop checks everything again.
    poll(&fd, 1, static_cast<int>(left) + 1);
  }
}

// The value of a property as received: `unit` is the item size in bits (8, 16 or 32) and `data`
// the raw bytes, four for each 32-bit item.
struct Property {
  xcb_atom_t type;
  std::uint8_t unit;
  std::string data;
};

// Reads and deletes a property of our window, following INCR transfers; more
// than `max_bytes` is an error.
Result<Property> read_property(const x11::Connection& conn, xcb_window_t window, xcb_atom_t property, xcb_atom_t incr,
                               Clock::time_point deadline, std::size_t max_bytes) {
  // The 1 asks the server to delete the property once it has been read to its end, which in an
  // INCR transfer tells the owner to send the next piece. The length counts 4-byte units and asks
  // for one more than the limit needs: 64 KiB becomes 16,385 units, or 65,540 bytes, so an
  // oversized value shows either in its size or in bytes_after.
  auto get = [&] {
    return x11::Reply<xcb_get_property_reply_t>(
        xcb_get_property_reply(conn.get(),
                               xcb_get_property(conn.get(), 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                                static_cast<std::uint32_t>(max_bytes / 4 + 1)),
                               nullptr));
  };
  // Copies by length, so zero bytes in images or atom lists survive.
  const auto value_of = [](const xcb_get_property_reply_t& reply) {
    return std::string(static_cast<const char*>(xcb_get_property_value(&reply)),
                       static_cast<std::size_t>(xcb_get_property_value_length(&reply)));
  };
  auto reply = get();
  if (!reply) return Err(std::string("the clipboard owner's answer could not be read"));
  // Any type but INCR means the whole value came at once. For INCR, the read just made has deleted
  // the marker and so already started the transfer.
  if (reply->type != incr) {
    Property whole{reply->type, reply->format, value_of(*reply)};
    if (reply->bytes_after > 0 || whole.data.size() > max_bytes) return Err(std::string(kTooLarge));
    return whole;
  }
  // The owner announces the size: no need to fetch what would be refused.
  if (xcb_get_property_value_length(reply.get()) >= 4) {
    // The announced size is a lower bound, so passing this check does not replace the running
    // total checked for each piece below.
    std::uint32_t announced = 0;
    std::memcpy(&announced, xcb_get_property_value(reply.get()), 4);
    if (announced > max_bytes) return Err(std::string(kTooLarge));
  }
  Property pieces{XCB_ATOM_NONE, 8, {}};
  for (;;) {
    // Waits for a new value, not for our own deletions, which raise the same event with another
    // state. The event for the INCR marker itself precedes the selection notice and was dropped
    // while convert() waited for that.
    auto event = wait_for_event(conn, deadline, [&](const xcb_generic_event_t& e) {
      if ((e.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
      const auto& n = reinterpret_cast<const xcb_property_notify_event_t&>(e);
      return n.window == window && n.atom == property && n.state == XCB_PROPERTY_NEW_VALUE;
    });
    if (!event) return Err(std::string("the clipboard owner stopped answering"));
    reply = get();
    if (!reply) return Err(std::string("the clipboard owner's answer could not be read"));
    const std::string piece = value_of(*reply);
    // An empty piece ends the transfer. Type and unit stay those of the last piece with data; if
    // none came, they are XCB_ATOM_NONE and 8.
    if (piece.empty()) return pieces;
    if (reply->bytes_after > 0 || pieces.data.size() + piece.size() > max_bytes) return Err(std::string(kTooLarge));
    pieces.type = reply->type;
    pieces.unit = reply->format;
    pieces.data += piece;
  }
}

// Asks the owner of `selection` for `target` into our window's property and
// reads the answer; none when the owner refused that target.
Result<std::optional<Property>> convert(const x11::Connection& conn, xcb_window_t window, xcb_atom_t selection,
                                        xcb_atom_t target, xcb_atom_t property, xcb_atom_t incr,
                                        Clock::time_point deadline, std::size_t max_bytes) {
  // The answer is matched by window alone, so conversions on one window must run one after
  // another. They can share a property because reading it also deletes it.
  xcb_convert_selection(conn.get(), window, selection, target, property, XCB_CURRENT_TIME);
  xcb_flush(conn.get());
  auto event = wait_for_event(conn, deadline, [&](const xcb_generic_event_t& e) {
    return (e.response_type & 0x7f) == XCB_SELECTION_NOTIFY &&
           reinterpret_cast<const xcb_selection_notify_event_t&>(e).requestor == window;
  });
  if (!event) return Err(std::string("the clipboard owner did not answer in time"));
  // A refusal is an ordinary result, not an error: the caller can go on with another target.
  if (reinterpret_cast<const xcb_selection_notify_event_t&>(*event).property == XCB_ATOM_NONE) {
    return std::optional<Property>();
  }
  auto read = read_property(conn, window, property, incr, deadline, max_bytes);
  if (!read) return Err(std::move(read).error());
  return std::optional<Property>(std::move(*read));
}

}  // namespace

Result<std::unique_ptr<Clipboard>> Clipboard::start(Selection selection) {
  auto conn = x11::Connection::open();
  if (!conn) return Err(std::move(conn).error());
  // The thread keeps a plain pointer to this heap object, which stays valid because the destructor
  // joins the thread. If the thread cannot start, the object is destroyed here with nothing to
  // join.
  std::unique_ptr<Clipboard> clipboard(new Clipboard(std::move(*conn), selection));
  try {
    clipboard->thread_ = std::thread([c = clipboard.get()] { c->serve(); });
  } catch (const std::system_error& e) {
    return Err(e.code().message());
  }
  return clipboard;
}

// Runs before the thread exists, so the atoms and limits set here need no lock later. Atoms belong
// to the server, not to a connection, which lets the read methods use them on their own
// connections.
Clipboard::Clipboard(std::unique_ptr<x11::Connection> conn, Selection selection) : conn_(std::move(conn)) {
  window_ = conn_->create_window();
  clipboard_ = selection == Selection::Primary ? static_cast<xcb_atom_t>(XCB_ATOM_PRIMARY) : conn_->atom("CLIPBOARD");
  targets_ = conn_->atom("TARGETS");
  utf8_ = conn_->atom("UTF8_STRING");
  text_plain_utf8_ = conn_->atom("text/plain;charset=utf-8");
  png_ = conn_->atom("image/png");
  incr_ = conn_->atom("INCR");
  stop_ = conn_->atom("VOCIRA_CLIPBOARD_STOP");
  manager_ = conn_->atom("CLIPBOARD_MANAGER");
  save_targets_ = conn_->atom("SAVE_TARGETS");
  // Targets that ask the owner to act or describe the request, not content.
  for (const char* name : {"MULTIPLE", "TIMESTAMP", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"}) {
    not_content_.push_back(conn_->atom(name));
  }
  not_content_.push_back(targets_);
  not_content_.push_back(save_targets_);
  // The bits of a window id that a client picks itself; the remaining bits tell clients apart, as
  // wait_for_text_request needs.
  client_mask_ = xcb_get_setup(conn_->get())->resource_id_mask;
  // The server counts in 4-byte units, and 1024 bytes are kept back for the request around the
  // data. A limit of 65,535 units gives 262,140 bytes and a threshold of 261,116, just under the
  // cap of 262,144.
  const std::size_t max_request = static_cast<std::size_t>(xcb_get_maximum_request_length(conn_->get())) * 4;
  incr_threshold_ = std::min(kIncrThresholdCap, max_request > 1024 ? max_request - 1024 : max_request);
  xcb_flush(conn_->get());
}

Clipboard::~Clipboard() {
  // The thread sleeps in xcb_wait_for_event, so it needs an event to notice the end. With an empty
  // event mask the server delivers the message to the client that created the window, which is us.
  // The join must come before the members the thread uses are destroyed.
  xcb_client_message_event_t stop{};
  stop.response_type = XCB_CLIENT_MESSAGE;
  stop.format = 32;
  stop.window = window_;
  stop.type = stop_;
  xcb_send_event(conn_->get(), 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&stop));
  xcb_flush(conn_->get());
  if (thread_.joinable()) thread_.join();
}

// Asks the server, since owned_ stays true until serve() has handled the notice of a loss. Costs a
// round trip, and a failed reply counts as not owning.
bool Clipboard::we_own_selection() const {
  x11::Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(conn_->get(), xcb_get_selection_owner(conn_->get(), clipboard_), nullptr));
  return owner && owner->owner == window_;
}

// The pointer leads into `contents` and is valid only while that vector lives unchanged.
const Clipboard::Format* Clipboard::find(const Contents& contents, xcb_atom_t target) {
  const auto it = std::find_if(contents.begin(), contents.end(), [&](const Format& f) { return f.target == target; });
  return it == contents.end() ? nullptr : &*it;
}

Result<std::optional<std::string>> Clipboard::read_text(std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(mutex_);
    // Our own content is answered from memory. If it has no UTF-8 form, such as an image, the
    // result is none and nobody else is asked.
    if (owned_ && we_own_selection()) {
      const Format* utf8 = find(*contents_, utf8_);
      return utf8 ? std::optional<std::string>(utf8->data) : std::optional<std::string>();
    }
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
  // UTF-8 comes first because STRING is Latin-1 and cannot hold most characters. Both attempts
  // share one deadline, so a slow refusal of the first shortens the second.
  for (const xcb_atom_t target : {utf8_, static_cast<xcb_atom_t>(XCB_ATOM_STRING)}) {
    auto answer = convert(conn, window, clipboard_, target, property, incr_, deadline, kMaxReadBytes);
    if (!answer) return Err(std::move(answer).error());
    if (!*answer) continue;
    auto& data = (*answer)->data;
    return std::optional<std::string>(target == utf8_ ? std::move(data) : x11::latin1_to_utf8(data));
  }
  return std::optional<std::string>();  // no plain-text form (an image, files, ...)
}

// No value means that nobody owns the selection; an empty list means there is an owner whose
// content has no form that could be read.
Result<std::optional<Clipboard::Contents>> Clipboard::read_contents(std::chrono::milliseconds timeout,
                                                                    std::size_t max_bytes) {
  if (auto ours = held()) return std::optional<Contents>(std::move(*ours));
  auto opened = x11::Connection::open();
  if (!opened) return Err(std::move(opened).error());
  const auto& conn = **opened;
  x11::Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(conn.get(), xcb_get_selection_owner(conn.get(), clipboard_), nullptr));
  if (!owner) return Err(std::string("the X display stopped answering"));
  if (owner->owner == XCB_WINDOW_NONE) return std::optional<Contents>();

  const xcb_window_t window = conn.create_window();
  const xcb_atom_t property = conn.atom("VOCIRA_CLIPBOARD");
  const auto deadline = Clock::now() + timeout;
  // Spends what is left of the same deadline, so the fallback does not extend the caller's
  // timeout. Its size limit is read_text's own, not max_bytes.
  const auto text_only = [&]() -> Result<std::optional<Contents>> {
    auto text = read_text(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!text) return Err(std::move(text).error());
    if (!*text) return std::optional<Contents>(Contents{});
    return std::optional<Contents>(text_contents(std::move(**text)));
  };
  auto listed = convert(conn, window, clipboard_, targets_, property, incr_, deadline, 64 * 1024);
  if (!listed) return Err(std::move(listed).error());
  // An owner that does not list its targets, or lists them in something other than 32-bit atoms,
  // may still hand out text.
  if (!*listed || (*listed)->unit != 32) return text_only();
  std::vector<xcb_atom_t> targets((*listed)->data.size() / 4);
  std::memcpy(targets.data(), (*listed)->data.data(), targets.size() * 4);

  Contents contents;
  std::size_t total = 0;
  for (const xcb_atom_t target : targets) {
    // Skips forms already read, so a target listed twice is not stored twice, and the special
    // targets, some of which, like DELETE, would make the owner act.
    if (target == XCB_ATOM_NONE || find(contents, target) != nullptr ||
        std::find(not_content_.begin(), not_content_.end(), target) != not_content_.end()) {
      continue;
    }
    // Passes on what remains of the budget: with 32 MiB allowed and 30 MiB read, the next form may
    // take 2 MiB. Since convert() refuses more than that, total cannot exceed max_bytes and the
    // subtraction cannot wrap.
    auto answer = convert(conn, window, clipboard_, target, property, incr_, deadline, max_bytes - total);
    if (!answer && answer.error() == kTooLarge) {
      vocira_core::log::logger("vocira_inject")
          ->warn("the clipboard offers more than {} MiB: only its text is kept", max_bytes >> 20);
      return text_only();
    }
    // Any other error, such as a timeout, fails the whole read rather than passing off a partial
    // list as the clipboard.
    if (!answer) return Err(std::move(answer).error());
    if (!*answer) continue;
    total += (*answer)->data.size();
    contents.push_back(Format{target, (*answer)->type, (*answer)->unit, std::move((*answer)->data)});
  }
  return std::optional<Contents>(std::move(contents));
}

// Returns a copy made under the lock, which the caller may keep or move from after the selection
// has changed hands.
std::optional<Clipboard::Contents> Clipboard::held() {
  std::lock_guard lock(mutex_);
  if (!owned_ || !we_own_selection()) return std::nullopt;
  return *contents_;
}

// The same text under each target that on_request counts as a text form; keep the two lists in
// step, or a paste through a new target would not wake wait_for_text_request.
Clipboard::Contents Clipboard::text_contents(std::string text) const {
  Contents contents;
  contents.push_back(Format{utf8_, utf8_, 8, text});
  contents.push_back(Format{text_plain_utf8_, text_plain_utf8_, 8, text});
  contents.push_back(Format{XCB_ATOM_STRING, XCB_ATOM_STRING, 8, x11::utf8_to_latin1(text)});
  return contents;
}

Result<std::uint64_t> Clipboard::write_text(std::string text) { return take(text_contents(std::move(text))); }

Result<std::uint64_t> Clipboard::write_png(std::string png) { return take({Format{png_, png_, 8, std::move(png)}}); }

Result<std::uint64_t> Clipboard::write_contents(Contents contents) { return take(std::move(contents)); }

// Returns the generation that holds() and wait_for_text_request() take to tell this content from
// later writes. ownership_mutex_ is held throughout, so on_clear cannot judge the ownership
// halfway.
Result<std::uint64_t> Clipboard::take(Contents contents) {
  std::lock_guard ownership(ownership_mutex_);
  std::uint64_t generation;
  {
    // Stored before the selection is claimed, because a request can arrive as soon as the server
    // names us owner. Clearing the requestors keeps requests for earlier content from counting for
    // this one.
    std::lock_guard lock(mutex_);
    contents_ = std::make_shared<const Contents>(std::move(contents));
    owned_ = true;
    generation = ++generation_;
    text_requestors_.clear();
  }
  xcb_set_selection_owner(conn_->get(), window_, clipboard_, XCB_CURRENT_TIME);
  // Claiming the selection brings no reply, so the outcome has to be asked for.
  if (!we_own_selection()) {
    std::lock_guard lock(mutex_);
    if (generation_ == generation) {
      owned_ = false;
      contents_ = std::make_shared<const Contents>();
    }
    return Err(std::string("the X server did not hand over the clipboard"));
  }
  return generation;
}

// False once anything newer was written here, even though this process then still owns the
// selection.
bool Clipboard::holds(std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    if (!owned_ || generation_ != generation) return false;
  }
  return we_own_selection();
}

bool Clipboard::wait_for_text_request(std::uint64_t generation, std::optional<xcb_window_t> client_of,
                                      std::chrono::milliseconds timeout) {
  // Compares clients, not windows, as a program may fetch the text through a hidden window. With a
  // mask of 0x1fffff, windows 0x3a00007 and 0x3a0001c both reduce to 0x3a00000 and match, while
  // 0x4200003 does not. Without `client_of`, any requestor counts.
  const auto same_client = [&](xcb_window_t requestor) {
    return !client_of || (requestor & ~client_mask_) == (*client_of & ~client_mask_);
  };
  std::unique_lock lock(mutex_);
  const auto asked = [&] {
    return generation_ == generation && std::any_of(text_requestors_.begin(), text_requestors_.end(), same_client);
  };
  // Losing the clipboard ends the wait: the text can no longer be asked for.
  answered_.wait_for(lock, timeout, [&] { return asked() || !owned_ || generation_ != generation; });
  // Evaluated afresh, so a request recorded before the selection was lost still counts, as does
  // one that came before this call.
  return asked();
}

bool Clipboard::hand_to_manager(std::chrono::milliseconds timeout) {
  xcb_connection_t* c = conn_->get();
  {
    std::lock_guard lock(mutex_);
    if (!owned_) return false;
    // Reset before the request goes out, so an answer to an earlier hand-over cannot end this
    // wait.
    manager_answered_ = false;
  }
  if (!we_own_selection()) return false;
  x11::Reply<xcb_get_selection_owner_reply_t> manager(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, manager_), nullptr));
  if (!manager || manager->owner == XCB_WINDOW_NONE) return false;
  // No list of targets: the manager keeps every target we offer.
  xcb_convert_selection(c, window_, manager_, save_targets_, XCB_ATOM_NONE, XCB_CURRENT_TIME);
  xcb_flush(c);
  // While this waits the mutex is free, which it must be: the manager fetches the formats through
  // on_request on the serving thread, and its closing notice arrives there too.
  std::unique_lock lock(mutex_);
  return answered_.wait_for(lock, timeout, [&] { return manager_answered_; });
}

void Clipboard::wait_until_lost() {
  std::unique_lock lock(mutex_);
  // gone_ ends the wait when the display connection breaks, since no notice of a loss can arrive
  // after that. Returns at once if nothing is owned.
  answered_.wait(lock, [&] { return !owned_ || gone_; });
}

void Clipboard::serve() {
  xcb_connection_t* c = conn_->get();
  // xcb_wait_for_event also sees events that other threads' replies pulled
  // off the socket; the destructor wakes it with a message to our window.
  while (xcb_generic_event_t* raw = xcb_wait_for_event(c)) {
    x11::Reply<xcb_generic_event_t> event(raw);
    // The mask removes the flag that marks events sent by clients. Our stop message and the
    // manager's notice carry it: a client message, type 33, arrives as 161.
    switch (event->response_type & 0x7f) {
      case XCB_SELECTION_REQUEST: on_request(reinterpret_cast<const xcb_selection_request_event_t&>(*event)); break;
      case XCB_SELECTION_CLEAR: on_clear(); break;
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
      default: break;
    }
    // Runs only after an event, so on a quiet connection a stale transfer can outlast its 10 s.
    // transfers_ needs no lock because only this thread touches it.
    const auto now = Clock::now();
    std::erase_if(transfers_, [&](const Transfer& t) { return now - t.touched > kStaleTransfer; });
  }
  // Reached when the connection fails, as xcb_wait_for_event then gives null. Waking the waiters
  // lets wait_until_lost return.
  std::lock_guard lock(mutex_);
  gone_ = true;
  answered_.notify_all();
}

void Clipboard::on_clear() {
  // A late clear of an earlier ownership must not drop the current one.
  std::lock_guard ownership(ownership_mutex_);
  if (we_own_selection()) return;
  std::lock_guard lock(mutex_);
  owned_ = false;
  // Running transfers hold their own reference to the old contents and can still finish.
  contents_ = std::make_shared<const Contents>();
  answered_.notify_all();
}

void Clipboard::on_request(const xcb_selection_request_event_t& request) {
  xcb_connection_t* c = conn_->get();
  // Older clients name no property; by convention the target's atom then serves as the property.
  const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
  std::shared_ptr<const Contents> contents;
  const Format* format = nullptr;
  std::vector<xcb_atom_t> offered;
  {
    std::lock_guard lock(mutex_);
    if (owned_ && request.selection == clipboard_) {
      if (request.target == targets_) {
        offered.push_back(targets_);
        for (const auto& each : *contents_) offered.push_back(each.target);
      } else if (const Format* found = find(*contents_, request.target)) {
        // Sharing ownership keeps the data alive after the lock is released, even if take()
        // replaces contents_ while it is being sent.
        contents = contents_;
        format = found;
        const bool text_form =
            request.target == utf8_ || request.target == text_plain_utf8_ || request.target == XCB_ATOM_STRING;
        // Listing the targets does not count as asking for the text, as a client may do that
        // without pasting. The waiter can wake before the data below is written.
        if (text_form) {
          text_requestors_.push_back(request.requestor);
          answered_.notify_all();
        }
      }
    }
  }
  // XCB_ATOM_NONE tells the requestor it was refused: an unknown target, another selection, or
  // nothing owned any more.
  xcb_atom_t answered = XCB_ATOM_NONE;
  if (!offered.empty()) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(offered.size()), offered.data());
    answered = property;
  } else if (format) {
    send_data(request.requestor, property, std::move(contents), *format);
    answered = property;
  }
  // Sent after the property is written, because the requestor reads the property as soon as this
  // notice arrives.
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

void Clipboard::send_data(xcb_window_t requestor, xcb_atom_t property, std::shared_ptr<const Contents> contents,
                          const Format& format) {
  xcb_connection_t* c = conn_->get();
  // Property lengths are counted in items, so 400 bytes of 32-bit data are 100 items. The minimum
  // of 1 avoids a division by zero for a unit below 8.
  const std::size_t unit_bytes = std::max<std::size_t>(format.unit / 8, 1);
  if (format.data.size() <= incr_threshold_) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, format.type, format.unit,
                        static_cast<std::uint32_t>(format.data.size() / unit_bytes), format.data.data());
    return;
  }
  // Large data goes in pieces, each once the requestor deleted the last.
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Must precede the INCR marker below: the requestor's deletion of that marker calls for the
  // first piece, and it would go unnoticed if these events were not yet selected.
  xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &events);
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(format.data.size(), UINT32_MAX));
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
  // A repeated request for the same window and property starts over; two entries would leave
  // on_property_deleted serving the older one.
  std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
  // The stored format pointer leads into `contents`, so the two must stay together in the
  // transfer.
  transfers_.push_back({requestor, property, std::move(contents), &format, 0, Clock::now()});
}

void Clipboard::on_property_deleted(xcb_window_t window, xcb_atom_t property) {
  auto it = std::find_if(transfers_.begin(), transfers_.end(),
                         [&](const Transfer& t) { return t.requestor == window && t.property == property; });
  // Deletions that belong to no running transfer are ignored, including the one that follows the
  // closing empty piece.
  if (it == transfers_.end()) return;
  const Format& format = *it->format;
  // 300,000 bytes go out as four pieces of 65,536 and one of 37,856. The offset then equals the
  // size, so the next deletion yields a piece of 0 bytes.
  const std::size_t piece = std::min(kIncrChunk, format.data.size() - it->offset);
  const std::size_t unit_bytes = std::max<std::size_t>(format.unit / 8, 1);
  xcb_change_property(conn_->get(), XCB_PROP_MODE_REPLACE, window, property, format.type, format.unit,
                      static_cast<std::uint32_t>(piece / unit_bytes), format.data.data() + it->offset);
  xcb_flush(conn_->get());
  if (piece == 0) {
    transfers_.erase(it);  // the empty piece ends the transfer
    return;
  }
  it->offset += piece;
  it->touched = Clock::now();
}

}  // namespace vocira_inject
