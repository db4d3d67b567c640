#pragma once
// Tooth poses at a stage and the arch scan moved to it: teeth rigidly with
// their stage movement, the gum by the skinning weights of the gingiva.
// Pure functions; an ArchSeries is read by many stage jobs at once.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_case/pose.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/gingiva/deform.hpp"
#include "qva_algo/gingiva/params.hpp"
#include "qva_algo/vec.hpp"
#include "qva_model/state_records.hpp"

namespace qva_algo::export_ {

using anatomy::Arch;
using qv_case::Fdi;
using qv_case::Mat4;
using qv_case::Pose;

// What moves the gum surface of one arch. The first `scan_vertices` gum
// vertices are the scan's vertices in the scan's order.
struct GumDeform {
  std::vector<Vec3> rest;
  gingiva::DeformPrep prep;
  size_t scan_vertices = 0;

  static gingiva::GumResult<GumDeform> make(const qv_mesh::TriMesh& gum, size_t scan_vertices,
                                            const gingiva::Params& params);
  bool operator==(const GumDeform&) const = default;
};

// A borrowed view of one arch to export; owns nothing.
struct ArchSeries {
  const qv_mesh::TriMesh& scan;
  std::span<const uint16_t> labels;  // per scan vertex: 0 gum, else the FDI number
  const std::map<Fdi, Pose>& rest;
  const std::map<Fdi, int8_t>& md_signs;
  const GumDeform* gum = nullptr;
  Arch arch = Arch::Upper;
};

// Per tooth: world movement from its rest position to the stage.
using Deltas = std::map<Fdi, Mat4>;

// The stored frame moved to the centre of resistance.
std::map<Fdi, Pose> rest_poses(const std::map<Fdi, qva_model::ToothFrame>& frames);
// Per tooth of the arch, the pose of the last stage at or before `stage`
// (by index, stored order among equal indices) that lists it.
std::map<Fdi, Pose> local_poses(std::span<const qva_model::Stage> stages, Arch arch, uint32_t stage);
// rest * local * rest^-1 for the teeth that have a rest pose.
Deltas stage_deltas(const ArchSeries& series, std::span<const qva_model::Stage> stages, uint32_t stage);
// Positions and faces only; labelled vertices moved by their tooth's matrix.
qv_mesh::TriMesh deform_scan(const qv_mesh::TriMesh& scan, std::span<const uint16_t> labels, const Deltas& deltas);
std::vector<Vec3> displacements(std::span<const Vec3> deformed, std::span<const Vec3> rest);
// The scan at the stage of `deltas`: teeth rigidly, gum vertices (label 0)
// by the gum skinning, skipped when no tooth moves.
qv_mesh::TriMesh deform_series(const ArchSeries& series, const Deltas& deltas);

}  // namespace qva_algo::export_
