/*
 * Feeds a device watch lists of microphone names, pass by pass, and checks whether it reports a
 * changed list and which notice it gives about the live microphone. The scenarios are plain data
 * run by one parameterized test; a single watch lives through all passes of a scenario, so the
 * order of its passes matters. The tests after them check the headset names, the choice of the
 * live microphone and the report of a move on their own.
 */
#include "vocira/desktop/device_watch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vocira_desktop_lib::devices {
namespace {

using Names = std::vector<std::string>;
using Choice = std::optional<std::string>;

// One step of a scenario: the first three fields are handed to pass(), the last two are what it
// has to report.
struct Pass {
  Names listed;
  // False means a dictation is running: list changes are still reported, but a notice waits for
  // the first pass where this is true.
  bool idle;
  Choice chosen;
  bool list_changed;
  std::string notice;  // "reason:device", or empty for none
};

struct Scenario {
  // Becomes part of the test's name, so it has to be unique, not empty, and made of letters and
  // digits.
  const char* name;
  Names start;
  Choice start_choice;
  std::vector<Pass> passes;
};

std::string describe(const std::optional<DeviceChange>& notice) {
  if (!notice) return "";
  // Indexed by the numeric value of the reason, so the order must follow that enumeration, and a
  // new reason needs its entry here or the lookup runs past the end.
  static const char* kReason[] = {"airpods", "unavailable", "restored", "connected"};
  return std::string(kReason[static_cast<int>(notice->reason)]) + ":" + notice->device;
}

class DeviceWatchPasses : public ::testing::TestWithParam<Scenario> {};

TEST_P(DeviceWatchPasses, ReportListChangesAndNotices) {
  const Scenario& s = GetParam();
  DeviceWatch watch(s.start, s.start_choice);
  for (std::size_t i = 0; i < s.passes.size(); ++i) {
    const Pass& p = s.passes[i];
    const PassResult result = watch.pass(p.listed, p.idle, p.chosen);
    EXPECT_EQ(result.list_changed, p.list_changed) << "pass " << i;
    EXPECT_EQ(describe(result.notice), p.notice) << "pass " << i;
    EXPECT_EQ(watch.devices(), p.listed) << "pass " << i;
  }
}

const Choice kNone = std::nullopt;

// In ChosenUnpluggedThenBack the chosen USB leaves, "Beats Flex" is passed over as a headset and
// "Built-in" goes live, giving "unavailable:Built-in"; when USB returns at the end of the list,
// the choice wins again, giving "restored:USB". An empty list changes the list but gives no
// notice, as there is no microphone to name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceWatchPasses,
    ::testing::Values(
        Scenario{"UnchangedListIsQuiet", {"Built-in"}, kNone, {{{"Built-in"}, true, kNone, false, ""}}},
        Scenario{"OrderAloneIsAChange",
                 {"USB", "Built-in"},
                 "USB",
                 {{{"Built-in", "USB"}, true, "USB", true, ""}}},
        Scenario{"NewDefaultUsbIsConnected",
                 {"Built-in"},
                 kNone,
                 {{{"USB", "Built-in"}, true, kNone, true, "connected:USB"}}},
        Scenario{"HeadsetDefaultLeavesBuiltInLive",
                 {"Built-in"},
                 kNone,
                 {{{"AirPods Pro", "Built-in"}, true, kNone, true, ""}}},
        Scenario{"OnlyAHeadsetWarns", {}, kNone, {{{"AirPods Pro"}, true, kNone, true, "airpods:AirPods Pro"}}},
        Scenario{"ChosenUnpluggedThenBack",
                 {"USB", "Built-in", "Beats Flex"},
                 "USB",
                 {{{"Beats Flex", "Built-in"}, true, "USB", true, "unavailable:Built-in"},
                  {{"Beats Flex", "Built-in", "USB"}, true, "USB", true, "restored:USB"}}},
        Scenario{"NewChoiceInSettingsIsQuiet",
                 {"USB", "Built-in"},
                 kNone,
                 {{{"USB", "Built-in"}, true, "Built-in", false, ""}}},
        Scenario{"NewChoiceOfAHeadsetWarns",
                 {"Built-in", "BEATS Studio"},
                 kNone,
                 {{{"Built-in", "BEATS Studio"}, true, "BEATS Studio", false, "airpods:BEATS Studio"}}},
        Scenario{"DuringADictationOnlyTheListThenTheNoticeAfter",
                 {"Built-in"},
                 kNone,
                 {{{"USB", "Built-in"}, false, kNone, true, ""},
                  {{"USB", "Built-in"}, false, kNone, false, ""},
                  {{"USB", "Built-in"}, true, kNone, false, "connected:USB"}}},
        Scenario{"AllRemovedIsQuietTheFirstBackIsReported",
                 {"USB", "Built-in"},
                 "USB",
                 {{{}, true, "USB", true, ""}, {{"Built-in"}, true, "USB", true, "unavailable:Built-in"}}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// A fragment of the name is enough: "Powerbeats Pro" counts through "beats", while "Air Pods" with
// its space does not.
TEST(DeviceWatchNames, BluetoothHeadsetsByNameInAnyCase) {
  for (const char* yes : {"AirPods Pro", "AIRPODS", "my beats", "Powerbeats Pro"}) {
    EXPECT_TRUE(is_bluetooth_headset(yes)) << yes;
  }
  for (const char* no : {"Headset Mic", "Built-in Microphone", "", "Air Pods"}) {
    EXPECT_FALSE(is_bluetooth_headset(no)) << no;
  }
}

// The chosen microphone wins if it is listed; otherwise the first one that is no headset, then the
// first of the list. An empty list gives nothing, even with a choice made.
TEST(DeviceWatchNames, LiveMicrophoneRules) {
  EXPECT_EQ(live_microphone("USB", {"Built-in", "USB"}), "USB");
  EXPECT_EQ(live_microphone("Gone", {"AirPods", "Built-in"}), "Built-in");
  EXPECT_EQ(live_microphone(kNone, {"AirPods", "Beats"}), "AirPods");
  EXPECT_EQ(live_microphone("USB", {}), kNone);
}

// AirPods come first in the new list, yet USB goes live as the first that is no headset. The move
// still names "Built-in" as its origin, although that device is gone from the list.
TEST(DeviceWatchNames, LiveMoveIsReportedWithWhereItCameFrom) {
  DeviceWatch watch({"Built-in"}, kNone);
  const PassResult result = watch.pass({"AirPods", "USB"}, true, kNone);
  EXPECT_TRUE(result.live_moved);
  EXPECT_EQ(result.live_from, "Built-in");
  EXPECT_EQ(watch.live(), "USB");
}

}  // namespace
}  // namespace vocira_desktop_lib::devices
