// The languages a multilingual Whisper model knows, in the model's own order:
// language k is the token sot + 1 + k. The codes are the ones the library
// accepts as its "language" parameter.
#pragma once

#include <string_view>

namespace vocira_whisper {

inline constexpr int kLanguageCount = 100;

// Id of a language code ("en" is 0, "yue" is 99), or -1 when unknown.
int language_id(std::string_view code);

// Code of a language id, or "" when the id is outside [0, kLanguageCount).
std::string_view language_code(int id);

}  // namespace vocira_whisper
