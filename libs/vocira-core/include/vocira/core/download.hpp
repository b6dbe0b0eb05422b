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
#include <memory>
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

// The digests a catalogue publishes for its files.
enum class DigestKind { sha1, sha256 };

struct Digest {
  DigestKind kind = DigestKind::sha256;
  std::string hex;  // lower-case
};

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
  // The digest taken of the whole file; none for callers with no digest to
  // compare (`digest_hex` then stays empty).
  std::optional<DigestKind> digest = DigestKind::sha256;
  // Keep what an earlier transfer left in `destination` and ask only for the
  // rest (a range request). A host that answers with the whole body instead
  // starts the file over; either way the digest covers the whole file.
  bool resume = false;
  // The file may not grow beyond this: the transfer fails as soon as the
  // response states a larger length or more bytes arrive, before they are
  // written.
  std::optional<std::uint64_t> max_bytes;
  // When the transfer gives up; tests shorten them.
  Limits limits;
};

enum class Ending { completed, cancelled };

struct Outcome {
  Ending ending = Ending::completed;
  std::uint64_t bytes = 0;                      // bytes the file holds, resumed ones included
  std::uint64_t resumed_from = 0;               // bytes kept from an earlier transfer
  std::optional<std::uint64_t> content_length;  // of the whole file, when stated
  std::string digest_hex;                       // of the whole file, lower-case hex (see Request::digest)
};

// Fetches `request.url` (redirects followed, only https after the first
// hop, certificates checked, User-Agent "vocira", the request's limits).
// Errors are short texts: a transport failure (kUnreachable and the
// transport's words), "HTTP status {n}", the
// system's reason for a file error ("No space left on device (os error
// 28)"), or the refusal of a body larger than `max_bytes`. The destination
// file is left in place on every ending; callers decide. Whatever is at the
// destination's name when a transfer starts over (a link included) is
// removed first, never followed.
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
  // The digest of the whole file. When given, only a file with this digest
  // is installed (else kChecksumMismatch) and an interrupted download is
  // continued; without it no digest is taken, every download starts over
  // and only a file of `size` bytes is installed (else "received {n} bytes,
  // expected {size}").
  std::optional<Digest> digest;
  // Put before the system's reason when the rename into place fails
  // ("cannot install x.bin: "); empty for the bare reason.
  std::string rename_error_prefix;
  // `progress` is called each time more than this many bytes arrived since
  // its last call, and when the file is complete.
  std::uint64_t progress_step = 0;
};

// Downloads `model` into its staging file and renames it onto its
// destination, creating their folder. For a file with a digest, what an
// interrupted download left in the staging file is kept and only the rest
// asked for. The download starts once the folder's disk has room for the
// rest beside what running downloads still have to write there. Calls `progress(downloaded, total)` as set
// out above (`total` is the stated length, else `size`), and once more with
// the installed file's size after the rename. A cancel, before or during the
// transfer, a file that fails its check and a disk that ran full remove the
// staging file; another failed transfer keeps it for the next download to go
// on from. Errors are the bare cause.
Result<Ending> download_model(const ModelFile& model, const std::atomic<bool>& cancel,
                              const std::function<void(std::uint64_t, std::uint64_t)>& progress);

// Room held on a disk for what a running download still has to write, so
// that downloads started side by side cannot together fill it.
class SpaceClaim {
 public:
  // Holds `needed` bytes on the folder's disk; refuses with the text of
  // check_free_space when they are not free beside the other claims.
  static Result<SpaceClaim> take(const std::filesystem::path& folder, std::uint64_t needed);

  // The claim now stands for `bytes` still to be written.
  void still_to_write(std::uint64_t bytes);

  struct Entry;

 private:
  explicit SpaceClaim(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  std::shared_ptr<Entry> entry_;  // counted while alive
};

// Refuses with a text when the folder's file system has less than `needed`
// bytes free for an unprivileged user, not counting what running downloads
// still have to write there.
Status check_free_space(const std::filesystem::path& folder, std::uint64_t needed);

// The file formats of the models.
enum class Format { ggml, gguf };

// What a model file must be: its format, its size (0: any) and, where the
// catalogue publishes one, its digest.
struct Expected {
  Format format = Format::ggml;
  std::uint64_t size = 0;
  std::optional<Digest> digest;
};

struct FileProblem {
  enum class Kind { unreadable, wrong_format, wrong_size, wrong_digest, cancelled };
  Kind kind = Kind::unreadable;
  std::string text;  // short, without the file's path
};

// Whether the file starts with the header of `format`; false when it cannot
// be read.
bool has_header(const std::filesystem::path& file, Format format);

// Checks a model file against its catalogue record: header, size, then the
// digest (reading the whole file; `cancel`, when given, stops it).
Result<void, FileProblem> check_model_file(const std::filesystem::path& file, const Expected& expected,
                                           const std::atomic<bool>* cancel = nullptr);

// "1.2 GB", "148 MB", "512 KB": sizes in the interface's decimal units.
std::string format_size(std::uint64_t bytes);

}  // namespace vocira_core::download
