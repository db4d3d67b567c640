/*
 * Turns a Surface into a labelled triangle mesh and then alters that mesh. add_palate extends the
 * points before to_mesh triangulates ridge and palate, derives face labels and merges stray label
 * regions. The remaining functions close the mesh with a base, split it along a seam or tear its
 * border. They find vertices and faces by the grid's index layout (vertex i * nt + j, two faces
 * per cell, ridge before palate), so they need a mesh whose numbering still matches the Surface;
 * tear_border renumbers it and ends that match.
 */
#include "surface.hpp"

#include <algorithm>
#include <cmath>

namespace qva_testkit::detail {

using qva_algo::add;
using qva_algo::norm;
using qva_algo::scale;
using qva_algo::sub;
namespace demo = qva_algo::demo;

void add_palate(Surface& s, size_t rows, const Vec3& vault) {
  const size_t ns = s.ns, nt = s.nt;
  std::vector<uint32_t> row0(ns);
  // Row 0 reuses the last point of each section instead of adding new ones, which joins the palate
  // to the ridge without a gap.
  for (size_t i = 0; i < ns; ++i) row0[i] = static_cast<uint32_t>(i * nt + nt - 1);
  s.palate_rows.push_back(row0);
  auto foot = [&](double c) {
    // The cap at ns - 2 keeps a + 1 a valid section: at c = ns - 1 this gives a = ns - 2 and f =
    // 1, the last section exactly. It needs at least two sections.
    const size_t a = std::min(static_cast<size_t>(c), ns - 2);
    const double f = c - double(a);
    return add(scale(s.points[a * nt + nt - 1], 1.0 - f), scale(s.points[(a + 1) * nt + nt - 1], f));
  };
  for (size_t k = 1; k <= rows; ++k) {
    const size_t n = palate_row_count(ns, k, rows);
    const double r = double(k) / double(rows);
    std::vector<uint32_t> row;
    for (size_t j = 0; j < n; ++j) {
      row.push_back(static_cast<uint32_t>(s.points.size()));
      // A single vertex is the vault itself; the general case would divide by n - 1 = 0.
      if (n == 1) {
        s.points.push_back(vault);
      } else {
        const Vec3 f = foot(double(j) * double(ns - 1) / double(n - 1));
        // Height runs ahead of the horizontal movement: halfway in, at r = 0.5, depth is already
        // 0.75. The palate therefore climbs steeply at the ridge and levels out at the vault.
        const double depth = 1.0 - (1.0 - r) * (1.0 - r);
        s.points.push_back({f[0] + (vault[0] - f[0]) * r, f[1] + (vault[1] - f[1]) * r,
                            f[2] + (vault[2] - f[2]) * depth});
      }
      // Labels and flat positions grow together with the points, as all three are indexed by
      // vertex.
      s.labels.push_back(0);
      s.flat.push_back({s.points.back()[0], s.points.back()[1]});
    }
    s.palate_rows.push_back(std::move(row));
  }
}

namespace {

// Triangles between two rows that span the same range, each vertex at its
// even share of the range; `b` lies towards the palate's centre.
void zip(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, std::vector<qv_mesh::Face>& out) {
  // Steps along whichever row has the nearer next vertex and adds one triangle per step, na + nb -
  // 2 in total. With 5 and 3 vertices the steps are a, a, b, a, a, b: shares 0.25 and 0.5 of `a`
  // come no later than 0.5 of `b`, then `b` moves. A row of one vertex never advances, so the
  // other fans around it. Both triangle forms run against the ridge's edge direction along `a`,
  // which keeps the winding consistent across the shared row.
  const size_t na = a.size(), nb = b.size();
  auto at = [](size_t i, size_t n) { return n > 1 ? double(i) / double(n - 1) : 0.5; };
  size_t i = 0, j = 0;
  while (i + 1 < na || j + 1 < nb) {
    const bool advance_a = j + 1 >= nb || (i + 1 < na && at(i + 1, na) <= at(j + 1, nb));
    if (advance_a) {
      out.push_back({a[i], b[j], a[i + 1]});
      ++i;
    } else {
      out.push_back({a[i], b[j], b[j + 1]});
      ++j;
    }
  }
}

struct Dsu {
  std::vector<uint32_t> p;
  explicit Dsu(size_t n) : p(n) {
    for (uint32_t i = 0; i < n; ++i) p[i] = i;
  }
  uint32_t find(uint32_t x) {
    while (p[x] != x) x = p[x] = p[p[x]];
    return x;
  }
};

// Gives every connected region of a label but the largest the label most
// common around it, until each label is one region. `adj` lists each
// element's neighbours.
void merge_islands(std::vector<uint16_t>& labels, const std::vector<std::vector<uint32_t>>& adj) {
  const size_t n = labels.size();
  // Relabelling an island can join it to a region or leave a new island, so the regions are found
  // afresh each round. The count bounds the work should labels keep changing.
  for (int round = 0; round < 8; ++round) {
    Dsu d(n);
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j : adj[i])
        if (labels[i] == labels[j]) d.p[d.find(i)] = d.find(j);
    std::vector<uint32_t> size(n, 0);
    for (uint32_t i = 0; i < n; ++i) ++size[d.find(i)];
    std::vector<uint32_t> best(65536, UINT32_MAX);  // label: its largest root
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t r = d.find(i);
      uint32_t& b = best[labels[i]];
      // On equal size the lower root wins, so the choice does not depend on chance.
      if (b == UINT32_MAX || size[r] > size[b] || (size[r] == size[b] && r < b)) b = r;
    }
    std::vector<std::vector<uint32_t>> members(n);
    bool changed = false;
    // Collects the elements outside their label's largest region, grouped by root.
    for (uint32_t i = 0; i < n; ++i)
      if (d.find(i) != best[labels[i]]) members[d.find(i)].push_back(i);
    for (uint32_t r = 0; r < n; ++r) {
      if (members[r].empty()) continue;
      std::vector<std::pair<uint16_t, uint32_t>> around;
      for (uint32_t i : members[r])
        for (uint32_t j : adj[i])
          if (d.find(j) != r) around.push_back({labels[j], 1});
      // A region with no neighbours outside it has nothing to take a label from and stays as it
      // is.
      if (around.empty()) continue;
      std::sort(around.begin(), around.end());
      uint16_t pick = around[0].first;
      size_t pick_n = 0;
      for (size_t a = 0; a < around.size();) {
        size_t b = a;
        while (b < around.size() && around[b].first == around[a].first) ++b;
        // Strictly more is needed to replace the pick, and labels come in ascending order, so the
        // lowest wins a tie: 0, 0, 11, 11, 12 picks 0.
        if (b - a > pick_n) {
          pick_n = b - a;
          pick = around[a].first;
        }
        a = b;
      }
      for (uint32_t i : members[r]) labels[i] = pick;
      changed = true;
    }
    if (!changed) return;
  }
}

}  // namespace

