/*
 * Assembles the parts of a dental model for one stage: the gum cast on its base, the prisms, the
 * teeth, and the solids that fill contacts between teeth. model_parts_at refuses unusable meshes
 * first, then brings gum and teeth into one frame with to_frame, casts the gum, and tucks stump
 * points under the cast surface. The parts are appended to one mesh as they are, with no union or
 * welding, so they may overlap. reach_teeth builds a smaller mesh of teeth and contact solids and
 * notes the tooth of each face. Points are computed in double and become floats only on output.
 */
#include "qva_algo/shell/stage.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "qv_base/numtext.hpp"
#include "qv_jobs/parallel.hpp"
#include "qva_algo/shell/bridge/bridges.hpp"
#include "qva_algo/shell/bridge/cache.hpp"
#include "qva_algo/shell/faces.hpp"
#include "qva_algo/points.hpp"

namespace qva_algo::shell {

// The matrix is stored by columns: m[0] to m[2] is where the x axis goes, and m[12] to m[14] is
// the shift. The bottom row is not read, so the transform has to be affine.
Vec3 map_point(const Mat4& m, const Vec3& p) {
  Vec3 r{};
  for (int k = 0; k < 3; ++k) r[k] = ((p[0] * m[k] + p[1] * m[4 + k]) + p[2] * m[8 + k]) + m[12 + k];
  return r;
}

// The product applies b first and then a, so tucked_teeth gets placement followed by to_frame.
Mat4 compose(const Mat4& a, const Mat4& b) {
  Mat4 r{};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += a[4 * k + row] * b[4 * c + k];
      r[4 * c + row] = s;
    }
  return r;
}

// Transposes the rotation and turns the shift back through it, which is an inverse only for a
// rotation plus a shift; a scale would make it wrong. With no rotation, a shift of (1, 2, 3) gives
// (-1, -2, -3).
Mat4 rigid_inverse(const Mat4& m) {
  Mat4 r = kIdentity;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[4 * j + i] = m[4 * i + j];
  for (int i = 0; i < 3; ++i) r[12 + i] = -(((m[4 * i] * m[12]) + m[4 * i + 1] * m[13]) + m[4 * i + 2] * m[14]);
  return r;
}

qv_mesh::TriMesh transformed(const qv_mesh::TriMesh& mesh, const Mat4& m) {
  qv_mesh::TriMesh out;
  out.vertices.reserve(mesh.vertices.size());
  for (const auto& v : mesh.vertices) {
    const Vec3 p = map_point(m, {v[0], v[1], v[2]});
    out.vertices.push_back({float(p[0]), float(p[1]), float(p[2])});
  }
  out.faces = mesh.faces;
  return out;
}

// The result follows the key order of the teeth map, so a list of tooth numbers kept beside it
// must use that order. A tooth without a transform is copied unmoved.
std::vector<qv_mesh::TriMesh> stage_teeth(const std::map<Fdi, qv_mesh::TriMesh>& teeth,
                                          const std::map<Fdi, Mat4>& transforms) {
  std::vector<qv_mesh::TriMesh> out;
  for (const auto& [fdi, mesh] : teeth) {
    auto it = transforms.find(fdi);
    out.push_back(it == transforms.end() ? mesh : transformed(mesh, it->second));
  }
  return out;
}

// Keeps the vertex order of each mesh, so its faces can be used with the moved points.
std::vector<std::vector<Vec3>> arch_teeth(std::span<const qv_mesh::TriMesh> teeth, const Mat4& m) {
  std::vector<std::vector<Vec3>> out(teeth.size());
  for (size_t t = 0; t < teeth.size(); ++t) {
    out[t].reserve(teeth[t].vertices.size());
    for (const auto& v : teeth[t].vertices) out[t].push_back(map_point(m, {v[0], v[1], v[2]}));
  }
  return out;
}

// Pairs three parallel lists by position and stops at the shortest. A null filter lets every tooth
// through; otherwise just those in the set.
std::vector<embrasure::Tooth> placed(std::span<const Fdi> fdis, const std::vector<std::vector<Vec3>>& points,
                                     std::span<const qv_mesh::TriMesh> meshes, const std::set<Fdi>* only) {
  std::vector<embrasure::Tooth> out;
  const size_t n = std::min({fdis.size(), points.size(), meshes.size()});
  for (size_t i = 0; i < n; ++i) {
    if (only && !only->contains(fdis[i])) continue;
    out.push_back({fdis[i], points[i], meshes[i].faces});
  }
  return out;
}

