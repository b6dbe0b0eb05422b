// A read-only memory mapping of a whole file. Move-only; unmapped on destruction.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "vocira/base/result.hpp"

namespace vocira_infer {

class MappedFile {
 public:
  // Fails with a text naming the path and the system error. An empty file
  // maps to an empty span.
  static vocira_base::Result<MappedFile> open(const std::string& path);

  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const uint8_t> bytes() const { return {data_, size_}; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vocira_infer
