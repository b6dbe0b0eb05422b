// Cost of the keyboard tap's work per key event: the lock plus the decision,
// as the tap thread does it. Prints nanoseconds per event for a push-to-talk
// hotkey stream (press, typing, release) and for capture mode.
//
//   vocira_tap_decide_bench [events]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "vocira/desktop/hotkey_tap_logic.hpp"

namespace {

using vocira_desktop_lib::hotkey_tap::KeyEvent;
using vocira_desktop_lib::hotkey_tap::key_for_xkb_name;
using vocira_desktop_lib::hotkey_tap::TapLogic;

double nanoseconds_per_event(bool capture, long events) {
  const std::vector<KeyEvent> cycle = {
      {108, key_for_xkb_name("RALT"), true}, {38, key_for_xkb_name("AC01"), true},
      {38, key_for_xkb_name("AC01"), false}, {108, key_for_xkb_name("RALT"), false},
      {37, key_for_xkb_name("LCTL"), true},  {44, key_for_xkb_name("AC07"), true},
      {44, key_for_xkb_name("AC07"), false}, {37, key_for_xkb_name("LCTL"), false},
  };
  std::mutex mutex;
  TapLogic logic;
  logic.set_hotkey(*vocira_core::hotkey::parse("RightAlt"));
  const auto activation = [] { return vocira_core::settings::Activation::PushToTalk; };
  std::size_t actions = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < events; ++i) {
    std::lock_guard lock(mutex);
    if (capture && !logic.capturing()) logic.start_capture();
    actions += logic.decide(cycle[static_cast<std::size_t>(i) % cycle.size()], activation).size();
  }
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  if (actions == 0) std::puts("(no actions)");
  return spent.count() / static_cast<double>(events);
}

}  // namespace

int main(int argc, char** argv) {
  const long events = argc > 1 ? std::atol(argv[1]) : 2'000'000;
  std::printf("tap decision, hotkey mode: %.1f ns/event\n", nanoseconds_per_event(false, events));
  std::printf("tap decision, capture mode: %.1f ns/event\n", nanoseconds_per_event(true, events));
  std::printf("goal: under 50000 ns/event\n");
  return 0;
}
