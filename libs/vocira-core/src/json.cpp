/*
 * Parses JSON strictly and reads typed fields from it, with errors that name the key or the place.
 * parse_strict feeds nlohmann's parser events to StrictBuilder, which grows the tree and stops at
 * the first failure; its finish then scans the text again to turn what was recorded into a line
 * and column. The field readers are layered: an as_ function checks one value, read_field adds the
 * lookup and the key's name, and required turns absence into an error.
 */
#include "vocira/core/json.hpp"

#include <limits>
#include <unordered_set>

#include <fmt/format.h>

namespace vocira_core::json {

namespace {

// Deep enough for every file we read, shallow enough that recursive walks
// (dumping, destruction) of a hostile document stay far from the stack's end.
constexpr std::size_t kMaxDepth = 512;

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Index of the closing quote of the string whose opening quote is at `open`.
std::size_t string_end(std::string_view text, std::size_t open) {
  // A backslash skips the character after it, so an escaped quote does not end the string. In
  // unterminated text the result can be text.size() or one more, so callers must check the bound
  // before indexing.
  std::size_t j = open + 1;
  while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
  return j;
}

// An index already past the end comes back unchanged, which lets callers pass string_end's result
// plus one unchecked.
std::size_t skip_blanks(std::string_view text, std::size_t i) {
  while (i < text.size() && is_json_blank(text[i])) ++i;
  return i;
}

// Walks from the start, counting bytes rather than characters, so a two-byte letter moves the
// column by two. In "a\nbc" offset 3, the 'c', is column 2 of its line.
TextPosition position_of(std::string_view text, std::size_t offset) {
  TextPosition p;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 1;
    } else {
      ++p.column;
    }
  }
  return p;
}

// Byte offset of the `index`-th object key (counting from 0) of a text that
// is valid JSON at least up to that key.
std::size_t offset_of_key(std::string_view text, std::size_t index) {
  // Only a string followed by a colon counts as a key; string values are passed over.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    const std::size_t j = string_end(text, i);
    const std::size_t k = skip_blanks(text, j + 1);
    if (k < text.size() && text[k] == ':') {
      if (seen == index) return i;
      ++seen;
    }
    // Jumps to the closing quote, so that it is not taken for the start of another string.
    i = j;
  }
  return text.size();
}

