#pragma once
// Mesh pieces of the study models: protected anatomy, the walled anatomy,
// prisms, faces on a plane, the main piece, moves, the solid check and the
// merge of two single-arch results.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qv_mesh/solid.hpp"
#include "qva_algo/study_base/frame.hpp"
#include "qva_algo/study_base/report.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::study_base {

void warn(std::vector<Warning>& warnings, std::string code, std::string arch, std::string detail);

std::vector<bool> protect(std::span<const Vec3> points, std::span<const uint16_t> labels, bool upper,
                          double sulcus_reach_mm);
bool in_convex(std::span<const Vec2> polygon, const Vec2& p);

struct Walled {
  qv_mesh::TriMesh mesh;
  std::vector<qv_mesh::Face> floor_faces;
  std::vector<std::vector<uint32_t>> floor_loops;
};

// Faces must index `vertices` (the caller validates).
Walled walled_anatomy(std::span<const Vec3> vertices, std::span<const qv_mesh::Face> faces,
                      const std::vector<bool>& protect, double floor_height);
qv_mesh::TriMesh closed_on_floor(const Walled& w);
qv_mesh::TriMesh prism(std::span<const Vec2> outline, double z0, double z1);

struct FaceMeasure {
  double area = 0.0;
  Vec3 normal{};
  double offset = 0.0;
};
FaceMeasure faces_on(const qv_mesh::TriMesh& mesh, const Vec3& d, double level, double tolerance);

struct MainPiece {
  qv_mesh::TriMesh mesh;
  uint64_t dropped = 0;
};
MainPiece main_piece(qv_mesh::TriMesh mesh);

qv_mesh::TriMesh moved(const qv_mesh::TriMesh& mesh, const Mat4& m);

qv_mesh::SolidTopology solid_check(const qv_mesh::TriMesh& model, size_t kept_tunnels, const std::string& arch,
                                   std::vector<Warning>& warnings);

Output apart(Output first, Output second);

}  // namespace qva_algo::study_base
