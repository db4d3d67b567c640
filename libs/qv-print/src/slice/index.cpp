/*
 * Finds which triangles each layer plane crosses, so that slicing a layer need not scan the whole
 * plate. The build step gives each face a half-open layer range and sorts the faces by first
 * layer; the sweep then walks that list once, in ascending batches, and groups the triangles by
 * layer. A batch must be set up with advance before its layers are read.
 */
#include <algorithm>
#include <cmath>
#include <optional>

#include "qv_jobs/parallel.hpp"
#include "qv_print/slice/index.hpp"

namespace qv_print::slice {

// Returns the first layer in [0, n] whose layer_z is not below v. The division only gives a guess,
// and the two loops settle it against layer_z itself, so rounding cannot shift the boundary.
uint32_t layer_lower_bound(double v, uint32_t layer_um, uint32_t n) {
  const double g = std::ceil(1000.0 * v / double(layer_um) - 0.5);
  uint32_t k;
  if (!(g > 0.0))
    k = 0;
  else if (g >= double(n))
    k = n;
  else
    k = uint32_t(g);
  while (k > 0 && layer_z(k - 1, layer_um) >= v) --k;
  while (k < n && layer_z(k, layer_um) < v) ++k;
  return k;
}

namespace index {

ZIndex ZIndex::build(MeshList meshes, uint32_t layer_um, uint32_t n) {
  ZIndex z;
  if (n == 0 || layer_um == 0) return z;
  // At most one entry per face: one allocation for the whole plate.
  size_t faces = 0;
  for (const auto& m : meshes) faces += m.get().faces.size();
  z.entries.reserve(faces);
  for (size_t part = 0; part < meshes.size(); ++part) {
    const qv_mesh::TriMesh& m = meshes[part].get();
    auto found = qv_jobs::par_filter_map(m.faces.size(), 4096, [&](size_t f) -> std::optional<Entry> {
      const auto& face = m.faces[f];
      const double a = m.vertices[face[0]][2], b = m.vertices[face[1]][2], c = m.vertices[face[2]][2];
      const double lo = std::min({a, b, c}), hi = std::max({a, b, c});
      // Both ends use the same bound, so a face covers the layers with lo <= z < hi. A flat face
      // gets first == end and is dropped.
      const uint32_t first = layer_lower_bound(lo, layer_um, n);
      const uint32_t end = layer_lower_bound(hi, layer_um, n);
      if (first >= end) return std::nullopt;
      return Entry{{uint32_t(part), uint32_t(f)}, first, end};
    });
    z.entries.insert(z.entries.end(), found.begin(), found.end());
  }
  // Sweep needs ascending first layers for its single cursor. Part and face break ties, making the
  // order independent of how the parallel work was split.
  qv_jobs::par_sort(z.entries.begin(), z.entries.end(), [](const Entry& a, const Entry& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.tri.part != b.tri.part) return a.tri.part < b.tri.part;
    return a.tri.face < b.tri.face;
  });
  return z;
}

// Batches must move upwards: entries ending at or before a are discarded for good, and next_ never
// goes back.
void Sweep::advance(uint32_t a, uint32_t b) {
  const size_t m = b - a;
  std::erase_if(active_, [a](const Entry& e) { return e.end <= a; });
  while (next_ < entries_.size() && entries_[next_].first < b) active_.push_back(entries_[next_++]);
  offsets_.assign(m + 1, 0);
  for (const Entry& e : active_) {
    const uint32_t lo = std::max(e.first, a), hi = std::min(e.end, b);
    // Counts sit one slot up so the running sum turns them into start offsets: counts 2, 0, 3
    // become 0, 2, 2, 5.
    for (uint32_t l = lo; l < hi; ++l) ++offsets_[l - a + 1];
  }
  for (size_t i = 0; i < m; ++i) offsets_[i + 1] += offsets_[i];
  cursor_.assign(offsets_.begin(), offsets_.begin() + m);
  tris_.resize(offsets_[m]);
  for (const Entry& e : active_) {
    const uint32_t lo = std::max(e.first, a), hi = std::min(e.end, b);
    for (uint32_t l = lo; l < hi; ++l) tris_[cursor_[l - a]++] = e.tri;
  }
  base_ = a;
  end_ = b;
}

// k must lie in the range of the last advance; the next advance invalidates the returned span.
std::span<const TriId> Sweep::layer(uint32_t k) const {
  const size_t i = k - base_;
  return std::span<const TriId>(tris_).subspan(offsets_[i], offsets_[i + 1] - offsets_[i]);
}

}  // namespace index
}  // namespace qv_print::slice
