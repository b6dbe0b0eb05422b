#include "vocira/core/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "vocira/core/atomic_file.hpp"

namespace vocira_core::download {

struct SpaceClaim::Entry {
  dev_t device = 0;
  std::atomic<std::uint64_t> remaining{0};
};

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The staging file, closed on every path.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }
  void reset(int fd) {
    close();
    fd_ = fd;
  }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  // Answers errno of a failed close, 0 otherwise.
  int close() {
    if (fd_ < 0) return 0;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

struct Transfer {
  const Request* request = nullptr;
  CURL* curl = nullptr;
  EVP_MD_CTX* digest = nullptr;
  File file;
  // Asked for with a range request: the bytes the staging file held.
  std::uint64_t offset = 0;
  // Of the final response: "Content-Range: bytes <start>-<end>/<total>".
  std::optional<std::uint64_t> range_start;
  std::optional<std::uint64_t> range_total;
  bool body_started = false;
  std::uint64_t resumed_from = 0;
  std::uint64_t bytes = 0;
  bool cancelled = false;
  std::string write_error;
  std::string refusal;  // a body larger than allowed
};

bool cancel_requested(const Transfer& transfer) {
  return transfer.request->cancel != nullptr && transfer.request->cancel->load();
}

long response_status(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Length of the whole file as the final response states it.
std::optional<std::uint64_t> stated_length(const Transfer& transfer) {
  if (transfer.range_total) return transfer.range_total;
  curl_off_t length = -1;
  if (curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
    return std::nullopt;
  }
  const std::uint64_t base = response_status(transfer.curl) == 206 ? transfer.range_start.value_or(0) : 0;
  return base + static_cast<std::uint64_t>(length);
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint64_t(c - '0');
  }
  return value;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {  // a new response (after a redirect): forget the last one's range
    transfer.range_start.reset();
    transfer.range_total.reset();
    return line.size();
  }
  constexpr std::string_view kName = "content-range:";
  if (line.size() < kName.size()) return line.size();
  for (std::size_t i = 0; i < kName.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != kName[i]) return line.size();
  }
  std::string_view value = line.substr(kName.size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  if (!value.starts_with("bytes ")) return line.size();
  value.remove_prefix(6);
  const auto dash = value.find('-'), slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return line.size();
  transfer.range_start = parse_number(value.substr(0, dash));
  transfer.range_total = parse_number(value.substr(slash + 1));
  return line.size();
}

// The destination is made only once a successful response starts, so an
// error status leaves no file behind. Whatever has its name goes first: a
// link planted there is removed, never written through.
bool open_destination(Transfer& transfer) {
  const auto& destination = transfer.request->destination;
  if (::unlink(destination.c_str()) != 0 && errno != ENOENT) {
    transfer.write_error = os_error_text(errno);
    return false;
  }
  const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    transfer.write_error = os_error_text(errno);
    return false;
  }
  transfer.file.reset(fd);
  return true;
}

bool write_all(Transfer& transfer, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(transfer.file.get(), data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      transfer.write_error = os_error_text(written < 0 ? errno : EIO);
      return false;
    }
    data += written;
    length -= std::size_t(written);
  }
  return true;
}

