/*
 * Finds regions of a layer that have no material directly below them, and the mesh vertices where
 * they begin. Meshes are rasterised on a coarse grid into sorted row spans per layer; spans are
 * joined into connected regions, and a region sharing no cell with the layer beneath becomes an
 * island. Only the requested layers and their lower neighbours are sliced, in parallel. Separate
 * helpers pick the lowest vertices of a mesh, the layers worth testing for them, and the vertex
 * that best matches an island.
 */
#include "qv_print/support/islands.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "qv_jobs/parallel.hpp"

namespace qv_print::support::islands {

namespace {

// A zero layer height is treated as 1 um, so divisions by the result stay finite.
double layer_h(uint32_t layer_um) { return static_cast<double>(std::max<uint32_t>(layer_um, 1)) / 1000.0; }

// Converting an out-of-range double to an integer is undefined, so the limits are tested first.
// NaN and negative values give 0; 2^64 and above give the maximum.
uint64_t sat_u64(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 1.8446744073709552e19) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

uint32_t sat_u32(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

struct Bounds {
  bool any = false;
  double xmin = INFINITY, ymin = INFINITY, xmax = -INFINITY, ymax = -INFINITY, zmax = -INFINITY;
};

// A NaN coordinate loses every comparison and leaves the limits unchanged, though any is still
// set.
Bounds bounds(const MeshRefs& meshes) {
  Bounds b;
  for (const auto& m : meshes)
    for (const auto& v : m.get().vertices) {
      b.any = true;
      b.xmin = std::min(b.xmin, static_cast<double>(v[0]));
      b.ymin = std::min(b.ymin, static_cast<double>(v[1]));
      b.xmax = std::max(b.xmax, static_cast<double>(v[0]));
      b.ymax = std::max(b.ymax, static_cast<double>(v[1]));
      b.zmax = std::max(b.zmax, static_cast<double>(v[2]));
    }
  return b;
}

// Cells per axis in 64 bits: the two margin cells can never wrap.
uint64_t axis_cells(double mn, double mx, double& origin) {
  origin = (std::floor(mn / kCell) - 1.0) * kCell;
  return std::min<uint64_t>(sat_u64(std::ceil((mx - origin) / kCell)), 0xffffffffull) + 2;
}

struct Setup {
  bool ok = false;
  LayerGrid grid;
  uint64_t n = 0;
};

// ok stays false both when nothing rises above z = 0 and when the grid or layer count exceeds its
// limit; within_budget tells the two apart. Sizes are compared in 64 bits before they are
// narrowed.
Setup setup(const MeshRefs& meshes, uint32_t layer_um) {
  Setup s;
  const Bounds b = bounds(meshes);
  if (!b.any || !(b.zmax > 0.0)) return s;
  const double h = layer_h(layer_um);
  const uint64_t nx = axis_cells(b.xmin, b.xmax, s.grid.origin_mm[0]);
  const uint64_t ny = axis_cells(b.ymin, b.ymax, s.grid.origin_mm[1]);
  s.n = sat_u64(std::ceil(b.zmax / h));
  if (nx > kMaxCellsPerAxis || ny > kMaxCellsPerAxis || s.n > kMaxLayers) return s;
  s.grid.nx = static_cast<uint32_t>(nx);
  s.grid.ny = static_cast<uint32_t>(ny);
  s.ok = true;
  return s;
}

// NaN goes to lo, so the final cast always receives a value in range.
int64_t clamp_i(double v, int64_t lo, int64_t hi) {
  if (std::isnan(v)) return lo;
  if (v < static_cast<double>(lo)) return lo;
  if (v > static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(v);
}

struct Crossing {
  uint32_t row;
  double x;
  int dir;
};

// The mean is in cell indices, so half a cell is added to reach cell centres, while x1 and y1 are
// exclusive and already mark the far edge. A lone cell 3 gives min 3, centre 3.5 and max 4, in
// cells from the origin.
Island to_island(const Region& r, const LayerGrid& g, uint32_t layer) {
  Island is;
  is.centre_mm = {static_cast<float>(g.origin_mm[0] + (r.mean[0] + 0.5) * kCell),
                  static_cast<float>(g.origin_mm[1] + (r.mean[1] + 0.5) * kCell)};
  is.min_mm = {static_cast<float>(g.origin_mm[0] + r.x0 * kCell), static_cast<float>(g.origin_mm[1] + r.y0 * kCell)};
  is.max_mm = {static_cast<float>(g.origin_mm[0] + r.x1 * kCell), static_cast<float>(g.origin_mm[1] + r.y1 * kCell)};
  is.layer = layer;
  is.area_mm2 = static_cast<float>(static_cast<double>(r.cells) * kCell * kCell);
  return is;
}

}  // namespace

// A plate with nothing above z = 0 needs no grid and counts as within budget.
bool within_budget(const MeshRefs& meshes, uint32_t layer_um) {
  const Bounds b = bounds(meshes);
  if (!b.any || !(b.zmax > 0.0)) return true;
  return setup(meshes, layer_um).ok;
}

// Rasterises layer k in two parts: every cell the outline passes through, and every cell whose
// centre is inside by the non-zero winding rule. The outline part keeps walls thinner than a cell
// from vanishing. The result is sorted by row and x0, with no overlapping or touching spans in a
// row, which unheld relies on.
std::vector<Span> slice(const MeshRefs& meshes, const std::vector<FaceRef>& faces, uint32_t k, double h,
                        const LayerGrid& g) {
  const double e = (static_cast<double>(k) + 0.5) * h;
  const double ox = g.origin_mm[0], oy = g.origin_mm[1];
  const int64_t nx = g.nx, ny = g.ny;
  std::vector<Span> spans;
  std::vector<Crossing> cross;
  for (const auto& fr : faces) {
    const auto& mesh = meshes[fr.mesh].get();
    const auto& f = mesh.faces[fr.face];
    const std::array<double, 3> p[3] = {
        {mesh.vertices[f[0]][0], mesh.vertices[f[0]][1], mesh.vertices[f[0]][2]},
        {mesh.vertices[f[1]][0], mesh.vertices[f[1]][1], mesh.vertices[f[1]][2]},
        {mesh.vertices[f[2]][0], mesh.vertices[f[2]][1], mesh.vertices[f[2]][2]}};
    std::array<double, 2> pts[2];
    int found = 0;
    for (int ed = 0; ed < 3; ++ed) {
      if (ed == 2 && found >= 2) break;
      const auto& a = p[ed];
      const auto& b = p[(ed + 1) % 3];
      // A corner on the plane counts as above, so a triangle yields either no points or two.
      if ((a[2] < e) == (b[2] < e)) continue;
      const double t = (e - a[2]) / (b[2] - a[2]);
      pts[found++] = {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])};
    }
    if (found < 2) continue;
    const auto A = pts[0], B = pts[1];
    const double ymin = std::min(A[1], B[1]), ymax = std::max(A[1], B[1]);
    // n0 and n1 are the x and y parts of the face normal; they give the segment a direction that
    // does not depend on which edge was cut first.
    const double n0 = (p[1][1] - p[0][1]) * (p[2][2] - p[0][2]) - (p[1][2] - p[0][2]) * (p[2][1] - p[0][1]);
    const double n1 = (p[1][2] - p[0][2]) * (p[2][0] - p[0][0]) - (p[1][0] - p[0][0]) * (p[2][2] - p[0][2]);
    std::array<double, 2> P = A, Q = B;
    // Orders the ends so that the normal points to the left when going from P to Q.
    if (!((B[0] - A[0]) * n1 > (B[1] - A[1]) * n0)) std::swap(P, Q);
    auto xat = [&](double y) { return Q[0] + (y - Q[1]) * (P[0] - Q[0]) / (P[1] - Q[1]); };
    const int64_t r0 = clamp_i(std::floor((ymin - oy) / kCell), 0, ny - 1);
    const int64_t r1 = clamp_i(std::floor((ymax - oy) / kCell), 0, ny - 1);
    for (int64_t r = r0; r <= r1; ++r) {
      double xa, xb;
      // A level segment would divide by zero in xat, so its whole x extent is taken for the row.
      if (A[1] == B[1]) {
        xa = P[0];
        xb = Q[0];
      } else {
        // Clips the segment to this row's band, so a slanted line marks only the cells it crosses
        // there.
        xa = xat(std::max(oy + kCell * static_cast<double>(r), ymin));
        xb = xat(std::min(oy + kCell * static_cast<double>(r + 1), ymax));
      }
      const double xlo = std::min(xa, xb), xhi = std::max(xa, xb);
      const int64_t c0 = clamp_i(std::floor((xlo - ox) / kCell), 0, nx - 1);
      const double fh = std::floor((xhi - ox) / kCell);
      // Column ends are exclusive. Left of the grid the end is 1, so that the span still covers
      // one cell.
      const int64_t c1 = fh < 0.0 ? 1 : std::min<int64_t>(clamp_i(fh, 0, nx - 1), nx - 1) + 1;
      spans.push_back({static_cast<uint32_t>(r), static_cast<uint32_t>(c0), static_cast<uint32_t>(c1)});
    }
    if (A[1] != B[1]) {
      // Picks the rows whose centre lies in [ymin, ymax). From 1.2 to 3.5 cells that is rows 1 and
      // 2; centre 3.5 falls to the next segment, so a shared end is not counted twice. The halved
      // limits leave room for the - 1 on the next statement.
      const int64_t a0 = std::max<int64_t>(clamp_i(std::ceil((ymin - oy) / kCell - 0.5), INT64_MIN / 2, INT64_MAX / 2), 0);
      const int64_t a1 =
          std::min<int64_t>(clamp_i(std::ceil((ymax - oy) / kCell - 0.5), INT64_MIN / 2, INT64_MAX / 2) - 1, ny - 1);
      const int dir = P[1] > Q[1] ? 1 : -1;
      for (int64_t r = a0; r <= a1; ++r)
        cross.push_back({static_cast<uint32_t>(r), xat(oy + kCell * (static_cast<double>(r) + 0.5)), dir});
    }
  }
  std::sort(cross.begin(), cross.end(), [](const Crossing& a, const Crossing& b) {
    if (a.row != b.row) return a.row < b.row;
    if (a.x != b.x) return a.x < b.x;
    return a.dir < b.dir;
  });
  for (size_t i = 0; i < cross.size();) {
    size_t j = i;
    int wind = 0;
    double start = 0.0;
    while (j < cross.size() && cross[j].row == cross[i].row) {
      const int before = wind;
      wind += cross[j].dir;
      if (before == 0 && wind != 0) start = cross[j].x;
      else if (before != 0 && wind == 0) {
        // Takes the columns whose centre lies between the two crossings; a gap holding no centre
        // adds nothing.
        const int64_t c0 = clamp_i(std::ceil((start - ox) / kCell - 0.5), 0, nx);
        const int64_t c1 = clamp_i(std::ceil((cross[j].x - ox) / kCell - 0.5), 0, nx);
        if (c0 < c1) spans.push_back({cross[i].row, static_cast<uint32_t>(c0), static_cast<uint32_t>(c1)});
      }
      ++j;
    }
    i = j;
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    if (a.row != b.row) return a.row < b.row;
    if (a.x0 != b.x0) return a.x0 < b.x0;
    return a.x1 < b.x1;
  });
  std::vector<Span> merged;
  for (const auto& s : spans) {
    // Sorted order means only the last merged span can meet the new one. Touching spans join too,
    // so [2, 4) and [4, 6) become [2, 6).
    if (!merged.empty() && merged.back().row == s.row && s.x0 <= merged.back().x1)
      merged.back().x1 = std::max(merged.back().x1, s.x1);
    else
      merged.push_back(s);
  }
  return merged;
}

