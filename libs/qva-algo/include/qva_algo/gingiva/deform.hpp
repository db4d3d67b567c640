#pragma once
// Moving gum with the teeth: the generated gum by its skinning weights, and
// a scanned arch (its teeth rigidly, its own gum by blend weights that fall
// off with the distance from the margins) for control visits.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_case/pose.hpp"
#include "qva_algo/gingiva/weights.hpp"

namespace qva_algo::gingiva {

using qv_case::Mat4;  // column-major: m[4 * col + row]

// Per tooth: the vertices it moves and by how much, from a weight table.
struct ToothDeform {
  Fdi tooth;
  std::vector<uint32_t> vertices;  // ascending
  std::vector<double> weights;
  bool operator==(const ToothDeform&) const = default;
};
using DeformPrep = std::vector<ToothDeform>;

// Weights above 1e-5, per tooth in the table's order; teeth without any are
// left out.
DeformPrep deform_prep(const GumWeights& weights);

// Rest positions plus, for every moved tooth, its weight times the
// displacement of the rest position. Listed vertices beyond the rest
// positions are skipped.
std::vector<Vec3> deform(std::span<const Vec3> rest, const DeformPrep& prep, const std::map<Fdi, Mat4>& movements);

// ---- Scanned arches ---------------------------------------------------------------

struct ScanBlend {
  std::vector<Fdi> teeth;           // ascending, those touching the gum
  std::vector<size_t> gum_vertices; // ascending, label 0
  std::vector<float> weights;       // gum_vertices x teeth, row-major
  std::map<Fdi, std::vector<size_t>> tooth_vertices;
  bool operator==(const ScanBlend&) const = default;
};

GumResult<ScanBlend> scan_blend(std::span<const Vec3> vertices, std::span<const Face> triangles,
                                std::span<const uint16_t> labels);

// Wendland falloff of radius `radius` softened by `eps` mm², normalised per
// row against 1 / radius². A weight that comes out undefined is 0.
std::vector<float> blend_weights(std::span<const double> distances, size_t columns, double radius, double eps);

// Teeth move rigidly by their transforms, gum by the blend. Indices of the
// blend beyond `vertices` are skipped.
std::vector<Vec3> deform_scan(std::span<const Vec3> vertices, const ScanBlend& blend,
                              const std::map<Fdi, Mat4>& transforms);

}  // namespace qva_algo::gingiva
