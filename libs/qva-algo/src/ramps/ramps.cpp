/*
 * Places bite ramps behind upper incisors and merges their solids into an aligner surface. A ramp
 * is stored as a pose plus a size: propose and manual_ramp build a frame and hand it to new_ramp,
 * and matrix turns the stored ramp back into a transform of a unit shape. From there solids
 * applies each tooth's move to that shape, and apply_to_grid or apply_to_mesh joins the result to
 * the aligner through signed distance fields. Matrices are column-major, with the translation in
 * elements 12 to 14.
 */
#include "qva_algo/ramps/ramps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "qva_algo/reconstruct/geom.hpp"
#include "qva_algo/rotation.hpp"
#include "qva_algo/staging/vectors.hpp"

namespace qva_algo::ramps {

namespace {

// Interpolates linearly between the two nearest sorted values: with five values and q = 0.9, g is
// 3.6, so the result lies 0.6 of the way from v[3] to v[4]. The input must not be empty, because
// size() - 1 would wrap around. Taking v by value leaves the caller's order alone.
double percentile(std::vector<double> v, double q) {
  // strong_order also ranks NaN, which a plain < does not, and std::sort needs a consistent
  // ordering.
  std::sort(v.begin(), v.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  const double g = static_cast<double>(v.size() - 1) * q;
  const size_t i = static_cast<size_t>(std::floor(g));
  const size_t j = std::min(i + 1, v.size() - 1);
  return v[i] + (v[j] - v[i]) * (g - static_cast<double>(i));
}

std::vector<double> zs(const Points& p) {
  std::vector<double> out;
  out.reserve(p.size());
  for (const Vec3& x : p) out.push_back(x[2]);
  return out;
}

// A number too long for the buffer is cut off by snprintf, not written past its end.
std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Canonical sign of a ramp pose: normalised, zero length gives the identity.
qv_case::Pose canonical_pose(const Mat4& m) {
  qv_case::Pose p = qv_case::Pose::from_mat4(m);
  p.q = rotation::canonical(p.q);
  return p;
}

// Largest allowed band voxels of a mesh's distance field.
constexpr double kMaxBandVoxels = 2e8;

}  // namespace

// Both point sets must be in the same coordinates, with z pointing from the lower arch to the
// upper. Percentiles keep a few stray points from deciding the result: a lower 99th percentile of
// 2.0 and an upper 1st percentile of -1.5 give 3.5.
std::optional<double> overbite(const Points& lower, const Points& upper) {
  if (lower.empty() || upper.empty()) return std::nullopt;
  return percentile(zs(lower), 0.99) - percentile(zs(upper), 0.01);
}

// Builds a right-handed frame at point whose z axis is the normal and whose x axis is the part of
// the hint perpendicular to it. Without a hint, world x is used.
Mat4 frame(const Vec3& point, const Vec3& normal, const std::optional<Vec3>& hint) {
  const Vec3 z = scale(normal, 1.0 / std::max(norm(normal), 1e-12));
  const Vec3 h = hint.value_or(Vec3{1.0, 0.0, 0.0});
  Vec3 x = sub(h, scale(z, dot(h, z)));
  // A hint parallel to z leaves nothing to normalise, so another axis is chosen. The 0.9 test
  // keeps the cross product well away from zero: for a unit z its length is at least about 0.43.
  if (norm(x) < 1e-6) x = std::abs(z[2]) < 0.9 ? cross(z, Vec3{0, 0, 1}) : cross(z, Vec3{1, 0, 0});
  x = scale(x, 1.0 / norm(x));
  const Vec3 y = cross(z, x);
  return {x[0], x[1], x[2], 0.0, y[0], y[1], y[2], 0.0, z[0], z[1], z[2], 0.0, point[0], point[1], point[2], 1.0};
}

Ramp new_ramp(Fdi fdi, const Mat4& m, const std::array<double, 3>& size_mm, RampKind kind) {
  return Ramp{fdi, canonical_pose(m), size_mm, kind};
}

// Both offsets act along the unit normal, so only their sum matters for the position.
Ramp manual_ramp(Fdi fdi, const Vec3& point, const Vec3& normal, const std::array<double, 3>& size_mm,
                 double offset_a, double offset_b) {
  const Vec3 n = scale(normal, 1.0 / std::max(norm(normal), 1e-9));
  const Vec3 c = add(point, scale(n, offset_a + offset_b));
  return new_ramp(fdi, frame(c, n, std::nullopt), size_mm, RampKind::Manual);
}

// Scales the unit shape by size_mm along its own axes, then rotates and translates it. The column
// c of the rotation is multiplied by size_mm[c]; scaling rows instead would stretch the ramp along
// world axes.
Mat4 matrix(const Ramp& r) {
  const Mat3 rot = rotation::quat_to_matrix(rotation::normalized(r.pose.q));
  Mat4 m{};
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) m[4 * c + row] = rot[row][c] * r.size_mm[c];
  m[12] = r.pose.t[0];
  m[13] = r.pose.t[1];
  m[14] = r.pose.t[2];
  m[15] = 1.0;
  return m;
}

// Compares the arches in the lower arch's coordinates, then searches in the upper's, and returns
// ramps in each tooth's own coordinates. An empty result comes with a reason, and overbite_mm is
// set once both incisor groups have points.
Proposal propose(const std::map<int, Points>& lower, const std::map<int, Points>& upper,
                 const std::map<int, ProposeTooth>& teeth, const std::vector<int>& covered, const Mat4& relation,
                 double clearance_mm, double thickness_mm, const RampSettings& settings) {
  Proposal out;
  Points lo, up;
  for (int t : {31, 41, 32, 42})
    if (auto it = lower.find(t); it != lower.end()) lo.insert(lo.end(), it->second.begin(), it->second.end());
  for (int t : {11, 21, 12, 22})
    if (auto it = upper.find(t); it != upper.end())
      for (const Vec3& p : it->second) up.push_back(staging::mat4_point(relation, p));
  if (lo.empty() || up.empty()) {
    out.reason = "mancano gli incisivi di una delle due arcate";
    return out;
  }
  const double ob = *overbite(lo, up);
  out.overbite_mm = ob;
  // Written as a negation so that a NaN overbite is refused as well.
  if (!(ob >= settings.overbite_min_mm)) {
    out.reason = "morso non profondo: overbite " + one_decimal(ob) + " mm (soglia " +
                 one_decimal(settings.overbite_min_mm) + " mm)";
    return out;
  }
  const double z90 = percentile(zs(lo), 0.90);
  // The top tenth of the lower incisor points by height stands for their edge. It is mapped back
  // through the inverse relation because the upper teeth below are placed by their transform
  // alone.
  const Mat4 inv = staging::rigid_inverse(relation);
  Points edge_all;
  for (const Vec3& p : lo)
    if (p[2] >= z90) edge_all.push_back(staging::mat4_point(inv, p));
  // Thins the edge to fewer than 400 points, since every one is compared with every vertex of the
  // tooth: 1050 points give a step of 5 and leave 210.
  const size_t step = std::max<size_t>(edge_all.size() / 200, 1);
  Points edge;
  for (size_t i = 0; i < edge_all.size(); i += step) edge.push_back(edge_all[i]);

  for (int u : {11, 21, 12, 22}) {
    auto tt = teeth.find(u);
    if (std::find(covered.begin(), covered.end(), u) == covered.end() || tt == teeth.end() || !tt->second.mesh)
      continue;
    const qv_mesh::TriMesh& mesh = *tt->second.mesh;
    if (mesh.vertices.empty() || !Fdi::is_valid(static_cast<unsigned>(u))) continue;
    std::vector<Vec3> v;
    v.reserve(mesh.vertices.size());
    for (const auto& p : mesh.vertices) v.push_back(staging::mat4_point(tt->second.transform, {p[0], p[1], p[2]}));
    auto normals = reconstruct::geom::vertex_normals(v, mesh.faces);
    if (!normals) continue;  // a face index outside the mesh
    size_t best = 0;
    double best_d = std::numeric_limits<double>::infinity();
    size_t best_q = 0;
    for (size_t i = 0; i < v.size(); ++i)
      for (size_t j = 0; j < edge.size(); ++j) {
        const double d = norm(sub(v[i], edge[j]));
        if (d < best_d) {
          best_d = d;
          best = i;
          best_q = j;
        }
      }
    // The edge point nearest the chosen vertex (first on ties).
    const Vec3 p = v[best];
    double qd = std::numeric_limits<double>::infinity();
    for (size_t j = 0; j < edge.size(); ++j) {
      const double d = norm(sub(p, edge[j]));
      if (d < qd) {
        qd = d;
        best_q = j;
      }
    }
    const Vec3 q = edge[best_q];
    const Vec3 raw = (*normals)[best];
    const Vec3 n = scale(raw, 1.0 / std::max(norm(raw), 1e-9));
    // An edge point behind the surface at the chosen vertex means the lower teeth do not face this
    // side, so the tooth gets no ramp.
    if (dot(sub(q, p), n) < 0.0) continue;
    // The sum of two unit vectors points along their bisector, so a horizontal normal (0, -1, 0)
    // gives an axis tilted 45 degrees, about (0, -0.71, 0.71).
    const Vec3 tilt = add(n, Vec3{0, 0, 1});
    const Vec3 nr = scale(tilt, 1.0 / std::max(norm(tilt), 1e-9));
    // The offset follows the tooth's normal, not the tilted axis: a clearance of 0.1 and a
    // thickness of 0.6 put the origin 0.7 from the vertex.
    const Vec3 c = add(p, scale(n, clearance_mm + thickness_mm));
    // The hint is horizontal and perpendicular to both n and nr, so the ramp's width runs level
    // across the tooth.
    const Mat4 f = frame(c, nr, Vec3{-n[1], n[0], 0.0});
    // Storing the frame relative to the tooth lets solids place the ramp again for any later
    // position of that tooth.
    const Mat4 r = staging::mat4_mul(staging::general_inverse(tt->second.transform), f);
    out.ramps.push_back(new_ramp(Fdi::try_from(static_cast<uint8_t>(u)).value(), r,
                                 {settings.width_mm, settings.depth_mm, settings.height_mm}, RampKind::Auto));
  }
  if (out.ramps.empty()) out.reason = "nessun incisivo superiore sotto l'allineatore davanti agli inferiori";
  return out;
}

// Builds a closed unit shape from a base ring at z = -0.35, m rings from z = 0 upwards, an apex
// and a bottom centre. With n = 32 and m = 10 that is 354 vertices and 704 triangles. The part
// below zero reaches into the aligner once placed.
RampMesh ramp_mesh(uint32_t n, uint32_t m) {
  RampMesh out;
  std::vector<double> cs(n), ss(n), rs(n);
  for (uint32_t k = 0; k < n; ++k) {
    const double th = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    cs[k] = std::cos(th);
    ss[k] = std::sin(th);
    // A fourth-power superellipse, a square with rounded corners: the radius is 0.5 along the axes
    // and about 0.595 on the diagonals.
    rs[k] = 0.5 / std::pow(std::pow(std::abs(cs[k]), 4.0) + std::pow(std::abs(ss[k]), 4.0), 0.25);
  }
  for (uint32_t k = 0; k < n; ++k) out.vertices.push_back({cs[k] * rs[k], ss[k] * rs[k], -0.35});
  for (uint32_t j = 0; j < m; ++j) {
    const double t = static_cast<double>(j) / static_cast<double>(m);
    // The same power rounds the top, so the sides stay steep and close late: the factor is still
    // about 0.77 at t = 0.9.
    const double e = std::pow(1.0 - std::pow(t, 4.0), 0.25);
    for (uint32_t k = 0; k < n; ++k) out.vertices.push_back({cs[k] * rs[k] * e, ss[k] * rs[k] * e, t});
  }
  const uint32_t apex = static_cast<uint32_t>(out.vertices.size());
  out.vertices.push_back({0.0, 0.0, 1.0});
  const uint32_t bottom = apex + 1;
  // The bottom centre has to stay the last vertex, because apply_to_grid takes vertices.back() as
  // the base point.
  out.vertices.push_back({0.0, 0.0, -0.35});
  for (uint32_t c = 0; c < m; ++c)
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t k2 = (k + 1) % n;
      out.triangles.push_back({c * n + k, c * n + k2, (c + 1) * n + k2});
      out.triangles.push_back({c * n + k, (c + 1) * n + k2, (c + 1) * n + k});
    }
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t k2 = (k + 1) % n;
    out.triangles.push_back({m * n + k, m * n + k2, apex});
    // The order is reversed against the top fan so that the bottom faces outwards too.
    out.triangles.push_back({k2, k, bottom});
  }
  return out;
}

