/*
 * Finds the tunnels through a triangle mesh and edits a signed distance field so that unwanted
 * ones go. A scan's own tunnels are measured first by Scan::make; plan then sets the model's loops
 * against them and against the tunnels kept earlier, and spans each remaining loop with a fan of
 * triangles. The apply function thickens those fans into slabs and adds or removes them, and
 * keeps_anatomy compares the field before and after around the same disks. Planning and slab
 * building share one fan layout: corner 0 of each triangle is a rim point, corner 2 the common
 * centre.
 */
#include "qva_algo/study_base/tunnels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "qv_mesh/solid.hpp"
#include "qva_algo/trim/cut/loops.hpp"

namespace qva_algo::study_base::tunnels {
namespace {

using qv_mesh::Face;
using qv_mesh::TriMesh;
using qv_mesh::Vec3f;

double dist(const Vec3& a, const Vec3& b) { return norm(sub(a, b)); }

// The result keeps the order of the mesh's vertices, so the vertex indices in faces and loops
// address it directly.
std::vector<Vec3> positions(const TriMesh& m) {
  std::vector<Vec3> pos;
  pos.reserve(m.vertices.size());
  for (const auto& v : m.vertices) pos.push_back({v[0], v[1], v[2]});
  return pos;
}

// The shortest loop near each handle of the trim's generator loops: a
// window of 2 mm around the handle, searched from up to 6 of its vertices.
// A generator loop can run along a tube so that its 2 mm window holds no
// whole handle and gives no loop; the window then grows (4, 8, 16 mm) until
// it does, rather than leaving the tunnel unseen.
std::vector<std::pair<double, std::vector<uint32_t>>> shortest_per_handle(std::span<const Vec3> pos,
                                                                          std::span<const Face> faces) {
  std::vector<std::pair<double, std::vector<uint32_t>>> out;
  for (const auto& h : trim::holes::handle_loops(pos, faces))
    for (double margin : {2.0, 4.0, 8.0, 16.0}) {
      auto s = trim::holes::short_loops(pos, faces, h, margin, 6, 1);
      // A handle that yields no loop even at 16 mm adds nothing to the result.
      if (s.empty()) continue;
      out.push_back(std::move(s.front()));
      break;
    }
  return out;
}

}  // namespace

Vec3 middle(std::span<const Vec3> positions, std::span<const uint32_t> loop) {
  Vec3 s{};
  for (uint32_t v : loop) s = add(s, positions[v]);
  // An empty loop gives the origin instead of a division by zero.
  return loop.empty() ? s : scale(s, 1.0 / static_cast<double>(loop.size()));
}

// Zero also stands for a genus that could not be determined, so it does not prove that the mesh
// has no tunnels.
int64_t genus(const TriMesh& mesh) {
  if (mesh.faces.empty()) return 0;
  return qv_mesh::solid_topology(mesh).genus.value_or(0);
}

std::vector<Loop> loops(const TriMesh& model) {
  const std::vector<Vec3> pos = positions(model);
  auto found = shortest_per_handle(pos, model.faces);
  // Shorter loops come first, so that of several loops around one tunnel the tightest is kept
  // below. The strong order stays valid even for a NaN length, where a plain less-than would break
  // the sort's precondition.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::strong_order(a.first, b.first) < 0;
  });
  std::vector<Loop> out;
  std::vector<Vec3> centres;
  for (auto& [len, loop] : found) {
    const Vec3 c = middle(pos, loop);
    bool dup = false;
    // Two loops count as one tunnel when their centres lie within half the longer length: with 8
    // mm already kept, a 10 mm loop is dropped if its centre is at most 5 mm away.
    for (size_t i = 0; i < out.size() && !dup; ++i) dup = dist(c, centres[i]) <= 0.5 * std::max(len, out[i].length);
    if (dup) continue;
    Loop l{len, {}};
    for (uint32_t v : loop) l.points.push_back(pos[v]);
    centres.push_back(c);
    out.push_back(std::move(l));
  }
  return out;
}

// Keeps loops from the circumference of a circle of diameter d up to 6 mm: d = 1 accepts about
// 3.14 to 6 mm, and above about 1.9 nothing can pass. Duplicates stay in, which does no harm as
// plan only looks for one match.
std::vector<std::pair<Vec3, double>> of_scan(const TriMesh& scan, double d) {
  const std::vector<Vec3> pos = positions(scan);
  std::vector<std::pair<Vec3, double>> out;
  for (const auto& [len, loop] : shortest_per_handle(pos, scan.faces))
    if (std::numbers::pi * d <= len && len <= 6.0) out.push_back({middle(pos, loop), len});
  return out;
}