// Groups spans into connected regions with union-find and returns those that rest on nothing. Both
// inputs must be sorted and merged as slice leaves them.
std::vector<Region> unheld(const std::vector<Span>& spans, const std::vector<Span>& below) {
  if (spans.empty()) return {};
  const size_t n = spans.size();
  std::vector<uint32_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0u);
  auto find = [&](uint32_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  auto unite = [&](uint32_t a, uint32_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    // The smaller index becomes the root, so a root is the first span of its region in scan order.
    if (a < b) parent[b] = a;
    else parent[a] = b;
  };
  // Row groups as [begin, end) runs.
  std::vector<std::pair<size_t, size_t>> groups;
  for (size_t i = 0; i < n;) {
    size_t j = i;
    while (j < n && spans[j].row == spans[i].row) ++j;
    groups.push_back({i, j});
    i = j;
  }
  for (size_t g = 0; g + 1 < groups.size(); ++g) {
    // Rows with a gap between them cannot touch.
    if (spans[groups[g + 1].first].row != spans[groups[g].first].row + 1) continue;
    size_t a = groups[g].first, b = groups[g + 1].first;
    while (a < groups[g].second && b < groups[g + 1].second) {
      // Inclusive comparison, so cells meeting only at a corner are joined: [2, 4) connects to [4,
      // 6) one row on.
      if (spans[a].x0 <= spans[b].x1 && spans[b].x0 <= spans[a].x1)
        unite(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
      // The span that ends first cannot reach anything later in the other row, so each pair of
      // rows takes one linear pass.
      if (spans[a].x1 <= spans[b].x1) ++a;
      else ++b;
    }
  }
  std::vector<char> held(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const Span& s = spans[i];
    // Finds the first span below that ends after s begins, in the same or a later row. This works
    // because merged spans have ascending ends within a row.
    auto it = std::upper_bound(below.begin(), below.end(), s, [](const Span& key, const Span& t) {
      return std::pair(key.row, key.x0) < std::pair(t.row, t.x1);
    });
    // Holding needs a shared cell, since the comparison is strict; meeting at an edge or corner is
    // not enough. One held span marks the root and so the whole region.
    if (it != below.end() && it->row == s.row && it->x0 < s.x1) held[find(static_cast<uint32_t>(i))] = 1;
  }
  std::vector<Region> regions;
  std::vector<int64_t> region_of(n, -1);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t root = find(static_cast<uint32_t>(i));
    if (held[root]) continue;
    const Span& s = spans[i];
    if (region_of[root] < 0) {
      region_of[root] = static_cast<int64_t>(regions.size());
      Region r;
      r.x0 = s.x0;
      r.y0 = s.row;
      r.x1 = s.x1;
      r.y1 = s.row + 1;
      regions.push_back(r);
    }
    Region& r = regions[static_cast<size_t>(region_of[root])];
    const double count = static_cast<double>(s.x1 - s.x0);
    // Adds the sum of the column indices: for [3, 7) that is 4 * 4.5 = 18 = 3 + 4 + 5 + 6. The
    // division by the cell count follows once all spans are in.
    r.mean[0] += count * ((static_cast<double>(s.x0) + static_cast<double>(s.x1) - 1.0) / 2.0);
    r.mean[1] += count * static_cast<double>(s.row);
    r.cells += s.x1 - s.x0;
    r.x0 = std::min(r.x0, s.x0);
    r.x1 = std::max(r.x1, s.x1);
    r.y0 = std::min(r.y0, s.row);
    r.y1 = std::max(r.y1, s.row + 1);
  }
  for (auto& r : regions) {
    r.mean[0] /= static_cast<double>(r.cells);
    r.mean[1] /= static_cast<double>(r.cells);
  }
  return regions;
}

