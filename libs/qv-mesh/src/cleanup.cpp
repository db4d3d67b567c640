/*
 * Drops unusable faces from a triangle mesh and turns its axes. The face pass first marks what to
 * keep, looking up each face's sorted indices in a hash set, then compacts the faces and their
 * labels in place. Vertices are neither removed nor renumbered, so some may end up unreferenced.
 */
#include "qv_mesh/cleanup.hpp"

#include <algorithm>
#include <vector>

namespace qv_mesh {

namespace {

// Open-addressing set of ascending index triples. Triples with three
// distinct indices are the only ones inserted, so {0, 0, 0} marks a free slot.
class TripleSet {
 public:
  explicit TripleSet(size_t n) {
    // At least two slots per triple leave the table half empty, so the endless probe in insert
    // reaches a free slot. For n = 20 this gives 64 slots, and a power of two lets a mask wrap the
    // index.
    size_t cap = 16;
    while (cap < 2 * n) cap *= 2;
    slots_.assign(cap, Face{0, 0, 0});
  }
  // False when the triple was already present.
  bool insert(const Face& t) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash(t) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == t) return false;
      if (slots_[i] == Face{0, 0, 0}) {
        slots_[i] = t;
        return true;
      }
    }
  }

 private:
  static size_t hash(const Face& t) {
    uint64_t x = (uint64_t(t[0]) << 32 | t[1]) * 0x9e3779b97f4a7c15ull;
    x ^= (x >> 29) ^ (uint64_t(t[2]) * 0xbf58476d1ce4e5b9ull);
    x *= 0x94d049bb133111ebull;
    return size_t(x ^ (x >> 31));
  }
  std::vector<Face> slots_;
};

}  // namespace

std::pair<uint64_t, uint64_t> remove_bad_faces(TriMesh& mesh) {
  const size_t nf = mesh.faces.size();
  TripleSet seen(nf);
  std::vector<bool> keep(nf, true);
  uint64_t degenerate = 0, duplicate = 0;
  for (size_t i = 0; i < nf; ++i) {
    const Face& f = mesh.faces[i];
    if (f[0] == f[2] || f[0] == f[1] || f[1] == f[2]) {
      keep[i] = false;
      ++degenerate;
      continue;
    }
    Face s = f;
    // {5, 2, 9} and {9, 5, 2} both become {2, 5, 9}, so winding doesn't matter; the kept face
    // retains its own order.
    std::sort(s.begin(), s.end());
    if (!seen.insert(s)) {
      keep[i] = false;
      ++duplicate;
    }
  }
  if (degenerate == 0 && duplicate == 0) return {0, 0};

  const bool labels = mesh.face_labels && mesh.face_labels->size() == nf;
  size_t out = 0;
  for (size_t i = 0; i < nf; ++i) {
    if (!keep[i]) continue;
    mesh.faces[out] = mesh.faces[i];
    if (labels) (*mesh.face_labels)[out] = (*mesh.face_labels)[i];
    ++out;
  }
  mesh.faces.resize(out);
  if (labels) mesh.face_labels->resize(out);
  return {degenerate, duplicate};
}

void rotate_y_up_to_z_up(TriMesh& mesh) {
  // A quarter turn about x: (0, 1, 0) becomes (0, 0, 1).
  auto rot = [](Vec3f& p) { p = {p[0], -p[2], p[1]}; };
  for (Vec3f& p : mesh.vertices) rot(p);
  if (mesh.normals)
    for (Vec3f& n : *mesh.normals) rot(n);
}

}  // namespace qv_mesh
