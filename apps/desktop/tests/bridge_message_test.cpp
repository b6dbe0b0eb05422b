/*
 * Feeds raw JSON text to parse_message and checks what comes back: a value holding one message
 * type per kind, or an error. The kind field picks the type, and the fields tested here must be
 * present with the right JSON type, or the whole text is refused. Probe messages also depend on a
 * second argument, which must be Probes::read for them to get through.
 */
#include "vocira/desktop/bridge_message.hpp"

#include <gtest/gtest.h>

namespace vocira_desktop_lib::bridge {
namespace {

TEST(DesktopBridgeMessage, ReadsTheFourKinds) {
  auto invoke = parse_message(R"({"kind":"invoke","id":7,"command":"delete_history_item","args":{"id":3}})");
  ASSERT_TRUE(invoke);
  const auto& call = std::get<Invoke>(*invoke);
  EXPECT_EQ(call.id, 7u);
  EXPECT_EQ(call.command, "delete_history_item");
  EXPECT_EQ(call.args["id"], 3);

  auto bare = parse_message(R"({"kind":"invoke","id":1,"command":"get_settings"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(std::get<Invoke>(*bare).args.is_object()) << "no args reads as an empty object";

  auto open = parse_message(R"({"kind":"open-url","id":2,"url":"https://vocira.example/help"})");
  ASSERT_TRUE(open);
  EXPECT_EQ(std::get<OpenUrl>(*open).url, "https://vocira.example/help");

  EXPECT_TRUE(std::holds_alternative<Drag>(*parse_message(R"({"kind":"drag"})")));
  EXPECT_TRUE(std::holds_alternative<Probe>(*parse_message(R"({"kind":"probe","result":{"a":1}})", Probes::read)));
}

TEST(DesktopBridgeMessage, ProbeIsATestHookTheShippedProgramIgnores) {
  // Called without the second argument, so this pins the default: leaving it out refuses the same
  // text that the test above reads with Probes::read.
  auto refused = parse_message(R"({"kind":"probe","result":{"a":1}})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "probe messages are switched off");
  EXPECT_FALSE(parse_message(R"({"kind":"probe"})", Probes::refused));
}

TEST(DesktopBridgeMessage, RefusesWhatItDoesNotKnow) {
  for (const char* text : {
           "",
           "[]",
           R"("invoke")",
           R"({"kind":"invoke","id":1})",                                  // no command
           R"({"kind":"invoke","command":"get_settings"})",                // no id
           R"({"kind":"invoke","id":-1,"command":"get_settings"})",        // id not unsigned
           R"({"kind":"invoke","id":1.5,"command":"get_settings"})",
           R"({"kind":"invoke","id":1,"command":5})",
           R"({"kind":"invoke","id":1,"id":2,"command":"get_settings"})",  // duplicate key
           R"({"kind":"open-url","id":1})",
           R"({"kind":"eval","id":1,"code":"x"})",
           R"({"kind":3})",
           "{\"kind\":\"drag\"} trailing",
       }) {
    EXPECT_FALSE(parse_message(text)) << text;
  }
  // The padding alone is kMaxMessageBytes long and the JSON around it adds 24 bytes, so this
  // well-formed drag message ends up 24 bytes over that size.
  std::string huge = R"({"kind":"drag","pad":")" + std::string(kMaxMessageBytes, 'x') + R"("})";
  EXPECT_FALSE(parse_message(huge));
}

}  // namespace
}  // namespace vocira_desktop_lib::bridge
