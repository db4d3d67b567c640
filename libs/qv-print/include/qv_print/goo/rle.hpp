#pragma once
// Run-length layer images of GOO files and the conversion of a layer's lit
// column ranges into runs of the whole image.
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "qv_print/goo/error.hpp"
#include "qv_print/profile/profile.hpp"

namespace qv_print::goo {

// One stretch of equal pixels of the image read row after row; it may run
// on from one row into the next.
struct Run {
  uint32_t length = 0;
  uint8_t value = 0;
  bool operator==(const Run&) const = default;
};

namespace rle {

inline constexpr uint8_t kLead = 0x55;
inline constexpr uint32_t kMaxChunk = (1u << 28) - 1;

// Layer data (lead byte, chunks, checksum) into `out`, emptied first; gives
// the pixel count of the runs.
uint64_t encode(std::vector<Run> runs, std::vector<uint8_t>& out);
uint64_t encode(std::span<const Run> runs, std::vector<uint8_t>& out);
// One chunk of at most kMaxChunk pixels.
void push_chunk(std::vector<uint8_t>& out, uint8_t value, uint32_t length);
uint8_t checksum(std::span<const uint8_t> chunk_bytes);
GooResult<std::vector<Run>> decode(std::span<const uint8_t> data);

}  // namespace rle

// Half-open column ranges of one row.
using ColumnRange = std::pair<uint32_t, uint32_t>;
using RowRanges = std::function<std::span<const ColumnRange>(uint32_t row)>;

// The runs of a whole layer image from its rows' lit ranges, mirrored as the
// profile says.
std::vector<Run> runs_from_row_spans(const profile::PrinterProfile& p, const RowRanges& row);
// Same, into a reused vector (emptied first).
void runs_from_row_spans(const profile::PrinterProfile& p, const RowRanges& row, std::vector<Run>& out);

}  // namespace qv_print::goo