// Builds the document like nlohmann's own DOM parser, but refuses a key
// given twice in one object and nesting beyond kMaxDepth.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // The parser calls these handlers in document order, and a false return makes it stop.
  bool null() { return add(Json(nullptr)); }
  bool boolean(bool v) { return add(Json(v)); }
  bool number_integer(number_integer_t v) { return add(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return add(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return add(Json(v)); }
  bool string(string_t& v) { return add(Json(std::move(v))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    Frame& frame = stack_.back();
    // The set refuses a key the current object already has. The index recorded counts keys across
    // the whole document: in {"a":{"b":1},"a":2} the second "a" is number 2, after "a" at 0 and
    // "b" at 1, which is how offset_of_key counts too.
    if (!frame.keys.insert(k).second) {
      duplicate_key_ = k;
      duplicate_index_ = keys_seen_;
      return false;
    }
    ++keys_seen_;
    // The key waits here until its value arrives and place uses it.
    frame.pending_key = std::move(k);
    return true;
  }

  // Called by the parser for syntax errors and for numbers out of range; keeps the offset for
  // finish and the message without its tag.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error_offset_ = position;
    std::string message = ex.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " tag.
    if (message.rfind("[json.exception.", 0) == 0) {
      const auto end = message.find("] ");
      if (end != std::string::npos) message.erase(0, end + 2);
    }
    return fail(message);
  }

  // Needs the same text that was parsed, since the recorded offsets and key index refer to it. It
  // moves the tree out, so it can be called once, on a builder that is given up.
  Result<Json> finish(std::string_view text) && {
    // A duplicate key stops the parse without setting error_, so it needs its own test before the
    // tree is returned.
    if (duplicate_key_) {
      const TextPosition p = position_of(text, offset_of_key(text, duplicate_index_));
      return Err(fmt::format("duplicate key \"{}\" at line {}, column {}", *duplicate_key_, p.line, p.column));
    }
    if (error_) {
      // Syntax errors name their place already; range errors do not.
      if (error_offset_ && error_->find(" at line ") == std::string::npos) {
        // The parser's position counts the bytes read, so the last one read lies one lower; the
        // test for zero keeps the subtraction from wrapping.
        const TextPosition p = position_of(text, *error_offset_ > 0 ? *error_offset_ - 1 : 0);
        return Err(fmt::format("{} at line {}, column {}", *error_, p.line, p.column));
      }
      return Err(std::move(*error_));
    }
    return std::move(root_);
  }

 private:
  // A container still being filled. The pointer leads into the tree under root_ and stays valid
  // because values are added only to the innermost container: a parent array cannot grow, and so
  // move its elements, while a child is open.
  struct Frame {
    Json* container;
    std::unordered_set<std::string> keys;
    std::string pending_key;
  };

  // Stores a value as the root, as the next array element or under the pending key, and returns
  // its address in the tree, which open needs for its frame.
  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& frame = stack_.back();
    if (frame.container->is_array()) {
      frame.container->push_back(std::move(value));
      return &frame.container->back();
    }
    Json& slot = (*frame.container)[frame.pending_key];
    slot = std::move(value);
    return &slot;
  }

  bool add(Json value) {
    place(std::move(value));
    return true;
  }

  bool open(Json container) {
    // Tested before the container is placed: 512 open levels are allowed and the 513th is refused.
    if (stack_.size() >= kMaxDepth) return fail(fmt::format("nesting deeper than {} levels", kMaxDepth));
    stack_.push_back(Frame{place(std::move(container)), {}, {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  bool fail(std::string message) {
    // The first error wins, so a later one cannot hide the cause.
    if (!error_) error_ = std::move(message);
    return false;
  }

  Json root_;
  std::vector<Frame> stack_;
  std::optional<std::string> error_;
  std::optional<std::size_t> error_offset_;
  std::optional<std::string> duplicate_key_;
  std::size_t duplicate_index_ = 0;
  std::size_t keys_seen_ = 0;
};

std::string missing_error(std::string_view key) { return fmt::format("missing field \"{}\"", key); }

// The pointer leads into the given object and lasts only as long as that does. A value that is not
// an object gives null, so its fields read as absent.
const Json* find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// Shared shape of every field reader: look the key up, apply `read` to the
// value, and add the key's name to a type error.
template <typename T, typename Read>
Result<std::optional<T>> read_field(const Json& object, std::string_view key, bool null_is_absent, Read read) {
  const Json* value = find(object, key);
  // With null_is_absent false, a null goes on to `read` and fails there, for example as: invalid
  // value for "text": expected a string, found null.
  if (value == nullptr || (null_is_absent && value->is_null())) return std::optional<T>{};
  Result<T> r = read(*value);
  if (!r) return Err(fmt::format("invalid value for \"{}\": {}", key, r.error()));
  return std::optional<T>(std::move(*r));
}

// Unwraps two layers: the outer error is a bad value and is passed on, an empty optional is a
// missing key.
template <typename T>
Result<T> required(Result<std::optional<T>> r, std::string_view key) {
  if (!r) return Err(std::move(r.error()));
  if (!r->has_value()) return Err(missing_error(key));
  return std::move(**r);
}

std::string type_error(std::string_view expected, const Json& found) {
  return fmt::format("expected {}, found {}", expected, describe(found));
}

Result<bool> as_bool(const Json& value) {
  if (!value.is_boolean()) return Err(type_error("a boolean", value));
  return value.get<bool>();
}

}  // namespace

// Finds where the value of a top-level key starts, by scanning without parsing. In {"a": 5} the
// key "a" leads to offset 6, the 5. Keys are compared as raw bytes, so one written with escapes
// does not match, and of several equal keys the first is taken.
std::optional<TextPosition> locate_member(std::string_view text, std::string_view key) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == '"') {
      const std::size_t j = string_end(text, i);
      const std::size_t k = skip_blanks(text, j + 1);
      // Depth 1 is the outermost object; the same key inside a nested one is passed over.
      if (depth == 1 && k < text.size() && text[k] == ':' && text.substr(i + 1, j - i - 1) == key) {
        return position_of(text, skip_blanks(text, k + 1));
      }
      i = j;
    }
  }
  return std::nullopt;
}

