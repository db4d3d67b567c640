/*
 * Turns a GooError into text in two forms: message() gives a line that starts with a fixed code
 * such as goo-truncated, and debug() gives a type-like dump of the values. Both switch on kind and
 * read just the fields that go with it, so the other fields may hold anything.
 */
#include <fmt/format.h>

#include "qv_base/text.hpp"
#include "qv_print/goo/error.hpp"

namespace qv_print::goo {

std::string GooError::message() const {
  switch (kind) {
    case Kind::Io: return "goo-io: " + text;
    case Kind::Truncated: return "goo-truncated";
    case Kind::BadHeader: return "goo-bad-header";
    case Kind::BadDelimiter: return fmt::format("goo-bad-delimiter at byte {}", offset);
    // The fixed two digits keep small bytes recognisable: 7 prints as 0x07 here and as plain 7 in
    // debug().
    case Kind::BadImageMagic: return fmt::format("goo-bad-image-magic 0x{:02x}", byte);
    case Kind::BadChecksum: return "goo-bad-checksum";
    case Kind::LayerCoverage: return fmt::format("goo-layer-coverage: layer {} covers {} of {} pixels", layer, covered, wanted);
    case Kind::LayerCount: return fmt::format("goo-layer-count: header says {}, got {}", header_count, got);
    case Kind::Field: return "goo-field: " + text;
  }
  // Reached when kind holds a value outside the enumerators handled above.
  return "goo-unknown";
}

std::string GooError::debug() const {
  switch (kind) {
    case Kind::Io: return "Io(" + qv_base::quoted(text) + ")";
    case Kind::Truncated: return "Truncated";
    case Kind::BadHeader: return "BadHeader";
    case Kind::BadDelimiter: return fmt::format("BadDelimiter {{ offset: {} }}", offset);
    case Kind::BadImageMagic: return fmt::format("BadImageMagic({})", byte);
    case Kind::BadChecksum: return "BadChecksum";
    case Kind::LayerCoverage:
      return fmt::format("LayerCoverage {{ layer: {}, wanted: {}, covered: {} }}", layer, wanted, covered);
    case Kind::LayerCount: return fmt::format("LayerCount {{ header: {}, got: {} }}", header_count, got);
    case Kind::Field: return "Field(" + qv_base::quoted(text) + ")";
  }
  return "Unknown";
}

}  // namespace qv_print::goo
