#pragma once
// The bite with aligners worn for a pair of stages: occlusal surfaces with
// aligners, closing onto the lower arch, optional equilibration, the chosen
// occlusal thickness and its report; the arch samples and anchor points it
// starts from.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv_json/json.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/aligner_bite/closing.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_model/bite.hpp"

namespace qva_algo::aligner_bite::occlusal {

using qva_algo::anatomy::Arch;

struct ArchSamples {
  std::vector<Vec3> cells;
  std::vector<Label> cell_labels;
  std::vector<Vec3> occlusal_points;
  std::vector<Label> occlusal_labels;
  std::vector<Label> covered;
  std::vector<Vec3> ramp_points;
  std::vector<Label> ramp_labels;
};

struct ShapingParams {
  double clearance_mm = 0.1;
  double shell_thickness_mm = 0.75;
  double closing_radius_mm = 0.3;
  qva_model::OcclusalSettings occlusal;
};

struct EquilibrationReport {
  bool done = false;
  std::string stop;
  std::array<double, 2> max_grind_mm{0.0, 0.0};  // lower, upper
  std::vector<Label> before_right;
  std::vector<Label> before_left;
  bool operator==(const EquilibrationReport&) const = default;
};

struct Report {
  std::array<uint32_t, 2> stages{0, 0};  // lower, upper
  double occlusal_thickness_mm = 0.0;
  std::array<std::optional<double>, 2> side_gap_mm;  // right, left
  std::string thickness_mode;                        // "AUTO", "MANUAL", "SAME"
  std::string closing;                               // "HINGE", "VERTICAL"
  std::optional<double> molar_opening_mm;
  std::optional<double> incisor_opening_mm;
  std::vector<Label> contacts_right;
  std::vector<Label> contacts_left;
  bool bilateral = false;
  std::vector<Label> anterior_contacts;
  std::optional<EquilibrationReport> equilibration;
  std::string text;  // Italian summary, not localised
  bool operator==(const Report&) const = default;
};

inline auto json_record(qv_json::Tag<EquilibrationReport>) {
  using namespace qv_json;
  using S = EquilibrationReport;
  return record<S>("EquilibrationReport", field("done", &S::done), field("stop", &S::stop),
                   field("max_grind_mm", &S::max_grind_mm), field("before_right", &S::before_right),
                   field("before_left", &S::before_left));
}
inline auto json_record(qv_json::Tag<Report>) {
  using namespace qv_json;
  using S = Report;
  return record<S>("Report", field("stages", &S::stages), field("occlusal_thickness_mm", &S::occlusal_thickness_mm),
                   field("side_gap_mm", &S::side_gap_mm), field("thickness_mode", &S::thickness_mode),
                   field("closing", &S::closing), field("molar_opening_mm", &S::molar_opening_mm),
                   field("incisor_opening_mm", &S::incisor_opening_mm), field("contacts_right", &S::contacts_right),
                   field("contacts_left", &S::contacts_left), field("bilateral", &S::bilateral),
                   field("anterior_contacts", &S::anterior_contacts), field("equilibration", &S::equilibration),
                   field("text", &S::text));
}

struct Bite {
  Report report;
  std::optional<Vec3> hinge_axis;
  std::optional<double> incisor_opening;
  std::optional<double> molar_opening;
  std::optional<Closing> final_closing;
  std::optional<Equilibration> equilibration;
  std::optional<Closing> reference_closing;
  std::pair<Surface, Surface> surfaces;  // lower, upper
  double thickness = 0.0;
  Vec3 incisal_point{0.0, 0.0, 0.0};
  Vec3 molar_point{0.0, 0.0, 0.0};
  Mat4 relation{};
  size_t outside_cells = 0;
  qva_model::BiteClosing closing_kind = qva_model::BiteClosing::Hinge;
};

// Refused inputs of the bite (grids beyond the cell budget, parameters out
// of range); the text is the display text.
struct ShapingError {
  std::string text;
  const std::string& message() const { return text; }
};

// Lengths that size the rasters' stencils within 0 to 5 mm, the other
// numbers finite; the refusal names the first field that fails.
std::optional<ShapingError> check_params(const ShapingParams& params);

// Lower arch first; the relation carries upper points into the lower frame.
// No bite when either arch has no cells.
std::expected<std::optional<Bite>, ShapingError> bite(const ArchSamples& lower, const ArchSamples& upper,
                                                      const Mat4& relation, const ShapingParams& params,
                                                      std::array<uint32_t, 2> stages);

// The report of a bite from its final trial.
Report make_report(std::array<uint32_t, 2> stages, double thickness, qva_model::OcclusalMode mode,
                   qva_model::BiteClosing closing_kind, const std::optional<Closing>& closing,
                   const std::optional<Equilibration>& equilibration, std::optional<double> molar_opening,
                   std::optional<double> incisor_opening);

struct ContactPoints {
  std::vector<Vec3> points;
  std::vector<double> gaps;
};
ContactPoints contact_points(const Bite& bite);
// Whether the aligner of the arch (lower when true) needs occlusal shaping.
bool shapes(const Bite& bite, bool lower, const ShapingParams& params);

// Mean of the top fifth (by z) of the first group with at least ten points.
std::optional<Vec3> point_of(std::span<const Vec3> points, std::span<const Label> labels,
                             const std::array<std::vector<Label>, 3>& groups);
Front front_of(std::span<const Vec3> lower, std::span<const Label> lower_labels, std::span<const Vec3> upper,
               std::span<const Label> upper_labels, const Mat4& relation, std::span<const Label> lower_covered,
               std::span<const Label> upper_covered, double offset, double z_scale, size_t lower_cells,
               size_t upper_cells);

std::pair<uint32_t, uint32_t> stage_pair(uint32_t stage, uint32_t first_last, uint32_t second_last);
std::vector<Vec3> crown_cells(std::span<const Vec3> points, double size);
struct LabelledPoints {
  std::vector<Vec3> points;
  std::vector<Label> labels;
};
LabelledPoints model_points(std::span<const qv_mesh::TriMesh> meshes, std::span<const Vec3> cells,
                            std::span<const Label> cell_labels);
std::vector<Vec3> vertex_normals(std::span<const Vec3> points, std::span<const qv_mesh::Face> faces);
Surface with_ramps(Surface surface, std::span<const Vec3> ramp_points, std::span<const Label> ramp_labels);

}  // namespace qva_algo::aligner_bite::occlusal