// Treats the first crown_count points as the crown and returns the indices of later points more
// than 0.1 below its lowest z. With the crown's lowest point at -2.0 the threshold is -2.1, so
// -2.3 is listed and -2.05 is not. NaN heights are left out on both sides, and without crown
// points the list is empty.
std::vector<uint32_t> below_margin(std::span<const Vec3> p, uint32_t crown_count) {
  const size_t k = std::min<size_t>(p.size(), crown_count);
  if (k == 0) return {};
  double zmin = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < k; ++i)
    if (!std::isnan(p[i][2])) zmin = std::min(zmin, p[i][2]);
  const double threshold = zmin - 0.1;
  std::vector<uint32_t> out;
  for (size_t i = k; i < p.size(); ++i)
    if (p[i][2] < threshold) out.push_back(static_cast<uint32_t>(i));
  return out;
}

namespace {

// The bilinear cast height at (x, y), or nothing outside the lattice.
std::optional<double> height_at(const cast::CastGrid& g, std::span<const double> h, double x, double y) {
  const double u = (x - g.origin[0]) / g.step, v = (y - g.origin[1]) / g.step;
  const double fi = std::floor(u), fj = std::floor(v);
  // Interpolation reads the nodes i + 1 and j + 1, so with 5 nodes i may be at most 3. The negated
  // test also turns away NaN, and it has to come before the casts, since a negative value must not
  // be converted to size_t.
  if (!(fi >= 0.0 && fj >= 0.0 && fi < static_cast<double>(g.nx) - 1.0 && fj < static_cast<double>(g.ny) - 1.0))
    return std::nullopt;
  const size_t i = static_cast<size_t>(fi), j = static_cast<size_t>(fj);
  const double fx = u - fi, fy = v - fj;
  // Heights are stored with y running fastest, so a neighbour in x lies ny entries away.
  const auto H = [&](size_t a, size_t b) { return h[a * g.ny + b]; };
  return (1 - fx) * ((1 - fy) * H(i, j) + fy * H(i, j + 1)) + fx * ((1 - fy) * H(i + 1, j) + fy * H(i + 1, j + 1));
}

// A point counts as tucked when it is at least 0.1 below the cast. Outside the lattice there is no
// height, so the answer is no.
bool tucked(const cast::CastGrid& g, std::span<const double> h, const Vec3& p) {
  const auto z = height_at(g, h, p[0], p[1]);
  return z && p[2] <= *z - 0.1;
}

}  // namespace

// Draws the listed points that are not tucked towards the local z axis while keeping their local
// height, until they sit under the cast. This assumes that the tooth's own z axis runs through its
// stump. Points that no factor tucks keep their place, and indices beyond the points are ignored.
std::vector<Vec3> tuck_below_margin(std::span<const Vec3> local, const Mat4& m, std::span<const uint32_t> indices,
                                    const cast::CastGrid& grid, std::span<const double> heights) {
  std::vector<Vec3> world(local.size());
  for (size_t i = 0; i < local.size(); ++i) world[i] = map_point(m, local[i]);
  std::vector<uint32_t> cand;
  for (uint32_t i : indices)
    if (i < world.size() && !tucked(grid, heights, world[i])) cand.push_back(i);
  // Mild factors come first, so a point moves no further than it has to: x = 4 is tried at 3.6,
  // then 3.2, down to 1.2. Points that succeed leave the list, and the others start again from
  // their original position.
  for (double s : {0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3}) {
    if (cand.empty()) break;
    std::vector<uint32_t> left;
    for (uint32_t i : cand) {
      const Vec3 q = map_point(m, {s * local[i][0], s * local[i][1], local[i][2]});
      if (tucked(grid, heights, q))
        world[i] = q;
      else
        left.push_back(i);
    }
    cand.swap(left);
  }
  return world;
}

