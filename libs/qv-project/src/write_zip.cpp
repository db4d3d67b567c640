// The archive writer: a plain PKWARE zip with stored and raw-deflate
// entries, written front to back in one pass.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "qv_project/write.hpp"

namespace qv_project::write {
namespace {

// Written low byte first, the signatures start with the letters PK: 0x04034b50 becomes 50 4b 03
// 04.
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocator64Sig = 0x07064b50;
constexpr uint16_t kZip64Tag = 0x0001;
// The low 5 bits hold the day, the next 4 the month and the rest the years since 1980, so 0x0021
// is day 1, month 1, year 0. A fixed stamp keeps the time of saving out of the archive bytes.
constexpr uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr uint16_t kDosTime = 0;       // 00:00:00
// The high byte names the host system whose attributes are stored, and the low byte takes the
// version: with 45 the field is 0x032D.
constexpr uint16_t kMadeByUnix = 3 << 8;
constexpr uint32_t kRegularFile0644 = 0100644;
constexpr uint64_t k32 = 0xFFFFFFFFu;  // also the zip64 marker
// zlib counts input in a 32-bit uInt on common platforms, so larger data is handed over in pieces
// of 1 GiB.
constexpr size_t kChunk = size_t{1} << 30;

// Collects header fields in little-endian order, as zip requires, whatever the byte order of the
// machine.
struct Bytes {
  std::vector<uint8_t> b;
  void u16(uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void str(std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
};

// The version is ten times the format version: 4.5 for zip64, 2.0 for deflate, 1.0 for plain
// storage.
uint16_t version_needed(ZipMethod m, bool zip64) { return zip64 ? 45 : m == ZipMethod::Deflate ? 20 : 10; }

uint32_t crc_of(std::span<const uint8_t> data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  for (size_t off = 0; off < data.size(); off += kChunk) {
    size_t n = std::min(kChunk, data.size() - off);
    crc = crc32(crc, data.data() + off, static_cast<uInt>(n));
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace

ZipWriter::ZipWriter(File& file) : file_(file) {}

// Empties the buffer even if the write fails; a caller that gets an error has to give up the
// archive.
std::error_code ZipWriter::flush() {
  if (used_ == 0) return {};
  auto ec = file_.write(std::span<const uint8_t>(buf_.data(), used_));
  used_ = 0;
  return ec;
}

// pos_ counts all bytes accepted, buffered ones included, so pos_ - used_ is the file offset of
// buf_[0]. add relies on this when it patches a header.
std::error_code ZipWriter::put(std::span<const uint8_t> bytes) {
  pos_ += bytes.size();
  if (used_ + bytes.size() <= buf_.size()) {
    std::memcpy(buf_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
  }
  // What is buffered comes earlier in the archive and has to go out before these bytes. A block at
  // least as large as the buffer then skips it.
  if (auto ec = flush()) return ec;
  if (bytes.size() >= buf_.size()) return file_.write(bytes);
  std::memcpy(buf_.data(), bytes.data(), bytes.size());
  used_ = bytes.size();
  return {};
}

std::expected<uint64_t, QvprjError> ZipWriter::deflate_into(std::span<const uint8_t> data, int level) {
  z_stream z{};
  // Negative window bits select raw deflate, without the zlib header and checksum; a zip entry
  // carries its own CRC.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::unexpected(QvprjError::zip("cannot start deflate"));
  uint8_t out[8192];
  uint64_t written = 0;
  size_t off = 0;
  int rc = Z_OK;
  do {
    if (z.avail_in == 0 && off < data.size()) {
      size_t n = std::min(kChunk, data.size() - off);
      z.next_in = const_cast<Bytef*>(data.data() + off);
      z.avail_in = static_cast<uInt>(n);
      off += n;
    }
    // Z_FINISH applies from the moment the last piece is handed over. 2.5 GiB goes in as 1, 1 and
    // 0.5 GiB and finishes from the third piece on; empty data finishes at once and still yields a
    // valid stream.
    const int flush_mode = off == data.size() ? Z_FINISH : Z_NO_FLUSH;
    z.next_out = out;
    z.avail_out = sizeof out;
    rc = deflate(&z, flush_mode);
    if (rc == Z_STREAM_ERROR) {
      deflateEnd(&z);
      return std::unexpected(QvprjError::zip("deflate failed"));
    }
    const size_t have = sizeof out - z.avail_out;
    if (auto ec = put(std::span<const uint8_t>(out, have))) {
      deflateEnd(&z);
      return std::unexpected(QvprjError::from_io(ec));
    }
    written += have;
  } while (rc != Z_STREAM_END);
  deflateEnd(&z);
  return written;
}

// Writes the local header, then the data, and for deflated entries goes back to fill in the
// compressed size. The caller must set large beforehand, because the header layout depends on it
// and cannot grow later.
std::expected<void, QvprjError> ZipWriter::add(std::string_view name, std::span<const uint8_t> data, ZipMethod method,
                                               int level, bool large) {
  if (name.size() > 0xFFFF) return std::unexpected(QvprjError::zip("entry name too long"));
  // 0xFFFFFFFF itself is refused too, since in a 32-bit size field it means "see the zip64 field".
  if (!large && data.size() >= k32)
    return std::unexpected(QvprjError::zip("entry " + std::string(name) + " is too large for a non-zip64 entry"));
  Entry e;
  e.name = std::string(name);
  e.crc = crc_of(data);
  e.size = data.size();
  e.offset = pos_;
  e.method = method;
  e.large = large;

  // The compressed size of a deflated entry is filled in afterwards.
  Bytes h;
  h.u32(kLocalSig);
  h.u16(version_needed(method, large));
  h.u16(0);  // flags
  h.u16(static_cast<uint16_t>(method));
  h.u16(kDosTime);
  h.u16(kDosDate);
  h.u32(e.crc);
  const bool stored = method == ZipMethod::Stored;
  if (large) {
    h.u32(static_cast<uint32_t>(k32));
    h.u32(static_cast<uint32_t>(k32));
  } else {
    h.u32(stored ? static_cast<uint32_t>(e.size) : 0);
    h.u32(static_cast<uint32_t>(e.size));
  }
  h.u16(static_cast<uint16_t>(name.size()));
  // The zip64 field takes 20 bytes: 2 for the tag, 2 for the length and 8 for each size.
  h.u16(large ? 20 : 0);
  h.str(name);
  // Signature 4, five 16-bit fields 10 and CRC 4 put it at byte 18 of the header. In a large entry
  // the 64-bit value is patched instead: with a 10-character name at 30 + 10 + 4 + 8 = 52.
  size_t comp_at = 18;  // where the compressed size goes
  if (large) {
    h.u16(kZip64Tag);
    h.u16(16);
    h.u64(e.size);
    comp_at = h.b.size();
    h.u64(stored ? e.size : 0);
  }
  if (auto ec = put(h.b)) return std::unexpected(QvprjError::from_io(ec));

  if (stored) {
    if (auto ec = put(data)) return std::unexpected(QvprjError::from_io(ec));
    e.compressed = e.size;
  } else {
    auto n = deflate_into(data, level);
    if (!n) return std::unexpected(n.error());
    e.compressed = *n;
    // Data that does not compress grows slightly, so an entry just under the limit can still pass
    // it here.
    if (!large && e.compressed >= k32)
      return std::unexpected(
          QvprjError::zip("entry " + e.name + " compresses too large for a non-zip64 entry"));
    Bytes patch;
    if (large)
      patch.u64(e.compressed);
    else
      patch.u32(static_cast<uint32_t>(e.compressed));
    // Bytes still in the buffer are patched there; the rest in the file.
    const uint64_t at = e.offset + comp_at;
    const uint64_t buffered_from = pos_ - used_;
    // The patch may straddle the two places. With at = 100, 4 bytes and buffered_from = 102, the
    // first round writes 2 bytes to the file and moves i on, and the last 2 go into buf_[0] and
    // buf_[1].
    for (size_t i = 0; i < patch.b.size(); ++i) {
      const uint64_t p = at + i;
      if (p >= buffered_from) {
        buf_[p - buffered_from] = patch.b[i];
      } else {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(patch.b.size() - i, buffered_from - p));
        if (auto ec = file_.write_at(p, std::span<const uint8_t>(patch.b.data() + i, n)))
          return std::unexpected(QvprjError::from_io(ec));
        i += n - 1;
      }
    }
  }
  entries_.push_back(std::move(e));
  return {};
}

// Writes the central directory from the entries collected by add, then the end records, so it has
// to be the last call on the archive.
std::expected<void, QvprjError> ZipWriter::finish() {
  const uint64_t cd_start = pos_;
  for (const Entry& e : entries_) {
    Bytes x;  // zip64 extra: only the values that overflow, in this order
    if (e.size >= k32) x.u64(e.size);
    if (e.compressed >= k32) x.u64(e.compressed);
    if (e.offset >= k32) x.u64(e.offset);
    const bool zip64 = e.large || !x.b.empty();
    Bytes h;
    h.u32(kCentralSig);
    h.u16(kMadeByUnix | version_needed(e.method, zip64));
    h.u16(version_needed(e.method, zip64));
    h.u16(0);
    h.u16(static_cast<uint16_t>(e.method));
    h.u16(kDosTime);
    h.u16(kDosDate);
    h.u32(e.crc);
    // min yields the marker 0xFFFFFFFF in just the cases where the real value was put into the
    // extra field above.
    h.u32(static_cast<uint32_t>(std::min(e.compressed, k32)));
    h.u32(static_cast<uint32_t>(std::min(e.size, k32)));
    h.u16(static_cast<uint16_t>(e.name.size()));
    // The 4 added bytes are the tag and length: two overflowing sizes give 16 + 4 = 20.
    h.u16(static_cast<uint16_t>(x.b.empty() ? 0 : x.b.size() + 4));
    h.u16(0);  // comment
    h.u16(0);  // disk
    h.u16(0);  // internal attributes
    // The Unix mode belongs in the upper half of the external attributes: 0x81A4 becomes
    // 0x81A40000.
    h.u32(kRegularFile0644 << 16);
    h.u32(static_cast<uint32_t>(std::min(e.offset, k32)));
    h.str(e.name);
    if (!x.b.empty()) {
      h.u16(kZip64Tag);
      h.u16(static_cast<uint16_t>(x.b.size()));
      h.b.insert(h.b.end(), x.b.begin(), x.b.end());
    }
    if (auto ec = put(h.b)) return std::unexpected(QvprjError::from_io(ec));
  }
  const uint64_t cd_size = pos_ - cd_start;
  const uint64_t count = entries_.size();
  Bytes t;
  // The classic end record has 16 bits for the count and 32 for size and offset; once one of them
  // reaches its marker value, the zip64 records are needed as well.
  if (count >= 0xFFFF || cd_size >= k32 || cd_start >= k32) {
    const uint64_t end64 = pos_;
    t.u32(kEnd64Sig);
    // The length leaves out the signature and this field itself: 56 - 12 = 44.
    t.u64(44);
    t.u16(kMadeByUnix | 45);
    t.u16(45);
    t.u32(0);
    t.u32(0);
    t.u64(count);
    t.u64(count);
    t.u64(cd_size);
    t.u64(cd_start);
    t.u32(kLocator64Sig);
    t.u32(0);
    // Readers start from the end of the file; this offset leads them back to the zip64 end record.
    t.u64(end64);
    t.u32(1);
  }
  t.u32(kEndSig);
  t.u16(0);
  t.u16(0);
  t.u16(static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF)));
  t.u16(static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF)));
  t.u32(static_cast<uint32_t>(std::min(cd_size, k32)));
  t.u32(static_cast<uint32_t>(std::min(cd_start, k32)));
  t.u16(0);  // no comment
  if (auto ec = put(t.b)) return std::unexpected(QvprjError::from_io(ec));
  // The tail still sits in the buffer, and a later sync of the file would not include it.
  if (auto ec = flush()) return std::unexpected(QvprjError::from_io(ec));
  return {};
}

}  // namespace qv_project::write