// A null list means every layer from 1 up. Results follow the order of the requested layers, and a
// layer listed twice reports its islands twice.
std::vector<Island> islands_in(const MeshRefs& meshes, uint32_t layer_um, const std::vector<uint32_t>* list) {
  const double h = layer_h(layer_um);
  const Setup s = setup(meshes, layer_um);
  if (!s.ok) return {};
  const uint64_t n = s.n;
  std::vector<uint32_t> requested;
  if (list) {
    for (uint32_t k : *list)
      if (k != 0 && k < n) requested.push_back(k);
  } else {
    for (uint64_t k = 1; k < n; ++k) requested.push_back(static_cast<uint32_t>(k));
  }
  if (requested.empty()) return {};
  constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> place(n, kNone);
  std::vector<uint32_t> needed;
  // Each needed layer is sliced once even when neighbours share it: requests 5 and 6 give needed
  // layers 4, 5 and 6. place maps a layer to its slot in needed.
  for (uint32_t k : requested)
    for (uint32_t l : {k - 1, k})
      if (place[l] == kNone) {
        place[l] = static_cast<uint32_t>(needed.size());
        needed.push_back(l);
      }
  std::vector<std::vector<FaceRef>> buckets(needed.size());
  for (uint32_t mi = 0; mi < meshes.size(); ++mi) {
    const auto& m = meshes[mi].get();
    for (uint32_t fi = 0; fi < m.faces.size(); ++fi) {
      const auto& f = m.faces[fi];
      const double z0 = m.vertices[f[0]][2], z1 = m.vertices[f[1]][2], z2 = m.vertices[f[2]][2];
      const double zlo = std::min({z0, z1, z2}), zhi = std::max({z0, z1, z2});
      // Layer centres are at (l + 0.5) * h. With h = 0.05, a face from 0.11 to 0.22 gives lo =
      // ceil(1.7) = 2 and hi = floor(3.9) = 3, the layers centred at 0.125 and 0.175. Faces that
      // merely touch a plane may be listed; slice sorts those out.
      const double hi = std::floor(zhi / h - 0.5);
      if (!(hi >= 0.0)) continue;
      const double lo = std::max(std::ceil(zlo / h - 0.5), 0.0);
      const uint64_t top = std::min<uint64_t>(sat_u64(hi), n - 1);
      for (uint64_t l = sat_u64(lo); l <= top; ++l)
        if (place[l] != kNone) buckets[place[l]].push_back({mi, fi});
    }
  }
  const auto spans = qv_jobs::par_map(needed.size(), 1, [&](size_t i) { return slice(meshes, buckets[i], needed[i], h, s.grid); });
  // Runs after all slicing is done, since each request reads two entries of spans.
  const auto per = qv_jobs::par_map(requested.size(), 1, [&](size_t i) {
    const uint32_t k = requested[i];
    std::vector<Island> out;
    for (const auto& r : unheld(spans[place[k]], spans[place[k - 1]])) out.push_back(to_island(r, s.grid, k));
    return out;
  });
  std::vector<Island> out;
  for (const auto& v : per) out.insert(out.end(), v.begin(), v.end());
  return out;
}

