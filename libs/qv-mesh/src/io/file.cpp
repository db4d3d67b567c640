/*
 * Reads whole mesh files up to a size cap, and writes new ones so that the target is replaced only
 * once the data has been written and the file closed. create opens a temporary file, write gathers
 * bytes in a buffer, and commit flushes, closes and renames. ec_ keeps the first write error and
 * stops later writes.
 */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "detail.hpp"
#include "qv_base/file.hpp"

namespace qv_mesh::io::detail {
namespace {

constexpr size_t kFileBuffer = 1u << 20;

// Callers clear errno first, so a stale value is not reported; the fallback covers a failed call
// that left it at zero.
std::error_code last_errno(int fallback = EIO) { return {errno ? errno : fallback, std::generic_category()}; }

std::FILE* open_file(const std::filesystem::path& p, const char* mode) {
#ifdef _WIN32
  std::wstring m(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(p.c_str(), m.c_str());
#else
  return std::fopen(p.c_str(), mode);
#endif
}

// A name beside the target that no other writer picks: the target's own name
// with a random suffix, so an interrupted write never clobbers the target.
std::filesystem::path temp_name(const std::filesystem::path& target) {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = [] {
    std::random_device rd;
    return (uint64_t(rd()) << 32) ^ rd();
  }();
  // The odd multiplier maps distinct counter values to distinct results, so names within one
  // process don't repeat before the counter wraps.
  const uint64_t n = seed ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(n));
  std::filesystem::path name = target.filename();
  name += suffix;
  return target.parent_path() / name;
}

}  // namespace

MeshResult<std::vector<uint8_t>> read_file(const std::filesystem::path& path) {
  auto bytes = qv_base::read_regular_bytes(path, kMaxMeshFileBytes);
  if (!bytes) return std::unexpected(MeshError::io_error(bytes.error()));
  return std::move(*bytes);
}

MeshResult<std::unique_ptr<TempFileSink>> TempFileSink::create(const std::filesystem::path& target) {
  std::unique_ptr<TempFileSink> s(new TempFileSink);
  s->target_ = target;
  for (int attempt = 0;; ++attempt) {
    s->temp_ = temp_name(target);
    errno = 0;
    // The x mode fails on an existing name instead of truncating that file. Only such a clash is
    // retried, up to nine tries in all.
    s->file_ = open_file(s->temp_, "wbx");
    if (s->file_) break;
    if (errno != EEXIST || attempt == 8) return std::unexpected(MeshError::io_error(last_errno()));
  }
  // buf_ already does the gathering, so a second stdio buffer would only add a copy.
  std::setvbuf(s->file_, nullptr, _IONBF, 0);
  s->buf_ = std::make_unique<uint8_t[]>(kFileBuffer);
  return s;
}

TempFileSink::~TempFileSink() { discard(); }

void TempFileSink::discard() {
  // commit leaves file_ null, so the destructor doesn't touch a file that was already moved.
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
    std::error_code ignored;
    std::filesystem::remove(temp_, ignored);
  }
}

std::error_code TempFileSink::flush_buffer() {
  if (used_ && !ec_) {
    errno = 0;
    if (std::fwrite(buf_.get(), 1, used_, file_) != used_) ec_ = last_errno();
  }
  used_ = 0;
  return ec_;
}

std::error_code TempFileSink::write(std::span<const uint8_t> bytes) {
  if (ec_) return ec_;
  if (used_ + bytes.size() > kFileBuffer) {
    if (flush_buffer()) return ec_;
    // The flush above has sent the older bytes, so writing a large block directly keeps the order.
    if (bytes.size() >= kFileBuffer) {
      errno = 0;
      if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) ec_ = last_errno();
      return ec_;
    }
  }
  std::memcpy(buf_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

MeshResult<void> TempFileSink::commit() {
  if (flush_buffer()) {
    const auto ec = ec_;
    discard();
    return std::unexpected(MeshError::io_error(ec));
  }
  errno = 0;
  // Closing can still report a write error, so its result is checked before the rename.
  const int rc = std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  if (rc != 0) ec = last_errno();
  if (!ec) std::filesystem::rename(temp_, target_, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp_, ignored);
    return std::unexpected(MeshError::io_error(ec));
  }
  return {};
}

}  // namespace qv_mesh::io::detail