void clean_labels(qv_mesh::TriMesh& m) {
  // Vertices are neighbours along face edges. An edge shared by two faces is entered twice and so
  // weighs double in the vote of merge_islands.
  std::vector<std::vector<uint32_t>> vadj(m.vertices.size());
  std::vector<std::pair<std::pair<uint32_t, uint32_t>, uint32_t>> edges;
  edges.reserve(3 * m.faces.size());
  for (uint32_t f = 0; f < m.faces.size(); ++f)
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = m.faces[f][k], b = m.faces[f][(k + 1) % 3];
      vadj[a].push_back(b);
      vadj[b].push_back(a);
      edges.push_back({{std::min(a, b), std::max(a, b)}, f});
    }
  // Sorting brings the entries of one undirected edge together; the faces in such a run become
  // neighbours. Faces that meet only at a vertex do not.
  std::sort(edges.begin(), edges.end());
  std::vector<std::vector<uint32_t>> fadj(m.faces.size());
  for (size_t i = 0; i < edges.size();) {
    size_t j = i;
    while (j < edges.size() && edges[j].first == edges[i].first) ++j;
    for (size_t a = i; a < j; ++a)
      for (size_t b = i; b < j; ++b)
        if (a != b) fadj[edges[a].second].push_back(edges[b].second);
    i = j;
  }
  // Vertex and face labels are cleaned separately, so a face label need not remain the majority of
  // its corners.
  merge_islands(*m.vertex_labels, vadj);
  merge_islands(*m.face_labels, fadj);
}

