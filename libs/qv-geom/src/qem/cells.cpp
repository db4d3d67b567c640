// Grid partition of a decimator and the partitioned run: cells decimated in
// parallel with their seam vertices locked, written back in key order.
#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_geom/qem.hpp"
#include "qv_jobs/parallel.hpp"
#include "vec.hpp"

namespace qv_geom::qem {

namespace {

// Groups the live faces by the grid cell of their centroid, copies each group into a decimator of
// its own with local indices, runs these in parallel and copies the results back. Two such passes
// share one cell size on grids half a cell apart, then a last run covers the whole mesh. The seam
// flags tie the steps together: a vertex with faces in several cells is locked in each copy and
// skipped on the way back, so no two cells write the same vertex.
constexpr int64_t kBias = int64_t(1) << 20;
// Three axes of 21 bits fill 63, so no real key has all 64 bits set.
constexpr uint64_t kNoCell = ~uint64_t(0);
// Chunk of the area sum; fixed so that the cell size has the same bits for
// any number of threads.
constexpr size_t kAreaChunk = 4096;

template <class T>
std::vector<T> pick(const std::vector<T>& values, const std::vector<uint32_t>& vertices) {
  std::vector<T> out;
  out.reserve(vertices.size());
  for (uint32_t v : vertices) out.push_back(values[v]);
  return out;
}

// Clamps in double before the cast, since converting an out-of-range double to an integer is
// undefined. Centroids beyond [-2^20, 2^20 - 1] share the outermost cell.
int64_t axis_index(double c) {
  // NaN cannot arise from finite positions; it would land in cell 0.
  if (!(c >= double(-kBias))) return std::isnan(c) ? 0 : -kBias;
  if (c >= double(kBias - 1)) return kBias - 1;
  return int64_t(std::floor(c));
}

}  // namespace

// Dividing by 3 * size turns the corner sum into the centroid in units of cells. A sum of 7.5 at
// size 1 is 2.5, cell 2; offset 0.5 makes it 3.0, cell 3.
uint64_t cell_key(const Vec3d& corner_sum, double size, double offset) {
  uint64_t key = 0;
  for (int k = 0; k < 3; ++k) {
    const double c = corner_sum[k] / (3.0 * size) + offset;
    key = (key << 21) | uint64_t(axis_index(c) + kBias);
  }
  return key;
}

// The side is 128 times the root of the mean live face area: a mean of 4 gives 256.
double Decimator::cell_size() const {
  const double sum = qv_jobs::par_chunked_sum<double>(faces.size(), kAreaChunk, [&](size_t f) {
    if (!face_alive[f]) return 0.0;
    const Face& t = faces[f];
    const Vec3d& p0 = verts[t[0]].position;
    const Vec3d n = cross(sub(verts[t[1]].position, p0), sub(verts[t[2]].position, p0));
    return 0.5 * std::sqrt(dot(n, n));
  });
  const double n = live_faces == 0 ? 1.0 : double(live_faces);
  double size = std::sqrt(sum * 16384.0 / n);
  // Faces without area would otherwise give size 0 and a division by zero in cell_key.
  if (std::isnan(size) || size < std::numeric_limits<double>::min()) size = std::numeric_limits<double>::min();
  return size;
}

Decimator::Partition Decimator::partition(double size, double offset) const {
  struct Keyed {
    uint64_t key;
    uint32_t face;
  };
  std::vector<Keyed> keyed = qv_jobs::par_filter_map(faces.size(), 1024, [&](size_t f) -> std::optional<Keyed> {
    if (!face_alive[f]) return std::nullopt;
    const Face& t = faces[f];
    const Vec3d s = add(add(verts[t[0]].position, verts[t[1]].position), verts[t[2]].position);
    return Keyed{cell_key(s, size, offset), uint32_t(f)};
  });
  // The face index breaks ties, so the order is total and each cell lists its faces ascending.
  qv_jobs::par_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return a.key != b.key ? a.key < b.key : a.face < b.face;
  });
  std::vector<uint64_t> face_key(faces.size(), kNoCell);
  for (const Keyed& k : keyed) face_key[k.face] = k.key;
  Partition out;
  out.seam = qv_jobs::par_map(verts.size(), 1024, [&](size_t v) -> uint8_t {
    const auto& list = vertex_faces[v];
    if (list.empty()) return 0;
    const uint64_t first = face_key[list[0]];
    for (uint32_t f : list)
      if (face_key[f] != first) return 1;
    return 0;
  });
  for (size_t i = 0; i < keyed.size();) {
    size_t j = i + 1;
    while (j < keyed.size() && keyed[j].key == keyed[i].key) ++j;
    std::vector<uint32_t> list;
    list.reserve(j - i);
    for (size_t x = i; x < j; ++x) list.push_back(keyed[x].face);
    out.cells.push_back(std::move(list));
    i = j;
  }
  return out;
}