// Takes points already in the frame back to tooth coordinates, tucks them there, and returns them
// in the frame. Vertex count and order stay the same, so the tooth's faces still fit.
std::vector<std::vector<Vec3>> tucked_teeth(const ShellStage& stage, const std::vector<std::vector<Vec3>>& points,
                                            const cast::CastGrid& grid, std::span<const double> heights) {
  const size_t n = std::min(points.size(), stage.stumps.size());
  std::vector<std::vector<Vec3>> out(n);
  qv_jobs::par_for(n, 1, [&](size_t t) {
    const Stump& st = stage.stumps[t];
    // Without stump indices the points are copied directly, which spares them the rounding of a
    // trip there and back.
    if (st.indices.empty()) {
      out[t] = points[t];
      return;
    }
    const Mat4 M = compose(stage.to_frame, st.placement);
    // Uses the rigid inverse, so to_frame and placement together may only rotate and shift.
    const Mat4 inv = rigid_inverse(M);
    std::vector<Vec3> local(points[t].size());
    for (size_t i = 0; i < local.size(); ++i) local[i] = map_point(inv, points[t][i]);
    out[t] = tuck_below_margin(local, M, st.indices, grid, heights);
  });
  return out;
}

// Makes bridges from the untucked points and embrasure fills from the tucked ones, in that order.
// inset_mm and whole affect only the fills. If tooth numbers and meshes differ in count they
// cannot be paired, and the result is empty.
std::vector<Solid> contact_solids(const ShellStage& stage, const std::vector<std::vector<Vec3>>& points,
                                  const std::vector<std::vector<Vec3>>& tucked_points, std::span<const Vec3> gum_points,
                                  double inset_mm, bool whole) {
  std::vector<Solid> out;
  if (stage.fdis.size() != stage.teeth.size()) return out;
  const auto teeth = placed(stage.fdis, points, stage.teeth, stage.aligner_teeth);
  bridge::BridgeParams bp;
  // No lower gap limit: teeth that touch are offered for bridging too. The upper limit of 0.8 is
  // where model_bridges begins.
  bp.min_gap_mm = std::nullopt;
  bp.min_width_mm = 0.8;
  bp.max_width_mm = 1.5;
  bp.max_gap_mm = 0.8;
  bp.side_margin_mm = 0.0;
  for (auto& b : bridge::bridges_by_pair(teeth, bp, stage.bridges).records) out.push_back(std::move(b.solid));
  const auto tucked_teeth_list = placed(stage.fdis, tucked_points, stage.teeth, stage.aligner_teeth);
  for (auto& f : embrasure::fills_of(tucked_teeth_list, gum_points, inset_mm, whole)) out.push_back(std::move(f));
  return out;
}

// Bridges the wider gaps, from 0.8 up to a width that grows with the voxel. A voxel of 0.1 gives
// 0.27 + 0.65 = 0.92, so gaps between 0.8 and 0.92 are covered; a voxel of 0.05 gives 0.785 and
// there is nothing to do.
std::vector<Solid> model_bridges(const ShellStage& stage, double model_voxel_mm) {
  const double w = 2.7 * model_voxel_mm + 0.65;
  if (!(w > 0.8)) return {};
  if (stage.fdis.size() != stage.teeth.size()) return {};
  const auto points = arch_teeth(stage.teeth, stage.to_frame);
  // The null filter takes all teeth of the stage, where contact_solids keeps to aligner_teeth.
  const auto teeth = placed(stage.fdis, points, stage.teeth, nullptr);
  bridge::BridgeParams bp;
  bp.min_gap_mm = 0.8;
  bp.min_width_mm = 0.8;
  // The width limit stays at 1.5 until w exceeds it: a voxel of 0.4 gives w = 1.73, which then
  // serves as both limits.
  bp.max_width_mm = std::max(w, 1.5);
  bp.max_gap_mm = w;
  bp.side_margin_mm = 0.0;
  std::vector<Solid> out;
  for (auto& b : bridge::bridges_by_pair(teeth, bp, stage.bridges).records) out.push_back(std::move(b.solid));
  return out;
}

qv_mesh::TriMesh largest_pieces(const qv_mesh::TriMesh& mesh, size_t n) {
  const auto comps = mesh.connected_components();
  DenseCompaction st(mesh.vertices.size());
  std::vector<qv_mesh::Face> faces;
  // Takes the first n components as listed, so it depends on connected_components putting the
  // largest first. Asking for more than there are returns them all.
  for (size_t c = 0; c < std::min(n, comps.size()); ++c)
    for (uint32_t f : comps[c]) faces.push_back(compact_face(mesh.faces[f], mesh.vertices, st));
  qv_mesh::TriMesh out;
  out.vertices = std::move(st.out);
  out.faces = std::move(faces);
  return out;
}

