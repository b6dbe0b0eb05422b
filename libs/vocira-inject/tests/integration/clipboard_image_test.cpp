// A PNG image on the clipboard, read back by another X client the way image
// viewers and browsers ask for it: TARGETS, then "image/png".
#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "clipboard.hpp"
#include "vocira/inject/inject.hpp"

namespace vocira_inject {
namespace {

using namespace std::chrono_literals;

// Another client that converts the CLIPBOARD to one target and reads the
// answer whole, in pieces when the owner sends it by INCR.
class Requestor {
 public:
  // A connection of its own makes this a separate client to the server. Answers arrive in
  // property_ on window_, so one conversion must finish before the next begins.
  Requestor() {
    auto opened = x11::Connection::open();
    EXPECT_TRUE(opened) << opened.error();
    conn_ = std::move(*opened);
    window_ = conn_->create_window();
    property_ = conn_->atom("VOCIRA_TEST_TARGET");
  }

  // The bytes and their type; none when the owner refused the target.
  std::optional<std::pair<std::string, xcb_atom_t>> convert(std::string_view target) {
    xcb_connection_t* c = conn_->get();
    xcb_convert_selection(c, window_, conn_->atom("CLIPBOARD"), conn_->atom(target), property_, XCB_CURRENT_TIME);
    xcb_flush(c);
    // The mask drops the top bit, which marks events sent by another client. Selection owners
    // answer through xcb_send_event, so without it the answer would never match.
    auto notify = wait([&](const xcb_generic_event_t& e) { return (e.response_type & 0x7f) == XCB_SELECTION_NOTIFY; });
    if (!notify) {
      ADD_FAILURE() << "no answer for " << target;
      return std::nullopt;
    }
    // An owner refuses by answering with no property, which is a normal result here and not a test
    // failure.
    if (reinterpret_cast<const xcb_selection_notify_event_t&>(*notify).property == XCB_ATOM_NONE) return std::nullopt;
    auto [data, type] = take_property();
    // A type of INCR means the property held only an announcement. take_property() has already
    // deleted it, and that deletion tells the owner to send the first piece.
    if (type != conn_->atom("INCR")) return std::make_pair(data, type);
    std::string whole;
    xcb_atom_t piece_type = XCB_ATOM_NONE;
    for (;;) {
      auto changed = wait([&](const xcb_generic_event_t& e) {
        if ((e.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto& n = reinterpret_cast<const xcb_property_notify_event_t&>(e);
        // Our own deletions raise property events too, so only new values count. The event for the
        // INCR announcement came before the selection answer, and the earlier wait dropped it;
        // otherwise it would lead to reading an empty property and ending too soon.
        return n.atom == property_ && n.state == XCB_PROPERTY_NEW_VALUE;
      });
      if (!changed) {
        ADD_FAILURE() << "the INCR transfer stalled";
        return std::nullopt;
      }
      auto [piece, type_of_piece] = take_property();
      // A piece of zero bytes ends an INCR transfer. The type returned is that of the last piece
      // with data, not of this empty one.
      if (piece.empty()) return std::make_pair(whole, piece_type);
      whole += piece;
      piece_type = type_of_piece;
    }
  }

  std::vector<std::string> targets() {
    std::vector<std::string> names;
    auto answer = convert("TARGETS");
    if (!answer) return names;
    const auto* atoms = reinterpret_cast<const xcb_atom_t*>(answer->first.data());
    // The answer is an array of 32-bit atoms, so 8 bytes give two names.
    for (std::size_t i = 0; i < answer->first.size() / sizeof(xcb_atom_t); ++i) names.push_back(name_of(atoms[i]));
    return names;
  }

  std::string name_of(xcb_atom_t atom) {
    x11::Reply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(conn_->get(), xcb_get_atom_name(conn_->get(), atom), nullptr));
    if (!reply) return "?";
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
  }

 private:
  // Events that do not match are thrown away, so a caller must wait for things in the order they
  // arrive. Null means that five seconds passed without a match.
  template <typename Match>
  x11::Reply<xcb_generic_event_t> wait(Match match) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      // The queue is drained before polling because a round trip may already have read events off
      // the socket, where poll() would no longer see them.
      while (xcb_generic_event_t* raw = xcb_poll_for_event(conn_->get())) {
        x11::Reply<xcb_generic_event_t> event(raw);
        if (match(*event)) return event;
      }
      // Sleeping at most 100 ms at a time lets the outer loop check the deadline again.
      pollfd fd{xcb_get_file_descriptor(conn_->get()), POLLIN, 0};
      poll(&fd, 1, 100);
    }
    return nullptr;
  }

  // Reads and deletes the property, which asks an INCR sender for more.
  std::pair<std::string, xcb_atom_t> take_property() {
    // The argument 1 deletes the property once it is read to its end. The length counts 32-bit
    // units, so 1u << 26 allows 256 MiB and one request takes the whole value.
    x11::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        conn_->get(), xcb_get_property(conn_->get(), 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 26),
        nullptr));
    xcb_flush(conn_->get());
    if (!reply) return {};
    const auto bytes = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));  // in bytes
    return {std::string(static_cast<const char*>(xcb_get_property_value(reply.get())), bytes), reply->type};
  }

  std::unique_ptr<x11::Connection> conn_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_atom_t property_ = XCB_ATOM_NONE;
};

std::string png_like(std::size_t size) {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  // A fixed seed gives the same bytes on each run. They include zero bytes, so a transfer that
  // treated the data as a C string would be cut short.
  std::mt19937 random(7);
  while (bytes.size() < size) bytes += static_cast<char>(random() & 0xff);
  return bytes;
}

TEST(ClipboardImage, AnotherClientReadsThePngBytes) {
  for (const std::size_t size : {std::size_t{2000}, std::size_t{900'000}}) {  // the large one goes by INCR
    const std::string png = png_like(size);
    ASSERT_TRUE(copy_image_to_clipboard(png));
    Requestor other;
    // The whole list is compared, in order, so an extra text target would fail here.
    const std::vector<std::string> offered = {"TARGETS", "image/png"};
    EXPECT_EQ(other.targets(), offered);
    auto answer = other.convert("image/png");
    ASSERT_TRUE(answer) << size;
    EXPECT_EQ(other.name_of(answer->second), "image/png");
    EXPECT_TRUE(answer->first == png) << answer->first.size() << " of " << size << " bytes";
    EXPECT_FALSE(other.convert("UTF8_STRING")) << "an image has no text form";
  }
}

TEST(ClipboardImage, TextAfterAnImageReplacesIt) {
  ASSERT_TRUE(copy_image_to_clipboard(png_like(100)));
  auto reader = Clipboard::start();
  ASSERT_TRUE(reader);
  auto text = (*reader)->read_text(1000ms);
  ASSERT_TRUE(text) << text.error();
  // An image on the clipboard makes the text read succeed with no value; it is not an error.
  EXPECT_EQ(*text, std::nullopt);
  ASSERT_TRUE(copy_to_clipboard("words again"));
  Requestor other;
  EXPECT_FALSE(other.convert("image/png"));
  // The same reader is asked again, which shows that it follows a change of owner instead of
  // keeping its first answer.
  auto again = (*reader)->read_text(1000ms);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, std::optional<std::string>("words again"));
}

}  // namespace
}  // namespace vocira_inject
