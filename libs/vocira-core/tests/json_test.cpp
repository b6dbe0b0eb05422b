/*
 * Checks the JSON layer in three steps: strict parsing of a text into one value, typed reading of
 * fields from an object, and writing a value back in compact or indented form. Parsing is stricter
 * than the JSON library's default, since it also refuses repeated keys and deep nesting. Errors
 * are plain sentences with a position or a field name, and the tests compare many of them word for
 * word.
 */
#include "vocira/core/json.hpp"

#include <gtest/gtest.h>

namespace vocira_core::json {
namespace {

TEST(JsonParse, AcceptsOneValueWithWhiteSpaceAround) {
  // The keys are given as b, then a, so storage that sorts its keys would fail this test.
  auto v = parse_strict(" \n{\"b\": [1, \"é\"], \"a\": null}\t\r\n");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(dump_compact(*v), "{\"b\":[1,\"é\"],\"a\":null}");  // key order kept
}

TEST(JsonParse, RefusesWhatIsNotExactlyOneValidValue) {
  // A repeated key is refused at any depth, even when both values are equal. A byte order mark, a
  // comment, a trailing comma and a second value after the first are refused as well.
  const char* bad[] = {
      "",
      "   ",
      "{} {}",
      "{\"a\": 1} x",
      "{\"a\": 1,}",
      "{\"a\": \"\xFF\"}",
      "\xEF\xBB\xBF{}",
      "{\"a\": 1, \"a\": 2}",
      "[{\"x\": {\"k\": 1, \"k\": 1}}]",
      "// comment\n{}",
      "NaN",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_strict(text)) << text;
  // The same key in two different objects is fine.
  EXPECT_TRUE(parse_strict("[{\"k\": 1}, {\"k\": 2, \"o\": {\"k\": 3}}]"));
}

TEST(JsonParse, ErrorsCarryLineAndColumn) {
  auto dup = parse_strict("{\n  \"a\": 1,\n  \"a\": 2\n}");
  ASSERT_FALSE(dup);
  // The position is that of the second key's opening quote: two spaces of indent put it in column
  // 3.
  EXPECT_EQ(dup.error(), "duplicate key \"a\" at line 3, column 3");
  auto syntax = parse_strict("{\n  \"a\": tru\n}");
  ASSERT_FALSE(syntax);
  EXPECT_NE(syntax.error().find("at line "), std::string::npos) << syntax.error();
  EXPECT_NE(syntax.error().find("column "), std::string::npos) << syntax.error();
  // The library's own exception prefix must not reach the reader.
  EXPECT_EQ(syntax.error().find("[json.exception"), std::string::npos) << syntax.error();
  auto range = parse_strict("{\"a\": 1e400}");
  ASSERT_FALSE(range);
  // The column is where the number ends: it starts in column 7 and its last digit is in column 11.
  EXPECT_EQ(range.error(), "number overflow parsing '1e400' at line 1, column 11");
}

TEST(JsonParse, RefusesHostileNesting) {
  // Very deep input must come back as an error instead of exhausting the stack. The exact limit is
  // left open; these two lines only place it between 100 and 100000 levels.
  EXPECT_FALSE(parse_strict(std::string(100000, '[') + std::string(100000, ']')));
  EXPECT_TRUE(parse_strict(std::string(100, '[') + std::string(100, ']')));
}

TEST(JsonFields, TellMissingNullAndWrongTypeApart) {
  const Json obj = *parse_strict(R"({"t": true, "s": "x", "n": null, "u": 5, "f": 5.0, "neg": -1,
      "max": 18446744073709551615, "over": 18446744073709551616, "big32": 4294967296, "arr": ["a", "b"],
      "mixed": ["a", 1]})");

  EXPECT_EQ(*required_bool(obj, "t"), true);
  // Optional readers return two layers: the outer one says whether reading worked, the inner one
  // whether the key was there. A missing key is a success with an empty inside, and a present
  // value needs two dereferences.
  EXPECT_FALSE(optional_bool(obj, "missing")->has_value());
  EXPECT_EQ(optional_bool(obj, "s").error(), "invalid value for \"s\": expected a boolean, found a string");
  // Null counts as a wrong type here, whereas optional_string_or_null below treats it like a
  // missing key.
  EXPECT_EQ(optional_bool(obj, "n").error(), "invalid value for \"n\": expected a boolean, found null");
  EXPECT_EQ(required_string(obj, "missing").error(), "missing field \"missing\"");

  EXPECT_FALSE(optional_string_or_null(obj, "n")->has_value());
  EXPECT_FALSE(optional_string_or_null(obj, "missing")->has_value());
  EXPECT_EQ(**optional_string_or_null(obj, "s"), "x");
  EXPECT_FALSE(optional_string_or_null(obj, "u"));

  struct IntCase {
    const char* key;
    bool u64_ok;
    bool u32_ok;
  };
  // The value 5.0 is refused because it is written as a fraction, although it is whole. "max" is
  // the largest unsigned 64-bit number and "over" is one more, which fits neither width;
  // 4294967296 is one too large for 32 bits only.
  const IntCase ints[] = {
      {"u", true, true}, {"f", false, false}, {"neg", false, false}, {"max", true, false},
      {"over", false, false}, {"big32", true, false}, {"s", false, false},
  };
  for (const IntCase& c : ints) {
    EXPECT_EQ(static_cast<bool>(required_u64(obj, c.key)), c.u64_ok) << c.key;
    EXPECT_EQ(static_cast<bool>(required_u32(obj, c.key)), c.u32_ok) << c.key;
  }
  EXPECT_EQ(*required_u64(obj, "max"), 18446744073709551615ull);

  EXPECT_EQ(**optional_string_array(obj, "arr"), (std::vector<std::string>{"a", "b"}));
  // One element of the wrong type refuses the whole array; nothing is skipped.
  EXPECT_FALSE(optional_string_array(obj, "mixed"));
  EXPECT_FALSE(optional_string_array(obj, "n"));
}

TEST(JsonWrite, PrettyAndCompactForms) {
  Json obj = Json::object();
  // Quotes, line breaks and control characters must be escaped, while the slash and the ë stay as
  // they are.
  obj["name"] = "Zoë \"q\"\n\x01/";
  obj["empty"] = Json::array();
  obj["list"] = Json::array({"a", "b"});
  obj["none"] = nullptr;
  obj["nested"] = Json::object();
  obj["nested"]["n"] = 1;
  EXPECT_EQ(dump_pretty(obj),
            "{\n"
            "  \"name\": \"Zoë \\\"q\\\"\\n\\u0001/\",\n"
            "  \"empty\": [],\n"
            "  \"list\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"none\": null,\n"
            "  \"nested\": {\n"
            "    \"n\": 1\n"
            "  }\n"
            "}");
  EXPECT_EQ(dump_compact(obj),
            "{\"name\":\"Zoë \\\"q\\\"\\n\\u0001/\",\"empty\":[],\"list\":[\"a\",\"b\"],\"none\":null,"
            "\"nested\":{\"n\":1}}");
  // Empty objects and arrays stay on one line even in the indented form.
  EXPECT_EQ(dump_pretty(Json::object()), "{}");
}

}  // namespace
}  // namespace vocira_core::json
