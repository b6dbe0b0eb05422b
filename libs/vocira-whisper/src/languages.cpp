/*
 * Maps language codes to ids and back through one fixed table, in which a code's position is its
 * id.
 */
#include "vocira/whisper/languages.hpp"

#include <array>

namespace vocira_whisper {
namespace {

// The order must not change: Vocabulary::language_token adds the id to sot + 1, so "ja" at index 7
// means token sot + 8.
constexpr std::array<std::string_view, kLanguageCount> kCodes = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl",  "ca", "nl", "ar", "sv",
    "it", "id", "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro",  "da", "hu", "ta", "no",
    "th", "ur", "hr", "bg", "lt", "la", "mi", "ml", "cy", "sk", "te",  "fa", "lv", "bn", "sr",
    "az", "sl", "kn", "et", "mk", "br", "eu", "is", "hy", "ne", "mn",  "bs", "kk", "sq", "sw",
    "gl", "mr", "pa", "si", "km", "sn", "yo", "so", "af", "oc", "ka",  "be", "tg", "sd", "gu",
    "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt", "sa",  "lb", "my", "bo", "tl",
    "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue",
};

}  // namespace

// Matches the exact, case-sensitive code; an unknown or empty one gives -1.
int language_id(std::string_view code) {
  for (int i = 0; i < kLanguageCount; ++i) {
    if (kCodes[size_t(i)] == code) return i;
  }
  return -1;
}

std::string_view language_code(int id) {
  // An id outside the table yields an empty view.
  if (id < 0 || id >= kLanguageCount) return {};
  return kCodes[size_t(id)];
}

}  // namespace vocira_whisper