std::vector<Island> islands(const MeshRefs& meshes, uint32_t layer_um) { return islands_in(meshes, layer_um, nullptr); }

std::vector<Island> islands_at(const MeshRefs& meshes, uint32_t layer_um, const std::vector<uint32_t>& layers) {
  if (layers.empty()) return {};
  return islands_in(meshes, layer_um, &layers);
}

// Picks the candidate nearest in x and y to the island's centre, among those at the right height
// and within 1 mm of its bounds. Returns nothing if none qualifies.
std::optional<uint32_t> island_bottom(const qv_mesh::TriMesh& mesh, const std::vector<uint32_t>& candidates,
                                      const Island& island, uint32_t layer_um) {
  const double h = layer_h(layer_um);
  const double k = island.layer;
  // The window runs from the centre of layer k - 1 to the centre of layer k, where material first
  // met in layer k must begin. The small margin absorbs float rounding.
  const float lo = static_cast<float>((k - 0.5) * h) - 0.0001f;
  const float hi = static_cast<float>((k + 0.5) * h) + 0.0001f;
  std::optional<uint32_t> best;
  float best_d = 0.0f;
  for (uint32_t v : candidates) {
    if (v >= mesh.vertices.size()) continue;
    const auto& p = mesh.vertices[v];
    if (!(p[2] >= lo && p[2] <= hi)) continue;
    if (!(p[0] >= island.min_mm[0] - 1.0f && p[0] <= island.max_mm[0] + 1.0f && p[1] >= island.min_mm[1] - 1.0f &&
          p[1] <= island.max_mm[1] + 1.0f))
      continue;
    const float dx = p[0] - island.centre_mm[0], dy = p[1] - island.centre_mm[1];
    const float d = dx * dx + dy * dy;
    // Equal distances go to the smaller index, so the order of candidates does not change the
    // answer.
    if (!best || d < best_d || (d == best_d && v < *best)) {
      best = v;
      best_d = d;
    }
  }
  return best;
}

