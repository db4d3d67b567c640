#pragma once
// Helpers shared by the mesh file readers and writers (not installed).
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/text.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_mesh/sink.hpp"

namespace qv_mesh::io::detail {

// Space, tab, line feed, form feed, carriage return (not the vertical tab).
constexpr bool is_ascii_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

inline std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline std::string_view as_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Walks the tokens of one line (runs of non-space bytes).
class Tokens {
 public:
  explicit Tokens(std::string_view line) : s_(line) {}
  // The next token, or an empty view when there is none.
  std::string_view next() {
    size_t i = pos_;
    while (i < s_.size() && is_ascii_space(static_cast<unsigned char>(s_[i]))) ++i;
    size_t j = i;
    while (j < s_.size() && !is_ascii_space(static_cast<unsigned char>(s_[j]))) ++j;
    pos_ = j;
    return s_.substr(i, j - i);
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// Decimal number: optional sign, digits with an optional fraction (".5" and
// "1." allowed), optional exponent. The nearest value of the type; values
// beyond its range become infinite, values below it zero.
// strict: the words inf, infinity and nan are rejected along with any
// non-finite result. Otherwise those words (any case, optional sign) are read.
std::optional<float> parse_f32(std::string_view token);          // strict
std::optional<double> parse_f64_words(std::string_view token);  // words allowed

// Rounds halves away from zero, clamps to 0..255; NaN gives 0.
uint8_t to_byte(double v);

template <class T>
T load_le(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) {
    auto u = std::bit_cast<std::conditional_t<sizeof(T) == 4, uint32_t, std::conditional_t<sizeof(T) == 8, uint64_t, std::conditional_t<sizeof(T) == 2, uint16_t, uint8_t>>>>(v);
    v = std::bit_cast<T>(std::byteswap(u));
  }
  return v;
}

template <class T>
void store_le(uint8_t* p, T v) {
  if constexpr (std::endian::native == std::endian::big) {
    auto u = std::bit_cast<std::conditional_t<sizeof(T) == 4, uint32_t, std::conditional_t<sizeof(T) == 8, uint64_t, std::conditional_t<sizeof(T) == 2, uint16_t, uint8_t>>>>(v);
    v = std::bit_cast<T>(std::byteswap(u));
  }
  std::memcpy(p, &v, sizeof v);
}

MeshError sink_error(std::error_code ec);

// Gathers small pieces into blocks before they reach the sink.
class BlockWriter {
 public:
  explicit BlockWriter(ByteSink& sink, size_t block = 64 * 1024) : sink_(sink), buf_(block) {}
  // Room for n more bytes at the returned pointer.
  uint8_t* room(size_t n) {
    if (used_ + n > buf_.size()) {
      flush();
      if (n > buf_.size()) buf_.resize(n);
    }
    uint8_t* p = buf_.data() + used_;
    used_ += n;
    return p;
  }
  void append(std::string_view s) {
    if (!s.empty()) std::memcpy(room(s.size()), s.data(), s.size());
  }
  void append(char c) { *room(1) = static_cast<uint8_t>(c); }
  // Hands the gathered bytes to the sink; the first failure sticks and
  // nothing more reaches the sink after it.
  void flush() {
    if (used_ && !ec_) ec_ = sink_.write(std::span<const uint8_t>(buf_.data(), used_));
    used_ = 0;
  }
  MeshResult<void> finish() {
    flush();
    if (ec_) return std::unexpected(sink_error(ec_));
    return {};
  }

 private:
  ByteSink& sink_;
  std::vector<uint8_t> buf_;
  size_t used_ = 0;
  std::error_code ec_;
};

// The largest mesh file read: several times the densest full-arch scan.
inline constexpr uint64_t kMaxMeshFileBytes = uint64_t(1) << 30;

// Whole file into memory: regular files only, at most kMaxMeshFileBytes;
// refusals are Io with the qv_base file codes.
MeshResult<std::vector<uint8_t>> read_file(const std::filesystem::path& path);

// A file written under a temporary name beside the target through a 1 MiB
// buffer. commit() flushes, closes and moves it over the target; without a
// successful commit the temporary file is removed.
class TempFileSink final : public ByteSink {
 public:
  static MeshResult<std::unique_ptr<TempFileSink>> create(const std::filesystem::path& target);
  ~TempFileSink() override;
  std::error_code write(std::span<const uint8_t> bytes) override;
  MeshResult<void> commit();

 private:
  TempFileSink() = default;
  std::error_code flush_buffer();
  void discard();

  std::filesystem::path target_, temp_;
  std::FILE* file_ = nullptr;
  std::unique_ptr<uint8_t[]> buf_;
  size_t used_ = 0;
  std::error_code ec_;
};

}  // namespace qv_mesh::io::detail