qv_mesh::TriMesh to_mesh(Surface& s) {
  const size_t ns = s.ns, nt = s.nt;
  // Cell (i, j) yields faces 2 * (i * (nt - 1) + j) and the one after. duplicate_seam and
  // tear_border compute face indices from this, so the order and the two faces per cell must stay,
  // whichever diagonal is chosen.
  s.faces.clear();
  s.faces.reserve(2 * (ns - 1) * (nt - 1));
  for (size_t i = 0; i + 1 < ns; ++i)
    for (size_t j = 0; j + 1 < nt; ++j) {
      const uint32_t a = static_cast<uint32_t>(i * nt + j), b = static_cast<uint32_t>((i + 1) * nt + j);
      const uint32_t c = b + 1, d = a + 1;
      // A quad whose corners alternate between two labels takes the
      // diagonal of the tooth: the other would leave two faces of the gum
      // alone inside the tooth's staircase border.
      const uint16_t la = s.labels[a], lb = s.labels[b], lc = s.labels[c], ld = s.labels[d];
      // With a and c gum and b and d labelled 11, the diagonal b-d gives two faces with two
      // corners of 11 each, so both become 11. If a and c are the tooth, the usual diagonal a-c
      // already joins them.
      if (la == lc && lb == ld && la != lb && la == 0) {
        s.faces.push_back({a, d, b});
        s.faces.push_back({b, d, c});
      } else {
        s.faces.push_back({a, c, b});
        s.faces.push_back({a, d, c});
      }
    }
  for (size_t k = 0; k + 1 < s.palate_rows.size(); ++k) zip(s.palate_rows[k], s.palate_rows[k + 1], s.faces);

  std::vector<qv_mesh::Vec3f> v;
  v.reserve(s.points.size());
  for (const Vec3& p : s.points) v.push_back({float(p[0]), float(p[1]), float(p[2])});
  std::vector<uint16_t> fl;
  fl.reserve(s.faces.size());
  for (const auto& f : s.faces) {
    const uint16_t x = s.labels[f[0]], y = s.labels[f[1]], z = s.labels[f[2]];
    fl.push_back(x == y || x == z ? x : (y == z ? y : 0));
  }
  // The faces are copied, so the Surface keeps its own list.
  qv_mesh::TriMesh m(std::move(v), s.faces);
  m.vertex_labels = s.labels;
  m.face_labels = std::move(fl);
  clean_labels(m);
  return m;
}

namespace {

double cross2(const Vec2& o, const Vec2& a, const Vec2& b) {
  // Twice the signed area of the triangle o, a, b, positive when it runs counterclockwise: (0,0),
  // (1,0), (0,1) gives 1.
  return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// Ear clipping of a simple polygon; triangles keep the polygon's order.
// Collinear runs are fine: zero-area ears are never cut.
std::vector<std::array<uint32_t, 3>> ear_clip(const std::vector<Vec2>& p) {
  const size_t n = p.size();
  std::vector<std::array<uint32_t, 3>> out;
  if (n < 3) return out;
  double area = 0;
  for (size_t i = 0; i < n; ++i) area += cross2({0, 0}, p[i], p[(i + 1) % n]);
  // The sign of the area lets the tests below work for either direction of the polygon.
  const double sign = area >= 0 ? 1.0 : -1.0;
  // The uncut vertices form a circular linked list, so cutting an ear just relinks its two
  // neighbours.
  std::vector<uint32_t> prev(n), next(n);
  for (uint32_t i = 0; i < n; ++i) {
    prev[i] = static_cast<uint32_t>((i + n - 1) % n);
    next[i] = static_cast<uint32_t>((i + 1) % n);
  }
  auto convex = [&](uint32_t i) { return sign * cross2(p[prev[i]], p[i], p[next[i]]) > 1e-12; };
  auto inside = [&](const Vec2& q, const Vec2& a, const Vec2& b, const Vec2& c) {
    return sign * cross2(a, b, q) >= 0 && sign * cross2(b, c, q) >= 0 && sign * cross2(c, a, q) >= 0;
  };
  size_t left = n;
  uint32_t i = 0;
  size_t misses = 0;
  while (left > 3) {
    bool ear = convex(i);
    if (ear) {
      const Vec2 &a = p[prev[i]], &b = p[i], &c = p[next[i]];
      // Walks the remaining vertices beyond the candidate triangle. Convex ones are skipped,
      // because if the triangle holds any vertex it also holds one that is not convex. Points that
      // coincide with a corner do not block the ear.
      for (uint32_t k = next[next[i]]; k != prev[i]; k = next[k])
        if (!convex(k) && inside(p[k], a, b, c) && p[k] != a && p[k] != b && p[k] != c) {
          ear = false;
          break;
        }
    }
    // Once more than `left` vertices in a row have failed, the current one is cut regardless, so
    // the loop ends even when rounding or a degenerate outline hides the ears.
    if (ear || misses > left) {
      out.push_back({prev[i], i, next[i]});
      next[prev[i]] = next[i];
      prev[next[i]] = prev[i];
      // Steps back because the previous vertex has a new neighbour and may have become an ear.
      i = prev[i];
      --left;
      misses = 0;
    } else {
      i = next[i];
      ++misses;
    }
  }
  out.push_back({prev[i], i, next[i]});
  return out;
}

// The directed border edges a -> b as their faces wind them.
std::vector<std::pair<uint32_t, uint32_t>> border_edges(const qv_mesh::TriMesh& m) {
  std::vector<std::pair<uint32_t, uint32_t>> und;
  und.reserve(3 * m.faces.size());
  for (const auto& f : m.faces)
    for (int k = 0; k < 3; ++k) und.push_back({std::min(f[k], f[(k + 1) % 3]), std::max(f[k], f[(k + 1) % 3])});
  std::sort(und.begin(), und.end());
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const auto& f : m.faces)
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = f[k], b = f[(k + 1) % 3];
      const std::pair<uint32_t, uint32_t> e{std::min(a, b), std::max(a, b)};
      const auto r = std::equal_range(und.begin(), und.end(), e);
      // An edge listed once belongs to a single face and lies on the border. It is returned in
      // that face's direction, which close_with_base needs for its winding.
      if (r.second - r.first == 1) out.push_back({a, b});
    }
  return out;
}

}  // namespace

