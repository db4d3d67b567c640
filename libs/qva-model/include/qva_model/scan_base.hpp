#pragma once
// How to cut an arch scan, as it was taken, back out of the solid that a
// flat base closed it into.
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "qva_model/describe.hpp"

namespace qva_model {

enum class ClosedBy : uint8_t { Import, Hand, ToothMarks };

constexpr auto enum_info(qv_json::Tag<ClosedBy>) {
  return enum_info_of<ClosedBy>(
      "ClosedBy", "What closed the scan.",
      {{ClosedBy::Import, "import", "Import", "Closed when the scan was imported."},
       {ClosedBy::Hand, "hand", "Hand", "Closed by the make-base command, oriented from the scan itself."},
       {ClosedBy::ToothMarks, "tooth_marks", "ToothMarks",
        "Closed by the make-base command, oriented from the tooth marks."}});
}

struct ScanBase {
  uint32_t vertices = 0;  // the closed mesh's first points are the scan's
  uint32_t faces = 0;     // and so are its first faces
  bool flipped = false;   // those faces had their winding reversed
  ClosedBy closed_by = ClosedBy::Import;
  bool operator==(const ScanBase&) const = default;
};

inline auto json_record(qv_json::Tag<ScanBase>) {
  using namespace qv_json;
  using S = ScanBase;
  return record<S>("ScanBase", field("vertices", &S::vertices), field("faces", &S::faces),
                   field("flipped", &S::flipped), field_or("closed_by", &S::closed_by, ClosedBy::Import));
}

// Keyed by the blob of the closed scan.
using ScanBases = std::map<qv_case::BlobRef, ScanBase>;

std::optional<ScanBase> scan_base(const ScanBases& bases, const qv_case::BlobRef& blob);
// The record of `from` is also stored under `to`; the old one stays until
// the next pruning.
void scan_moved(ScanBases& bases, const qv_case::BlobRef& from, const qv_case::BlobRef& to);
// Drops every record whose blob is not the mesh of one of the case's scans.
void prune_scan_bases(ScanBases& bases, std::span<const qv_case::BlobRef> scan_meshes);

}  // namespace qva_model
