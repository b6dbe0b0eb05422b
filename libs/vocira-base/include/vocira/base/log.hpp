// Logging for the libraries that link nothing but this one and the C++
// standard library. Lines go to the sink the program installs at start-up
// (the desktop's is its filtered log); with no sink they are dropped.
//
//   vocira_base::log::write(Level::warn, "vocira_whisper::model", "whisper model rejected: " + why);
#pragma once

#include <string_view>

namespace vocira_base::log {

enum class Level { trace, debug, info, warn, error };

// Called from any thread; must not call back into write().
using Sink = void (*)(Level level, std::string_view target, std::string_view message);

// Replaces the sink; nullptr drops every line.
void set_sink(Sink sink);

void write(Level level, std::string_view target, std::string_view message);

}  // namespace vocira_base::log
