// The one way this program starts other programs (the browser opener, the
// file manager call, settings tools, the diarizer helper).
//
// The child gets only what it is given: standard input, output and error as
// asked, every other descriptor closed whatever its close-on-exec flag (so
// no file, socket or pipe of ours leaks into it), no signal blocked and
// SIGPIPE at its default.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "vocira/core/result.hpp"

namespace vocira_core::spawn {

// What one of the child's standard descriptors is: ours as it is, /dev/null,
// or a descriptor of ours put in its place.
struct Stream {
  enum class Kind { inherit, null, descriptor };
  Kind kind = Kind::inherit;
  int fd = -1;

  static Stream inherit() { return {}; }
  static Stream null() { return {Kind::null, -1}; }
  static Stream from(int fd) { return {Kind::descriptor, fd}; }
};

struct Options {
  Stream in = Stream::null();
  Stream out = Stream::inherit();
  Stream err = Stream::inherit();
  // Looks the program up in PATH when its name has no "/".
  bool search_path = true;
};

// Starts argv[0] with `argv` and this process's environment and answers the
// child's id; the caller waits for it. Fails with the system's text, for
// example "No such file or directory (os error 2)".
Result<pid_t> start(const std::vector<std::string>& argv, const Options& options = {});

// Starts like `start` and hands the child to the reaper, which collects it
// whenever it ends; nobody waits for it.
Status start_detached(const std::vector<std::string>& argv, const Options& options = {});

}  // namespace vocira_core::spawn
