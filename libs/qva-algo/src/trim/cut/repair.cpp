/*
 * Removes handles from a closed wall mesh by finding short loops round them, cutting the surface
 * there and capping the cut. Distances to the model, answered by one search tree per mesh, tell
 * whether a loop lies at the depth of the wall's outer side and whether a cap would come too near
 * the model. If all otherwise suitable caps cross the surface, the first of them is remeshed
 * through a distance field instead. Each accepted step lowers the genus, and the loops are
 * searched anew after it.
 */
#include "qva_algo/trim/cut/repair.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_geom/sdf/grid.hpp"
#include "qv_mesh/validate.hpp"
#include "qva_algo/shell/measure.hpp"
#include "qva_algo/trim/cut/topology.hpp"
#include "../../limits.hpp"

namespace qva_algo::trim::holes {

namespace {

using qva_algo::detail::kInf;

qv_mesh::TriMesh to_mesh(std::span<const Vec3> v, std::span<const Face> f) {
  std::vector<qv_mesh::Vec3f> p;
  p.reserve(v.size());
  for (const auto& x : v) p.push_back({static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2])});
  return qv_mesh::TriMesh(std::move(p), std::vector<qv_mesh::Face>(f.begin(), f.end()));
}

std::vector<Vec3> widened(const qv_mesh::TriMesh& m) {
  std::vector<Vec3> v;
  v.reserve(m.vertices.size());
  for (const auto& p : m.vertices) v.push_back({p[0], p[1], p[2]});
  return v;
}

}  // namespace

// Meshes without faces are skipped. If none is left, distance returns infinity for each point.
qv_geom::GeomResult<Model> Model::make(std::span<const qv_mesh::TriMesh* const> meshes) {
  Model m;
  for (const auto* mesh : meshes) {
    if (mesh->faces.empty()) continue;
    auto b = qv_geom::bvh::Bvh::build(*mesh);
    if (!b) return std::unexpected(b.error());
    m.bvhs.push_back(std::move(*b));
  }
  return m;
}

// Infinity means that nothing was found within the limit, and a NaN distance is passed over.
double Model::distance(const Vec3& p, double limit) const {
  double best = kInf;
  const qv_mesh::Vec3f q{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
  for (const auto& b : bvhs) {
    const auto h = b.closest_point(q, static_cast<float>(limit));
    if (!h) continue;
    const double d = h->distance;
    if (!std::isnan(d) && d < best) best = d;
  }
  return best;
}

// Tests only faces with a corner in the box round the new faces, widened by the margin, which
// spares a search over the whole mesh. Crossings between two old faces are ignored, as the cap did
// not cause them.
bool cap_crosses(const Capped& capped, double margin) {
  Vec3 lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
  bool any = false;
  for (size_t f = 0; f < capped.faces.size(); ++f) {
    if (!capped.new_faces[f]) continue;
    any = true;
    for (uint32_t c : capped.faces[f])
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], capped.vertices[c][a]);
        hi[a] = std::max(hi[a], capped.vertices[c][a]);
      }
  }
  if (!any) return false;
  for (int a = 0; a < 3; ++a) {
    lo[a] -= margin;
    hi[a] += margin;
  }
  auto in_box = [&](uint32_t v) {
    for (int a = 0; a < 3; ++a)
      if (!(capped.vertices[v][a] >= lo[a] && capped.vertices[v][a] <= hi[a])) return false;
    return true;
  };
  std::vector<Face> sel;
  std::vector<uint32_t> back;
  // The list back leads from the selection to the original face numbers, so compact must keep the
  // faces in the order of sel.
  for (size_t f = 0; f < capped.faces.size(); ++f) {
    const auto& t = capped.faces[f];
    if (in_box(t[0]) || in_box(t[1]) || in_box(t[2])) {
      sel.push_back(t);
      back.push_back(static_cast<uint32_t>(f));
    }
  }
  const auto [cv, cf] = compact(capped.vertices, sel);
  for (const auto& [a, b] : shell::crossing_pairs(to_mesh(cv, cf)))
    if (capped.new_faces[back[a]] || capped.new_faces[back[b]]) return true;
  return false;
}