void close_with_base(qv_mesh::TriMesh& m, const Surface& s) {
  const auto edges = border_edges(m);
  if (edges.empty()) return;
  std::vector<uint32_t> next(m.vertices.size(), UINT32_MAX);
  uint32_t start = UINT32_MAX;
  for (const auto& [a, b] : edges) {
    // Starting from the lowest border vertex makes the ring independent of face order.
    next[a] = b;
    start = std::min(start, a);
  }
  std::vector<uint32_t> ring;
  // The size limit ends the walk even if it runs into a loop that does not pass through start
  // again.
  for (uint32_t v = start; ring.size() <= edges.size();) {
    ring.push_back(v);
    v = next[v];
    if (v == start || v == UINT32_MAX) break;
  }
  float zmin = m.vertices[0][2];
  for (const auto& v : m.vertices) zmin = std::min(zmin, v[2]);
  const float zb = zmin - 3.0f;
  const size_t n = ring.size();
  const uint32_t base = static_cast<uint32_t>(m.vertices.size());
  for (uint32_t v : ring) {
    // New vertex base + k lies under ring[k]. Its x and y come from s.flat, so ring indices must
    // still be those of the Surface.
    m.vertices.push_back({float(s.flat[v][0]), float(s.flat[v][1]), zb});
    m.vertex_labels->push_back(0);
  }
  for (size_t k = 0; k < n; ++k) {
    const uint32_t a = ring[k], b = ring[(k + 1) % n];
    const uint32_t A = base + static_cast<uint32_t>(k), B = base + static_cast<uint32_t>((k + 1) % n);
    // The surface face runs a to b, so the wall runs b to a, as two faces sharing an edge must for
    // a consistent winding.
    m.faces.push_back({b, a, A});
    m.faces.push_back({b, A, B});
  }
  // The wall runs the base ring forwards; the base runs it backwards.
  std::vector<Vec2> poly;
  std::vector<uint32_t> ids;
  for (size_t k = n; k-- > 0;) {
    poly.push_back(s.flat[ring[k]]);
    ids.push_back(base + static_cast<uint32_t>(k));
  }
  // ear_clip returns positions in the reversed polygon, which ids translates to base vertices.
  for (const auto& t : ear_clip(poly)) m.faces.push_back({ids[t[0]], ids[t[1]], ids[t[2]]});
  m.face_labels->resize(m.faces.size(), 0);
}

void duplicate_seam(qv_mesh::TriMesh& m, const Surface& s) {
  const size_t mid = s.ns / 2, nt = s.nt;
  const uint32_t first = static_cast<uint32_t>(mid * nt), base = static_cast<uint32_t>(m.vertices.size());
  for (size_t j = 0; j < nt; ++j) {
    m.vertices.push_back(m.vertices[first + j]);
    m.vertex_labels->push_back((*m.vertex_labels)[first + j]);
  }
  for (size_t j = 0; j + 1 < nt; ++j) {
    // These are the cells between section mid and the next. With nt = 40 and mid = 50, first is
    // 2000 and cell j = 3 is 1953, so its faces are 3906 and 3907.
    const size_t cell = mid * (nt - 1) + j;
    for (size_t f = 2 * cell; f < 2 * cell + 2; ++f)
      for (uint32_t& v : m.faces[f])
        if (v >= first && v < first + nt) v = base + (v - first);
  }
}

