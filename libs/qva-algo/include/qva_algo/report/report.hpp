#pragma once
// The treatment report of a case: one self-contained HTML page in the export
// language documenting the plan, its calendar, its files and print checks and
// the evidence its numbers rest on. Pure: equal inputs give equal pages.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qva_algo/anatomy.hpp"
#include "qva_algo/printcheck/records.hpp"
#include "qva_algo/report/html.hpp"
#include "qva_algo/schedule/calendar.hpp"
#include "qva_model/state.hpp"

namespace qva_algo::report {

using qv_case::Fdi;
using text::Lang;

struct ToothRow {
  std::array<double, 6> movement{};  // mesial, buccal, extrusion mm; torque, tip, rotation deg
  double max_step_mm = 0.0;
  double max_step_deg = 0.0;
  uint32_t first = 0;
  uint32_t last = 0;
  Fdi fdi = qva_model::any_tooth();
  bool operator==(const ToothRow&) const = default;
};

// Each tooth of the arch, stage after stage: its pose of the last stage at or
// before s that holds it (the movement from its start).
std::map<Fdi, qv_case::Pose> local_poses(const std::vector<qva_model::Stage>& stages, anatomy::Arch arch,
                                         uint32_t s);
std::vector<ToothRow> tooth_rows(const std::vector<qva_model::Stage>& stages, anatomy::Arch arch, uint32_t n,
                                 const std::map<Fdi, int8_t>& md_signs);

struct Renders {
  std::optional<std::vector<uint8_t>> occlusal;  // PNG bytes
  std::optional<std::vector<uint8_t>> frontal;
};

struct FileCheck {
  std::string name;
  std::string kind;  // "model" or "aligner"
  uint32_t stage = 0;
  anatomy::Arch arch = anatomy::Arch::Upper;
  printcheck::PrintCheck check;
};

// One file of the package as the manifest lists it.
struct FileEntry {
  std::string name;
  std::string kind;
  uint64_t bytes = 0;
  std::string blake3;  // hex digest
};

enum class Workflow : uint8_t { Both, Thermo, Direct };

struct ReportInput {
  std::string patient_code;
  std::string title;
  std::string generated;  // YYYY-MM-DD whatever the language
  std::string version;
  std::vector<FileEntry> files;
  std::vector<FileCheck> checks;
  std::vector<std::string> notes;  // already in the report language
  const qva_model::AlignersState* state = nullptr;
  std::map<Fdi, int8_t> md_signs;
  std::map<anatomy::Arch, schedule::Calendar> calendars;
  std::map<anatomy::Arch, std::vector<std::string>> attachments;
  Renders renders;
  Workflow workflow = Workflow::Both;
  Lang lang = Lang::En;
};

// "print_check.json" of the export package: the checks in check order with
// their texts in the export language and the summary of passed and failed
// files; two-space indentation, keys in byte order.
std::string print_check_json(const std::vector<FileCheck>& checks, const std::optional<printcheck::Vec3d>& plate_mm,
                             std::optional<double> min_thickness_mm, Lang lang);

// The display text of a stored value word ("very_complex" -> "very complex").
std::string review_value(Lang lang, std::string_view word);
std::string report_html(const ReportInput& input);

}  // namespace qva_algo::report