// Marks each corner of every flagged face. Faces beyond the end of the shorter of the two lists
// count as unflagged.
std::vector<bool> vertex_touches(const qv_mesh::TriMesh& mesh, const std::vector<bool>& flags) {
  std::vector<bool> out(mesh.vertices.size(), false);
  const size_t n = std::min(mesh.faces.size(), flags.size());
  for (size_t i = 0; i < n; ++i)
    if (flags[i])
      for (uint32_t v : mesh.faces[i])
        if (v < out.size()) out[v] = true;
  return out;
}

// Returns, in index order, vertices with no lower neighbour whose summed face normals point
// downwards. The normal test leaves out low points on upward-facing surfaces, such as the floor of
// a hollow.
std::vector<uint32_t> material_minima(const qv_mesh::TriMesh& mesh) {
  const size_t nv = mesh.vertices.size();
  std::vector<char> lowest(nv, 1), used(nv, 0);
  std::vector<float> nz(nv, 0.0f);
  for (size_t i = 0; i < mesh.faces.size(); ++i) {
    const auto& f = mesh.faces[i];
    if (f[0] >= nv || f[1] >= nv || f[2] >= nv) continue;
    const auto n = mesh.face_normal_raw(i);
    for (int a = 0; a < 3; ++a) {
      const uint32_t v = f[a];
      used[v] = 1;
      nz[v] += n[2];
      for (int b = 0; b < 3; ++b) {
        const uint32_t u = f[b];
        if (u == v) continue;
        const float zv = mesh.vertices[v][2], zu = mesh.vertices[u][2];
        // At equal height the smaller index wins, so a level edge or triangle does not report all
        // its corners.
        if (zv > zu || (zv == zu && u < v)) lowest[v] = 0;
      }
    }
  }
  std::vector<uint32_t> out;
  for (size_t v = 0; v < nv; ++v)
    if (used[v] && lowest[v] && nz[v] < 0.0f) out.push_back(static_cast<uint32_t>(v));
  return out;
}

// Lists, sorted and without repeats, the layers in which an island starting at one of these
// vertices could first appear. It uses the same height window as island_bottom, with a margin of
// 0.001 mm.
std::vector<uint32_t> layers_of(const qv_mesh::TriMesh& mesh, const std::vector<uint32_t>& vertices,
                                uint32_t layer_um) {
  const double h = layer_h(layer_um);
  std::vector<uint32_t> out;
  for (uint32_t v : vertices) {
    if (v >= mesh.vertices.size()) continue;
    const double z = mesh.vertices[v][2];
    // With h = 0.05, z = 0.12 gives only layer 2. z = 0.125, right on a layer centre, gives 2 and
    // 3, because either may be the first to catch it. Layer 0 is excluded by the lower limit of 1.
    const uint32_t first = sat_u32(std::max(std::ceil((z - 0.001) / h - 0.5), 1.0));
    const uint32_t last = sat_u32(std::max(std::floor((z + 0.001) / h + 0.5), 0.0));
    // The 64-bit counter lets the loop end even when last is the largest 32-bit value.
    for (uint64_t k = first; k <= last; ++k) out.push_back(static_cast<uint32_t>(k));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace qv_print::support::islands
