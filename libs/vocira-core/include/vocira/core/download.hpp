#pragma once

// One HTTP(S) download routine shared by every model download: streams a
// response body into a staging file, hashing it with SHA-256 as it arrives;
// and the download of one model file built on it: resumed, checked as a
// whole and renamed into place.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vocira/core/result.hpp"

namespace vocira_core::download {

// Base address of the model host: VOCIRA_MODEL_HOST when set and not empty,
// else `built_in`.
std::string model_host(const std::string& built_in);

// Joins a base address and a path with exactly one "/".
std::string join_url(const std::string& base, const std::string& path);

// When a transfer gives up: no connection within `connect_timeout`, or less
// than `low_speed_bytes` per second for `low_speed_time` (a stalled host).
struct Limits {
  std::chrono::milliseconds connect_timeout{30'000};
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
};

// The limits every transfer of this process uses; tests shorten them.
Limits limits();
void set_limits(const Limits& limits);

struct Request {
  std::string url;
  std::filesystem::path destination;  // created or emptied, then written
  // Called after each chunk is written, with the bytes the file holds so far
  // (resumed ones included) and the length of the whole file as the response
  // states it (nullopt when it states none).
  std::function<void(std::uint64_t, std::optional<std::uint64_t>)> on_chunk;
  // Read between chunks and about once a second while the transfer waits
  // (connecting, or a host that sends nothing); once true the transfer
  // stops as cancelled.
  const std::atomic<bool>* cancel = nullptr;
  // Off for callers with no digest to compare; `sha256_hex` then stays empty.
  bool sha256 = true;
  // Keep what an earlier transfer left in `destination` and ask only for the
  // rest (a range request). A host that answers with the whole body instead
  // starts the file over; either way the digest covers the whole file.
  bool resume = false;
  // The file may not grow beyond this: the transfer fails as soon as the
  // response states a larger length or more bytes arrive, before they are
  // written.
  std::optional<std::uint64_t> max_bytes;
};

enum class Ending { completed, cancelled };

struct Outcome {
  Ending ending = Ending::completed;
  std::uint64_t bytes = 0;                      // bytes the file holds, resumed ones included
  std::uint64_t resumed_from = 0;               // bytes kept from an earlier transfer
  std::optional<std::uint64_t> content_length;  // of the whole file, when stated
  std::string sha256_hex;                       // digest of the whole file, lower-case hex (see Request::sha256)
};

// Fetches `request.url` (redirects followed, only https after the first
// hop, certificates checked, User-Agent "vocira", the limits above).
// Errors are short texts: a transport failure (kUnreachable and the
// transport's words), "HTTP status {n}", the
// system's reason for a file error ("No space left on device (os error
// 28)"), or the refusal of a body larger than `max_bytes`. The destination
// file is left in place on every ending; callers decide.
Result<Outcome> fetch(const Request& request);

// Starts the error of a transfer that could not reach the host or that the
// host stopped answering; the transport's own words follow.
inline constexpr std::string_view kUnreachable = "host unreachable: ";

// Text of a model whose digest differs from the catalogue's.
inline constexpr std::string_view kChecksumMismatch =
    "the downloaded model did not match its checksum; nothing was installed";

// One model file of a catalogue and how its download is reported.
struct ModelFile {
  std::string url;
  std::filesystem::path staging;      // in the same folder as `destination`
  std::filesystem::path destination;  // the installed model
  std::uint64_t size = 0;             // the catalogue's size; the host may send no more
  // Lower-case hex SHA-256 of the whole file. When given, only a file with
  // this digest is installed (else kChecksumMismatch); without it no digest
  // is taken and only a file of `size` bytes is installed (else "received
  // {n} bytes, expected {size}").
  std::optional<std::string> sha256;
  // Put before the system's reason when the rename into place fails
  // ("cannot install x.bin: "); empty for the bare reason.
  std::string rename_error_prefix;
  // `progress` is called each time more than this many bytes arrived since
  // its last call, and when the file is complete.
  std::uint64_t progress_step = 0;
};

// Downloads `model` into its staging file and renames it onto its
// destination, creating their folder. What an interrupted download left in
// the staging file is kept and only the rest asked for, once the folder's
// disk has room for that rest. Calls `progress(downloaded, total)` as set
// out above (`total` is the stated length, else `size`), and once more with
// the installed file's size after the rename. A cancel, before or during the
// transfer, and a file that fails its check remove the staging file; a
// failed transfer keeps it for the next download to go on from. Errors are
// the bare cause.
Result<Ending> download_model(const ModelFile& model, const std::atomic<bool>& cancel,
                              const std::function<void(std::uint64_t, std::uint64_t)>& progress);

// Refuses with a text when the folder's file system has less than `needed`
// bytes free for an unprivileged user.
Status check_free_space(const std::filesystem::path& folder, std::uint64_t needed);

// "1.2 GB", "148 MB", "512 KB": sizes in the interface's decimal units.
std::string format_size(std::uint64_t bytes);

}  // namespace vocira_core::download
