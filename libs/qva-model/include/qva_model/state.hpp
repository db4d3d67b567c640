#pragma once
// AlignersState: everything the aligner module keeps about one case, the
// module state "aligners" of a case at schema version 3. It names meshes
// only by BlobRef. Inside a case state it is never changed: operations work
// on a copy that becomes part of a new case state.
//
// Results hang on their inputs in a fixed chain: a scan's role carries its
// seeds, missing teeth, visits, study model, occlusal orientation, numbering
// doubts and the bite; the seeds carry the arch's labels; the labels carry
// everything built from the segmented teeth. The clearing operations keep
// that chain and name what they removed.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_case/module.hpp"
#include "qva_model/aligner_view.hpp"
#include "qva_model/bite.hpp"
#include "qva_model/bite_report.hpp"
#include "qva_model/components.hpp"
#include "qva_model/print.hpp"
#include "qva_model/production.hpp"
#include "qva_model/review.hpp"
#include "qva_model/scan_base.hpp"
#include "qva_model/settings.hpp"
#include "qva_model/state_records.hpp"
#include "qva_model/visit.hpp"

namespace qva_model {

inline constexpr std::string_view kAlignersModuleId = "aligners";
inline constexpr uint32_t kAlignersSchemaVersion = 3;

// Names of cleared results, in the order they were cleared; fixed texts.
using Names = std::vector<std::string_view>;

// Why an arch's built teeth no longer match their inputs, in report order.
enum class TeethChange : uint8_t { Hand, Colours, Marks, Missing, Orientation };
std::string_view debug_name(TeethChange c);

// Upper: quadrants 1, 2, 5, 6; lower: 3, 4, 7, 8; the bite holds no tooth.
bool in_arch(Fdi t, ScanRole arch);
// Same position in the opposite quadrant on the same side: 13 -> 43, 55 -> 85.
Fdi other_arch_fdi(Fdi t);
// The mirror of a label that is a valid tooth number, else 0 (gum).
uint16_t other_arch_label(uint16_t label);

// Removes the teeth of the arch; the bite removes nothing.
template <class V>
void drop_teeth(std::map<Fdi, V>& m, ScanRole arch) {
  std::erase_if(m, [&](const auto& e) { return in_arch(e.first, arch); });
}
inline void drop_teeth(std::set<Fdi>& s, ScanRole arch) {
  std::erase_if(s, [&](Fdi t) { return in_arch(t, arch); });
}

class AlignersState final : public qv_case::ModuleDataBase<AlignersState> {
 public:
  std::vector<Seed> seeds;
  std::set<Fdi> missing;
  std::set<Fdi> dirty;  // regions changed by hand after the teeth were built
  std::map<ScanRole, BlobRef> labels;
  std::map<Fdi, ToothFrame> tooth_frames;
  Diagnosis diagnosis;
  Setup setup;
  std::map<Fdi, ToothMeasures> tooth_geometry;
  std::vector<Stage> stages;
  std::map<ScanRole, StagingSummary> staging_results;
  std::map<ScanRole, std::vector<CollisionLeft>> staging_collisions;
  std::map<Fdi, double> tooth_speed;
  TrimParams trim;
  Settings settings;
  AlignerBite aligner_bite;
  std::map<Fdi, BlobRef> crowns;
  std::map<BlobRef, uint32_t> crown_scanned;  // scanned-crown vertices per crown mesh
  std::map<ScanRole, BlobRef> gingiva;
  std::vector<Visit> visits;
  bool bite_registered = false;
  std::optional<BiteReport> bite_report;
  std::map<ScanRole, std::vector<std::string>> segmentation_doubts;
  std::map<ScanRole, std::vector<std::string>> numbering_doubts;
  std::map<ScanRole, SegmentationRun> segmentation_runs;
  std::map<ScanRole, TeethBasis> teeth_basis;
  ComponentEdits components;
  std::set<ScanRole> occlusal_flipped;
  std::vector<ReviewRecord> review;
  std::map<ScanRole, AlignerEnd> aligner_end;
  std::map<ScanRole, BlobRef> study_models;
  AlignerView aligner_view;
  ScanBases scan_bases;
  PrintMap prints;
  std::optional<std::string> export_dir;

  bool operator==(const AlignersState& o) const;

  // --- JSON ---------------------------------------------------------------------
  // An object (unknown keys skipped, missing keys from the default state) or
  // the positional array of at most 34 values.
  static qv_json::Result<AlignersState> deserialize(const qv_json::Value& v);
  // Appends the compact text: no white space, the empty parts left out.
  void write_compact(std::string& out) const;
  std::string compact_json() const;

  // --- module data ----------------------------------------------------------------
  uint32_t schema_version() const override { return kAlignersSchemaVersion; }
  qv_json::Result<qv_json::Value> to_json() const override;
  // "tooth_speed[21]", "settings.staging.step_linear_mm".
  std::optional<std::string> find_non_finite() const override;
  // Every mesh named, in a fixed order; a mesh used twice comes twice.
  std::vector<BlobRef> referenced_blobs() const override;
  std::vector<std::string_view> scan_replaced(ScanRole role) override;
  // Drops the scan's move and base. A removed arch scan clears its arch; a
  // removed bite scan forgets the bite unless the bite is virtual or the
  // registration fitted other scans only (a fit named by the scan's source
  // name, also with a " (n)" suffix, counts as this scan).
  std::vector<std::string_view> scan_removed(const qv_case::Scan& scan) override;
  std::string debug() const override;

