// Pastes into a real X client on the private X server started for the test.
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "clipboard.hpp"
#include "line_child.hpp"
#include "test_portal.hpp"
#include "vocira/inject/inject.hpp"

namespace vocira_inject {
namespace {

using namespace std::chrono_literals;

using testing::hex;

// The test window as a child process; its lines come from its standard output.
class TestWindow : public testing::LineChild {
 public:
  // Returns only after the child's first line has been read, so the first next_line call in a test
  // body sees paste output and not READY. A window that fails to start is recorded as a failure,
  // but the test body still runs.
  explicit TestWindow(const std::vector<std::string>& options = {}) : LineChild(argv_of(options)) {
    EXPECT_EQ(next_line(20s), "READY");
  }

 private:
  // Static because it runs to build the base class's argument, before this object exists. The
  // program comes first, since LineChild starts argv[0]; {"--delay-ms", "500"} thus gives three
  // elements.
  static std::vector<std::string> argv_of(const std::vector<std::string>& options) {
    std::vector<std::string> argv{VOCIRA_TEST_WINDOW};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  }
};

// Another application's clipboard: a separate X client.
std::unique_ptr<Clipboard> other_client() {
  // Each call makes a new client, held by the returned pointer. An X selection does not outlive
  // its owner's window, so a test that plays the owner keeps the result in a variable while its
  // contents are to be served.
  auto clipboard = Clipboard::start();
  EXPECT_TRUE(clipboard) << clipboard.error();
  return std::move(*clipboard);
}

// A new client does the reading, so the answer comes from whoever owns the clipboard now. The
// result is empty both when the clipboard has no text and when the read failed; the second is also
// recorded as a test failure.
std::optional<std::string> clipboard_now() {
  auto reader = other_client();
  auto text = reader->read_text(1000ms);
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::nullopt;
}

// Waits until another client reads `text` from the clipboard.
bool clipboard_becomes(const std::string& text, std::chrono::seconds limit = 20s) {
  // The deadline is looked at between reads only, so a read begun just before it can still finish
  // and succeed after it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto reader = other_client();
  while (std::chrono::steady_clock::now() < deadline) {
    // A failed read, a clipboard without text and a different text all mean "not yet": the loop
    // tries again after 10 ms and records no failure.
    if (auto now = reader->read_text(1000ms); now && *now == text) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Starts one window per test, before the body runs, so a line left unread in one test cannot be
// taken for the output of the next.
class Paste : public ::testing::Test {
 protected:
  // Runs also when an ASSERT has left the body early, so a runner whose lambdas refer to that
  // test's local variables is gone before another test pastes.
  void TearDown() override { set_main_thread_runner({}); }
  TestWindow window;
};

TEST_F(Paste, UnicodeTextLandsInTheFocusedFieldAndThePreviousTextComesBack) {
  auto owner = other_client();
  ASSERT_TRUE(owner->write_text("the user's own text"));
  const std::string text = "Grüße aus Köln – 東京 🎤 ";
  ASSERT_TRUE(paste_text(text, true));
  // Comparing hex makes the check exact to the byte: "ü" must arrive as c3bc, and the space at the
  // end as 20.
  EXPECT_EQ(window.next_line(10s), "PASTE " + hex(text));
  // Put back before paste_text returned.
  EXPECT_EQ(clipboard_now(), "the user's own text");
}

// A Wayland desktop like GNOME: no Wayland clipboard of ours (there is no
// compositor to reach here), the X11 clipboard that the compositor mirrors,
// and keys only through the RemoteDesktop portal. The test's portal types
// what it is sent on the X display, as the desktop would.
TEST_F(Paste, OnAWaylandDesktopTheKeystrokeGoesThroughThePortal) {
  // The callback below keeps a raw pointer to this connection and runs on the portal's thread.
  // Declared before the portal, the connection is destroyed after it, when that thread has been
  // joined.
  auto typist = x11::Connection::open();
  ASSERT_TRUE(typist);
  testing::TestPortal::Behaviour typing;
  typing.on_key = [conn = typist->get()](std::int32_t code, bool pressed) {
    // X keycodes are evdev codes plus 8.
    xcb_test_fake_input(conn->get(), pressed ? XCB_KEY_PRESS : XCB_KEY_RELEASE, static_cast<xcb_keycode_t>(code + 8),
                        XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    // The portal answers the key call after this callback returns. Syncing here means the X server
    // has handled the key by then, so the next key cannot overtake it.
    conn->sync();
  };
  testing::TestPortal portal(typing);
  ASSERT_TRUE(portal.owned());
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  auto owner = other_client();
  ASSERT_TRUE(owner->write_text("the user's own text"));
  const std::string text = "through the portal ";
  const auto pasted = paste_text(text, true);
  // Unset before the result is checked: a failing ASSERT returns at once and would leave later
  // tests in this process with the Wayland setting.
  unsetenv("XDG_SESSION_TYPE");
  ASSERT_TRUE(pasted) << pasted.error().message();
  EXPECT_EQ(window.next_line(10s), "PASTE " + hex(text));
  EXPECT_EQ(clipboard_now(), "the user's own text");
  const auto calls = portal.calls();
  ASSERT_GE(calls.size(), 4u);
  // The calls that set up the session come first, so only the last four are compared. The size
  // check above keeps end() - 4 inside the vector.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
            (std::vector<std::string>{"key 29 1", "key 47 1", "key 47 0", "key 29 0"}));
}

TEST_F(Paste, TwoPastesInARowEachPutTheOriginalBack) {
  auto owner = other_client();
  ASSERT_TRUE(owner->write_text("original"));
  ASSERT_TRUE(paste_text("one ", true));
  EXPECT_EQ(window.next_line(10s), "PASTE " + hex("one "));
  // The second paste has to find "original" as the previous text. Had the first one left "one "
  // behind, that is what would come back here.
  ASSERT_TRUE(paste_text("two ", true));
  EXPECT_EQ(window.next_line(10s), "PASTE " + hex("two "));
  EXPECT_EQ(clipboard_now(), "original");
}

// What another owner offers, as a reader sees it: each target's type and data.
std::map<std::string, std::pair<std::string, std::string>> offered_now(const x11::Connection& conn) {
  auto reader = other_client();
  // The size argument is 67,108,864 bytes, more than the largest image these tests offer
  // (52,428,800), so a form absent from the result was not cut off by this reader.
  auto contents = reader->read_contents(5000ms, 64 * 1024 * 1024);
  EXPECT_TRUE(contents) << contents.error();
  std::map<std::string, std::pair<std::string, std::string>> offered;
  // A failed read and an empty clipboard both give an empty map, which is why callers check for
  // the forms they expect and do not rely on two maps being equal.
  if (!contents || !*contents) return offered;
  // Atoms are numbers shared by the whole X server, so this connection can name those another
  // client offered. The name in the reply has no terminating zero, hence the explicit length; an
  // atom without a name gives an empty string.
  const auto name_of = [&](xcb_atom_t atom) {
    x11::Reply<xcb_get_atom_name_reply_t> name(
        xcb_get_atom_name_reply(conn.get(), xcb_get_atom_name(conn.get(), atom), nullptr));
    return name ? std::string(xcb_get_atom_name_name(name.get()),
                              static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())))
                : std::string();
  };
  for (const auto& format : **contents) offered[name_of(format.target)] = {name_of(format.type), format.data};
  return offered;
}

TEST_F(Paste, EveryFormThePreviousOwnerOfferedComesBack) {
  auto conn = x11::Connection::open();
  ASSERT_TRUE(conn);
  const auto atom = [&](const char* name) { return (*conn)->atom(name); };
  std::string image(300'000, '\0');  // larger than one request: served in pieces
  // Byte i is i * 7 modulo 256: 0, 7, 14 and so on to 252, then 3. Zero bytes occur throughout, so
  // handling the data as a C string would cut it short and show up in the comparison.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
  auto owner = other_client();
  ASSERT_TRUE(owner->write_contents({{atom("image/png"), atom("image/png"), 8, image},
                                     {atom("text/html"), atom("text/html"), 8, "<b>caption</b>"},
                                     {atom("UTF8_STRING"), atom("UTF8_STRING"), 8, "caption"}}));
  const auto before = offered_now(**conn);
  // Without this check, two failed or empty reads would compare equal at the end and the test
  // would pass for nothing.
  ASSERT_EQ(before.size(), 3u);

  ASSERT_TRUE(paste_text("over a picture", true));
  EXPECT_EQ(window.next_line(10s), "PASTE " + hex("over a picture"));
  EXPECT_EQ(offered_now(**conn), before);
}

TEST_F(Paste, APreviousClipboardBeyondTheLimitKeepsItsTextOnly) {
  auto conn = x11::Connection::open();
  ASSERT_TRUE(conn);
  const auto atom = [&](const char* name) { return (*conn)->atom(name); };
  auto owner = other_client();
  // 50u << 20 is 52,428,800 bytes. The small text stands beside it in the same offer, so the test
  // can tell dropping one form from dropping the whole clipboard.
  ASSERT_TRUE(owner->write_contents({{atom("UTF8_STRING"), atom("UTF8_STRING"), 8, "caption"},
                                     {atom("image/bmp"), atom("image/bmp"), 8, std::string(50u << 20, 'x')}}));
  ASSERT_TRUE(paste_text("over a huge picture", true));
  EXPECT_EQ(window.next_line(10s), "PASTE " + hex("over a huge picture"));
  const auto after = offered_now(**conn);
  EXPECT_EQ(after.count("image/bmp"), 0u);
  ASSERT_EQ(after.count("UTF8_STRING"), 1u);
  EXPECT_EQ(after.at("UTF8_STRING").second, "caption");
}

TEST_F(Paste, WithoutRestoreOrWithoutPreviousTextTheDictatedTextStays) {
  auto owner = other_client();
  ASSERT_TRUE(owner->write_text("old"));
  ASSERT_TRUE(paste_text("kept", false));
  EXPECT_EQ(window.next_line(10s), "PASTE " + hex("kept"));
  EXPECT_EQ(clipboard_now(), "kept");

  // An owner that offers no text form (an image, say): nothing to restore.
  auto conn = x11::Connection::open();
  ASSERT_TRUE(conn);
  const xcb_window_t image_owner = (*conn)->create_window();
  // Taking the selection with plain xcb calls, not through Clipboard, leaves it to this test how a
  // request is answered. The sync makes the change of owner take effect before the paste begins.
  xcb_set_selection_owner((*conn)->get(), image_owner, (*conn)->atom("CLIPBOARD"), XCB_CURRENT_TIME);
  (*conn)->sync();
  std::atomic<bool> serving = true;
  // The refusals need a thread of their own because paste_text occupies this one while it asks the
  // owner for its contents.
  std::thread refuse([&] {
    while (serving) {
      while (xcb_generic_event_t* e = xcb_poll_for_event((*conn)->get())) {
        // The top bit of response_type marks events sent by another client; masking it off
        // compares the event's type alone.
        if ((e->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
          auto* request = reinterpret_cast<xcb_selection_request_event_t*>(e);
          xcb_selection_notify_event_t notify{};
          notify.response_type = XCB_SELECTION_NOTIFY;
          notify.requestor = request->requestor;
          notify.selection = request->selection;
          notify.target = request->target;
          // A notify without a property is how a selection owner says no. It is sent for whatever
          // target is asked for, the list of targets included, so the reader gets a prompt refusal
          // and need not run into its time-out.
          notify.property = XCB_ATOM_NONE;
          xcb_send_event((*conn)->get(), 0, request->requestor, 0, reinterpret_cast<const char*>(&notify));
          // xcb only queues the event; without the flush the requestor could be left waiting for
          // it.
          xcb_flush((*conn)->get());
        }
        std::free(e);
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  ASSERT_TRUE(paste_text("over an image", true));
  EXPECT_EQ(window.next_line(10s), "PASTE " + hex("over an image"));
  serving = false;
  refuse.join();
  EXPECT_EQ(clipboard_now(), "over an image");
}

TEST_F(Paste, AnOwnerThatNeverAnswersDelaysThePasteByTheReadTimeoutOnly) {
  auto conn = x11::Connection::open();
  ASSERT_TRUE(conn);
  const xcb_window_t silent_owner = (*conn)->create_window();
  // Nothing reads this connection's events, so a request to this owner stays unanswered, unlike
  // the refusing owner in the test above.
  xcb_set_selection_owner((*conn)->get(), silent_owner, (*conn)->atom("CLIPBOARD"), XCB_CURRENT_TIME);
  (*conn)->sync();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(paste_text("despite a hung owner", true));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // the read time-out, not the target's wait
  EXPECT_EQ(window.next_line(10s), "PASTE " + hex("despite a hung owner"));
  EXPECT_EQ(clipboard_now(), "despite a hung owner");  // nothing to put back
}

TEST_F(Paste, LargeTextIsServedInPieces) {
  std::string text;
  // The running number makes the words differ, so a piece that is lost, repeated or out of place
  // changes the text. The loop ends with the first word that brings it to 1,500,000 bytes or more.
  for (int i = 0; text.size() < 1'500'000; ++i) text += "word" + std::to_string(i) + " ";
  ASSERT_TRUE(paste_text(text, false));
  const std::string line = window.next_line(20s);
  // EXPECT_EQ would print both strings on a mismatch, and the hex form alone has over three
  // million characters; the length and the first 40 say enough.
  EXPECT_TRUE(line == "PASTE " + hex(text)) << line.size() << " characters: " << line.substr(0, 40);
  const auto back = clipboard_now();  // read back through INCR as well
  EXPECT_TRUE(back == text) << (back ? back->size() : 0) << " bytes";
}

TEST_F(Paste, ModifiersStillHeldAreReleasedFirst) {
  auto conn = x11::Connection::open();
  ASSERT_TRUE(conn);
  xcb_connection_t* c = (*conn)->get();
  // Hold Alt_L (keysym 0xffe9) as a user finishing a shortcut would.
  const xcb_setup_t* setup = xcb_get_setup(c);
  auto* mapping = xcb_get_keyboard_mapping_reply(
      c,
      xcb_get_keyboard_mapping(c, setup->min_keycode,
                               static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
      nullptr);
  ASSERT_NE(mapping, nullptr);
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
  xcb_keycode_t alt = 0;
  // The reply is one flat array with keysyms_per_keycode entries for each keycode, of which only
  // the first is compared. With 7 entries a key, k = 2 looks at index 14 and stands for keycode
  // min_keycode + 2.
  for (int k = 0; k * mapping->keysyms_per_keycode < xcb_get_keyboard_mapping_keysyms_length(mapping); ++k) {
    if (syms[k * mapping->keysyms_per_keycode] == 0xffe9) alt = static_cast<xcb_keycode_t>(setup->min_keycode + k);
  }
  // syms points into this reply, so it may be freed only once the search is over.
  std::free(mapping);
  // X keycodes start at 8, so 0 can stand for "not found".
  ASSERT_NE(alt, 0);
  xcb_test_fake_input(c, XCB_KEY_PRESS, alt, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
  (*conn)->sync();
  ASSERT_TRUE(paste_text("no alt", false));
  EXPECT_EQ(window.next_line(10s), "PASTE " + hex("no alt"));
  x11::Reply<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
  // The keymap has one bit for each keycode, eight to a byte: keycode 64 is bit 0 of byte 8.
  EXPECT_FALSE(keymap->keys[alt / 8] & (1 << (alt % 8))) << "no key stays pressed";
}

TEST_F(Paste, KeystrokeGoesThroughTheMainThreadRunner) {
  // A runner whose main thread runs every job.
  std::thread::id main_id;
  std::mutex m;
  std::condition_variable cv;
  // Both the mailbox and the completion signal: full means a job is waiting or running, empty
  // means it is done. m guards it, and cv announces changes in either direction.
  std::optional<std::function<void()>> job;
  bool stop = false;
  std::thread main_thread([&] {
    main_id = std::this_thread::get_id();
    std::unique_lock lock(m);
    while (!stop) {
      cv.wait(lock, [&] { return stop || job; });
      if (job) {
        (*job)();
        // Emptied only after the job has run, since the submitting thread takes an empty mailbox
        // as proof that its job is finished.
        job.reset();
        cv.notify_all();
      }
    }
  });
  std::atomic<int> jobs_run = 0;
  set_main_thread_runner({[&] { return std::this_thread::get_id() == main_id; },
                          [&](std::function<void()> f) {
                            std::unique_lock lock(m);
                            job = [&, f] {
                              f();
                              ++jobs_run;
                            };
                            cv.notify_all();
                            // The runner returns only when the job has run. Waiting gives up the
                            // mutex, which is what lets the other thread wake and take the job.
                            cv.wait(lock, [&] { return !job; });
                          }});
  ASSERT_TRUE(paste_text("via main", false));
  EXPECT_EQ(window.next_line(10s), "PASTE " + hex("via main"));
  // The whole keystroke is expected as a single job, not one for each key event.
  EXPECT_EQ(jobs_run, 1);
  {
    // Setting the flag under the mutex keeps it from falling between the thread's check and its
    // sleep, where the wake-up would be lost and join would hang.
    std::lock_guard lock(m);
    stop = true;
  }
  cv.notify_all();
  main_thread.join();

  // A main thread that drops the job: the paste fails and the dictated text stays.
  auto owner = other_client();
  ASSERT_TRUE(owner->write_text("before"));
  set_main_thread_runner({[] { return false; }, [](std::function<void()>) {}});
  auto pasted = paste_text("stays", true);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error().message(), "could not synthesise keystrokes: main thread never ran the paste");
  EXPECT_EQ(clipboard_now(), "stays");
}

TEST_F(Paste, FrontmostApplicationIsTheActiveWindowsClass) { EXPECT_EQ(frontmost_app_name(), "VociraTestWindow"); }

// A busy application reads the clipboard late. The user's previous text (a
// password) must never reach it, also while a clipboard manager fetches
// every new text at once.
TEST(BusyWindow, GetsTheDictatedTextAndThePreviousTextComesBackAfter) {
  for (const char* delay : {"500", "2000"}) {
    SCOPED_TRACE(delay);
    // Made inside the loop because the delay is a start option; its destructor ends the child
    // before the window with the next delay starts.
    TestWindow busy({"--delay-ms", delay});
    auto owner = other_client();
    ASSERT_TRUE(owner->write_text("hunter2-password"));
    std::atomic<bool> manager_fetched = false;
    // The manager polls from before the paste, so it is likely to fetch the text well ahead of the
    // slow window. That read must not count as the window's, or the password would be back when
    // the window finally asks.
    std::thread manager([&] { manager_fetched = clipboard_becomes("dictated text "); });
    ASSERT_TRUE(paste_text("dictated text ", true));
    EXPECT_EQ(busy.next_line(10s), "PASTE " + hex("dictated text "));
    manager.join();
    EXPECT_TRUE(manager_fetched);
    EXPECT_EQ(clipboard_now(), "hunter2-password");
  }
}

TEST(BusyWindow, ANewerCopyWhileItWaitsIsNotClobbered) {
  TestWindow busy({"--delay-ms", "2000"});
  auto owner = other_client();
  ASSERT_TRUE(owner->write_text("old"));
  // Runs on another thread because paste_text is still waiting for the window while this test
  // makes the newer copy.
  auto pasting = std::async(std::launch::async, [] { return paste_text("dictated", true); });
  // The new copy must come after the paste has put its text on the clipboard; made earlier, it
  // would merely be the previous text. It must also come before the window reads, 2000 ms after
  // the key.
  ASSERT_TRUE(clipboard_becomes("dictated"));
  ASSERT_TRUE(owner->write_text("newer copy"));
  EXPECT_EQ(busy.next_line(10s), "PASTE " + hex("newer copy"));
  const auto pasted = pasting.get();
  ASSERT_FALSE(pasted);  // our text was never asked for
  EXPECT_EQ(pasted.error().kind(), InjectError::Kind::NotRequested);
  EXPECT_EQ(clipboard_now(), "newer copy");
}

TEST(NeverReadingWindow, LeavesTheDictatedTextOnTheClipboard) {
  TestWindow deaf({"--never-read"});
  auto owner = other_client();
  ASSERT_TRUE(owner->write_text("hunter2-password"));
  const auto pasted = paste_text("dictated", true);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error().kind(), InjectError::Kind::NotRequested);
  // The KEY line shows that the keystroke did arrive, so the error is about the clipboard not
  // being read. Although restoring was asked for, the dictated text stays.
  EXPECT_EQ(deaf.next_line(10s), "KEY");
  EXPECT_EQ(clipboard_now(), "dictated");
}

}  // namespace
}  // namespace vocira_inject