// Feeds the kept part of the staging file into the digest; false when it
// could not be read or the transfer was cancelled meanwhile.
bool hash_kept_part(Transfer& transfer) {
  std::vector<char> buffer(1 << 20);
  std::uint64_t done = 0;
  while (done < transfer.offset) {
    if (cancel_requested(transfer)) {
      transfer.cancelled = true;
      return false;
    }
    const std::size_t want = std::size_t(std::min<std::uint64_t>(buffer.size(), transfer.offset - done));
    const ssize_t got = ::pread(transfer.file.get(), buffer.data(), want, off_t(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      transfer.write_error = os_error_text(got < 0 ? errno : EIO);
      return false;
    }
    EVP_DigestUpdate(transfer.digest, buffer.data(), std::size_t(got));
    done += std::uint64_t(got);
  }
  return true;
}

// At the first bytes of a successful response: go on after the kept part
// when the host answered the range asked for, else start the file over.
bool start_body(Transfer& transfer) {
  transfer.body_started = true;
  const bool resumed =
      transfer.offset > 0 && response_status(transfer.curl) == 206 && transfer.range_start == transfer.offset;
  if (!resumed) {
    transfer.file.close();
    return open_destination(transfer);
  }
  if (transfer.request->digest && !hash_kept_part(transfer)) return false;
  transfer.resumed_from = transfer.bytes = transfer.offset;
  return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (cancel_requested(transfer)) {
    transfer.cancelled = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  const long status = response_status(transfer.curl);
  if (status >= 400) return 0;  // an error page is no model: store nothing
  if (status == 206 && transfer.range_start != transfer.offset) {
    transfer.refusal = "the host sent a part of the file that was not asked for";
    return 0;
  }
  const auto& limit = transfer.request->max_bytes;
  if (!transfer.body_started) {
    if (const auto stated = stated_length(transfer); limit && stated && *stated > *limit) {
      transfer.refusal =
          "the host announced " + std::to_string(*stated) + " bytes, expected at most " + std::to_string(*limit);
      return 0;
    }
    if (!start_body(transfer)) return 0;
  }
  if (length == 0) return 0;
  if (limit && transfer.bytes + length > *limit) {
    transfer.refusal = "the host sent more than the expected " + std::to_string(*limit) + " bytes";
    return 0;
  }
  if (!write_all(transfer, data, length)) return 0;
  if (transfer.request->digest) EVP_DigestUpdate(transfer.digest, data, length);
  transfer.bytes += length;
  if (transfer.request->on_chunk) transfer.request->on_chunk(transfer.bytes, stated_length(transfer));
  return length;
}

// Also called while nothing arrives, so a cancel ends a stalled transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!cancel_requested(transfer)) return 0;
  transfer.cancelled = true;
  return 1;
}

std::string hex(const unsigned char* bytes, unsigned length) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0f]);
  }
  return out;
}

// The staging file an earlier transfer left, opened to be continued; none
// when there is nothing (usable) to continue.
void open_kept_part(Transfer& transfer) {
  const auto& request = *transfer.request;
  if (!request.resume) return;
  const int fd = ::open(request.destination.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  transfer.file.reset(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
      (request.max_bytes && std::uint64_t(info.st_size) >= *request.max_bytes)) {
    transfer.file.close();
    return;
  }
  transfer.offset = std::uint64_t(info.st_size);
}

// A transfer that failed because the disk has no room left.
bool is_disk_full(const std::string& error) { return error == os_error_text(ENOSPC) || error == os_error_text(EDQUOT); }

std::mutex& claims_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Every space claim alive; expired ones are dropped as new ones come.
std::vector<std::weak_ptr<SpaceClaim::Entry>>& claims() {
  static std::vector<std::weak_ptr<SpaceClaim::Entry>> all;
  return all;
}

// Free space on `device` beside the live claims there; claims_mutex() held.
Status free_space_locked(const std::filesystem::path& folder, dev_t device, std::uint64_t needed) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return Err(os_error_text(errno));
  std::uint64_t free = std::uint64_t(info.f_bavail) * std::uint64_t(info.f_frsize);
  for (const auto& weak : claims()) {
    if (const auto claim = weak.lock(); claim && claim->device == device) {
      free -= std::min(free, claim->remaining.load());
    }
  }
  if (free >= needed) return {};
  return Err("Not enough free disk space: the download needs " + format_size(needed) + " and only " +
             format_size(free) + " are free.");
}

enum class Retry { no, from_zero };