void tear_border(qv_mesh::TriMesh& m, const Surface& s, bool palate, demo::Draws& draws) {
  const size_t ns = s.ns, nt = s.nt, cells = nt - 1;
  const double spacing = norm(sub(s.points[(ns / 2) * nt + 1], s.points[(ns / 2) * nt]));
  // The spacing is measured at the start of the middle section; the floor of 1e-3 avoids a
  // division by zero.
  const double rows_per_mm = 1.0 / std::max(spacing, 1e-3);
  std::vector<uint8_t> keep((ns - 1) * cells, 1);
  for (int side = 0; side < (palate ? 1 : 2); ++side) {
    // Depth of the tear per column of cells: three waves, 0.3 to 4.5 mm.
    double ph[3], fr[3];
    for (int k = 0; k < 3; ++k) {
      // The draws come from one shared stream, so changing their order or number changes the tear
      // and whatever is drawn after it.
      ph[k] = 6.283185307179586 * draws.uniform();
      fr[k] = (0.05 + 0.25 * draws.uniform()) * double(k + 1);
    }
    std::vector<size_t> depth(ns - 1);
    for (size_t i = 0; i + 1 < ns; ++i) {
      double w = 0;
      for (int k = 0; k < 3; ++k) w += std::sin(fr[k] * double(i) * spacing + ph[k]) / double(k + 1);
      // With w = 0 the depth is 2.4 mm; at a spacing of 0.25 mm that is 9.6, rounded to 10 rows.
      const double mm = 0.3 + 4.2 * std::clamp(0.5 + 0.35 * w, 0.0, 1.0);
      depth[i] = static_cast<size_t>(std::lround(mm * rows_per_mm));
    }
    // Rows count inwards from the torn edge, so the lingual side runs through the cells backwards.
    auto cell_at = [&](size_t i, size_t row) { return i * cells + (side == 0 ? row : cells - 1 - row); };
    for (size_t i = 0; i + 1 < ns; ++i)
      for (size_t r = 0; r < std::min(depth[i], cells); ++r) keep[cell_at(i, r)] = 0;
    // Islands: small blocks of cells at least two cells clear of the torn edge.
    for (int k = 0; k < 6; ++k) {
      const size_t w = 3 + static_cast<size_t>(3 * draws.uniform()), h = 2 + static_cast<size_t>(2 * draws.uniform());
      const size_t i0 = 1 + static_cast<size_t>(draws.uniform() * double(ns - w - 3));
      size_t room = SIZE_MAX;
      // The shallowest depth over the block and one column on either side, so the block also stays
      // clear of the torn edge sideways.
      for (size_t i = i0 - 1; i <= i0 + w && i + 1 < ns; ++i) room = std::min(room, depth[i]);
      if (room == SIZE_MAX || room < h + 2) continue;
      // With room 10 and h 3, r0 is 2: the block takes rows 2 to 4, and rows 5 to 9 stay removed
      // between it and the main surface.
      const size_t r0 = (room - h - 2) / 2;
      for (size_t i = i0; i < i0 + w; ++i)
        for (size_t r = r0; r < r0 + h; ++r) keep[cell_at(i, r)] = 1;
    }
  }
  std::vector<qv_mesh::Face> faces;
  std::vector<uint16_t> fl;
  for (size_t f = 0; f < m.faces.size(); ++f)
    if (f >= 2 * keep.size() || keep[f / 2]) {
      faces.push_back(m.faces[f]);
      fl.push_back((*m.face_labels)[f]);
    }
  std::vector<uint32_t> remap(m.vertices.size(), UINT32_MAX);
  for (const auto& f : faces)
    for (uint32_t v : f) remap[v] = 0;
  std::vector<qv_mesh::Vec3f> vs;
  std::vector<uint16_t> vl;
  for (size_t v = 0; v < m.vertices.size(); ++v)
    if (remap[v] == 0) {
      remap[v] = static_cast<uint32_t>(vs.size());
      vs.push_back(m.vertices[v]);
      vl.push_back((*m.vertex_labels)[v]);
    }
  for (auto& f : faces)
    for (uint32_t& v : f) v = remap[v];
  m.vertices = std::move(vs);
  m.faces = std::move(faces);
  m.vertex_labels = std::move(vl);
  m.face_labels = std::move(fl);
}

}  // namespace qva_testkit::detail