// The sorted, unique vertex_ids map local indices to global ones, and lower_bound maps back. Faces
// (4, 9, 7) and (9, 4, 12) give ids 4, 7, 9, 12 and local faces (0, 2, 1) and (2, 0, 3).
Cell Decimator::cell(std::vector<uint32_t> face_list, std::vector<std::vector<uint32_t>> lists,
                     const std::vector<uint8_t>& seam) const {
  Cell c;
  c.face_ids = std::move(face_list);
  c.vertex_ids.reserve(c.face_ids.size() * 3);
  for (uint32_t f : c.face_ids)
    for (uint32_t v : faces[f]) c.vertex_ids.push_back(v);
  std::sort(c.vertex_ids.begin(), c.vertex_ids.end());
  c.vertex_ids.erase(std::unique(c.vertex_ids.begin(), c.vertex_ids.end()), c.vertex_ids.end());
  const size_t nv = c.vertex_ids.size(), nf = c.face_ids.size();
  Decimator& d = c.decimator;
  d.faces.reserve(nf);
  for (uint32_t f : c.face_ids) {
    Face t;
    for (int k = 0; k < 3; ++k)
      t[k] = uint32_t(std::lower_bound(c.vertex_ids.begin(), c.vertex_ids.end(), faces[f][k]) -
                      c.vertex_ids.begin());
    d.faces.push_back(t);
  }
  d.verts.resize(nv);
  d.quadrics = pick(quadrics, c.vertex_ids);
  for (size_t i = 0; i < nv; ++i) {
    const VertexRecord& from = verts[c.vertex_ids[i]];
    VertexRecord& to = d.verts[i];
    to.position = from.position;
    to.border = from.border;
    to.pinned = from.pinned;
    // place_in refuses an edge with a locked end, so seam vertices are never planned into a
    // collapse.
    to.locked = seam[c.vertex_ids[i]];
  }
  // partition lists live faces only, so nf serves as the live count too.
  d.face_alive.assign(nf, 1);
  d.vertex_faces.assign(nv, d.faces, {});
  d.merged_into.resize(nv);
  for (size_t i = 0; i < nv; ++i) d.merged_into[i] = uint32_t(i);
  if (labels) d.labels = pick(*labels, c.vertex_ids);
  if (tolerance) {
    Tolerance t;
    t.owned_points = std::move(lists);
    t.failed.assign(nv, {{{kNone, kNone}, {kNone, kNone}}});
    t.points = tolerance->points;
    t.bvh = tolerance->bvh;
    t.tolerance2 = tolerance->tolerance2;
    t.search_radius = tolerance->search_radius;
    t.check_midpoints = tolerance->check_midpoints;
    t.normal_cap = tolerance->normal_cap;
    d.tolerance = std::move(t);
  }
  d.centre = centre;
  d.live_faces = nf;
  d.max_valence = max_valence;
  d.max_edge2 = max_edge2;
  d.keep_boundary = keep_boundary;
  return c;
}

std::vector<uint8_t> Decimator::run_cells(double size, double offset, double max_error) {
  Partition part = partition(size, offset);
  const size_t n_cells = part.cells.size();
  std::vector<std::vector<std::vector<uint32_t>>> lists(n_cells);
  if (tolerance)
    for (size_t c = 0; c < n_cells; ++c) {
      lists[c].reserve(part.cells[c].size());
      // Each live face is in one cell, so its list is moved out once; entry j stays with the
      // cell's face j until the write-back returns it.
      for (uint32_t f : part.cells[c]) lists[c].push_back(std::move(tolerance->owned_points[f]));
    }
  // A task moves only from its own slots c and otherwise just reads the shared decimator, so the
  // tasks need no lock.
  std::vector<Cell> cells = qv_jobs::par_map(n_cells, 1, [&](size_t c) {
    Cell cell_ = cell(std::move(part.cells[c]), std::move(lists[c]), part.seam);
    cell_.decimator.run(0, max_error);
    return cell_;
  });
  for (Cell& c : cells) {
    Decimator& d = c.decimator;
    for (size_t i = 0; i < c.vertex_ids.size(); ++i) {
      const uint32_t v = c.vertex_ids[i];
      if (part.seam[v]) continue;
      verts[v].position = d.verts[i].position;
      quadrics[v] = d.quadrics[i];
      verts[v].alive = d.verts[i].alive;
      verts[v].border = d.verts[i].border;
      // Local targets become global: with ids 4, 7, 9, local vertex 2 merged into 0 sets
      // merged_into[9] = 4. Vertices in no cell keep their earlier entry.
      merged_into[v] = c.vertex_ids[d.merged_into[i]];
    }
    for (size_t j = 0; j < c.face_ids.size(); ++j) {
      const uint32_t f = c.face_ids[j];
      if (!d.face_alive[j]) {
        face_alive[f] = 0;
        --live_faces;
      }
      for (int k = 0; k < 3; ++k) faces[f][k] = c.vertex_ids[d.faces[j][k]];
      if (tolerance) tolerance->owned_points[f] = std::move(d.tolerance->owned_points[j]);
    }
    collapses += d.collapses;
    if (d.max_cost > max_cost) max_cost = d.max_cost;
    // Frees each cell once it is written back.
    c = Cell{};
  }
  // The faces now name other corners, and the next partition reads this adjacency to find its
  // seams.
  vertex_faces.assign(verts.size(), faces, face_alive);
  return std::move(part.seam);
}

void Decimator::run_partitioned(double max_error) {
  const double size = cell_size();
  run_cells(size, 0.0, max_error);
  // The half-cell shift brings faces across an old seam together: at size 1, centroids 0.9 and 1.1
  // fall in cells 0 and 1, then at 1.4 and 1.6 both in cell 1. Only this pass's seam flags are
  // kept for the last run.
  dirty = run_cells(size, 0.5, max_error);
  run(0, max_error);
}

}  // namespace qv_geom::qem
