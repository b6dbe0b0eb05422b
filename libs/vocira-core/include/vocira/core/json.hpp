// Strict JSON reading and exact JSON writing on nlohmann::ordered_json.
//
// Reading: one value with optional white space around it; a key given twice
// in one object, invalid UTF-8 and trailing text are errors. Error texts carry
// the line and column of the fault. Field readers tell a missing key, a null
// and a value of the wrong type apart, and never convert silently between
// number kinds (5.0 is not an integer, -1 is not unsigned).
//
// Writing: keys in insertion order, UTF-8 kept as is, no trailing line feed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vocira/core/result.hpp"

namespace vocira_core::json {

using Json = nlohmann::ordered_json;

Result<Json> parse_strict(std::string_view text);

struct TextPosition {
  std::size_t line = 1;    // from 1
  std::size_t column = 1;  // from 1, in bytes
};

// Where the value of the top-level object member `key` starts in a text that
// parse_strict accepted; nothing when the key is not there (or is written
// with escapes). Lets readers point at the member whose value they refuse.
std::optional<TextPosition> locate_member(std::string_view text, std::string_view key);

// Two-space indent, ": " after keys, "[]" / "{}" for empty containers.
std::string dump_pretty(const Json& value);
// No white space between tokens.
std::string dump_compact(const Json& value);

// A short name of the value's JSON kind for error texts: "a string",
// "null", "an unsigned integer", "a floating-point number", ...
std::string describe(const Json& value);

// Field readers on an object. `required_*` fail on a missing key; the plain
// `optional_*` give nullopt for a missing key and fail on null; the
// `*_or_null` forms give nullopt for both. Every form fails on a wrong type.
// Errors read like: invalid value for "sounds": expected a boolean, found a string
Result<bool> required_bool(const Json& object, std::string_view key);
Result<std::string> required_string(const Json& object, std::string_view key);
Result<std::uint64_t> required_u64(const Json& object, std::string_view key);
Result<std::uint32_t> required_u32(const Json& object, std::string_view key);

Result<std::optional<bool>> optional_bool(const Json& object, std::string_view key);
Result<std::optional<std::string>> optional_string(const Json& object, std::string_view key);
Result<std::optional<std::uint64_t>> optional_u64(const Json& object, std::string_view key);
Result<std::optional<std::uint32_t>> optional_u32(const Json& object, std::string_view key);
Result<std::optional<std::vector<std::string>>> optional_string_array(const Json& object,
                                                                     std::string_view key);

Result<std::optional<std::string>> optional_string_or_null(const Json& object, std::string_view key);
Result<std::optional<std::uint64_t>> optional_u64_or_null(const Json& object, std::string_view key);

// Value readers, for array elements and values already looked up.
Result<std::uint64_t> as_u64(const Json& value);
Result<std::uint32_t> as_u32(const Json& value);
Result<std::string> as_string(const Json& value);
Result<std::vector<std::string>> as_string_array(const Json& value);

}  // namespace vocira_core::json
