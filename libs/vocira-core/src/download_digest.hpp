#pragma once

// SHA-256 of a download, computed on a thread of its own so that hashing
// overlaps the transfer instead of adding to it. Chunks are copied into a
// small pool of buffers; when the pool is empty the transfer waits, so the
// memory held stays bounded whatever the speeds.

#include <openssl/evp.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vocira_core::download {

class BackgroundDigest {
 public:
  BackgroundDigest();
  ~BackgroundDigest();
  BackgroundDigest(const BackgroundDigest&) = delete;
  BackgroundDigest& operator=(const BackgroundDigest&) = delete;

  // False when the digest could not be set up.
  bool ready() const { return ready_; }
  void add(const char* data, std::size_t length);
  // Waits for every added chunk; the digest as lower-case hex.
  std::string finish();

 private:
  void run();

  EVP_MD_CTX* md_ = nullptr;
  bool ready_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> queued_;
  std::vector<std::vector<char>> spare_;
  std::size_t buffers_ = 0;  // made so far, queued or spare or being hashed
  bool closing_ = false;
  std::thread worker_;
};

}  // namespace vocira_core::download