namespace {
qv_mesh::TriMesh to_trimesh(const std::vector<Vec3>& v, const std::vector<std::array<uint32_t, 3>>& t) {
  std::vector<qv_mesh::Vec3f> pts;
  pts.reserve(v.size());
  for (const Vec3& p : v) pts.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
  return qv_mesh::TriMesh(std::move(pts), t);
}
}  // namespace

qv_mesh::TriMesh unit_mesh() {
  const RampMesh r = ramp_mesh(32, 10);
  return to_trimesh(r.vertices, r.triangles);
}

qv_mesh::TriMesh RampSolid::mesh() const { return to_trimesh(vertices, triangles); }

// A ramp whose tooth has no move is left out, so the result can be shorter than the input and
// indices need not match.
std::vector<RampSolid> solids(const std::vector<Ramp>& ramps, const std::map<Fdi, Mat4>& moves) {
  const RampMesh unit = ramp_mesh(32, 10);
  std::vector<RampSolid> out;
  for (const Ramp& r : ramps) {
    auto it = moves.find(r.fdi);
    if (it == moves.end()) continue;
    const Mat4 m = staging::mat4_mul(it->second, matrix(r));
    RampSolid s;
    s.vertices.reserve(unit.vertices.size());
    for (const Vec3& p : unit.vertices) s.vertices.push_back(staging::mat4_point(m, p));
    s.triangles = unit.triangles;
    s.fdi = r.fdi.get();
    out.push_back(std::move(s));
  }
  return out;
}