Result<Outcome> fetch_once(const Request& request, Retry& retry) {
  retry = Retry::no;
  global_init_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
  const EVP_MD* kind = request.digest == DigestKind::sha1 ? EVP_sha1() : EVP_sha256();
  if (!curl || !digest || EVP_DigestInit_ex(digest.get(), kind, nullptr) != 1) {
    return Err(std::string("cannot set up the HTTP client"));
  }
  Transfer transfer;
  transfer.request = &request;
  transfer.curl = curl.get();
  transfer.digest = digest.get();
  open_kept_part(transfer);
  const Limits& limit = request.limits;

  char error_text[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  const std::string range = std::to_string(transfer.offset) + "-";
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  if (transfer.offset > 0) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "vocira");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(limit.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limit.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(limit.low_speed_time.count()));
  // Larger reads than the 16 KiB default: fewer callbacks, writes and digest
  // calls per megabyte; cancel is still seen within a fraction of a second.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 0L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode code = curl_easy_perform(h);
  const long status = response_status(h);

  Outcome outcome;
  outcome.bytes = transfer.bytes;
  outcome.resumed_from = transfer.resumed_from;
  outcome.content_length = stated_length(transfer);
  if (transfer.cancelled) {
    outcome.ending = Ending::cancelled;
    return outcome;
  }
  if (!transfer.write_error.empty()) return Err(transfer.write_error);
  if (!transfer.refusal.empty()) return Err(transfer.refusal);
  // The kept part is no beginning of this file (or all of it): start over.
  if (status == 416 && transfer.offset > 0) {
    retry = Retry::from_zero;
    return Err(std::string("HTTP status 416"));
  }
  if (status >= 400) return Err("HTTP status " + std::to_string(status));
  if (code == CURLE_TOO_MANY_REDIRECTS) return Err(std::string("too many redirects"));
  long redirects = 0;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
  if (code == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0) {
    return Err(std::string("redirected to an address that is not https"));
  }
  if (code != CURLE_OK) {
    return Err(std::string(kUnreachable) + (error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
  }
  if (!transfer.body_started && !start_body(transfer)) {
    if (transfer.cancelled) {
      outcome.ending = Ending::cancelled;
      return outcome;
    }
    return Err(transfer.write_error);
  }
  if (const int error = transfer.file.close(); error != 0) return Err(os_error_text(error));
  if (cancel_requested(transfer)) {
    outcome.ending = Ending::cancelled;
    return outcome;
  }
  outcome.bytes = transfer.bytes;
  outcome.resumed_from = transfer.resumed_from;
  if (request.digest) {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned sum_length = 0;
    EVP_DigestFinal_ex(digest.get(), sum, &sum_length);
    outcome.digest_hex = hex(sum, sum_length);
  }
  return outcome;
}

}  // namespace

std::string model_host(const std::string& built_in) {
  const char* host = std::getenv("VOCIRA_MODEL_HOST");
  return host != nullptr && *host != '\0' ? std::string(host) : built_in;
}

std::string join_url(const std::string& base, const std::string& path) {
  std::string left = base;
  while (!left.empty() && left.back() == '/') left.pop_back();
  std::size_t start = 0;
  while (start < path.size() && path[start] == '/') ++start;
  return left + "/" + path.substr(start);
}

Result<Outcome> fetch(const Request& request) {
  Retry retry = Retry::no;
  auto outcome = fetch_once(request, retry);
  if (retry == Retry::no) return outcome;
  Request again = request;
  again.resume = false;
  return fetch_once(again, retry);
}

Result<Ending> download_model(const ModelFile& model, const std::atomic<bool>& cancel,
                              const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  namespace fs = std::filesystem;
  const fs::path folder = model.destination.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Err(os_error_text(ec.value()));
  if (cancel.load()) {  // cancelled before the transfer began
    fs::remove(model.staging, ec);
    return Ending::cancelled;
  }
  // Only a file whose digest is known may be continued: nothing else could
  // tell the kept part from wrong bytes.
  const bool resume = model.digest.has_value();
  std::uint64_t kept = 0;
  if (struct stat info{}; resume && ::lstat(model.staging.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    kept = std::min<std::uint64_t>(std::uint64_t(info.st_size), model.size);
  }
  auto claim = SpaceClaim::take(folder, model.size - kept);
  if (!claim) return Err(claim.error());

  std::uint64_t last_report = 0;
  Request request;
  request.url = model.url;
  request.destination = model.staging;
  request.cancel = &cancel;
  request.digest = model.digest ? std::optional(model.digest->kind) : std::nullopt;
  request.resume = resume;
  request.max_bytes = model.size;
  request.on_chunk = [&](std::uint64_t bytes, std::optional<std::uint64_t> length) {
    claim->still_to_write(model.size - std::min(bytes, model.size));
    const std::uint64_t total = length.value_or(model.size);
    if (bytes - last_report > model.progress_step || bytes == total) {
      if (progress) progress(bytes, total);
      last_report = bytes;
    }
  };

  // An interrupted transfer leaves its staging file for the next one to go
  // on from, unless the disk ran full: then it only holds the space.
  auto fetched = fetch(request);
  if (!fetched) {
    if (is_disk_full(fetched.error())) fs::remove(model.staging, ec);
    return Err(fetched.error());
  }
  if (fetched->ending == Ending::cancelled || cancel.load()) {
    fs::remove(model.staging, ec);
    return Ending::cancelled;
  }
  // Only the catalogue's file is the model, whatever the host said.
  if (model.digest && fetched->digest_hex != model.digest->hex) {
    fs::remove(model.staging, ec);
    return Err(std::string(kChecksumMismatch));
  }
  if (!model.digest && fetched->bytes != model.size) {
    fs::remove(model.staging, ec);
    return Err("received " + std::to_string(fetched->bytes) + " bytes, expected " + std::to_string(model.size));
  }
  fs::rename(model.staging, model.destination, ec);
  if (ec) return Err(model.rename_error_prefix + os_error_text(ec.value()));
  // The model is in place either way; this keeps it there through a crash.
  (void)sync_folder(folder);
  if (progress) progress(fetched->bytes, fetched->bytes);
  return Ending::completed;
}

Result<SpaceClaim> SpaceClaim::take(const std::filesystem::path& folder, std::uint64_t needed) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return Err(os_error_text(errno));
  std::lock_guard lock(claims_mutex());
  if (auto room = free_space_locked(folder, info.st_dev, needed); !room) return Err(room.error());
  auto entry = std::make_shared<Entry>();
  entry->device = info.st_dev;
  entry->remaining = needed;
  auto& all = claims();
  std::erase_if(all, [](const std::weak_ptr<Entry>& claim) { return claim.expired(); });
  all.push_back(entry);
  return SpaceClaim(std::move(entry));
}

void SpaceClaim::still_to_write(std::uint64_t bytes) { entry_->remaining = bytes; }

Status check_free_space(const std::filesystem::path& folder, std::uint64_t needed) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return Err(os_error_text(errno));
  std::lock_guard lock(claims_mutex());
  return free_space_locked(folder, info.st_dev, needed);
}

