/*
 * Builds the shell command line that toggles dictation, taking the program from the running
 * executable and quoting it so a POSIX shell reads it as one word.
 */
#include "vocira/desktop/toggle_command.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vocira_desktop_lib::shortcuts {
namespace {

bool plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("/._+-").find(c) != std::string_view::npos;
}

}  // namespace

std::string toggle_command_for(std::string_view program) {
  std::string quoted;
  if (!program.empty() && std::all_of(program.begin(), program.end(), plain)) {
    quoted = program;
  } else {
    quoted = "'";
    for (char c : program) {
      // Nothing can be escaped inside single quotes, so the quoting closes, adds an escaped quote
      // and reopens: it's becomes 'it'\''s'.
      if (c == '\'') {
        quoted += "'\\''";
      } else {
        quoted += c;
      }
    }
    quoted += "'";
  }
  return quoted + " --toggle-dictation";
}

std::string toggle_command() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without a readable link the bare name is used, which the shell looks up in PATH.
  if (error || self.empty()) return toggle_command_for("vocira-desktop");
  return toggle_command_for(self.string());
}

}  // namespace vocira_desktop_lib::shortcuts
