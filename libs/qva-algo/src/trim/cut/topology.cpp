/*
 * Builds face and edge connectivity from sorted half-edge keys and uses it to count pieces and
 * handles and to reduce meshes to a chosen set of faces. The holes functions work on bare face
 * lists: face_edges fixes the half-edge layout, sorting puts equal edges side by side, and runs of
 * exactly two become the links that the union-find in components joins. The functions on whole
 * meshes rebuild them with compact vertex numbers, measure them or move them through a warp. Text
 * for trim errors is put together at the end.
 */
#include "qva_algo/trim/cut/topology.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_mesh/topology.hpp"
#include "qva_algo/trim/cut/error.hpp"

namespace qva_algo::trim {

namespace holes {

namespace {

// (key, half-edge position) of every half-edge, sorted; positions are unique.
std::vector<std::pair<uint64_t, uint32_t>> sorted_keys(std::span<const HalfEdge> he, size_t n) {
  std::vector<std::pair<uint64_t, uint32_t>> e(he.size());
  for (size_t i = 0; i < he.size(); ++i) e[i] = {key(he[i][0], he[i][1], n), static_cast<uint32_t>(i)};
  std::sort(e.begin(), e.end());
  return e;
}

size_t find_root(std::vector<size_t>& parent, size_t x) {
  while (parent[x] != x) {
    // Path halving: x is hung on its grandparent, which shortens later walks without changing the
    // root.
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

}  // namespace

std::vector<HalfEdge> face_edges(std::span<const Face> faces) {
  const size_t f = faces.size();
  // Edges are stored in three blocks of f, not face by face, so position % f gives the face back.
  // With f = 4, position 9 is the third edge of face 1. The callers below depend on this layout.
  std::vector<HalfEdge> out(3 * f);
  for (size_t i = 0; i < f; ++i) {
    out[i] = {faces[i][0], faces[i][1]};
    out[f + i] = {faces[i][1], faces[i][2]};
    out[2 * f + i] = {faces[i][2], faces[i][0]};
  }
  return out;
}

EdgesTwoFaces edges_two_faces(std::span<const Face> faces, size_t vertex_count) {
  const auto he = face_edges(faces);
  const auto e = sorted_keys(he, vertex_count);
  const size_t f = faces.size();
  // Both vectors grow by one entry per run, so an index names the same edge in edges and in pairs.
  EdgesTwoFaces out;
  for (size_t s = 0; s < e.size();) {
    size_t t = s;
    while (t < e.size() && e[t].first == e[s].first) ++t;
    const auto& h = he[e[s].second];
    out.edges.push_back({std::min(h[0], h[1]), std::max(h[0], h[1])});
    // An edge used once, or by three or more faces, has no single neighbour pair and gets nullopt.
    // Faces {0,1,2} and {2,1,3} share edge 1-2 at positions 1 and 2, giving the pair (1, 0): the
    // order follows position, not face number.
    if (t - s == 2)
      out.pairs.push_back(FacePair{static_cast<uint32_t>(e[s].second % f), static_cast<uint32_t>(e[s + 1].second % f)});
    else
      out.pairs.push_back(std::nullopt);
    s = t;
  }
  return out;
}

std::vector<size_t> components(size_t node_count, std::span<const std::array<uint32_t, 2>> pairs) {
  std::vector<size_t> parent(node_count);
  for (size_t i = 0; i < node_count; ++i) parent[i] = i;
  for (const auto& p : pairs) {
    const size_t a = find_root(parent, p[0]);
    const size_t b = find_root(parent, p[1]);
    // The smaller root wins, so a label is the lowest node number in its component. Four nodes
    // with pairs {2,3} and {1,3} get the labels 0, 1, 1, 1. Labels stay below node_count, and
    // window_cuts uses them as array indexes.
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
  std::vector<size_t> label(node_count);
  for (size_t i = 0; i < node_count; ++i) label[i] = find_root(parent, i);
  return label;
}

std::vector<size_t> face_pieces(std::span<const Face> faces, size_t vertex_count) {
  const auto he = face_edges(faces);
  const auto e = sorted_keys(he, vertex_count);
  const size_t f = faces.size();
  std::vector<std::array<uint32_t, 2>> pairs;
  for (size_t s = 0; s < e.size();) {
    size_t t = s;
    while (t < e.size() && e[t].first == e[s].first) ++t;
    // Faces are not joined across an edge shared by three or more, so pieces that meet only there
    // stay separate.
    if (t - s == 2) pairs.push_back({static_cast<uint32_t>(e[s].second % f), static_cast<uint32_t>(e[s + 1].second % f)});
    s = t;
  }
  return components(f, pairs);
}

size_t piece_count(std::span<const Face> faces, size_t vertex_count) {
  auto l = face_pieces(faces, vertex_count);
  std::sort(l.begin(), l.end());
  return static_cast<size_t>(std::unique(l.begin(), l.end()) - l.begin());
}

int64_t genus(size_t vertex_count, std::span<const Face> faces) {
  if (faces.empty()) return 0;
  std::vector<uint32_t> used;
  used.reserve(3 * faces.size());
  for (const auto& f : faces) used.insert(used.end(), f.begin(), f.end());
  std::sort(used.begin(), used.end());
  // Counts the vertices that faces refer to, so leftover vertices do not disturb the result.
  const size_t u = static_cast<size_t>(std::unique(used.begin(), used.end()) - used.begin());
  std::vector<uint64_t> keys;
  keys.reserve(3 * faces.size());
  for (const auto& h : face_edges(faces)) keys.push_back(key(h[0], h[1], vertex_count));
  std::sort(keys.begin(), keys.end());
  const size_t e = static_cast<size_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
  const size_t p = piece_count(faces, vertex_count);
  // Pieces minus half of (faces + vertices - edges). A tetrahedron gives 1 - 0.5 * (4 + 4 - 6) =
  // 0. An open surface can land on a half, which std::round moves away from zero: a single
  // triangle gives 0.5 and returns 1.
  const double g = static_cast<double>(p) +
                   (-0.5) * (static_cast<double>(faces.size()) + (static_cast<double>(u) - static_cast<double>(e)));
  const double r = std::round(g);
  if (std::isnan(r)) return 0;
  // Casting a double outside the int64_t range is undefined, so both ends are clamped before the
  // cast.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

}  // namespace holes

namespace {

qv_mesh::TriMesh renumbered(const qv_mesh::TriMesh& mesh, std::span<const qv_mesh::Face> faces) {
  constexpr uint32_t kUnset = 0xFFFFFFFFu;
  std::vector<uint32_t> map(mesh.vertices.size(), kUnset);
  std::vector<qv_mesh::Vec3f> v;
  std::vector<qv_mesh::Face> f;
  f.reserve(faces.size());
  for (const auto& t : faces) {
    qv_mesh::Face g{};
    for (int c = 0; c < 3; ++c) {
      // A reference into the map, so the assignment below records the new number for later faces.
      // Vertices are numbered in order of first use, and those no face names are dropped.
      uint32_t& m = map[t[c]];
      if (m == kUnset) {
        m = static_cast<uint32_t>(v.size());
        v.push_back(mesh.vertices[t[c]]);
      }
      g[c] = m;
    }
    f.push_back(g);
  }
  return qv_mesh::TriMesh(std::move(v), std::move(f));
}

}  // namespace

std::pair<qv_mesh::TriMesh, size_t> largest_piece(qv_mesh::TriMesh mesh) {
  const auto pieces = qv_mesh::connected_components(mesh);
  if (pieces.size() <= 1) return {std::move(mesh), 0};
  std::vector<qv_mesh::Face> chosen;
  chosen.reserve(pieces[0].size());
  // Piece 0 is the one kept, so the result rests on the order in which connected_components lists
  // the pieces. The second value returned is the number of pieces dropped.
  for (uint32_t f : pieces[0]) chosen.push_back(mesh.faces[f]);
  return {renumbered(mesh, chosen), pieces.size() - 1};
}

int64_t genus(const qv_mesh::TriMesh& mesh) {
  const auto e = static_cast<int64_t>(mesh.edge_adjacency().edge_faces.size());
  const auto v = static_cast<int64_t>(mesh.vertices.size());
  const auto f = static_cast<int64_t>(mesh.faces.size());
  // Holds for one closed piece with no unused vertices, since all vertices are counted here. A
  // tetrahedron gives (6 - 4 - 4 + 2) / 2 = 0, but two separate ones give (12 - 8 - 8 + 2) / 2 =
  // -1.
  return (e - v - f + 2) / 2;
}

std::optional<Box> bounds(const qv_mesh::TriMesh& first, const qv_mesh::TriMesh& second) {
  if (first.vertices.empty() && second.vertices.empty()) return std::nullopt;
  // Starts from a real vertex, so the box is not stretched to include the origin.
  const auto& start = first.vertices.empty() ? second.vertices[0] : first.vertices[0];
  Box b;
  for (int a = 0; a < 3; ++a) b.min[a] = b.max[a] = start[a];
  for (const auto* m : {&first, &second})
    for (const auto& p : m->vertices)
      for (int a = 0; a < 3; ++a) {
        b.min[a] = std::min(b.min[a], static_cast<double>(p[a]));
        b.max[a] = std::max(b.max[a], static_cast<double>(p[a]));
      }
  return b;
}

qv_mesh::TriMesh faces_of(const qv_mesh::TriMesh& mesh, std::span<const qv_mesh::Face> faces) {
  return renumbered(mesh, faces);
}

qv_mesh::TriMesh warped_mesh(const warp::PathWarp* warp, const qv_mesh::TriMesh& mesh) {
  if (!warp) return mesh;
  std::vector<qv_mesh::Vec3f> v;
  v.reserve(mesh.vertices.size());
  for (const auto& p : mesh.vertices) {
    const Vec3 w = warp->to_warp({p[0], p[1], p[2]});
    v.push_back({static_cast<float>(w[0]), static_cast<float>(w[1]), static_cast<float>(w[2])});
  }
  // Vertices keep their order, so the face list can be reused unchanged.
  return qv_mesh::TriMesh(std::move(v), mesh.faces);
}

std::string TrimError::message() const {
  switch (kind) {
    case Kind::InvalidInput:
      return "invalid input: " + text;
    case Kind::DistanceField:
      return "distance field: " + text;
    case Kind::ComesApart: {
      std::string list = "[";
      for (size_t i = 0; i < teeth.size(); ++i) list += (i ? ", " : "") + teeth[i].debug();
      return "the aligner comes apart: the caps of " + list + "] are not joined to the rest";
    }
  }
  return {};
}

std::string TrimError::debug() const {
  switch (kind) {
    case Kind::InvalidInput:
      return "InvalidInput(\"" + text + "\")";
    case Kind::DistanceField:
      return "DistanceField(\"" + text + "\")";
    case Kind::ComesApart: {
      std::string list = "[";
      for (size_t i = 0; i < teeth.size(); ++i) list += (i ? ", " : "") + teeth[i].debug();
      return "ComesApart(" + list + "])";
    }
  }
  return {};
}

// Both overloads fold their error into the distance field kind and keep just the message text.
TrimError geom(const qv_geom::GeomError& e) { return TrimError::distance_field(e.message()); }
TrimError geom(const shell::ShellError& e) { return TrimError::distance_field(e.message()); }

}  // namespace qva_algo::trim