bool has_header(const std::filesystem::path& file, Format format) {
  // A GGML file starts with the magic 0x67676d6c written little-endian.
  const std::string_view magic = format == Format::gguf ? "GGUF" : "lmgg";
  std::ifstream in(file, std::ios::binary);
  char head[4] = {};
  return in.read(head, sizeof head) && std::string_view(head, sizeof head) == magic;
}

Result<void, FileProblem> check_model_file(const std::filesystem::path& file, const Expected& expected,
                                           const std::atomic<bool>* cancel) {
  using Kind = FileProblem::Kind;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(FileProblem{Kind::unreadable, os_error_text(errno)});
  File in;
  in.reset(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Err(FileProblem{Kind::unreadable, os_error_text(errno)});
  if (!S_ISREG(info.st_mode)) return Err(FileProblem{Kind::unreadable, "not a regular file"});
  if (!has_header(file, expected.format)) {
    return Err(FileProblem{Kind::wrong_format,
                           expected.format == Format::gguf ? "not a GGUF model file" : "not a GGML model file"});
  }
  const auto size = std::uint64_t(info.st_size);
  if (expected.size != 0 && size != expected.size) {
    return Err(FileProblem{Kind::wrong_size, "the file has " + std::to_string(size) + " bytes, the model " +
                                                 std::to_string(expected.size)});
  }
  if (!expected.digest) return {};
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
  const EVP_MD* kind = expected.digest->kind == DigestKind::sha1 ? EVP_sha1() : EVP_sha256();
  if (!digest || EVP_DigestInit_ex(digest.get(), kind, nullptr) != 1) {
    return Err(FileProblem{Kind::unreadable, "cannot set up the digest"});
  }
  std::vector<char> buffer(1 << 20);
  while (true) {
    if (cancel != nullptr && cancel->load()) return Err(FileProblem{Kind::cancelled, "cancelled"});
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Err(FileProblem{Kind::unreadable, os_error_text(errno)});
    if (got == 0) break;
    EVP_DigestUpdate(digest.get(), buffer.data(), std::size_t(got));
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned sum_length = 0;
  EVP_DigestFinal_ex(digest.get(), sum, &sum_length);
  if (hex(sum, sum_length) != expected.digest->hex) {
    return Err(FileProblem{Kind::wrong_digest, "the file does not match the model's checksum"});
  }
  return {};
}

std::string format_size(std::uint64_t bytes) {
  char text[32];
  if (bytes >= 1'000'000'000) {
    std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / 1e9);
  } else if (bytes >= 1'000'000) {
    std::snprintf(text, sizeof text, "%.0f MB", double(bytes) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.0f KB", double(bytes) / 1e3);
  }
  return text;
}

}  // namespace vocira_core::download