Result<Scan> Scan::make(const TriMesh& scan, double d) {
  Scan s;
  s.tunnels = of_scan(scan, d);
  auto bvh = qv_geom::bvh::Bvh::build(scan);
  if (!bvh) return std::unexpected(StudyBaseError::geometry(std::move(bvh.error())));
  s.bvh = std::make_shared<const qv_geom::bvh::Bvh>(std::move(*bvh));
  return s;
}

Plan plan(const TriMesh& model, const SdfGrid& field, const Scan& scan, double gap, const std::vector<Kept>& kept) {
  Plan out;
  for (const Loop& l : loops(model)) {
    const double R = l.length;
    Vec3 C{};
    for (const Vec3& p : l.points) C = add(C, p);
    C = scale(C, 1.0 / static_cast<double>(l.points.size()));
    // The radius of a circle of circumference R, plus 2 mm of slack: a 6.28 mm loop matches
    // centres up to about 3 mm away.
    const double rho = R / (2.0 * std::numbers::pi) + 2.0;
    const bool known = std::any_of(kept.begin(), kept.end(), [&](const Kept& k) {
      // The length test is one-sided: a kept loop of 5 mm covers model loops up to 11 mm, so a
      // much wider tunnel at the same place is still handled.
      return dist(C, k.at) <= rho && R <= 2.0 * k.loop_mm + 1.0;
    });
    if (known) continue;
    const auto f32 = [](const Vec3& p) {
      return Vec3f{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    };
    Disk disk;
    const size_t n = l.points.size();
    // The modulo joins the last point to the first and so closes the fan.
    for (size_t i = 0; i < n; ++i) disk.triangles.push_back({f32(l.points[i]), f32(l.points[(i + 1) % n]), f32(C)});
    const auto match = std::find_if(scan.tunnels.begin(), scan.tunnels.end(), [&](const auto& s) {
      return dist(C, s.first) <= rho && R <= 2.0 * s.second + 1.0;
    });
    // A matching scan tunnel is not enough: at least one fan triangle's centre must also have no
    // scan surface within gap. Otherwise the loop gets a disk like the unmatched ones.
    if (match != scan.tunnels.end() && scan.bvh) {
      bool open = false;
      for (const auto& t : disk.triangles) {
        const Vec3f c{(t[0][0] + t[1][0] + t[2][0]) / 3.0f, (t[0][1] + t[1][1] + t[2][1]) / 3.0f,
                      (t[0][2] + t[1][2] + t[2][2]) / 3.0f};
        if (!scan.bvh->closest_point(c, static_cast<float>(gap))) {
          open = true;
          break;
        }
      }
      if (open) {
        out.kept.push_back({C, R});
        continue;
      }
    }
    // A centre on the field's non-negative side lies in a hole, which the slab fills; a negative
    // one lies in material, so the loop runs around a strand and the slab cuts it.
    disk.fill = field.sample(f32(C)) >= 0.0f;
    out.disks.push_back(std::move(disk));
  }
  return out;
}

namespace {

// A closed slab around the fans of the disks: each fan thickened by `half`
// both ways along its own mean normal, rim joined by quads.
TriMesh slab(std::span<const Disk> disks, bool fill, float half) {
  TriMesh m;
  for (const Disk& d : disks) {
    if (d.fill != fill || d.triangles.empty()) continue;
    Vec3 n{};
    for (const auto& t : d.triangles) {
      const Vec3 a{t[0][0], t[0][1], t[0][2]}, b{t[1][0], t[1][1], t[1][2]}, c{t[2][0], t[2][1], t[2][2]};
      // Unnormalised cross products weight each triangle's normal by its area, so slivers hardly
      // turn the mean.
      n = add(n, cross(sub(b, a), sub(c, a)));
    }
    n = normalize(n);
    const size_t k = d.triangles.size();
    const auto base = static_cast<uint32_t>(m.vertices.size());
    const auto off = [&](const Vec3f& p, double s) {
      return Vec3f{static_cast<float>(p[0] + s * n[0]), static_cast<float>(p[1] + s * n[1]),
                   static_cast<float>(p[2] + s * n[2])};
    };
    // Rim i at base + i (top) and base + k + i (bottom); centres after.
    for (const auto& t : d.triangles) m.vertices.push_back(off(t[0], half));
    for (const auto& t : d.triangles) m.vertices.push_back(off(t[0], -half));
    const Vec3f c = d.triangles[0][2];
    m.vertices.push_back(off(c, half));
    m.vertices.push_back(off(c, -half));
    // With k = 10 a disk adds 22 vertices: tops 0 to 9, bottoms 10 to 19 and centres 20 and 21,
    // all offset by base.
    const uint32_t ct = base + static_cast<uint32_t>(2 * k), cb = ct + 1;
    for (uint32_t i = 0; i < k; ++i) {
      const uint32_t j = static_cast<uint32_t>((i + 1) % k);
      m.faces.push_back({base + i, base + j, ct});
      m.faces.push_back({base + static_cast<uint32_t>(k) + j, base + static_cast<uint32_t>(k) + i, cb});
      m.faces.push_back({base + j, base + i, base + static_cast<uint32_t>(k) + i});
      m.faces.push_back({base + j, base + static_cast<uint32_t>(k) + i, base + static_cast<uint32_t>(k) + j});
    }
  }
  // Wound with the fans' normal outward on top; a negative volume means the other way.
  double vol = 0.0;
  for (const Face& f : m.faces) {
    const Vec3 a{m.vertices[f[0]][0], m.vertices[f[0]][1], m.vertices[f[0]][2]};
    const Vec3 b{m.vertices[f[1]][0], m.vertices[f[1]][1], m.vertices[f[1]][2]};
    const Vec3 c{m.vertices[f[2]][0], m.vertices[f[2]][1], m.vertices[f[2]][2]};
    // This sums six times the signed volume; only its sign is used.
    vol += dot(a, cross(b, c));
  }
  if (vol < 0.0)
    for (Face& f : m.faces) std::swap(f[1], f[2]);
  return m;
}

}  // namespace

Result<SdfGrid> apply(const SdfGrid& field, std::span<const Disk> disks, float half, float voxel, float band,
                      const SdfGrid& clip) {
  SdfGrid g = field;
  // Fills go before cuts, so where the two overlap the cut wins. The clip comes last, and runs
  // even without disks, so that no fill reaches beyond it.
  for (bool fill : {true, false}) {
    const TriMesh s = slab(disks, fill, half);
    if (s.faces.empty()) continue;
    auto f = SdfGrid::from_mesh(s, voxel, band);
    if (!f) return std::unexpected(StudyBaseError::geometry(std::move(f.error())));
    auto r = fill ? g.union_(*f) : g.subtract(*f);
    if (!r) return std::unexpected(StudyBaseError::geometry(std::move(r.error())));
  }
  if (auto r = g.intersect(clip); !r) return std::unexpected(StudyBaseError::geometry(std::move(r.error())));
  return g;
}

bool keeps_anatomy(const SdfGrid& before, const SdfGrid& after, std::span<const Disk> disks,
                   std::span<const Vec3f> anatomy, double tolerance) {
  // A NaN tolerance allows no slack: points may then not end up farther from the surface than
  // before.
  const double tol = std::isnan(tolerance) ? -std::numeric_limits<double>::infinity() : tolerance;
  for (const Disk& d : disks) {
    Vec3 c{};
    size_t n = 0;
    for (const auto& t : d.triangles)
      for (const auto& p : t) c = add(c, Vec3{p[0], p[1], p[2]}), ++n;
    if (n == 0) continue;
    c = scale(c, 1.0 / static_cast<double>(n));
    double r = 0.0;
    for (const auto& t : d.triangles)
      for (const auto& p : t) r = std::max(r, dist(c, Vec3{p[0], p[1], p[2]}));
    // Anatomy points up to 1 mm beyond the disk's farthest corner are checked too.
    r += 1.0;
    for (const Vec3f& p : anatomy) {
      if (!(dist(c, Vec3{p[0], p[1], p[2]}) <= r)) continue;
      const double a = std::abs(after.sample(p)), b = std::abs(before.sample(p));
      // Distances count on either side of the surface. With a tolerance of 0.05, going from 0.02
      // to 0.04 passes, but 0.20 to 0.21 fails. The negated comparison also rejects a NaN sample
      // after the edit.
      if (!(a <= std::max(b, tol))) return false;
    }
  }
  return true;
}

}  // namespace qva_algo::study_base::tunnels