// The tooth number is repeated per vertex, which keeps fdi and vertices the same length.
SolidPoints points(const std::vector<RampSolid>& solids) {
  SolidPoints out;
  for (const RampSolid& s : solids) {
    out.vertices.insert(out.vertices.end(), s.vertices.begin(), s.vertices.end());
    out.fdi.insert(out.fdi.end(), s.vertices.size(), s.fdi);
  }
  return out;
}

RampError geom(const qv_geom::GeomError& e) { return RampError{e.message()}; }

// Handles the solids one after another on the same field, so a later ramp is tested against an
// aligner that already includes the earlier ones. The notes report ramps that were skipped; an
// error ends the whole operation.
std::expected<std::vector<std::string>, RampError> apply_to_grid(qv_geom::sdf::SdfGrid& grid,
                                                                 const std::vector<RampSolid>& solids,
                                                                 const std::map<int, qv_mesh::TriMesh>& teeth) {
  // Work on a copy so that a failure leaves the aligner's field untouched.
  qv_geom::sdf::SdfGrid work = grid;
  std::vector<std::string> notes;
  std::map<int64_t, qv_geom::sdf::SdfGrid> tooth_fields;
  for (const RampSolid& s : solids) {
    if (s.vertices.empty()) continue;
    const Vec3& base = s.vertices.back();
    const float at = work.sample({static_cast<float>(base[0]), static_cast<float>(base[1]), static_cast<float>(base[2])});
    // A positive distance puts the base centre outside the surface, where the ramp would not be
    // joined. Zero still counts as touching.
    if (at > 0.0f) {
      notes.push_back("rampa sul dente " + std::to_string(s.fdi) +
                      " non unita all'allineatore (fuori dalla sua superficie?)");
      continue;
    }
    auto field = qv_geom::sdf::SdfGrid::from_mesh(s.mesh(), work.voxel_size, work.band);
    if (!field) return std::unexpected(geom(field.error()));
    if (auto r = work.union_(*field); !r) return std::unexpected(geom(r.error()));
    auto tooth = teeth.find(static_cast<int>(s.fdi));
    if (tooth == teeth.end()) continue;
    // Several ramps can sit on one tooth, and the subtraction is repeated after each union, so the
    // tooth's field is kept to avoid building it again.
    auto cached = tooth_fields.find(s.fdi);
    if (cached == tooth_fields.end()) {
      auto tf = qv_geom::sdf::SdfGrid::from_mesh(tooth->second, work.voxel_size, work.band);
      if (!tf) return std::unexpected(geom(tf.error()));
      cached = tooth_fields.emplace(s.fdi, std::move(*tf)).first;
    }
    // The tooth is removed after the union; the other way round the ramp could fill the tooth's
    // space again.
    if (auto r = work.subtract(cached->second); !r) return std::unexpected(geom(r.error()));
  }
  grid = std::move(work);
  return notes;
}

