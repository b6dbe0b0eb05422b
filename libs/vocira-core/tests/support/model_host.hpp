#pragma once

// Starts the loopback model host (model_host.py) for a test and stops it by
// PID. Tests skip when the interpreter or the script is not at hand. With a
// folder the host also serves its files under "/files/".

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vocira_test {

// The host's bodies: byte i is i % 251.
inline std::string host_body(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

// Lower-case hex digests, as catalogues publish them.
inline std::string digest_hex(const std::string& data, const EVP_MD* kind) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(data.data(), data.size(), sum, &length, kind, nullptr);
  std::string hex;
  char byte[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", sum[i]);
    hex += byte;
  }
  return hex;
}

inline std::string sha256_hex(const std::string& data) { return digest_hex(data, EVP_sha256()); }
inline std::string sha1_hex(const std::string& data) { return digest_hex(data, EVP_sha1()); }

class ModelHost {
 public:
  explicit ModelHost(const std::filesystem::path& served = {}) {
    const std::string script = VOCIRA_MODEL_HOST_SCRIPT;
    if (access("/usr/bin/python3", X_OK) != 0 || access(script.c_str(), R_OK) != 0) return;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string folder = served.string();
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                    folder.empty() ? nullptr : const_cast<char*>(folder.c_str()), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char line[32] = {};
    // The read end stays open while the host runs so its output never
    // meets a closed pipe.
    out_ = out[0];
    ssize_t got = pid_ > 0 ? read(out_, line, sizeof line - 1) : -1;
    if (got > 0) port_ = std::atoi(line);
  }
  ~ModelHost() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  ModelHost(const ModelHost&) = delete;
  ModelHost& operator=(const ModelHost&) = delete;

  bool running() const { return port_ > 0; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int out_ = -1;
};

}  // namespace vocira_test
