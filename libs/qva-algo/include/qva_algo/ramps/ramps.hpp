#pragma once
// Bite ramps: when they are proposed for a deep bite, where they stand on
// the upper incisors, the closed unit ramp, the ramp solids at a stage and
// their union with an aligner's distance field.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv_case/pose.hpp"
#include "qv_geom/error.hpp"
#include "qv_geom/sdf/grid.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/vec.hpp"
#include "qva_model/bite.hpp"

namespace qva_algo::ramps {

using qv_case::Fdi;
using qv_case::Mat4;
using qva_model::Ramp;
using qva_model::RampKind;
using qva_model::RampSettings;
using Points = std::vector<Vec3>;

struct Proposal {
  std::optional<double> overbite_mm;
  std::vector<Ramp> ramps;  // teeth 11, 21, 12, 22 in this order
  std::string reason;       // why none is proposed (Italian); empty otherwise
};

struct ProposeTooth {
  const qv_mesh::TriMesh* mesh = nullptr;  // crown at rest, owned by the caller
  Mat4 transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // rest -> upper arch at the stage
};

// 99th percentile of the lower z minus the 1st percentile of the upper z
// (both in lower-arch coordinates); none when a list is empty.
std::optional<double> overbite(const Points& lower, const Points& upper);

Proposal propose(const std::map<int, Points>& lower, const std::map<int, Points>& upper,
                 const std::map<int, ProposeTooth>& teeth, const std::vector<int>& covered, const Mat4& relation,
                 double clearance_mm, double thickness_mm, const RampSettings& settings);

// Columns x, y, z and the point; x follows the hint projected off the normal.
Mat4 frame(const Vec3& point, const Vec3& normal, const std::optional<Vec3>& hint);
Ramp new_ramp(Fdi fdi, const Mat4& m, const std::array<double, 3>& size_mm, RampKind kind);
Ramp manual_ramp(Fdi fdi, const Vec3& point, const Vec3& normal, const std::array<double, 3>& size_mm,
                 double offset_a, double offset_b);
// Translation x rotation x scale by size_mm: unit ramp -> tooth rest coordinates.
Mat4 matrix(const Ramp& ramp);

// --- solids ---------------------------------------------------------------------

struct RampMesh {
  std::vector<Vec3> vertices;
  std::vector<std::array<uint32_t, 3>> triangles;
};
// A dome over a rounded square (superellipse of exponent 4, half-width 0.5)
// from z = -0.35 to the apex at z = 1: n profile points, m rings.
RampMesh ramp_mesh(uint32_t n, uint32_t m);
qv_mesh::TriMesh unit_mesh();

struct RampSolid {
  std::vector<Vec3> vertices;
  std::vector<std::array<uint32_t, 3>> triangles;
  int64_t fdi = 0;
  qv_mesh::TriMesh mesh() const;
};

std::vector<RampSolid> solids(const std::vector<Ramp>& ramps, const std::map<Fdi, Mat4>& moves);

struct SolidPoints {
  std::vector<Vec3> vertices;
  std::vector<int64_t> fdi;
};
SolidPoints points(const std::vector<RampSolid>& solids);

struct RampError {
  std::string text;  // the geometry kernel's message
  std::string message() const { return "geometry: " + text; }
};
RampError geom(const qv_geom::GeomError& e);

// Unites the solids with the aligner's field, each minus its tooth; notes
// for ramps whose base lies outside the aligner. On an error the grid is
// left as it was.
std::expected<std::vector<std::string>, RampError> apply_to_grid(qv_geom::sdf::SdfGrid& grid,
                                                                 const std::vector<RampSolid>& solids,
                                                                 const std::map<int, qv_mesh::TriMesh>& teeth);
std::expected<std::pair<qv_mesh::TriMesh, std::vector<std::string>>, RampError> apply_to_mesh(
    const qv_mesh::TriMesh& mesh, const std::vector<RampSolid>& solids, const std::map<int, qv_mesh::TriMesh>& teeth,
    double voxel_mm);

}  // namespace qva_algo::ramps
