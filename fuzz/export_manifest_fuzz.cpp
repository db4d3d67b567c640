// The export package's manifest.json: no input may crash the reader, and
// whatever it accepts must write back to a text that reads as the same
// manifest.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qva_algo/export/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qva_algo::export_::manifest;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = read_text(text);
  if (!m) return 0;
  auto again = read_text(write_text(*m));
  if (!again || again->files != m->files || again->print_check != m->print_check ||
      again->generator != m->generator || again->aligners != m->aligners)
    std::abort();
  return 0;
}