// Appends teeth and contact solids to one mesh, with one entry of tooth_of_face per face. The
// label 0 marks contact solids and teeth without a number. The gum only feeds points to the fills
// and is not part of the mesh.
Reach reach_teeth(const ShellStage& stage) {
  Reach out;
  const auto points = arch_teeth(stage.teeth, stage.to_frame);
  std::vector<Vec3> gp;
  if (stage.gum) {
    gp.reserve(stage.gum->vertices.size());
    for (const auto& v : stage.gum->vertices) gp.push_back(map_point(stage.to_frame, {v[0], v[1], v[2]}));
  }
  const auto append = [&](std::span<const Vec3> ps, std::span<const Tri> fs, uint8_t label) {
    // The offset must be read before the points are added, because the part's faces count from its
    // own first vertex.
    const uint32_t base = static_cast<uint32_t>(out.mesh.vertices.size());
    for (const Vec3& p : ps) out.mesh.vertices.push_back({float(p[0]), float(p[1]), float(p[2])});
    for (const Tri& f : fs) {
      out.mesh.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
      out.tooth_of_face.push_back(label);
    }
  };
  for (size_t t = 0; t < stage.teeth.size(); ++t)
    append(points[t], stage.teeth[t].faces, t < stage.fdis.size() ? stage.fdis[t].get() : uint8_t{0});
  // Passes the same points twice, so the fills here are built on untucked teeth.
  for (const Solid& s : contact_solids(stage, points, points, gp, 0.0, false)) append(s.vertices, s.faces, 0);
  return out;
}

