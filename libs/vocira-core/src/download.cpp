#include "vocira/core/download.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace vocira_core::download {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const Request* request = nullptr;
  CURL* curl = nullptr;
  std::unique_ptr<std::FILE, FileCloser> file;
  EVP_MD_CTX* digest = nullptr;
  std::uint64_t bytes = 0;
  bool cancelled = false;
  std::string write_error;
};

std::optional<std::uint64_t> stated_length(CURL* curl) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

// The destination is made only once a successful response starts, so an
// error status leaves no file behind.
bool open_destination(Transfer& transfer) {
  transfer.file.reset(std::fopen(transfer.request->destination.c_str(), "wb"));
  if (!transfer.file) {
    transfer.write_error = "cannot create " + transfer.request->destination.string();
    return false;
  }
  return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer.request->cancel != nullptr && transfer.request->cancel->load()) {
    transfer.cancelled = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) return 0;  // an error page is no model: store nothing
  if (!transfer.file && !open_destination(transfer)) return 0;
  if (length == 0) return 0;
  if (std::fwrite(data, 1, length, transfer.file.get()) != length) {
    transfer.write_error = "cannot write the download file";
    return 0;
  }
  if (transfer.request->sha256) EVP_DigestUpdate(transfer.digest, data, length);
  transfer.bytes += length;
  if (transfer.request->on_chunk) {
    transfer.request->on_chunk(transfer.bytes, stated_length(transfer.curl));
  }
  return length;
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
  global_init_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
  if (!curl || !digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return Err(std::string("cannot set up the HTTP client"));
  }
  Transfer transfer;
  transfer.request = &request;
  transfer.curl = curl.get();
  transfer.digest = digest.get();

  char error_text[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "vocira");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Larger reads than the 16 KiB default: fewer callbacks, writes and digest
  // calls per megabyte; cancel is still seen within a fraction of a second.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 0L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

  Outcome outcome;
  outcome.bytes = transfer.bytes;
  outcome.content_length = stated_length(h);
  if (transfer.cancelled) {
    outcome.ending = Ending::cancelled;
    return outcome;
  }
  if (!transfer.write_error.empty()) return Err(transfer.write_error);
  if (status >= 400) return Err("HTTP status " + std::to_string(status));
  if (code == CURLE_TOO_MANY_REDIRECTS) return Err(std::string("too many redirects"));
  long redirects = 0;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
  if (code == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0) {
    return Err(std::string("redirected to an address that is not https"));
  }
  if (code != CURLE_OK) {
    return Err(std::string(error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
  }
  if (!transfer.file && !open_destination(transfer)) return Err(transfer.write_error);
  if (std::fflush(transfer.file.get()) != 0 || std::fclose(transfer.file.release()) != 0) {
    return Err(std::string("cannot write the download file"));
  }
  if (transfer.request->cancel != nullptr && transfer.request->cancel->load()) {
    outcome.ending = Ending::cancelled;
    return outcome;
  }
  if (request.sha256) {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned sum_length = 0;
    EVP_DigestFinal_ex(digest.get(), sum, &sum_length);
    outcome.sha256_hex = hex(sum, sum_length);
  }
  return outcome;
}

}  // namespace vocira_core::download
