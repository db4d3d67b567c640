#include "surface.hpp"

#include <algorithm>
#include <cmath>

namespace qva_testkit::detail {

using namespace qva_algo;

void add_palate(Surface& s, size_t rows, const Vec3& vault) {
  const size_t ns = s.ns, nt = s.nt;
  std::vector<uint32_t> row0(ns);
  for (size_t i = 0; i < ns; ++i) row0[i] = static_cast<uint32_t>(i * nt + nt - 1);
  s.palate_rows.push_back(row0);
  auto foot = [&](double c) {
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
      if (n == 1) {
        s.points.push_back(vault);
      } else {
        const Vec3 f = foot(double(j) * double(ns - 1) / double(n - 1));
        const double depth = 1.0 - (1.0 - r) * (1.0 - r);
        s.points.push_back({f[0] + (vault[0] - f[0]) * r, f[1] + (vault[1] - f[1]) * r,
                            f[2] + (vault[2] - f[2]) * depth});
      }
      s.labels.push_back(0);
    }
    s.palate_rows.push_back(std::move(row));
  }
}

namespace {

// Triangles between two rows that span the same range, each vertex at its
// even share of the range; `b` lies towards the palate's centre.
void zip(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, std::vector<qv_mesh::Face>& out) {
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
      if (b == UINT32_MAX || size[r] > size[b] || (size[r] == size[b] && r < b)) b = r;
    }
    std::vector<std::vector<uint32_t>> members(n);
    bool changed = false;
    for (uint32_t i = 0; i < n; ++i)
      if (d.find(i) != best[labels[i]]) members[d.find(i)].push_back(i);
    for (uint32_t r = 0; r < n; ++r) {
      if (members[r].empty()) continue;
      std::vector<std::pair<uint16_t, uint32_t>> around;
      for (uint32_t i : members[r])
        for (uint32_t j : adj[i])
          if (d.find(j) != r) around.push_back({labels[j], 1});
      if (around.empty()) continue;
      std::sort(around.begin(), around.end());
      uint16_t pick = around[0].first;
      size_t pick_n = 0;
      for (size_t a = 0; a < around.size();) {
        size_t b = a;
        while (b < around.size() && around[b].first == around[a].first) ++b;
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
  merge_islands(*m.vertex_labels, vadj);
  merge_islands(*m.face_labels, fadj);
}

qv_mesh::TriMesh to_mesh(Surface& s) {
  const size_t ns = s.ns, nt = s.nt;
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
  qv_mesh::TriMesh m(std::move(v), s.faces);
  m.vertex_labels = s.labels;
  m.face_labels = std::move(fl);
  clean_labels(m);
  return m;
}

}  // namespace qva_testkit::detail
