/*
 * Checks the way from a command-line option or an action name to a dictation command: the text
 * first becomes a request, and the request is then weighed against the current phase. The first
 * step loops over kOptions itself, so a new entry there is tested without a change here.
 */
#include "vocira/desktop/dictation_requests.hpp"

#include <gtest/gtest.h>

namespace vocira_desktop_lib::dictation_requests {
namespace {

using hotkey_tap::DictationCommand;

TEST(DictationRequests, OnlyTheExactOptionsAreRequests) {
  for (const auto& each : kOptions) {
    SCOPED_TRACE(each.option);
    EXPECT_EQ(from_option(each.option), each.request);
    EXPECT_EQ(from_action(each.action), each.request);
    EXPECT_EQ(action_name(each.request), each.action);
  }
  // Near misses of a real option: the whole text has to match, including both dashes and the
  // letter case, with no value or space after it.
  for (std::string_view other : {"", "--toggle", "toggle-dictation", "--Toggle-Dictation", "--toggle-dictation=1",
                                 "-toggle-dictation", "--toggle-dictation "}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(from_option(other));
  }
  EXPECT_FALSE(from_action("--toggle-dictation"));
}

TEST(DictationRequests, ToggleStartsWhenIdleAndStopsWhileListening) {
  struct Case {
    Request request;
    Phase phase;
    DictationCommand command;
  };
  // Toggle starts from Idle and Done, stops from Listening and does nothing while transcribing,
  // while pasting or after an error. The other requests are checked in one phase each.
  const Case cases[] = {
      {Request::Toggle, Phase::Idle, DictationCommand::Start},
      {Request::Toggle, Phase::Listening, DictationCommand::Stop},
      {Request::Toggle, Phase::Transcribing, DictationCommand::None},
      {Request::Toggle, Phase::Pasting, DictationCommand::None},
      {Request::Toggle, Phase::Done, DictationCommand::Start},
      {Request::Toggle, Phase::Error, DictationCommand::None},
      {Request::Start, Phase::Idle, DictationCommand::Start},
      {Request::Stop, Phase::Listening, DictationCommand::Stop},
      {Request::Cancel, Phase::Listening, DictationCommand::Cancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(action_name(c.request)) + " in " + std::string(phase_name(c.phase)));
    EXPECT_EQ(command_for(c.request, c.phase), c.command);
  }
}

}  // namespace
}  // namespace vocira_desktop_lib::dictation_requests
