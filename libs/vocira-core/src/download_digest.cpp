#include "download_digest.hpp"

namespace vocira_core::download {
namespace {

constexpr std::size_t kMaxBuffers = 8;

}  // namespace

BackgroundDigest::BackgroundDigest() : md_(EVP_MD_CTX_new()) {
  ready_ = md_ != nullptr && EVP_DigestInit_ex(md_, EVP_sha256(), nullptr) == 1;
  if (ready_) worker_ = std::thread([this] { run(); });
}

BackgroundDigest::~BackgroundDigest() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
  EVP_MD_CTX_free(md_);
}

void BackgroundDigest::add(const char* data, std::size_t length) {
  std::vector<char> buffer;
  {
    std::unique_lock lock(mutex_);
    if (spare_.empty() && buffers_ == kMaxBuffers) changed_.wait(lock, [this] { return !spare_.empty(); });
    if (spare_.empty()) {
      ++buffers_;
    } else {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  buffer.assign(data, data + length);
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(buffer));
  }
  changed_.notify_all();
}

void BackgroundDigest::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || !queued_.empty(); });
    if (queued_.empty()) return;  // closing with nothing left
    std::vector<char> buffer = std::move(queued_.front());
    queued_.pop_front();
    lock.unlock();
    EVP_DigestUpdate(md_, buffer.data(), buffer.size());
    lock.lock();
    spare_.push_back(std::move(buffer));
    changed_.notify_all();
  }
}

std::string BackgroundDigest::finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(md_, sum, &length);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(digits[sum[i] >> 4]);
    out.push_back(digits[sum[i] & 0x0f]);
  }
  return out;
}

}  // namespace vocira_core::download
