// Sample formats an input device may report, by the names used in log lines
// and error texts ("I16", "F32", ...).
#pragma once

#include <string_view>

namespace vocira_audio {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

std::string_view sample_format_name(SampleFormat format);

}  // namespace vocira_audio
