// Stops folders: the index "stops.json" and each entry's depth bytes. No
// input may crash; every sample that comes out lies inside its full frame.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qv_scanner/reconstruct/folder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace rc = qv_scanner::reconstruct;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line break splits the index from the bytes its entries read.
  const size_t cut = text.find('\n');
  auto index = rc::parse_stops_index(text.substr(0, cut));
  if (!index) return 0;
  const std::string_view bytes = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
  for (const auto& e : index->stops) {
    auto s = rc::entry_samples(e, bytes);
    if (!s) continue;
    const uint64_t frame = uint64_t{e.intrinsics.width} * e.intrinsics.height;
    for (const auto& [i, z] : *s)
      if (i >= frame || !(z > 0.0f)) std::abort();
  }
  return 0;
}