// If nothing is repaired, the input mesh is returned as it came, without a round trip through the
// working copies. The genus_in argument counts only when genus_known is set.
Plugged plug_holes(qv_mesh::TriMesh mesh, const Model& model, const WallSpec& walls, bool genus_known,
                   int64_t genus_in) {
  std::vector<Vec3> verts = widened(mesh);
  std::vector<Face> faces(mesh.faces.begin(), mesh.faces.end());
  int64_t g = genus_known ? genus_in : genus(verts.size(), faces);
  if (g < 1) return {std::move(mesh), g, 0};
  double d = 0.0;
  if (walls.round_mm > 0.0 &&
      std::round((walls.outer_mm - walls.inner_mm - 2.0 * walls.round_mm) * 1e6) / 1e6 < 0.4)
    d = walls.round_mm;
  const double tol = 0.5 * walls.voxel_mm + 0.03;
  const double lo = walls.outer_mm - d - tol;
  const double hi = walls.outer_mm + tol;
  const double limit = 1.0 + walls.outer_mm;
  // Each round that goes on has lowered the genus by at least one, so this bound is only a
  // backstop.
  const int64_t rounds = g + 2;
  size_t repairs = 0;
  for (int64_t round = 0; round < rounds && g > 0; ++round) {
    LoopSet set;
    for (const auto& h : handle_loops(verts, faces))
      for (auto& [len, loop] : short_loops(verts, faces, h, 2.0, 6, 4)) set.put(len, std::move(loop), true);
    const auto loops = std::move(set).sorted();
    std::optional<size_t> pieces;
    std::optional<Capped> fallback;
    bool taken = false;
    for (const auto& [len, loop] : loops) {
      // Stopping here, not skipping, relies on the loops being sorted by rising length.
      if (len > kMaxRepairLoop) break;
      bool in_band = true;
      double m = kInf;
      for (uint32_t v : loop) {
        const double dv = model.distance(verts[v], limit);
        if (!(dv >= lo && dv <= hi)) in_band = false;
        if (!std::isnan(dv)) m = std::min(m, dv);
      }
      // A loop outside the band is still tried if it is short enough.
      if (!in_band && len > kShortLoop) continue;
      // A cap may come at most one voxel nearer to the model than the loop's nearest vertex: with
      // 0.7 and voxel 0.2, a cap at 0.45 is refused.
      const double threshold = m - walls.voxel_mm;
      if (!pieces) pieces = piece_count(faces, verts.size());
      for (bool min_area : {false, true}) {
        auto c = cap_loop(verts, faces, loop, min_area, true, *pieces);
        if (!c) continue;
        double cmin = kInf;
        if (!min_area) {
          // This kind of cap is measured at the last two vertices of the list, the other kind at
          // the centres of its new faces.
          for (size_t k = c->vertices.size() - 2; k < c->vertices.size(); ++k)
            cmin = std::min(cmin, model.distance(c->vertices[k], limit));
        } else {
          for (size_t f = 0; f < c->faces.size(); ++f) {
            if (!c->new_faces[f]) continue;
            Vec3 ctr{0, 0, 0};
            for (uint32_t q : c->faces[f])
              for (int a = 0; a < 3; ++a) ctr[a] += c->vertices[q][a] / 3.0;
            cmin = std::min(cmin, model.distance(ctr, limit));
          }
        }
        if (threshold > cmin) continue;
        if (!(c->genus < g)) continue;
        if (cap_crosses(*c, 0.5)) {
          // Loops come shortest first, so this keeps the crossing cap of the shortest suitable
          // loop.
          if (!fallback) fallback = std::move(c);
          continue;
        }
        verts = std::move(c->vertices);
        faces = std::move(c->faces);
        g = c->genus;
        ++repairs;
        taken = true;
        break;
      }
      // The remaining loops index the mesh as it was before the cap, so they are dropped and found
      // again in the next round.
      if (taken) break;
    }
    if (taken) continue;
    if (!fallback) break;
    // Every cap crossed the surface: remesh the first crossing one.
    const auto fm = to_mesh(fallback->vertices, fallback->faces);
    const auto vox = static_cast<float>(walls.voxel_mm);
    auto field = qv_geom::sdf::SdfGrid::from_mesh(fm, vox, 3.0f * vox);
    if (!field) break;
    // The whole wall is sampled again here, not just the cap, and loose bits are dropped.
    auto [re, dropped] = largest_piece(field->to_mesh());
    (void)dropped;
    const auto rep = qv_mesh::ValidationReport::of(re);
    // The loop search needs a closed manifold surface, so a remesh that is not one is discarded
    // and the earlier repairs stand.
    if (rep.out_of_range_faces || rep.boundary_edges || rep.non_manifold_edges || re.faces.empty()) break;
    const std::vector<Face> rf(re.faces.begin(), re.faces.end());
    const int64_t rg = genus(re.vertices.size(), rf);
    // Resampling can open or close handles of its own, so the genus is counted again and must have
    // fallen.
    if (!(rg < g)) break;
    verts = widened(re);
    faces = rf;
    g = rg;
    ++repairs;
  }
  if (repairs == 0) return {std::move(mesh), g, 0};
  return {to_mesh(verts, faces), g, repairs};
}

}  // namespace qva_algo::trim::holes
