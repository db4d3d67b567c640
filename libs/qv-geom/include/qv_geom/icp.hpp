#pragma once
// Rigid registration: single-step solvers on matched pairs and trimmed
// iterative closest point onto a prepared target mesh. All in f64.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qv_geom/bvh.hpp"
#include "qv_geom/error.hpp"
#include "qv_mesh/mesh.hpp"

namespace qv_geom::icp {

using Vec3d = std::array<double, 3>;

// p -> matrix * p + translation; matrix held as three columns.
struct Transform {
  std::array<Vec3d, 3> matrix{Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}};
  Vec3d translation{0, 0, 0};

  static Transform identity() { return {}; }
  Vec3d apply(const Vec3d& p) const;
  Vec3d rotate(const Vec3d& v) const;
  // This transform applied after `b`.
  Transform after(const Transform& b) const;
  bool operator==(const Transform&) const = default;
};

struct PlaneSolve {
  Transform transform;
  double conditioning = 0.0;      // smallest / largest eigenvalue, >= 0
  unsigned degenerate_dirs = 0;   // eigen-directions left out (0 to 6)
};

// Rotation angle in [0, pi] from the trace of the matrix.
double rotation_angle(const Transform& t);

GeomResult<Transform> point_to_plane_step(std::span<const Vec3d> src, std::span<const Vec3d> dst,
                                          std::span<const Vec3d> normals);
GeomResult<PlaneSolve> point_to_plane_solve(std::span<const Vec3d> src, std::span<const Vec3d> dst,
                                            std::span<const Vec3d> normals,
                                            std::optional<std::span<const double>> weights, double eig_cutoff);
GeomResult<Transform> kabsch(std::span<const Vec3d> src, std::span<const Vec3d> dst,
                             std::optional<std::span<const double>> weights, bool with_scale);

// Target surface: its triangle hierarchy and one unit normal per face (zero
// for a degenerate face).
struct IcpTarget {
  bvh::Bvh bvh;
  std::vector<Vec3d> face_normals;

  static GeomResult<IcpTarget> create(const qv_mesh::TriMesh& mesh);
};

struct PairTrim {
  enum class Kind { None, Fraction, Auto };
  Kind kind = Kind::None;
  double value = 0.0;  // Fraction: the kept fraction; Auto: xi_min

  static PairTrim none() { return {}; }
  static PairTrim fraction(double f) { return {Kind::Fraction, f}; }
  static PairTrim automatic(double xi_min) { return {Kind::Auto, xi_min}; }
};

struct IcpOptions {
  std::optional<double> max_normal_angle_deg;
  PairTrim trim;
  size_t max_iterations;
  double max_pair_distance;
  double rms_tol;
  double mse_tol;
  double rotation_tol;
  double translation_tol;
  size_t min_pairs;
  Transform init;
  bool point_to_plane;
};

struct Pair {
  uint32_t source;
  double distance;
  Vec3d target;
  Vec3d normal;
};

struct IcpResult {
  std::vector<double> history;
  Transform transform;
  double rms = 0.0;
  size_t iterations = 0;
  double overlap = 0.0;
  bool converged = false;
  bool too_few_pairs = false;
};

void trim_pairs(std::vector<Pair>& pairs, const PairTrim& trim, size_t source_count);

GeomResult<IcpResult> icp(std::span<const Vec3d> source, std::optional<std::span<const Vec3d>> source_normals,
                          const IcpTarget& target, const IcpOptions& params);
// Mesh onto mesh: the source's vertices, with its normals (or vertex normals
// computed from its faces).
GeomResult<IcpResult> register_mesh(const qv_mesh::TriMesh& source, const qv_mesh::TriMesh& target,
                                    const IcpOptions& params);
// register_mesh with point-to-plane steps.
GeomResult<IcpResult> point_to_plane(const qv_mesh::TriMesh& source, const qv_mesh::TriMesh& target,
                                     const IcpOptions& params);

}  // namespace qv_geom::icp