Result<Json> parse_strict(std::string_view text) {
  // nlohmann skips a byte order mark silently; a JSON text does not start with one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return Err("unexpected byte order mark at line 1, column 1");
  // Must stay in place during the parse, because its frames point at its own root_.
  StrictBuilder builder;
  try {
    Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& e) {
    // The builder reports every parse error itself; this is a last guard.
    return Err(std::string(e.what()));
  }
  return std::move(builder).finish(text);
}

// The replace handler puts a replacement character where a string holds invalid UTF-8; the default
// handler would throw instead.
std::string dump_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string dump_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    // Parsed numbers without a minus sign are stored as unsigned, so a signed one is negative,
    // apart from the "-0" that as_u64 lets through.
    case Json::value_t::number_integer: return "a negative integer";
    case Json::value_t::number_unsigned: return "an unsigned integer";
    case Json::value_t::number_float: return "a floating-point number";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    default: return "a non-JSON value";
  }
}

// Goes by the stored type, not the numeric value: 5 passes, while 5.0 is a float and is refused.
Result<std::uint64_t> as_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // nlohmann keeps "-0" as a signed integer.
  if (value.is_number_integer() && value.get<std::int64_t>() == 0) return std::uint64_t{0};
  return Err(type_error("an unsigned integer", value));
}

Result<std::uint32_t> as_u32(const Json& value) {
  auto v = as_u64(value);
  // Builds the error anew so that it names the 32-bit type instead of as_u64's wording.
  if (!v) return Err(type_error("an unsigned 32-bit integer", value));
  // 4294967295 is the largest value that passes.
  if (*v > std::numeric_limits<std::uint32_t>::max()) {
    return Err(fmt::format("{} is out of range for an unsigned 32-bit integer", *v));
  }
  return static_cast<std::uint32_t>(*v);
}

Result<std::string> as_string(const Json& value) {
  if (!value.is_string()) return Err(type_error("a string", value));
  return value.get<std::string>();
}

Result<std::vector<std::string>> as_string_array(const Json& value) {
  if (!value.is_array()) return Err(type_error("an array of strings", value));
  std::vector<std::string> out;
  out.reserve(value.size());
  // One wrong element fails the whole array; no partial list is returned.
  for (const Json& item : value) {
    if (!item.is_string()) return Err(type_error("a string in the array", item));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// This reader and the four after it return an empty optional for an absent key, but treat an
// explicit null as a type error.
Result<std::optional<bool>> optional_bool(const Json& object, std::string_view key) {
  return read_field<bool>(object, key, false, as_bool);
}
Result<std::optional<std::string>> optional_string(const Json& object, std::string_view key) {
  return read_field<std::string>(object, key, false, as_string);
}
Result<std::optional<std::uint64_t>> optional_u64(const Json& object, std::string_view key) {
  return read_field<std::uint64_t>(object, key, false, as_u64);
}
Result<std::optional<std::uint32_t>> optional_u32(const Json& object, std::string_view key) {
  return read_field<std::uint32_t>(object, key, false, as_u32);
}
Result<std::optional<std::vector<std::string>>> optional_string_array(const Json& object, std::string_view key) {
  return read_field<std::vector<std::string>>(object, key, false, as_string_array);
}
// Here and in optional_u64_or_null, null and an absent key both give an empty optional, and the
// caller cannot tell them apart.
Result<std::optional<std::string>> optional_string_or_null(const Json& object, std::string_view key) {
  return read_field<std::string>(object, key, true, as_string);
}
Result<std::optional<std::uint64_t>> optional_u64_or_null(const Json& object, std::string_view key) {
  return read_field<std::uint64_t>(object, key, true, as_u64);
}

// The required readers build on the optional ones that reject null, so a null is reported as an
// invalid value and not as a missing field.
Result<bool> required_bool(const Json& object, std::string_view key) {
  return required(optional_bool(object, key), key);
}
Result<std::string> required_string(const Json& object, std::string_view key) {
  return required(optional_string(object, key), key);
}
Result<std::uint64_t> required_u64(const Json& object, std::string_view key) {
  return required(optional_u64(object, key), key);
}
Result<std::uint32_t> required_u32(const Json& object, std::string_view key) {
  return required(optional_u32(object, key), key);
}

}  // namespace vocira_core::json