std::expected<std::pair<qv_mesh::TriMesh, std::vector<std::string>>, RampError> apply_to_mesh(
    const qv_mesh::TriMesh& mesh, const std::vector<RampSolid>& solids, const std::map<int, qv_mesh::TriMesh>& teeth,
    double voxel_mm) {
  // Without ramps the mesh is returned as it is, with no resampling through a grid and no check of
  // the voxel size.
  if (solids.empty()) return std::pair{mesh, std::vector<std::string>{}};
  if (!(std::isfinite(voxel_mm) && voxel_mm > 0.0))
    return std::unexpected(RampError{"voxel size " + std::to_string(voxel_mm) + " must be positive and finite"});
  // The band is at least three voxels and at least 0.5 mm wide: a voxel of 0.1 gives 0.5, one of
  // 0.2 gives 0.6.
  const double band = std::max(3.0 * voxel_mm, 0.5);
  // Estimates the cost before anything is allocated, as surface cells times layers. An area of
  // 5000 with voxel 0.1 and band 0.5 gives 500000 times 11, or 5.5 million. The negated test also
  // stops a NaN.
  const double voxels = static_cast<double>(mesh.area()) / (voxel_mm * voxel_mm) * (2.0 * band / voxel_mm + 1.0);
  if (!(voxels <= kMaxBandVoxels))
    return std::unexpected(RampError{"the distance field would need more than 200000000 voxels"});
  auto grid = qv_geom::sdf::SdfGrid::from_mesh(mesh, static_cast<float>(voxel_mm), static_cast<float>(band));
  if (!grid) return std::unexpected(geom(grid.error()));
  auto notes = apply_to_grid(*grid, solids, teeth);
  if (!notes) return std::unexpected(notes.error());
  return std::pair{grid->to_mesh(), std::move(*notes)};
}

}  // namespace qva_algo::ramps
