/*
 * Converts layer images between column ranges per row, runs of equal pixels and the encoded bytes
 * of the file. runs_from_row_spans turns ranges into runs that cover the whole pixel grid, encode
 * packs runs into chunks between a lead byte and a checksum, and decode checks and unpacks them.
 * Runs ignore row ends, so one run can span several rows.
 */
#include <algorithm>
#include <limits>

#include "qv_print/goo/rle.hpp"

namespace qv_print::goo {
namespace rle {

// The head byte holds the value class in bits 7-6, the number k of extra length bytes in bits 5-4
// and the low 4 bits of n. For value 255 and n = 300 (0x12C), k is 1, the head is 0xDC and the
// extra byte is 0x12. Three extra bytes give 28 bits of length, so n must stay below 2^28; flush
// splits longer stretches.
void push_chunk(std::vector<uint8_t>& out, uint8_t value, uint32_t n) {
  const uint8_t cls = value == 255 ? 3 : value == 0 ? 0 : 1;
  const uint32_t k = n < 16 ? 0 : n < 4096 ? 1 : n < (1u << 20) ? 2 : 3;
  out.push_back(uint8_t(cls << 6 | k << 4 | (n & 0xF)));
  if (cls == 1) out.push_back(value);
  for (uint32_t j = k; j >= 1; --j) out.push_back(uint8_t((n >> (8 * j - 4)) & 0xFF));
}

uint8_t checksum(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = uint8_t(sum + b);
  return uint8_t(~sum);
}

namespace {
void flush(std::vector<uint8_t>& out, uint8_t value, uint64_t n) {
  while (n > 0) {
    const uint32_t part = uint32_t(std::min<uint64_t>(n, kMaxChunk));
    push_chunk(out, value, part);
    n -= part;
  }
}
}  // namespace

// Returns the number of pixels covered, which write_layer compares with the resolution. Runs of
// one value are joined even across an empty run: 10 zeros, an empty run and 5 zeros become one
// stretch of 15.
uint64_t encode(std::span<const Run> runs, std::vector<uint8_t>& out) {
  out.clear();
  out.push_back(kLead);
  uint64_t total = 0, stretch = 0;
  uint8_t value = 0;
  for (const Run& r : runs) {
    if (r.length == 0) continue;
    total += r.length;
    if (stretch > 0 && r.value != value) {
      flush(out, value, stretch);
      stretch = 0;
    }
    value = r.value;
    stretch += r.length;
  }
  flush(out, value, stretch);
  out.push_back(checksum(std::span<const uint8_t>(out).subspan(1)));
  return total;
}

// The explicit span selects the overload above; passing the vector itself would call this function
// again.
uint64_t encode(std::vector<Run> runs, std::vector<uint8_t>& out) { return encode(std::span<const Run>(runs), out); }

GooResult<std::vector<Run>> decode(std::span<const uint8_t> data) {
  if (data.empty()) return std::unexpected(GooError::truncated());
  if (data[0] != kLead) return std::unexpected(GooError::bad_image_magic(data[0]));
  if (data.size() < 2) return std::unexpected(GooError::truncated());
  const auto chunks = data.subspan(1, data.size() - 2);
  if (checksum(chunks) != data.back()) return std::unexpected(GooError::bad_checksum());
  std::vector<Run> runs;
  uint8_t prev = 0;
  size_t i = 0;
  const size_t n = chunks.size();
  while (i < n) {
    const uint8_t first = chunks[i++];
    const uint8_t cls = first >> 6;
    uint8_t value = 0;
    uint64_t length = 0;
    // Class 2 stores a difference from the previous value, which encode does not produce. With
    // prev = 200, the head 0xB5 means subtract 5, giving 195, with the length in the next byte.
    if (cls == 2) {
      const uint8_t amount = first & 0xF;
      value = (first & 0x20) ? uint8_t(prev - amount) : uint8_t(prev + amount);
      if (first & 0x10) {
        if (i >= n) return std::unexpected(GooError::truncated());
        length = chunks[i++];
      } else {
        length = 1;
      }
    } else {
      if (cls == 0)
        value = 0;
      else if (cls == 3)
        value = 255;
      else {
        if (i >= n) return std::unexpected(GooError::truncated());
        value = chunks[i++];
      }
      const uint32_t k = (first >> 4) & 3;
      if (n - i < k) return std::unexpected(GooError::truncated());
      uint64_t high = 0;
      for (uint32_t j = 0; j < k; ++j) high = high << 8 | chunks[i++];
      length = high << 4 | (first & 0xF);
    }
    // Set before the empty chunk is skipped, so such a chunk still moves the base for the next
    // difference.
    prev = value;
    if (length == 0) continue;
    if (!runs.empty() && runs.back().value == value) {
      // Saturates instead of wrapping. A run of 4294967295 exceeds the largest 16-bit resolution,
      // 4294836225 pixels, so GooFile::parse still rejects it.
      const uint64_t sum = uint64_t(runs.back().length) + length;
      runs.back().length = uint32_t(std::min<uint64_t>(sum, std::numeric_limits<uint32_t>::max()));
    } else {
      runs.push_back(Run{uint32_t(length), value});
    }
  }
  return runs;
}

}  // namespace rle

void runs_from_row_spans(const profile::PrinterProfile& p, const RowRanges& row, std::vector<Run>& out) {
  out.clear();
  const uint32_t W = p.resolution_x, H = p.resolution_y;
  if (W == 0 || H == 0) return;
  auto add = [&](uint8_t v, uint32_t n) {
    if (n == 0) return;
    if (!out.empty() && out.back().value == v && uint64_t(out.back().length) + n <= UINT32_MAX)
      out.back().length += n;
    else
      out.push_back(Run{n, v});
  };
  std::vector<ColumnRange> ranges;
  for (uint32_t i = 0; i < H; ++i) {
    const uint32_t src = p.mirror_y ? H - 1 - i : i;
    ranges.clear();
    for (auto [s, e] : row(src)) {
      e = std::min(e, W);
      if (s >= e) continue;
      // With W = 10, the range 2 to 5 (end exclusive) becomes 5 to 8. Mirroring also reverses the
      // order of the ranges, which is why they may need sorting below.
      if (p.mirror_x) ranges.emplace_back(W - e, W - s);
      else ranges.emplace_back(s, e);
    }
    if (!std::is_sorted(ranges.begin(), ranges.end())) std::sort(ranges.begin(), ranges.end());
    uint32_t c = 0;
    for (auto [s, e] : ranges) {
      if (s > c) add(0, s - c);
      // c is the first column not yet written, so overlaps count once: after 2 to 6, the range 4
      // to 8 adds just columns 6 and 7.
      const uint32_t from = std::max(c, s);
      if (e > from) add(255, e - from);
      c = std::max(c, e);
    }
    if (c < W) add(0, W - c);
  }
}

std::vector<Run> runs_from_row_spans(const profile::PrinterProfile& p, const RowRanges& row) {
  std::vector<Run> out;
  runs_from_row_spans(p, row, out);
  return out;
}

}  // namespace qv_print::goo