namespace {

bool valid_faces(const qv_mesh::TriMesh& m) {
  for (const auto& f : m.faces)
    for (uint32_t v : f)
      if (v >= m.vertices.size()) return false;
  return true;
}

// Numbers the 0.8 mm cell of a coordinate: 0.5 falls in cell 0 and -0.1 in cell -1. Converting a
// value outside the int64_t range is undefined, so huge values are clamped and NaN maps to 0.
int64_t cube_key(double x) {
  const double f = std::floor(x / 0.8);
  if (std::isnan(f)) return 0;
  if (f >= 9.2e18) return INT64_MAX;
  if (f <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(f);
}

struct KeyHash {
  size_t operator()(const std::array<int64_t, 3>& k) const {
    uint64_t h = 1469598103934665603ull;
    for (int64_t v : k) h = (h ^ static_cast<uint64_t>(v)) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
};

}  // namespace

// Checks the input, then builds and appends the parts in a fixed order: cast, prisms, teeth,
// contact solids. The checks come first because the later steps index by face and size a lattice
// from the points.
ShellResult<qv_mesh::TriMesh> model_parts_at(const ShellStage& stage, double base_height_mm, double inset_mm,
                                             bool whole, bool shared_walls) {
  static const qv_mesh::TriMesh kEmpty;
  // A missing gum is replaced by a shared empty mesh, so it ends in the same error as a gum
  // without faces.
  const qv_mesh::TriMesh& gum = stage.gum ? *stage.gum : kEmpty;
  if (gum.faces.empty()) return std::unexpected(ShellError::invalid("the gingiva is empty"));
  bool any_closed = false;
  for (const auto& t : stage.teeth) any_closed = any_closed || !t.faces.empty();
  if (!any_closed) return std::unexpected(ShellError::invalid("no closed tooth"));
  // The cover is either empty, leaving every gum face uncovered, or has one entry per face.
  if (!stage.cover.empty() && stage.cover.size() != gum.faces.size())
    return std::unexpected(ShellError::invalid("cover has " + std::to_string(stage.cover.size()) + " entries for " +
                                               std::to_string(gum.faces.size()) + " gingiva faces"));
  // Meshes of project files: refuse faces naming missing vertices and
  // non-finite points before any index or lattice is built from them.
  if (!valid_faces(gum)) return std::unexpected(ShellError::invalid("the gingiva has faces beyond its vertices"));
  for (const auto& t : stage.teeth) {
    if (!valid_faces(t)) return std::unexpected(ShellError::invalid("a tooth has faces beyond its vertices"));
    for (const auto& v : t.vertices)
      if (!usable_point(v)) return std::unexpected(ShellError::invalid("a tooth has a point that is not finite or lies beyond 100000 mm"));
  }
  std::vector<Vec3> gp(gum.vertices.size());
  for (size_t i = 0; i < gp.size(); ++i) {
    gp[i] = map_point(stage.to_frame, {gum.vertices[i][0], gum.vertices[i][1], gum.vertices[i][2]});
    // The point is checked before and after the move, since the transform itself can carry it out
    // of range.
    if (!usable_point(gum.vertices[i]) || !usable_point(gp[i]))
      return std::unexpected(ShellError::invalid("the gingiva has a point that is not finite or lies beyond 100000 mm"));
  }
  // The spacing of 0.25 is the one passed to gum_cast below. The two must stay equal for this size
  // check to speak for the cast that follows.
  const cast::CastGrid lattice = cast::lattice_of(gp, 0.25);
  // Each side is held to the limit before the product, so one huge side cannot slip through by
  // wrapping the multiplication.
  if (lattice.nx > cast::kMaxCastNodes || lattice.ny > cast::kMaxCastNodes ||
      lattice.nx * lattice.ny > cast::kMaxCastNodes)
    return std::unexpected(ShellError::invalid("the gingiva spans more than " +
                                               std::to_string(cast::kMaxCastNodes) + " cast nodes"));
  const auto points = arch_teeth(stage.teeth, stage.to_frame);
  std::vector<Tri> covered, uncovered;
  for (size_t f = 0; f < gum.faces.size(); ++f)
    ((f < stage.cover.size() && stage.cover[f]) ? covered : uncovered).push_back(gum.faces[f]);
  std::vector<Vec2> samples;
  std::unordered_set<std::array<int64_t, 3>, KeyHash> keys;
  for (const auto& tooth : points)
    for (const Vec3& p : tooth)
      if (keys.insert({cube_key(p[0]), cube_key(p[1]), cube_key(p[2])}).second) samples.push_back({p[0], p[1]});
  const std::vector<Tri> all_faces(gum.faces.begin(), gum.faces.end());
  const cast::Cast c = cast::gum_cast(gp, all_faces, samples, {base_height_mm, 0.25, 0.3}, uncovered, covered);
  const Solid prisms = cast::gum_prisms(gp, c, shared_walls);
  // Tucking needs one stump per tooth. Otherwise the plain points are used, which also guarantees
  // an entry for each tooth in the loop that appends them.
  const auto tucked_points = stage.stumps.size() == points.size()
                                 ? tucked_teeth(stage, points, c.grid, c.gum_heights)
                                 : points;
  const auto solids = contact_solids(stage, points, tucked_points, gp, inset_mm, whole);

  qv_mesh::TriMesh out;
  const auto add_points = [&](std::span<const Vec3> ps) {
    for (const Vec3& p : ps) out.vertices.push_back({float(p[0]), float(p[1]), float(p[2])});
  };
  const auto add_faces = [&](std::span<const Tri> fs, uint32_t base) {
    for (const Tri& f : fs) out.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
  };
  add_points(c.solid_vertices);
  add_faces(c.solid_faces, 0);
  uint32_t base = static_cast<uint32_t>(out.vertices.size());
  add_points(prisms.vertices);
  add_faces(prisms.faces, base);
  for (size_t t = 0; t < stage.teeth.size(); ++t) {
    base = static_cast<uint32_t>(out.vertices.size());
    // Tucked points go with the tooth's original faces, which works because tucking moves vertices
    // without adding or reordering them.
    add_points(tucked_points[t]);
    add_faces(stage.teeth[t].faces, base);
  }
  for (const Solid& s : solids) {
    base = static_cast<uint32_t>(out.vertices.size());
    add_points(s.vertices);
    add_faces(s.faces, base);
  }
  return out;
}

// The plain model: contact fills with no inset and whole switched off.
ShellResult<qv_mesh::TriMesh> model_parts(const ShellStage& stage, double base_height_mm, bool shared_walls) {
  return model_parts_at(stage, base_height_mm, 0.0, false, shared_walls);
}

// Differs from model_parts by a real inset and whole fills; shared_walls is left to its default
// argument.
ShellResult<qv_mesh::TriMesh> model_parts_inset(const ShellStage& stage, double base_height_mm, double inset_mm) {
  return model_parts_at(stage, base_height_mm, inset_mm, true);
}

}  // namespace qva_algo::shell
