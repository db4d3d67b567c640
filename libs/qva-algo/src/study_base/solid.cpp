/*
 * Builds the solid of one arch on a voxel distance grid, then measures the mesh it hands out. The
 * anatomy is walled down into a block, joined with it, and cut to the outline prism; the grid
 * becomes a mesh and tunnels absent from the scan are closed by trial. The mesh is then reduced,
 * moved back to scan coordinates, and measured again in the common frame. Three frames are in
 * play: scan, common, and the arch frame used for building, which for the upper arch is the common
 * frame turned half round.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "fmt/format.h"
#include "qv_base/numtext.hpp"
#include "qv_geom/sdf/grid.hpp"
#include "qva_algo/shell/reduce.hpp"
#include "qva_algo/study_base/study_base.hpp"
#include "qva_algo/study_base/tunnels.hpp"
#include "common.hpp"

namespace qva_algo::study_base {
namespace {

using qv_geom::sdf::SdfGrid;
using qv_mesh::TriMesh;

using detail::kDeg;

double angle3(const Vec3& a, const Vec3& b) {
  return std::acos(std::clamp(dot(a, b) / std::sqrt(dot(a, a) * dot(b, b)), -1.0, 1.0)) * kDeg;
}
double angle2(const Vec2& a, const Vec2& b) {
  return std::acos(std::clamp(dot(a, b) / std::sqrt(dot(a, a) * dot(b, b)), -1.0, 1.0)) * kDeg;
}

// Wraps a geometry error as a StudyBaseError, so each step below can be tested and returned in the
// same way.
template <class T>
Result<T> geo(qv_geom::GeomResult<T> r) {
  if (!r) return std::unexpected(StudyBaseError::geometry(std::move(r.error())));
  return std::move(*r);
}
Result<void> geo(qv_geom::GeomResult<void> r) {
  if (!r) return std::unexpected(StudyBaseError::geometry(std::move(r.error())));
  return {};
}

}  // namespace

Result<Model> build_model(const Prepared& arch, const Heights& heights, const Designed& design, const Common& common,
                          const Params& params, std::vector<Warning>& warnings, const Clock& clock) {
  const auto now = [&] { return clock ? clock() : std::chrono::steady_clock::now(); };
  const auto start = now();
  const bool upper = arch.arch == anatomy::Arch::Upper;
  const std::string name = upper ? "upper" : "lower";
  const double v = params.voxel_mm;
  const float vf = static_cast<float>(v);
  const float band = static_cast<float>(4.0 * v);
  const double D = heights.depth, T = heights.thickness;
  std::vector<Vec2> corners;
  // The outline is designed in the common frame, while an upper arch is built with x negated. This
  // reverses the corner order, which prism puts right.
  for (const Vec2& p : design.outline.points) corners.push_back({upper ? -p[0] : p[0], p[1]});
  double zmax = -std::numeric_limits<double>::infinity();
  for (const Vec3& p : arch.vertices) zmax = std::max(zmax, p[2]);
  zmax += 2.0;
  // Depth of the block's top: a little below the deepest anatomy, but no deeper than where the
  // base portion starts. With D 35, T 12, depth 15 and 0.3 voxels it is min(23, 15 + 1.2) = 16.2.
  double cut = std::min(D - T, arch.depth + std::max(4.0 * v, 1.0));
  if (std::isnan(cut)) cut = D - T;

  // The block under the anatomy: the outline and the protected anatomy, grown by 1 mm.
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  const auto grow = [&](double x, double y) {
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  };
  for (const Vec2& c : corners) grow(c[0], c[1]);
  for (size_t i = 0; i < arch.vertices.size(); ++i)
    if (arch.protect[i]) grow(arch.vertices[i][0], arch.vertices[i][1]);
  const std::vector<Vec2> rect = {{x0 - 1, y0 - 1}, {x1 + 1, y0 - 1}, {x1 + 1, y1 + 1}, {x0 - 1, y1 + 1}};
  // Estimates the grid size before allocating, with 16 spare voxels per axis. A 70 by 60 box at
  // 0.25 with zmax 12 and D 35 gives 304 * 264 * 206, about 16.5 million. The negated test below
  // also refuses NaN.
  const double cells = ((x1 - x0 + 2) / v + 16) * ((y1 - y0 + 2) / v + 16) * ((zmax + D + 2 * v) / v + 16);
  if (!(cells <= kMaxBoxVoxels))
    return std::unexpected(StudyBaseError::message_of(
        fmt::format("the {} study model needs {} voxels at {} mm, more than {}: use a coarser voxel_mm", name,
                    qv_base::num_plain(std::round(cells)), qv_base::num_plain(v), qv_base::num_plain(kMaxBoxVoxels))));

  // The walls end halfway between the block's top and the base, so their open lower rims lie
  // inside the block. With cut 16.2 and D 35 the floor is at -25.6.
  const Walled walled = walled_anatomy(arch.vertices, arch.input.mesh->faces, arch.protect, -(cut + D) / 2.0);
  auto a = geo(SdfGrid::from_mesh(walled.mesh, vf, band));
  if (!a) return std::unexpected(a.error());
  SdfGrid A = std::move(*a);
  // This shift is taken back after the parts are joined and filled. The two amounts must stay
  // equal, or the anatomy surface would end up displaced.
  if (auto r = geo(A.shift(0.75f * vf)); !r) return std::unexpected(r.error());
  // A scan that arrived closed has no rim to extend, so the faces of its own base are swept down
  // through the block instead.
  if (!walled.floor_faces.empty()) {
    auto f = geo(SdfGrid::from_mesh(TriMesh(walled.mesh.vertices, walled.floor_faces), vf, band));
    if (!f) return std::unexpected(f.error());
    // A braced list is evaluated left to right, so the order is shift, sweep, redistance, union.
    // All four run before the first result is tested.
    for (auto r : {geo(f->shift(0.75f * vf)), geo(f->sweep_down(-static_cast<float>(D) - 2.0f * vf)),
                   geo(f->redistance()), geo(A.union_(*f))})
      if (!r) return std::unexpected(r.error());
  }
  // The block reaches 1 mm past the outline and two voxels below the base, so its own sides and
  // bottom are cut away and the intersection with p2 forms the final walls and base.
  auto p1 = geo(SdfGrid::from_mesh(prism(rect, -D - 2.0 * v, -cut), vf, band));
  if (!p1) return std::unexpected(p1.error());
  if (auto r = geo(A.union_(*p1)); !r) return std::unexpected(r.error());
  if (auto r = geo(A.fill_interior()); !r) return std::unexpected(r.error());
  if (auto r = geo(A.shift(-0.75f * vf)); !r) return std::unexpected(r.error());
  auto p2 = geo(SdfGrid::from_mesh(prism(corners, -D, zmax), vf, band));
  if (!p2) return std::unexpected(p2.error());
  if (auto r = geo(A.intersect(*p2)); !r) return std::unexpected(r.error());
  MainPiece main = main_piece(A.to_mesh());

  // Tunnels the solid has and the scan has not, in at most 8 passes.
  std::vector<tunnels::Kept> kept;
  uint64_t closed = 0;
  {
    std::optional<tunnels::Scan> scan;
    std::vector<qv_mesh::Vec3f> anatomy;
    for (size_t i = 0; i < arch.vertices.size(); ++i)
      if (arch.protect[i])
        anatomy.push_back({static_cast<float>(arch.vertices[i][0]), static_cast<float>(arch.vertices[i][1]),
                           static_cast<float>(arch.vertices[i][2])});
    for (int pass = 0; pass < 8; ++pass) {
      // Tunnels found to belong to the scan are subtracted, so a genus of 3 with one kept tunnel
      // leaves 2 to close. Beyond 16 no closing is tried.
      const int64_t extra = tunnels::genus(main.mesh) - static_cast<int64_t>(kept.size());
      if (extra < 1 || extra > 16) break;
      // The scan lookup is made on the first pass that needs it and reused by later passes.
      if (!scan) {
        auto s = tunnels::Scan::make(closed_on_floor(walled), 1.5 * v);
        if (!s) return std::unexpected(s.error());
        scan = std::move(*s);
      }
      tunnels::Plan pl = tunnels::plan(main.mesh, A, *scan, v, kept);
      kept.insert(kept.end(), pl.kept.begin(), pl.kept.end());
      struct Candidate {
        std::vector<tunnels::Disk> disks;
        int index;  // -1: all disks
      };
      // Closing everything at once is tried first, then up to four disks singly, each as planned
      // and flipped. Two disks give five candidates: both, first, first flipped, second, second
      // flipped. With one disk the single try is left out, as it equals the first candidate.
      std::vector<Candidate> cands{{pl.disks, -1}};
      const size_t nflip = std::min<size_t>(pl.disks.size(), 4);
      for (size_t i = 0; i < nflip; ++i) {
        if (pl.disks.size() > 1) cands.push_back({{pl.disks[i]}, static_cast<int>(i)});
        cands.push_back({{pl.disks[i].flipped()}, static_cast<int>(i)});
      }
      std::vector<char> done(nflip, 0);
      bool accepted = false;
      for (const Candidate& c : cands) {
        if (c.disks.empty() || (c.index >= 0 && done[static_cast<size_t>(c.index)])) continue;
        const int64_t g0 = tunnels::genus(main.mesh);
        auto next = tunnels::apply(A, c.disks, vf, vf, band, *p2);
        if (!next) return std::unexpected(next.error());
        // A trial works on a new grid and replaces A and main only if the anatomy survives and the
        // genus drops, so a rejected disk leaves no trace.
        if (!tunnels::keeps_anatomy(A, *next, c.disks, anatomy, v)) continue;
        MainPiece m2 = main_piece(next->to_mesh());
        const int64_t g1 = tunnels::genus(m2.mesh);
        if (!(g1 < g0)) continue;
        A = std::move(*next);
        main = std::move(m2);
        closed += static_cast<uint64_t>(g0 - g1);
        accepted = true;
        if (c.index < 0) break;
        // Stops the flipped version of a disk that already worked from being applied as well; the
        // remaining disks are still tried on the updated grid.
        done[static_cast<size_t>(c.index)] = 1;
      }
      if (!accepted) break;
    }
  }

  const Mat4 inv = frame::rigid_inverse(arch.transform);
  auto reduced = shell::reduce_to(main.mesh, params.tolerance_mm, inv);
  if (!reduced) return std::unexpected(StudyBaseError::message_of(reduced.error().message()));
  Model out;
  out.mesh = moved(*reduced, inv);
  ArchReport& rep = out.report;
  for (const auto& k : kept) rep.tunnels.push_back({affine(inv, k.at), k.loop_mm});

  // Measures the reduced mesh and not the voxel one, so the report describes what is delivered.
  // The common frame makes the upper and lower figures comparable.
  const TriMesh q = moved(out.mesh, common.w);
  // In the common frame the upper base lies at +D and the lower at -D; with the sign, both are
  // found at level D along their own direction.
  const double sgn = upper ? 1.0 : -1.0;
  const FaceMeasure base = faces_on(q, {0.0, 0.0, sgn}, D, 0.5 + v);
  rep.base_tilt_deg = angle3(base.normal, {0.0, 0.0, sgn});
  std::map<std::string, Vec2> measured;
  const auto& o = design.outline;
  for (size_t e = 0; e < o.edge_wall.size(); ++e) {
    const uint64_t wi = o.edge_wall[e];
    if (wi == outline::kNoWall || wi >= o.walls.size()) continue;
    const auto& w = o.walls[wi];
    if (w.name.size() >= 4 && w.name.starts_with("arc_")) continue;
    if (!(o.edge_length(w.name) >= 3.0)) continue;
    const Vec3 dn{w.n[0], w.n[1], 0.0};
    const FaceMeasure f = faces_on(q, dn, w.c, 0.5 + v);
    if (!(f.area > 0.0)) continue;
    const Vec2 h{f.normal[0], f.normal[1]};
    measured[w.name] = scale(h, 1.0 / norm(h));
    // An upright wall has a normal with z = 0 and reads 90; a normal tilted 1° out of the
    // horizontal reads 89.
    rep.walls.push_back({w.name, f.area, 90.0 - std::asin(std::min(std::abs(f.normal[2]), 1.0)) * kDeg,
                         angle3(f.normal, dn), f.normal, f.offset});
  }
  for (const auto& [label, deg] : design.design_angles_deg) {
    for (const auto& aw : angle_walls()) {
      if (label != aw.label) continue;
      const auto i = measured.find(aw.first), j = measured.find(aw.second);
      // The inner angle at a corner is 180 minus the angle between the outward normals: normals
      // 60° apart mean a 120° corner. A label whose two walls were not both measured gets no
      // entry.
      if (i != measured.end() && j != measured.end())
        rep.measured_angles_deg[label] = 180.0 - angle2(i->second, j->second);
    }
  }
  {
    const auto s = measured.find("side_r"), b = measured.find("back"), f = measured.find("front_r");
    if (s != measured.end() && b != measured.end())
      rep.measured_angles_deg["side_to_back_line"] = 180.0 - angle2(s->second, b->second);
    if (f != measured.end()) rep.measured_angles_deg["front_to_back_line"] = angle2(f->second, {0.0, 1.0});
  }
  double mh = -std::numeric_limits<double>::infinity();
  // The farthest reach from the occlusal plane towards the base, taken over the vertices of the
  // finished mesh.
  for (const auto& p : q.vertices) mh = std::max(mh, sgn * static_cast<double>(p[2]));
  const auto t = solid_check(out.mesh, kept.size(), name, warnings);

  const CommonFrame& cf = common.frame;
  rep.frame = cf;
  rep.outline = design.outline;
  rep.height_mm = D;
  rep.anatomic_mm = D - T;
  rep.art_mm = T;
  rep.depth_mm = arch.depth;
  rep.land_mm = cut;
  rep.base_plane = {add(cf.origin, scale(cf.z, sgn * D)), scale(cf.z, sgn / norm(cf.z))};
  rep.design_angles_deg = design.design_angles_deg;
  rep.measured_height_mm = mh;
  rep.faces = out.mesh.faces.size();
  rep.watertight = t.boundary_edges == 0 && t.non_manifold_edges == 0;
  rep.components = t.components;
  rep.genus = t.genus;
  rep.tunnels_closed = closed;
  rep.open_edges = t.boundary_edges;
  rep.nonmanifold_edges = t.non_manifold_edges;
  rep.loose_pieces = main.dropped;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now() - start).count();
  // Whole seconds and the remainder are converted apart: 2500000000 ns becomes 2 + 0.5.
  rep.seconds = static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
  return out;
}

}  // namespace qva_algo::study_base
