/*
 * Turns clipboard formats into one byte stream and back: a magic line, then a record for each
 * format with its name, type, unit and data. Strings are preceded by a 64-bit length, and numbers
 * are in the machine's own byte order, so both ends must run on the same kind of machine.
 */
#include "kept_contents.hpp"

#include <cstring>

namespace vocira_inject {
namespace {

using vocira_core::Err;

constexpr std::string_view kMagic = "VOCIRA-KEEP 1\n";

template <typename T>
void put(std::string& out, T value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof value);
}

void put_bytes(std::string& out, std::string_view bytes) {
  put<std::uint64_t>(out, bytes.size());
  out += bytes;
}

// Reads from the front of a stream; every read fails once it runs short.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool empty() const { return in_.empty(); }
  template <typename T>
  bool get(T& value) {
    if (in_.size() < sizeof value) return false;
    std::memcpy(&value, in_.data(), sizeof value);
    in_.remove_prefix(sizeof value);
    return true;
  }
  bool get_bytes(std::string& value) {
    std::uint64_t size = 0;
    // The length is compared with what is left before anything is copied, so a false one cannot
    // cause a huge allocation or a read past the end.
    if (!get(size) || size > in_.size()) return false;
    value.assign(in_.data(), static_cast<std::size_t>(size));
    in_.remove_prefix(static_cast<std::size_t>(size));
    return true;
  }

 private:
  std::string_view in_;
};

}  // namespace

std::string encode_kept(const std::vector<KeptFormat>& formats) {
  std::string out(kMagic);
  for (const auto& format : formats) {
    // A form named "a" with no type, unit 8 and data "hi" takes 9 + 8 + 1 + 10 = 28 bytes.
    // decode_kept() reads the fields in this same order.
    put_bytes(out, format.name);
    put_bytes(out, format.type);
    put<std::uint8_t>(out, format.unit);
    put_bytes(out, format.data);
  }
  return out;
}

vocira_core::Result<std::vector<KeptFormat>> decode_kept(std::string_view stream) {
  if (stream.size() > kMaxKeptStreamBytes) return Err(std::string("the clipboard hand-over is too large"));
  if (stream.substr(0, kMagic.size()) != kMagic) return Err(std::string("not a clipboard hand-over"));
  Reader in(stream.substr(kMagic.size()));
  std::vector<KeptFormat> formats;
  // A stream with nothing after the magic line decodes to an empty list, not an error.
  while (!in.empty()) {
    KeptFormat format;
    if (!in.get_bytes(format.name) || !in.get_bytes(format.type) || !in.get(format.unit) ||
        !in.get_bytes(format.data)) {
      return Err(std::string("the clipboard hand-over is cut short"));
    }
    if (format.name.empty()) return Err(std::string("a clipboard form has no name"));
    if (format.unit != 8 && format.unit != 16 && format.unit != 32) {
      return Err(std::string("a clipboard form has a unit of ") + std::to_string(format.unit) + " bits");
    }
    // Relies on the unit check above: a unit below 8 would make the divisor 0. With unit 16, 3
    // bytes of data leave a remainder of 1 and are refused.
    if (format.data.size() % (format.unit / 8) != 0) return Err(std::string("a clipboard form is not whole units"));
    formats.push_back(std::move(format));
  }
  return formats;
}

}  // namespace vocira_inject
