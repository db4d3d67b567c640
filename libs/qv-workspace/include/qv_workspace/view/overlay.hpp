#pragma once
// What the view draws on top of the scans, derived from the aligner state:
// scans posed at a stage, tooth-mark markers, contact colours and the texts
// about arches whose 3D teeth are missing or out of date. Pure functions of
// the case state; the centre view caches what is costly.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_mesh/mesh.hpp"
#include "qv_scene/scene.hpp"
#include "qv_workspace/view/state.hpp"
#include "qva_algo/occlusion/occlusion.hpp"
#include "qva_model/state.hpp"

namespace qv_workspace::overlay {

using qv_case::CaseState;
using qv_case::Fdi;
using qv_case::Pose;
using qv_case::ScanRole;
using qv_scene::Color;
using qva_model::AlignersState;
using qva_model::Stage;
using qva_model::ToothFrame;

inline constexpr uint32_t kFinalStageIndex = 4294967295u;

// Quadrants 1, 2, 5, 6 are upper, every other number lower.
inline bool upper_tooth(unsigned fdi) {
  const unsigned q = fdi / 10;
  return q == 1 || q == 2 || q == 5 || q == 6;
}
inline ScanRole arch_of(unsigned fdi) { return upper_tooth(fdi) ? ScanRole::Upper : ScanRole::Lower; }

// The module state "aligners" when it is an aligner state.
const AlignersState* aligners(const CaseState& state);
qv_scene::LabelPalette palette();
// The translated "Upper" or "Lower".
std::string role_name(ScanRole role);
// The first stage with the index, in list order.
const Stage* stage(const AlignersState& s, uint32_t index);
// The setup's final poses as a stage of the largest index; none without poses.
std::optional<Stage> final_stage(const AlignersState& s);
// rest · pose · rest⁻¹: the tooth's move in case coordinates.
Pose tooth_move(const ToothFrame& frame, const Pose& pose);
// The scan with every labelled tooth moved to the stage; none when the
// labels do not fit the mesh or nothing moves.
std::optional<qv_mesh::TriMesh> posed_mesh(const qv_mesh::TriMesh& mesh, std::span<const uint16_t> labels,
                                           const std::map<Fdi, ToothFrame>& frames, const Stage& stage);
// The arch's label mesh when its labels match the scan's vertex count.
qv_case::MeshPtr scan_labels(const CaseState& state, ScanRole role, const qv_mesh::TriMesh& scan);
// The labels of `scan_labels` as a shared list (sharing the label mesh).
std::shared_ptr<const std::vector<uint16_t>> scan_label_list(const CaseState& state, ScanRole role,
                                                            const qv_mesh::TriMesh& scan);
// One octahedron of radius `size` per seed, its vertices labelled with the
// seed's tooth; none without seeds.
std::optional<qv_mesh::TriMesh> seed_markers(std::span<const qva_model::Seed> seeds, float size);

// The occlusion model of one arch, or an error text.
std::expected<qva_algo::occlusion::ArchModel, std::string> arch_model(const CaseState& state, const AlignersState& s,
                                                                      ScanRole role);
// The contact scale colour of a signed distance, in linear light.
Color contact_color(double distance_mm);
// Per-vertex contact colours of both arches. Costly on real scans: the
// centre view runs it in a job.
std::expected<ContactColors, std::string> contact_colors(const CaseState& state);

struct LegendRow {
  Color color;
  std::string_view key;
  std::string range;
};
std::vector<LegendRow> contact_legend();

std::vector<ScanRole> outdated_arches(const CaseState& state);
std::optional<std::string> outdated_arch_names(const CaseState& state);
std::optional<std::string> outdated_reasons(const CaseState& state);
std::vector<std::pair<ScanRole, std::string_view>> unbuilt_arches(const CaseState& state, const AlignersState& s);
std::vector<std::string> unbuilt_lines(const CaseState& state);

}  // namespace qv_workspace::overlay
