#pragma once
// Generated Unicode tables (src/sanitize/unicode_tables.cpp): sorted,
// disjoint code-point ranges and the single-character lower-case mapping.
#include <cstddef>
#include <cstdint>

namespace qv_diagnostics::sanitize::tables {

struct Range {
  char32_t lo, hi;
};
struct Pair {
  char32_t from, to;
};

extern const Range kAlnum[];
extern const size_t kAlnum_count;
extern const Range kSpace[];
extern const size_t kSpace_count;
extern const Pair kLower[];
extern const size_t kLower_count;

}  // namespace qv_diagnostics::sanitize::tables