  // --- clearing dependent results ---------------------------------------------
  // Each returns the names of what it removed; the bite clears nothing.
  Names clear_arch(ScanRole role);
  Names clear_seed_dependents(ScanRole role);
  Names clear_label_dependents(ScanRole role);
  // What clear_seed_dependents would name, without changing the state.
  Names seed_dependents(ScanRole role) const;
  // True when a bite was registered or reported.
  bool forget_bite();
  void forget_separation(ScanRole role);
  void set_numbering_doubts(ScanRole role, const std::vector<std::string>& doubts);
  void forget_numbering_doubts(ScanRole role);
  void record_crown(Fdi fdi, const BlobRef& crown, uint32_t scanned);
  // `fresh` replaces `old` in `crowns` already; it inherits the count.
  void crown_replaced(const BlobRef& old, const BlobRef& fresh);
  void prune_crown_scanned();

  // --- component edits ----------------------------------------------------------
  // The tooth's size factor on its current crown (1 without one or after a rebuild).
  double tooth_scale(Fdi t) const { return components.tooth_scale(t, crowns); }
  // Drops the moves of scans not listed and the scales of crowns gone or
  // rebuilt; true when anything went.
  bool prune_component_edits(std::span<const std::string_view> scan_ids);

  // --- renumbering --------------------------------------------------------------
  // Moves everything keyed by tooth number or role of the given arches to
  // the opposite arch; `bite` members are ignored.
  void renumber_arches(const std::set<ScanRole>& roles);

  // --- setup and staging --------------------------------------------------------
  // A subset of "setup", "stages", in that order.
  Names reset_setup(ScanRole arch);
  // True when the arch's staging summary went or a stage changed.
  bool drop_stages_of(ScanRole arch);
  // Teeth the review marks for an attachment, as decimal texts, review order.
  std::vector<std::string> attachment_teeth(ScanRole arch) const;

  // --- out-of-date teeth --------------------------------------------------------
  std::vector<TeethChange> teeth_changes(ScanRole role) const;
  bool teeth_out_of_date(ScanRole role) const { return !teeth_changes(role).empty(); }
  // Accepts the labels of a hand rebuild when nothing else changed.
  void rebuilt_by_hand(ScanRole role);

  // --- seeds and teeth basis ----------------------------------------------------
  // Replaces the arch's seeds (appended after the others); true when they
  // differ from the old ones other than in order.
  bool set_arch_seeds(ScanRole arch, std::vector<Seed> fresh);
  // New seeds void the old results: clears the seed dependents on a change.
  Names replace_arch_seeds(ScanRole arch, std::vector<Seed> fresh);
  // Hand edits keep the results and name those now out of date.
  Names edit_arch_seeds(ScanRole arch, std::vector<Seed> fresh);
  void record_teeth_basis(ScanRole arch);
  TeethBasis teeth_basis_now(ScanRole arch) const;

  // --- diagnosis values ---------------------------------------------------------
  // The decided text of the first matching review record, else its
  // proposed one; nothing when both are empty or nothing matches.
  std::optional<std::string_view> review_value(ScanRole arch, ReviewKind kind, std::optional<Fdi> fdi) const;
};

inline auto json_state_record(qv_json::Tag<AlignersState>) {
  using namespace qv_json;
  using S = AlignersState;
  return state_record<S>(
      "AlignersState", field_or_empty("seeds", &S::seeds), field_or_empty("missing", &S::missing),
      field_or_empty("dirty", &S::dirty), field_or_empty("labels", &S::labels),
      field_or_empty("tooth_frames", &S::tooth_frames), field_or_empty("diagnosis", &S::diagnosis),
      field_or_empty("setup", &S::setup), field_or_empty("tooth_geometry", &S::tooth_geometry),
      field_or_empty("stages", &S::stages), omit_empty("staging_results", &S::staging_results),
      omit_empty("staging_collisions", &S::staging_collisions), omit_empty("tooth_speed", &S::tooth_speed),
      field_or_empty("trim", &S::trim), field_or_empty("settings", &S::settings),
      field_or_empty("aligner_bite", &S::aligner_bite), field_or_empty("crowns", &S::crowns),
      omit_empty("crown_scanned", &S::crown_scanned), field_or_empty("gingiva", &S::gingiva),
      field_or_empty("visits", &S::visits), field_or("bite_registered", &S::bite_registered, false),
      optional_field("bite_report", &S::bite_report), field_or_empty("segmentation_doubts", &S::segmentation_doubts),
      omit_empty("numbering_doubts", &S::numbering_doubts), field_or_empty("segmentation_runs", &S::segmentation_runs),
      field_or_empty("teeth_basis", &S::teeth_basis), field_or_empty("components", &S::components),
      field_or_empty("occlusal_flipped", &S::occlusal_flipped), omit_empty("review", &S::review),
      omit_empty("aligner_end", &S::aligner_end), omit_empty("study_models", &S::study_models),
      omit_when(field_or_empty("aligner_view", &S::aligner_view),
                +[](const AlignerView& v) { return !v.shown && v.bases.empty(); }),
      omit_empty("scan_bases", &S::scan_bases), omit_empty("prints", &S::prints),
      optional_field("export_dir", &S::export_dir));
}

// The arch's stored end; neither side set when it has none.
AlignerEnd aligner_end_of(const AlignersState& s, ScanRole arch);
// True when the setup holds a result for the arch computed with another end
// than the arch's current one.
bool setup_end_changed(const AlignersState& s, ScanRole arch);

// --- schema migration -------------------------------------------------------------

struct ModelError {
  uint32_t version = 0;  // the schema version without an upgrade step
  // "no migration from schema version 0"
  std::string message() const;
  bool operator==(const ModelError&) const = default;
};

// The upgrade step from schema version `from` to `from` + 1.
std::expected<qv_json::Value, ModelError> migrate(qv_json::Value document, uint32_t from);

}  // namespace qva_model
