#pragma once
// Byte sinks for the mesh writers: a file writer, an in-memory buffer or any
// caller-defined writer (a print plate stream, a zip entry).
#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

namespace qv_mesh::io {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Appends the bytes; a non-zero code is the sink's own failure.
  virtual std::error_code write(std::span<const uint8_t> bytes) = 0;
};

// Appends to a growable buffer owned by the caller; never fails.
class VectorSink final : public ByteSink {
 public:
  explicit VectorSink(std::vector<uint8_t>& out) : out_(out) {}
  std::error_code write(std::span<const uint8_t> bytes) override {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return {};
  }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace qv_mesh::io
