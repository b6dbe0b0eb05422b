#pragma once

// One HTTP(S) download routine shared by every model download: streams a
// response body into a staging file, hashing it with SHA-256 as it arrives.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "vocira/core/result.hpp"

namespace vocira_core::download {

// Base address of the model host: VOCIRA_MODEL_HOST when set and not empty,
// else `built_in`.
std::string model_host(const std::string& built_in);

// Joins a base address and a path with exactly one "/".
std::string join_url(const std::string& base, const std::string& path);

struct Request {
  std::string url;
  std::filesystem::path destination;  // created or emptied, then written
  // Called after each chunk is written, with the bytes written so far and
  // the stated content length (nullopt when the response states none).
  std::function<void(std::uint64_t, std::optional<std::uint64_t>)> on_chunk;
  // Polled between chunks; once true the transfer stops as cancelled.
  const std::atomic<bool>* cancel = nullptr;
  // Off for callers with no digest to compare; `sha256_hex` then stays empty.
  bool sha256 = true;
};

enum class Ending { completed, cancelled };

struct Outcome {
  Ending ending = Ending::completed;
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> content_length;
  std::string sha256_hex;  // digest of the bytes written, lower-case hex (see Request::sha256)
};

// Fetches `request.url` (redirects followed, only https after the first
// hop, certificates checked, User-Agent "vocira", no time-out). Errors are
// short texts: a transport failure, "HTTP status {n}", a file error.
// The destination file is left in place on every ending; callers decide.
Result<Outcome> fetch(const Request& request);

}  // namespace vocira_core::download
